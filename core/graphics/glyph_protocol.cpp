/*
 * Carries out the four glyph protocol commands against a Terminal and frames their replies.
 * runGlyphCommand dispatches on the command kind; register and clear change terminal.glyphs and
 * set the dirty_glyphs flag, while support and query only read. Each reply is assembled from
 * string pieces by writeReply, with code points written as lower-case hexadecimal.
 */
#include "core/graphics/glyph_protocol.h"

#include <optional>

#include "core/graphics/glyph_register.h"

namespace vostra {

namespace {

constexpr std::string_view kReplyStart = "\x1b_25a1;";
constexpr std::string_view kReplyEnd = "\x1b\\";
// Only glyf outlines are taken.
constexpr std::string_view kSupportReply = "s;fmt=glyf";

// Lower-case hexadecimal without leading zeros.
std::string_view hex(std::uint32_t value, char (&digits)[8]) {
  // Filled from the end so digits come out most significant first: 0xE000 gives "e000". The
  // do-while writes at least one digit, so 0 gives "0", and eight slots hold any 32-bit value.
  std::size_t at = sizeof digits;
  do {
    digits[--at] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return {digits + at, sizeof digits - at};
}

// Writes the reply made of `parts`.
Status writeReply(Writer* reply, std::initializer_list<std::string_view> parts) {
  // With no writer the command still takes effect and reports success; a writer error stops the
  // reply part-way and is returned.
  if (reply == nullptr) return {};
  if (auto s = reply->write(kReplyStart); !s) return s;
  for (std::string_view part : parts) {
    if (auto s = reply->write(part); !s) return s;
  }
  return reply->write(kReplyEnd);
}

Status query(const Terminal& terminal, const GlyphCommand& command, Writer* reply) {
  const auto codepoint = findGlyphCodepointOption(command.options);
  // A query without a readable code point gets no reply at all.
  if (!codepoint) return {};
  char digits[8];
  // No code path knows system glyphs, so the only source is the registry.
  const std::string_view sources = terminal.glyphs.find(*codepoint) != nullptr ? "glossary" : "";
  return writeReply(reply, {"q;cp=", hex(*codepoint, digits), ";status=", sources});
}

Status registerGlyph(Terminal& terminal, const GlyphCommand& command, Writer* reply) {
  const GlyphReplyLevel level = glyphReplyLevel(command.options);
  const auto result = glyphRegister(terminal.allocator(), terminal.glyphs, command);
  // Set before the result is examined, so a failed registration also marks the glyphs dirty.
  terminal.flags.dirty_glyphs = 1;
  char digits[8];
  // A missing or unreadable code point is echoed as "0".
  const std::string_view codepoint = hex(findGlyphCodepointOption(command.options).value_or(0), digits);
  if (result) {
    // Level all replies to both outcomes, failures only to a failure, none to neither.
    if (level != GlyphReplyLevel::all) return {};
    return writeReply(reply, {"r;cp=", codepoint, ";status=0"});
  }
  if (level == GlyphReplyLevel::none) return {};
  return writeReply(reply,
                    {"r;cp=", codepoint, ";status=1;reason=", glyphReasonWord(glyphReason(result.error()))});
}

// The failure reason, or none when the clear succeeded.
std::optional<GlyphReason> clear(Terminal& terminal, const GlyphCommand& command) {
  terminal.flags.dirty_glyphs = 1;
  const auto value = findGlyphOption(command.options, "cp");
  // Without a cp option the whole registry is released.
  if (!value) {
    terminal.glyphs.deinit(terminal.allocator());
    return std::nullopt;
  }
  const auto codepoint = findGlyphCodepointOption(command.options);
  // A cp that is present but unreadable is malformed; a readable one outside the Private Use Areas
  // is refused before the registry is touched.
  if (!codepoint) return GlyphReason::malformed_payload;
  if (!isPrivateUseCodepoint(*codepoint)) return GlyphReason::out_of_namespace;
  terminal.glyphs.remove(terminal.allocator(), *codepoint);
  return std::nullopt;
}

}  // namespace

Status runGlyphCommand(Terminal& terminal, const GlyphCommand& command, Writer* reply) {
  switch (command.kind) {
    case GlyphCommandKind::support:
      return writeReply(reply, {kSupportReply});
    case GlyphCommandKind::query:
      return query(terminal, command, reply);
    case GlyphCommandKind::register_:
      return registerGlyph(terminal, command, reply);
    case GlyphCommandKind::clear:
      if (const auto reason = clear(terminal, command)) {
        return writeReply(reply, {"c;status=1;reason=", glyphReasonWord(*reason)});
      }
      return writeReply(reply, {"c;status=0"});
  }
  // Reached only for a kind value outside the enumerators; nothing is written.
  return {};
}

}  // namespace vostra
