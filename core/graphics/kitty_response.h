// What every kitty graphics executor produces: a message ("OK" or an error
// text) with the identifiers a reply carries. A response without an image
// id and number is never replied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/graphics/kitty_command.h"

namespace vostra {

inline constexpr std::string_view kKittyOk = "OK";
inline constexpr std::string_view kKittyOutOfMemory = "ENOMEM: out of memory";
inline constexpr std::string_view kScopeKittyGfx = "kitty_gfx";

struct KittyResponse {
  std::string_view message = kKittyOk;
  std::uint32_t image_id = 0;
  std::uint32_t image_number = 0;
  std::uint32_t placement_id = 0;
  std::uint32_t frame_number = 0;

  bool ok() const { return message == kKittyOk; }
  // The same message with no identifiers: logged when it is an error, never
  // replied.
  KittyResponse withoutIds() const { return KittyResponse{message}; }
};

// A reply never outgrows this: five numbers and the longest message.
inline constexpr std::size_t kKittyReplyMax = 1024;

// Whether the quiet level lets the response be replied.
bool kittyReplyWanted(const KittyResponse& response, KittyQuiet quiet);

// "\x1b_G" i=,I=,p=,r= (those not 0) ";" message "\x1b\\" into `out`;
// returns the length.
std::size_t formatKittyReply(const KittyResponse& response, char (&out)[kKittyReplyMax]);

}  // namespace vostra
