/*
 * Builds and parses the framed requests and replies and moves whole frames over a socket. Both
 * directions share the 4-byte big-endian length that appendLength writes and takeLength reads.
 * readMessage reads that header, checks it against maximumMessageSize and then reads exactly that
 * many payload bytes, so each call yields one complete payload. The decoders work on a string_view
 * that each take step advances, so the reply's fields are read in order and any bytes left over
 * make the reply malformed.
 */
#include "mover/xpc/message.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/socket_no_signal.h"

namespace brovik {

namespace {

void appendLength(std::string& out, size_t length) {
  // Only the low 32 bits are written; a length of 300 becomes the bytes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
}

std::optional<uint32_t> takeLength(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  uint32_t length = 0;
  // The unsigned char cast keeps a byte above 0x7F from sign-extending into the higher bits.
  for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  in.remove_prefix(4);
  return length;
}

std::string frame(const std::string& payload) {
  std::string out;
  appendLength(out, payload.size());
  return out + payload;
}

void appendOptional(std::string& out, const std::optional<std::string>& text) {
  out += static_cast<char>(text ? 1 : 0);
  if (!text) return;
  appendLength(out, text->size());
  out += *text;
}

bool takeOptional(std::string_view& in, std::optional<std::string>& text) {
  if (in.empty()) return false;
  char present = in.front();
  in.remove_prefix(1);
  if (present == 0) {
    text.reset();
    return true;
  }
  // Any flag byte other than 0 or 1 makes the reply malformed.
  if (present != 1) return false;
  std::optional<uint32_t> length = takeLength(in);
  // A length past the bytes that remain is malformed rather than cut down to fit.
  if (!length || *length > in.size()) return false;
  text = std::string(in.substr(0, *length));
  in.remove_prefix(*length);
  return true;
}

// Reads exactly `size` bytes; the count read before end of file otherwise.
ssize_t readFully(int socket, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(socket, buffer + done, size - done);
    // Interrupted reads are retried; a real error gives -1 even when some bytes had already
    // arrived.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

std::string encodeRequest(const Request& request) {
  std::string payload = request.selector;
  // decodeRequest splits at the first NUL, so a NUL inside the selector would shift bytes into the
  // argument, while NULs in the argument survive.
  payload += '\0';
  payload += request.argument;
  return frame(payload);
}

std::string encodeReply(const Reply& reply) {
  std::string payload;
  appendOptional(payload, reply.first);
  appendOptional(payload, reply.second);
  return frame(payload);
}

std::optional<Request> decodeRequest(std::string_view payload) {
  size_t nul = payload.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return Request{std::string(payload.substr(0, nul)), std::string(payload.substr(nul + 1))};
}

std::optional<Reply> decodeReply(std::string_view payload) {
  Reply reply;
  if (!takeOptional(payload, reply.first) || !takeOptional(payload, reply.second) || !payload.empty()) {
    return std::nullopt;
  }
  return reply;
}

ReadResult readMessage(int socket, std::string& payload) {
  char header[4];
  ssize_t got = readFully(socket, header, sizeof header);
  if (got < 0) return ReadResult::failed;
  // End of file before any header byte is a clean close; a partial header counts as malformed.
  if (got == 0) return ReadResult::closed;
  if (got < 4) return ReadResult::malformed;
  std::string_view view(header, sizeof header);
  // This cannot be nullopt, because the view holds exactly 4 bytes.
  uint32_t length = *takeLength(view);
  if (length > maximumMessageSize) return ReadResult::malformed;
  // The length is checked before the resize, so a bogus header cannot cause a huge allocation.
  payload.resize(length);
  got = readFully(socket, payload.data(), length);
  if (got < 0) return ReadResult::failed;
  return static_cast<size_t>(got) == length ? ReadResult::message : ReadResult::malformed;
}

bool writeMessage(int socket, std::string_view frame) {
  while (!frame.empty()) {
    ssize_t put = vostra::platformSendNoSignal(socket, frame.data(), frame.size());
    if (put < 0 && errno == EINTR) continue;
    // A partial write continues from where it stopped; zero bytes sent counts as failure, which
    // keeps the loop from spinning.
    if (put <= 0) return false;
    frame.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

}  // namespace brovik
