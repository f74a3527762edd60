/*
 * Validates a register command's options into a GlyphEntry, decodes its base64 payload into a
 * stack buffer and parses it as a glyf outline before storing the entry in a GlyphRegistry. Option
 * words are matched exactly against fixed word tables, and each word's position selects its code
 * from a parallel code table. glyphRegister orders its checks so that the code point, then the
 * format word, then the other options, then the format's support, then the payload decide which
 * error is reported; the code point's namespace is judged only after the outline is parsed.
 */
#include "core/graphics/glyph_register.h"

#include <optional>
#include <span>
#include <string_view>

#include "core/base/number_text.h"
#include "core/graphics/glyph_outline.h"
#include "core/simd/strict_base64.h"

namespace vostra {

namespace {

constexpr std::string_view kFormatWords[] = {"glyf", "colrv0", "colrv1"};
// GlyphSize words, in the order of their values.
constexpr std::string_view kSizeWords[] = {"height", "advance", "contain", "cover", "stretch"};
constexpr std::string_view kHorizontalWords[] = {"start", "center", "end"};
constexpr std::string_view kVerticalWords[] = {"start", "center", "end", "baseline"};

// Constraint codes by size, horizontal and vertical alignment word.
constexpr std::uint8_t kSizeCodes[] = {0, 0, 2, 2, 4};
constexpr std::uint8_t kHorizontalCodes[] = {1, 3, 2};
constexpr std::uint8_t kVerticalCodes[] = {1, 3, 2, 1};
// Index of "center" in both alignment word tables, used when align is absent.
constexpr std::size_t kCenter = 1;

template <std::size_t N>
std::optional<std::size_t> wordIndex(const std::string_view (&words)[N], std::string_view value) {
  // Linear, exact and case-sensitive; no match gives none.
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == value) return i;
  }
  return std::nullopt;
}

// Four fractions joined by ','; all become 0 when opposite sides would
// leave no room.
GlyphResult<void> readPad(std::string_view options, double (&pad)[4]) {
  // An absent pad option leaves the array as it was.
  auto value = findGlyphOption(options, "pad");
  if (!value) return {};
  std::string_view rest = *value;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = rest.find(',');
    // Each of the first three fractions must be followed by a comma and the fourth must not, so
    // both "0.1,0.2" and "0.1,0.2,0.1,0.2," are rejected.
    if ((i < 3) != (comma != std::string_view::npos)) return glyphFail(GlyphError::InvalidOptions);
    const auto fraction = parseUnitFraction(rest.substr(0, comma));
    if (!fraction) return glyphFail(GlyphError::InvalidOptions);
    pad[i] = static_cast<double>(fraction->numerator) / static_cast<double>(fraction->scale);
    if (comma != std::string_view::npos) rest.remove_prefix(comma + 1);
  }
  // Indices 0 and 2 form one opposite pair and 1 and 3 the other; "0.5,0,0.5,0" sums to 1.0 on the
  // first pair, so all four become 0.
  if (pad[0] + pad[2] >= 1.0 || pad[1] + pad[3] >= 1.0) pad[0] = pad[1] = pad[2] = pad[3] = 0.0;
  return {};
}

