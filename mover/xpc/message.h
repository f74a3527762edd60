// The messages between the application and the service on the service's
// unix-domain socket.
//
// Every message is a frame: its payload's length as 4 bytes, most
// significant first, then the payload.
//   request: the method's selector, a NUL byte, then the argument (a path)
//   reply:   two optional strings, each a byte 0 (nil) or 1 followed by the
//            string's length as 4 bytes and its bytes
// A connection carries any number of requests, answered in order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brovik {

inline constexpr std::string_view moveToApplicationsSelector = "moveToApplications:reply:";

// Larger frames are refused; a path is at most a few kilobytes.
inline constexpr std::size_t maximumMessageSize = 1024 * 1024;

struct Request {
  std::string selector;
  std::string argument;
};

struct Reply {
  std::optional<std::string> first;
  std::optional<std::string> second;
  bool operator==(const Reply&) const = default;
};

// The whole frame, length included.
std::string encodeRequest(const Request& request);
std::string encodeReply(const Reply& reply);

// From a frame's payload; nullopt when it is malformed.
std::optional<Request> decodeRequest(std::string_view payload);
std::optional<Reply> decodeReply(std::string_view payload);

enum class ReadResult { message, closed, malformed, failed };

// Reads one frame into `payload`: `closed` at end of file before a frame,
// `malformed` for a frame that is cut short or too large, `failed` on a
// read error.
ReadResult readMessage(int socket, std::string& payload);

// Writes a whole frame; false when the peer has gone.
bool writeMessage(int socket, std::string_view frame);

}  // namespace brovik
