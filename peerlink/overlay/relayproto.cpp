/*
 * Frames relay messages on a socket as one type byte, a 4-byte big-endian body length, then the
 * body, and seals or opens the client-info answer to a server challenge. `sealClientInfo` on the
 * node and `openClientInfo` on the server use crypto_box with the node's key pair and the
 * server's. The server learns the node's public key only if the box opens with it and holds its
 * challenge.
 */
#include "peerlink/overlay/relayproto.h"

#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "peerlink/support/format.h"
#include "peerlink/support/sockets.h"

namespace murkel::overlay {

// The largest body is the node key, nonce, MAC, the 32-byte challenge and the longest name.
static_assert(maxClientInfoBody == 32 + crypto_box_NONCEBYTES + crypto_box_MACBYTES + 32 + maxClientNameSize);

namespace {

// Loops because a send may take only part of the data; an interrupted call is retried, and a
// return of 0 counts as failure.
Error writeFull(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = sendNoSignal(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errorf("relay write: %s", std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// A recv of 0 means the peer closed, reported as end of file even when a frame is half read.
Error readFull(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return errEndOfFile();
    if (n < 0) return errorf("relay read: %s", std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// For a 300-byte body the header is the type, then 00 00 01 2C.
Error writeFrame(int fd, FrameType type, std::span<const std::uint8_t> body) {
  if (body.size() > maxFrameBody) return errorf("relay frame of %d bytes is too large", body.size());
  std::vector<std::uint8_t> frame;
  frame.reserve(5 + body.size());
  frame.push_back(static_cast<std::uint8_t>(type));
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  frame.insert(frame.end(), body.begin(), body.end());
  return writeFull(fd, frame.data(), frame.size());
}

std::uint32_t frameBodyLength(std::span<const std::uint8_t> head) {
  return static_cast<std::uint32_t>(head[1]) << 24 | head[2] << 16 | head[3] << 8 | head[4];
}

// The length is checked before the body is allocated, so no header can make it allocate more than
// maxFrameBody bytes.
Result<Frame> readFrame(int fd) {
  std::uint8_t head[frameHeadSize];
  if (Error err = readFull(fd, head, sizeof head)) return failWith(err);
  const std::uint32_t length = frameBodyLength(head);
  if (length > maxFrameBody) return failWith(errorf("relay frame of %d bytes is too large", length));
  Frame frame{static_cast<FrameType>(head[0]), std::vector<std::uint8_t>(length)};
  if (Error err = readFull(fd, frame.body.data(), length)) return failWith(err);
  return frame;
}

// The body is the node's public key in the clear, a random nonce, then the sealed challenge and
// name, whose MAC adds crypto_box_MACBYTES.
std::vector<std::uint8_t> sealClientInfo(const PrivateKey& node, const Key32& serverPublic, const Key32& challenge,
                                         std::span<const std::uint8_t> name) {
  initCrypto();
  std::vector<std::uint8_t> plain(challenge.begin(), challenge.end());
  plain.insert(plain.end(), name.begin(), name.end());
  const Key32 nodePublic = node.publicRaw();
  std::vector<std::uint8_t> body(nodePublic.begin(), nodePublic.end());
  body.resize(32 + crypto_box_NONCEBYTES + crypto_box_MACBYTES + plain.size());
  std::uint8_t* nonce = body.data() + 32;
  randombytes_buf(nonce, crypto_box_NONCEBYTES);
  if (crypto_box_easy(nonce + crypto_box_NONCEBYTES, plain.data(), plain.size(), nonce, serverPublic.data(),
                      node.raw().data()) != 0) {
    body.clear();  // a weak server key: the server refuses the empty answer
  }
  return body;
}

Result<Key32> openClientInfo(std::span<const std::uint8_t> body, const PrivateKey& server, const Key32& challenge) {
  initCrypto();
  // The minimum leaves at least 32 plaintext bytes, so the challenge comparison never reads short.
  constexpr std::size_t minimum = 32 + crypto_box_NONCEBYTES + crypto_box_MACBYTES + 32;
  if (body.size() < minimum) return failWith(Error::make("short client info"));
  Key32 nodePublic;
  std::copy_n(body.begin(), 32, nodePublic.begin());
  const std::uint8_t* nonce = body.data() + 32;
  const std::uint8_t* sealed = nonce + crypto_box_NONCEBYTES;
  const std::size_t sealedSize = body.size() - 32 - crypto_box_NONCEBYTES;
  std::vector<std::uint8_t> plain(sealedSize - crypto_box_MACBYTES);
  if (crypto_box_open_easy(plain.data(), sealed, sealedSize, nonce, nodePublic.data(), server.raw().data()) != 0) {
    return failWith(Error::make("client info does not open with the claimed node key"));
  }
  // Constant-time comparison of the challenge; the name bytes after it are not checked here.
  if (sodium_memcmp(plain.data(), challenge.data(), 32) != 0) return failWith(Error::make("client info answers another challenge"));
  return nodePublic;
}

}  // namespace murkel::overlay