// Everything of the entry the options give; the outline comes later.
GlyphResult<GlyphEntry> readOptions(std::string_view options) {
  GlyphEntry entry;
  auto upm = findGlyphUpmOption(options);
  if (!upm) return glyphFail(upm.error());
  // aw and lh take the upm value when absent.
  auto aw = findGlyphDecimalOption(options, "aw", *upm);
  if (!aw) return glyphFail(aw.error());
  auto lh = findGlyphDecimalOption(options, "lh", *upm);
  if (!lh) return glyphFail(lh.error());
  // Zero is refused only after all three are read, so a parse error in lh outranks a zero upm.
  if (*upm == 0 || *aw == 0 || *lh == 0) return glyphFail(GlyphError::InvalidOptions);
  entry.upm = *upm;
  entry.aw = *aw;
  entry.lh = *lh;

  const auto width = findGlyphOption(options, "width").value_or("1");
  if (width != "1" && width != "2") return glyphFail(GlyphError::InvalidOptions);
  // Only "1" or "2" reach here, so the first character minus '0' gives 1 or 2.
  entry.width = static_cast<std::uint8_t>(width[0] - '0');

  const auto size = wordIndex(kSizeWords, findGlyphOption(options, "size").value_or("height"));
  if (!size) return glyphFail(GlyphError::InvalidOptions);
  std::size_t horizontal = kCenter;
  std::size_t vertical = kCenter;
  // align is "horizontal,vertical", split at the first comma; both halves must name a known word.
  if (const auto align = findGlyphOption(options, "align")) {
    const std::size_t comma = align->find(',');
    if (comma == std::string_view::npos) return glyphFail(GlyphError::InvalidOptions);
    const auto h = wordIndex(kHorizontalWords, align->substr(0, comma));
    const auto v = wordIndex(kVerticalWords, align->substr(comma + 1));
    if (!h || !v) return glyphFail(GlyphError::InvalidOptions);
    horizontal = *h;
    vertical = *v;
  }
  if (auto pad = readPad(options, entry.pad); !pad) return glyphFail(pad.error());
  // The word indices select from the parallel code tables: size=cover with align=end,baseline
  // gives codes 2, 2 and 1.
  entry.constraint.size_code = kSizeCodes[*size];
  entry.constraint.align_horizontal_code = kHorizontalCodes[horizontal];
  entry.constraint.align_vertical_code = kVerticalCodes[vertical];
  return entry;
}

}  // namespace

GlyphReplyLevel glyphReplyLevel(std::string_view options) {
  const auto value = findGlyphOption(options, "reply");
  // value is optional; an absent option compares unequal to both words and falls through to all.
  if (value == "0") return GlyphReplyLevel::none;
  if (value == "2") return GlyphReplyLevel::failures;
  return GlyphReplyLevel::all;
}

GlyphResult<void> glyphRegister(Allocator allocator, GlyphRegistry& registry, const GlyphCommand& command) {
  const auto codepoint = findGlyphCodepointOption(command.options);
  if (!codepoint) return glyphFail(GlyphError::MalformedPayload);
  // No default: a registration names its format.
  const auto format = wordIndex(kFormatWords, findGlyphOption(command.options, "fmt").value_or(""));
  if (!format) return glyphFail(GlyphError::InvalidOptions);
  auto entry = readOptions(command.options);
  if (!entry) return glyphFail(entry.error());
  if (static_cast<GlyphFormat>(*format) != GlyphFormat::glyf) return glyphFail(GlyphError::UnsupportedFormat);

  const std::string_view payload = command.payload;
  // The decoded length is computed from the text first, so a payload over kGlyphPayloadMaxBytes is
  // refused before any decoding into the stack buffer.
  const auto promised = strictBase64Length(payload, Base64Padding::required);
  if (!promised) return glyphFail(GlyphError::MalformedPayload);
  if (*promised > kGlyphPayloadMaxBytes) return glyphFail(GlyphError::PayloadTooLarge);
  std::uint8_t decoded[kGlyphPayloadMaxBytes];
  const auto length = decodeBase64Strict(payload, decoded);
  if (!length) return glyphFail(GlyphError::MalformedPayload);

  auto outline = parseGlyphOutline(std::span<const std::uint8_t>(decoded, *length), allocator);
  // parseGlyphOutline caps its own allocations, so the parent allocator is passed as is.
  if (!outline) return glyphFail(outline.error());
  entry->outline = *outline;
  // The namespace check follows the parse, so a code point outside the Private Use Areas with a
  // broken payload reports the payload error; a parsed outline is released before returning.
  if (!isPrivateUseCodepoint(*codepoint)) {
    deinitGlyphOutline(entry->outline, allocator);
    return glyphFail(GlyphError::OutOfNamespace);
  }
  // On a failed put the entry's outline is released and the failure reported as OutOfMemory.
  if (!registry.put(allocator, *codepoint, *entry)) {
    deinitGlyphOutline(entry->outline, allocator);
    return glyphFail(GlyphError::OutOfMemory);
  }
  return {};
}

}  // namespace vostra
