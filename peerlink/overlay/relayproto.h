// The relay protocol of the engine stand-in, spoken over one TCP
// connection between a node and a relay server. Frames are a type byte, a
// 4-byte big-endian length and the body.
//
//   server key   (server → node)  server public key (32), challenge (32)
//   client info  (node → server)  node public key (32), nonce (24),
//                                 box(challenge, name) from the node key
//                                 to the server key: the node proves it
//                                 holds its private key; the name is at
//                                 most 256 bytes
//   server info  (server → node)  empty: the node is admitted
//   send packet  (node → server)  destination node key (32), payload
//   recv packet  (server → node)  source node key (32), payload
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "peerlink/overlay/keys.h"
#include "peerlink/support/error.h"

namespace murkel::overlay {

enum class FrameType : std::uint8_t {
  serverKey = 1,
  clientInfo = 2,
  serverInfo = 3,
  sendPacket = 4,
  recvPacket = 5,
};

// Payloads up to this size are relayed; larger frames end the connection.
constexpr std::size_t maxRelayPayload = 64 * 1024;
constexpr std::size_t maxFrameBody = maxRelayPayload + 256;

// A node's name in its client info is at most this long, so that a relay
// can refuse a larger client-info frame from its head alone.
constexpr std::size_t maxClientNameSize = 256;
// The largest client-info body: node key, nonce, the box's tag, the
// challenge and the name.
constexpr std::size_t maxClientInfoBody = 32 + 24 + 16 + 32 + maxClientNameSize;

// A frame's head: the type byte and the body's length.
constexpr std::size_t frameHeadSize = 5;
// The body length announced by a frame's head, the first `frameHeadSize`
// bytes of `head`.
std::uint32_t frameBodyLength(std::span<const std::uint8_t> head);

struct Frame {
  FrameType type;
  std::vector<std::uint8_t> body;
};

// Blocking; errors carry the reason (end of file included).
Error writeFrame(int fd, FrameType type, std::span<const std::uint8_t> body);
Result<Frame> readFrame(int fd);

// The client-info body for a challenge, and its check on the server.
std::vector<std::uint8_t> sealClientInfo(const PrivateKey& node, const Key32& serverPublic, const Key32& challenge,
                                         std::span<const std::uint8_t> name);
// The node key the body proves, or an error.
Result<Key32> openClientInfo(std::span<const std::uint8_t> body, const PrivateKey& server, const Key32& challenge);

}  // namespace murkel::overlay
