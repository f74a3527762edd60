// Device status reports, device attributes, XTVERSION, the kitty keyboard
// flag stack, the modify-other-keys reset, XTSHIFTESCAPE and DECSASD.
#include "core/base/reply_buffer.h"
#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

// Reported by XTVERSION when the callback is absent or returns an empty name.
constexpr std::string_view kDefaultXtversionName = "libbrastel";
// Kitty keyboard flags must fit in five bits; values of 32 or more are rejected before push or
// set.
constexpr std::uint16_t kKittyFlagsLimit = 32;
// Longer names are not answered.
constexpr std::size_t kXtversionReplyMax = 287;

}  // namespace

void StreamHandler::deviceStatusReport(DeviceStatusRequest request) {
  switch (request) {
    case DeviceStatusRequest::operating_status:
      writeReply("\x1b[0n");
      break;
    // Answers one-based row;column. In origin mode the position is relative to the scrolling
    // region and clamped at 0. For example, y = 5 with a region top of 2 reports row 4.
    case DeviceStatusRequest::cursor_position: {
      const Cursor& cursor = screen().cursor;
      std::uint32_t y = cursor.y;
      std::uint32_t x = cursor.x;
      if (terminal->mode(Mode::origin)) {
        const ScrollingRegion& region = terminal->scrolling_region;
        y = y >= region.top ? y - region.top : 0;
        x = x >= region.left ? x - region.left : 0;
      }
      ReplyBuffer reply;
      reply.append("\x1b[").decimal(y + 1).append(';').decimal(x + 1).append('R');
      writeReply(reply.data(), reply.size());
      break;
    }
    case DeviceStatusRequest::color_scheme: {
      // Nothing is sent when the host has no colour-scheme callback or cannot say which scheme is
      // active.
      if (callbacks.color_scheme == nullptr) return;
      const std::optional<ColorScheme> scheme = callbacks.color_scheme(this);
      if (!scheme) return;
      writeReply(*scheme == ColorScheme::dark ? std::string_view("\x1b[?997;1n") : std::string_view("\x1b[?997;2n"));
      break;
    }
    case DeviceStatusRequest::status_999:
      writeReply(terminal->flags.report_999 ? std::string_view("\x1b[?999;1n") : std::string_view("\x1b[?999;2n"));
      break;
  }
}

// The reply is written only when the host supplies attributes and the buffer took the whole reply.
void StreamHandler::deviceAttributes(DeviceAttributesKind kind) {
  if (callbacks.device_attributes == nullptr) return;
  const DeviceAttributes attributes = callbacks.device_attributes(this);
  ReplyBuffer reply(allocator());
  switch (kind) {
    case DeviceAttributesKind::primary:
      reply.append("\x1b[?").decimal(attributes.primary.conformance_level);
      for (std::size_t i = 0; i < attributes.primary.features_len; ++i) {
        reply.append(";").decimal(attributes.primary.features[i]);
      }
      reply.append("c");
      break;
    case DeviceAttributesKind::secondary:
      reply.append("\x1b[>").decimal(attributes.secondary.device_type).append(";");
      reply.decimal(attributes.secondary.firmware_version).append(";");
      reply.decimal(attributes.secondary.rom_cartridge).append("c");
      break;
    case DeviceAttributesKind::tertiary:
      // The tertiary reply carries the unit id as exactly eight uppercase hex digits.
      reply.append("\x1bP!|").hexUpper(attributes.tertiary.unit_id, 8).append("\x1b\\");
      break;
  }
  if (reply.ok()) writeReply(reply.data(), reply.size());
}

void StreamHandler::reportXtversion() {
  std::string_view name = callbacks.xtversion != nullptr ? callbacks.xtversion(this) : std::string_view();
  if (name.empty()) name = kDefaultXtversionName;
  ReplyBuffer reply(kXtversionReplyMax);
  reply.append("\x1bP>|").append(name).append("\x1b\\");
  if (reply.ok()) writeReply(reply.data(), reply.size());
}

void StreamHandler::queryKittyKeyboard() {
  ReplyBuffer reply;
  // Reports only the flags at the top of the screen's kitty keyboard stack.
  reply.append("\x1b[?").decimal(screen().kitty_keyboard.current()).append('u');
  writeReply(reply.data(), reply.size());
}

