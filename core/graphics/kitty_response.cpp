/*
 * Decides whether a kitty graphics response may be answered and formats it as an APC reply; the
 * formatter writes only inside the fixed buffer and truncates text that would not fit.
 */
#include "core/graphics/kitty_response.h"

#include <algorithm>
#include <cstdio>

namespace vostra {

bool kittyReplyWanted(const KittyResponse& response, KittyQuiet quiet) {
  // Only a response naming an image id or number can be answered, whatever the quiet level.
  const bool addressed = response.image_id != 0 || response.image_number != 0;
  switch (quiet) {
    case KittyQuiet::all: return addressed;
    case KittyQuiet::no_ok: return addressed && !response.ok();
    case KittyQuiet::silent: return false;
  }
  return false;
}

std::size_t formatKittyReply(const KittyResponse& response, char (&out)[kKittyReplyMax]) {
  std::size_t length = 0;
  auto append = [&](const char* format, auto... values) {
    const int n = std::snprintf(out + length, kKittyReplyMax - length, format, values...);
    // Clamping to one below the buffer size keeps out + length inside the buffer after snprintf
    // truncates, so any later append writes only the terminating zero.
    if (n > 0) length = std::min(length + static_cast<std::size_t>(n), kKittyReplyMax - 1);
  };
  append("\x1b_G");
  const char* separator = "";
  const struct {
    const char* key;
    std::uint32_t value;
  } fields[] = {{"i", response.image_id},
                {"I", response.image_number},
                {"p", response.placement_id},
                {"r", response.frame_number}};
  // Example: image id 7, placement 3 and message OK give "\x1b_Gi=7,p=3;OK\x1b\\", with no comma
  // before the first field.
  for (const auto& field : fields) {
    if (field.value == 0) continue;
    append("%s%s=%u", separator, field.key, field.value);
    separator = ",";
  }
  append(";%.*s\x1b\\", static_cast<int>(response.message.size()), response.message.data());
  return length;
}

}  // namespace vostra
