// send-keys: types key names, modified keys and text into the session as
// if a user pressed them, encoded for the keyboard modes the command set.
#pragma once

#include <span>
#include <string_view>

#include "core/base/error.h"
#include "keeper/byte_buffer.h"
#include "keeper/key_event.h"

namespace vostra {

struct Session;
struct Client;

struct SendKeysArguments {
  bool literal = false;
  char unknown_option = 0;  // the first letter that is not an option, or 0
  std::span<const std::string_view> keys;
};

SendKeysArguments parseSendKeysArguments(std::span<const std::string_view> args);

// Appends the bytes the key words type.
Status encodeSendKeys(ByteBuffer& out, std::span<const std::string_view> keys, bool literal,
                      const KeyEncodeOptions& options);

// The daemon's side of the command: queues exactly one reply.
void sendKeysCommand(Session& session, Client& client, std::span<const std::string_view> args);

}  // namespace vostra