void StreamHandler::csiDeviceStatus(const CsiCommand& command) {
  const std::string_view intermediates = command.intermediates;
  const std::size_t count = command.params.size();
  // A missing first parameter reads as 0, which matches none of the accepted codes.
  const std::uint16_t p1 = count > 0 ? command.params[0] : 0;
  if (intermediates.empty()) {
    // Each report form needs exactly one parameter; "CSI 5;1 n" is warned about rather than
    // answered.
    if (count == 1 && p1 == 5) {
      deviceStatusReport(DeviceStatusRequest::operating_status);
    } else if (count == 1 && p1 == 6) {
      deviceStatusReport(DeviceStatusRequest::cursor_position);
    } else {
      warnCommand("invalid device status report command: ", command);
    }
  } else if (intermediates[0] == '?') {
    if (intermediates.size() == 1 && count == 1 && p1 == 996) {
      deviceStatusReport(DeviceStatusRequest::color_scheme);
    } else if (intermediates.size() == 1 && count == 1 && p1 == 998) {
      deviceStatusReport(DeviceStatusRequest::status_999);
    } else {
      warnCommand("invalid device status report command: ", command);
    }
  } else if (intermediates == ">") {
    // Any "CSI > ... n" clears the modify-other-keys flag, whatever its parameters are.
    terminal->flags.modify_other_keys_2 = 0;
  } else if (intermediates.size() == 1) {
    // A single unknown intermediate is logged as its byte value. Longer runs go to warnText with
    // the raw bytes.
    VOSTRA_LOG_WARNING(kScopeStream, "unknown CSI n with intermediate: %u",
                       static_cast<unsigned char>(intermediates[0]));
  } else {
    warnText("ignoring unimplemented CSI n with intermediates: ", intermediates);
  }
}

void StreamHandler::csiDeviceAttributes(const CsiCommand& command) {
  const std::string_view intermediates = command.intermediates;
  if (intermediates.empty()) {
    deviceAttributes(DeviceAttributesKind::primary);
  } else if (intermediates == ">") {
    deviceAttributes(DeviceAttributesKind::secondary);
  } else if (intermediates == "=") {
    deviceAttributes(DeviceAttributesKind::tertiary);
  } else {
    // Warnings are deduplicated by the first parameter, so repeats with the same value log only
    // once.
    const std::uint16_t key = command.params.empty() ? 0 : command.params[0];
    if (warnOnce(key)) warnCommand("invalid device attributes command: ", command);
  }
}

void StreamHandler::csiKittyKeyboard(const CsiCommand& command) {
  const std::string_view intermediates = command.intermediates;
  if (intermediates.size() >= 2) {
    warnCommand("ignoring unimplemented CSI u: ", command);
    return;
  }
  KittyKeyboardFlags& stack = screen().kitty_keyboard;
  const std::size_t count = command.params.size();
  const std::uint16_t p1 = count > 0 ? command.params[0] : 0;
  switch (intermediates[0]) {
    case '?':
      queryKittyKeyboard();
      break;
    case '>': {
      std::uint8_t flags = 0;
      // With no parameter, push adds a zero flag set.
      if (count == 1) {
        if (p1 >= kKittyFlagsLimit) {
          warnCommand("invalid pushKittyKeyboard command: ", command);
          return;
        }
        flags = static_cast<std::uint8_t>(p1);
      }
      stack.push(flags);
      break;
    }
    case '<':
      // With exactly one parameter, that many entries are popped; otherwise one.
      stack.pop(count == 1 ? p1 : 1);
      break;
    case '=': {
      // The second parameter selects how the flags are applied and defaults to 1. Only 1 to 3 are
      // accepted.
      const std::uint16_t mode = count >= 2 ? command.params[1] : 1;
      if (p1 >= kKittyFlagsLimit || mode < 1 || mode > 3) {
        warnCommand("invalid setKittyKeyboard command: ", command);
        return;
      }
      stack.set(static_cast<std::uint8_t>(p1), static_cast<std::uint8_t>(mode));
      break;
    }
    default:
      break;
  }
}

void StreamHandler::csiShiftEscape(const CsiCommand& command) {
  const std::size_t count = command.params.size();
  const std::uint16_t p1 = count > 0 ? command.params[0] : 0;
  // Only "CSI > 0 s" or "CSI > 1 s" (or no parameter) are accepted, and they map to 1 and 2.
  if (count >= 2 || p1 >= 2) {
    warnCommand("invalid XTSHIFTESCAPE command: ", command);
    return;
  }
  terminal->flags.shift_escape = p1 == 0 ? 1 : 2;
}

void StreamHandler::csiStatusDisplay(const CsiCommand& command) {
  // Only "$" with a single parameter of 0 or 1 is applied; that parameter is cast straight to
  // StatusDisplay.
  if (command.intermediates != "$" || command.params.size() != 1 || command.params[0] >= 2) {
    warnCommand("unimplemented CSI callback: ", command);
    return;
  }
  terminal->status_display = static_cast<StatusDisplay>(command.params[0]);
}

}  // namespace vostra
