// Applies the colour OSCs (4, 5, 10-19, 104, 105, 110-119) and the kitty
// colour protocol (OSC 21) to the Terminal's palette and dynamic colours,
// and answers their queries in one write.
#include "core/base/log.h"
#include "core/base/reply_buffer.h"
#include "core/osc/osc_handler.h"

namespace vostra {

namespace {

constexpr std::string_view kScopeStreamTerminal = "stream_terminal";

// Marks the entry overridden so a later reset_all restores it, and raises the palette's dirty
// flag.
void setPaletteEntry(Terminal& terminal, std::uint8_t index, RGB rgb) {
  terminal.colors.palette[index] = rgb;
  terminal.colors.palette_overridden.set(index);
  terminal.flags.dirty_palette = 1;
}

void resetPaletteEntry(Terminal& terminal, std::uint8_t index) {
  // A reset copies from default_palette, which must point at a palette here.
  terminal.colors.palette[index] = (*terminal.colors.default_palette)[index];
  terminal.colors.palette_overridden.reset(index);
  terminal.flags.dirty_palette = 1;
}

// The DynamicColor of OSC 10, 11 and 12; none for 13 to 19.
DynamicColor* dynamicColor(Terminal& terminal, std::uint8_t number) {
  switch (number) {
    case 10: return &terminal.colors.foreground;
    case 11: return &terminal.colors.background;
    case 12: return &terminal.colors.cursor_color;
    default: return nullptr;
  }
}

// What an OSC 10, 11 or 12 query answers; the cursor falls back to the
// foreground.
std::optional<RGB> dynamicQueryValue(const Terminal& terminal, std::uint8_t number) {
  const TerminalColors& colors = terminal.colors;
  switch (number) {
    case 10: return colors.foreground.get();
    case 11: return colors.background.get();
    case 12: {
      auto cursor = colors.cursor_color.get();
      return cursor ? cursor : colors.foreground.get();
    }
    default: return std::nullopt;
  }
}

// "rgb:" and each component times 257 as four lowercase hex digits: 255,
// 128, 0 is rgb:ffff/8080/0000.
void appendRgbReport(ReplyBuffer& out, RGB rgb) {
  constexpr char kHex[] = "0123456789abcdef";
  char text[] = "rgb:0000/0000/0000";
  const std::uint8_t components[3] = {rgb.r, rgb.g, rgb.b};
  for (int i = 0; i < 3; ++i) {
    // Times 257 repeats the byte: 0xcc becomes 0xcccc.
    const char high = kHex[components[i] >> 4];
    const char low = kHex[components[i] & 0xF];
    // Each group starts after the four characters of "rgb:" and takes four digits plus a slash,
    // five characters: offsets 4, 9 and 14.
    char* at = text + 4 + i * 5;
    at[0] = high;
    at[1] = low;
    at[2] = high;
    at[3] = low;
  }
  out.append(text);
}

// Appends one OSC 4 or OSC 10 to 12 answer, such as "\x1b]4;1;rgb:..." for palette index 1 or
// "\x1b]11;rgb:..." for the background; a target whose value is empty, including OSC 13 to 19,
// adds nothing and succeeds.
Status writeColorReply(const Terminal& terminal, const ColorTarget& target, bool terminator_is_bel,
                       ReplyBuffer& reply) {
  std::optional<RGB> value;
  std::string_view prefix;
  if (target.kind == ColorTargetKind::palette) {
    value = terminal.colors.palette[target.index];
    prefix = "\x1b]4;";
  } else if (target.kind == ColorTargetKind::dynamic) {
    value = dynamicQueryValue(terminal, target.index);
    prefix = "\x1b]";
  }
  if (!value) return {};
  reply.append(prefix).decimal(target.index).append(";");
  appendRgbReport(reply, *value);
  // Each answer carries its own terminator, BEL or ST as the command says.
  return reply.terminator(terminator_is_bel).status();
}

void applyColorOperation(Terminal& terminal, const ColorOperation& operation) {
  const ColorTarget& target = operation.target;
  switch (operation.kind) {
    case ColorOperationKind::set:
      if (target.kind == ColorTargetKind::palette) {
        setPaletteEntry(terminal, target.index, operation.rgb);
      } else if (target.kind == ColorTargetKind::dynamic) {
        // Dynamic numbers without a colour here (13 to 19) are ignored.
        if (DynamicColor* color = dynamicColor(terminal, target.index)) color->override_ = operation.rgb;
      }
      break;
    case ColorOperationKind::reset:
      if (target.kind == ColorTargetKind::palette) {
        resetPaletteEntry(terminal, target.index);
      } else if (target.kind == ColorTargetKind::dynamic) {
        if (DynamicColor* color = dynamicColor(terminal, target.index)) color->override_.reset();
      }
      break;
    case ColorOperationKind::reset_all:
      // Only overridden entries are reset, so with none overridden nothing changes, not even the
      // dirty flag.
      for (std::size_t i = 0; i < 256; ++i) {
        if (terminal.colors.palette_overridden.test(i)) resetPaletteEntry(terminal, static_cast<std::uint8_t>(i));
      }
      break;
    case ColorOperationKind::query:
    // Queries are answered by colorOperation; reset_all_special has no effect in this function.
    case ColorOperationKind::reset_all_special:
      break;
  }
}

void writeReplies(const OscHost& host, const ReplyBuffer& reply) {
  // All answers go out in one write; an empty buffer writes nothing.
  if (!reply.empty()) host.write_pty(host.handler, reply.data(), reply.size());
}

void logReplyFailure(const char* what, Error error) {
  const std::string_view name = errorText(error);
  VOSTRA_LOG_WARNING(kScopeStreamTerminal, "error reporting %s err=%.*s", what, static_cast<int>(name.size()),
                     name.data());
}

// --- Kitty colour protocol ---

DynamicColor* kittyDynamicColor(Terminal& terminal, std::uint8_t key) {
  // The key byte is cast to KittyColorKey; keys other than foreground, background and cursor have
  // no colour here.
  switch (static_cast<KittyColorKey>(key)) {
    case KittyColorKey::foreground: return &terminal.colors.foreground;
    case KittyColorKey::background: return &terminal.colors.background;
    case KittyColorKey::cursor: return &terminal.colors.cursor_color;
    default: return nullptr;
  }
}

// A named key is written from kKittyColorKeyNames indexed by its value, a palette key as its
// decimal index, for example ";3=".
void writeKittyColorKey(ReplyBuffer& out, const KittyColorTarget& target) {
  out.append(";");
  if (target.named) {
    out.append(kKittyColorKeyNames[target.value]);
  } else {
    out.decimal(target.value);
  }
  out.append("=");
}

Status writeKittyQuery(Terminal& terminal, const KittyColorTarget& target, ReplyBuffer& reply) {
  std::optional<RGB> value;
  if (target.named) {
    const DynamicColor* color = kittyDynamicColor(terminal, target.value);
    // Keys without a colour of ours are not answered at all.
    if (color == nullptr) return {};
    value = color->get();
  } else {
    value = terminal.colors.palette[target.value];
  }
  // Every query of one command shares a single OSC 21 reply: the prefix is written once, while the
  // buffer is still empty, then one ";key=value" per query.
  if (reply.empty()) reply.append("\x1b]21");
  writeKittyColorKey(reply, target);
  // A colour without a value is reported as its key with nothing after the "=".
  if (!value) return reply.status();
  constexpr char kHex[] = "0123456789abcdef";
  // Two hex digits per component, unlike the four of OSC 4 replies: 255, 128, 0 is rgb:ff/80/00.
  char text[] = "rgb:00/00/00";
  const std::uint8_t components[3] = {value->r, value->g, value->b};
  for (int i = 0; i < 3; ++i) {
    text[4 + i * 3] = kHex[components[i] >> 4];
    text[5 + i * 3] = kHex[components[i] & 0xF];
  }
  return reply.append(text).status();
}

void applyKittyRequest(Terminal& terminal, const KittyColorRequest& request) {
  const KittyColorTarget& target = request.target;
  // Queries change nothing; writeKittyQuery answers them.
  if (request.kind == KittyColorRequestKind::query) return;
  const bool set = request.kind == KittyColorRequestKind::set;
  // An unnamed target is a palette index; every non-query request other than set resets.
  if (!target.named) {
    if (set) {
      setPaletteEntry(terminal, target.value, request.rgb);
    } else {
      resetPaletteEntry(terminal, target.value);
    }
    return;
  }
  DynamicColor* color = kittyDynamicColor(terminal, target.value);
  if (color == nullptr) return;
  if (set) {
    color->override_ = request.rgb;
  } else {
    color->override_.reset();
  }
}

}  // namespace

// Operations run in order, so a query after a set in the same command reports the new value.
// Without write_pty queries are skipped while the other operations still apply; a reply error ends
// the command there, so no answer is written and later operations are not applied.
void colorOperation(const OscHost& host, const ColorOperationCommand& command) {
  const ColorOperationList& operations = command.operations;
  if (operations.empty()) return;
  Terminal& terminal = *host.terminal;
  ReplyBuffer reply(terminal.allocator());
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const ColorOperation& operation = operations[i];
    if (operation.kind != ColorOperationKind::query) {
      applyColorOperation(terminal, operation);
      continue;
    }
    if (host.write_pty == nullptr) continue;
    if (auto s = writeColorReply(terminal, operation.target, command.terminator_is_bel, reply); !s) {
      logReplyFailure("OSC color", s.error());
      return;
    }
  }
  writeReplies(host, reply);
}

// Works like colorOperation, but all answers share one OSC 21 reply closed by a single terminator,
// added only when a query wrote something.
void kittyColorProtocol(const OscHost& host, const KittyColorCommand& command) {
  if (command.requests.empty()) return;
  Terminal& terminal = *host.terminal;
  ReplyBuffer reply(terminal.allocator());
  for (const KittyColorRequest& request : command.requests.view()) {
    if (request.kind != KittyColorRequestKind::query) {
      applyKittyRequest(terminal, request);
      continue;
    }
    if (host.write_pty == nullptr) continue;
    if (auto s = writeKittyQuery(terminal, request.target, reply); !s) {
      logReplyFailure("Kitty colors", s.error());
      return;
    }
  }
  if (reply.empty()) return;
  if (auto s = reply.terminator(command.terminator_is_bel).status(); !s) {
    logReplyFailure("Kitty colors", s.error());
    return;
  }
  writeReplies(host, reply);
}

}  // namespace vostra
