// Colour specifications (RGB.parse) and the parsers of the colour OSCs:
// OSC 4, 5, 10-19, 104, 105, 110-119 and the kitty colour protocol (OSC 21).
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/base/ascii.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/osc/osc_parser.h"
#include "core/osc/x11_colors.h"

namespace vostra {

// --- ColorOperationList ---

namespace {

// Where an item past the inline ones lives: which heap segment holds it and the offset inside that
// segment.
struct SegmentSlot {
  std::size_t segment;
  std::size_t offset;
};

// Items after the inline ones: segment s holds 4 << s of them.
SegmentSlot segmentSlot(std::size_t index) {
  // Segments hold 4, 8, 16, … items and start at overflow positions 0, 4, 12, 28, …, that is 4 *
  // (2^s - 1). For j = 5: j / 4 + 1 = 2, bit_width 2, so segment 1 and offset 5 - 4 = 1. For j =
  // 12: 4, bit_width 3, so segment 2 and offset 0. The index must be at least kInline or j wraps.
  std::size_t j = index - ColorOperationList::kInline;
  std::size_t segment = static_cast<std::size_t>(std::bit_width(j / 4 + 1) - 1);
  return {segment, j - 4 * ((std::size_t{1} << segment) - 1)};
}

std::size_t segmentLength(std::size_t segment) { return std::size_t{4} << segment; }

}  // namespace

// The index must be below the item count. Both overloads use the same inline-then-segment mapping.
const ColorOperation& ColorOperationList::operator[](std::size_t index) const {
  if (index < kInline) return inline_[index];
  SegmentSlot slot = segmentSlot(index);
  return segments_[slot.segment][slot.offset];
}

ColorOperation& ColorOperationList::operator[](std::size_t index) {
  if (index < kInline) return inline_[index];
  SegmentSlot slot = segmentSlot(index);
  return segments_[slot.segment][slot.offset];
}

// Items never move. A filled segment is never reallocated, and a new one is allocated only when
// the next item lands at offset 0 of a segment, so references returned by operator[] survive later
// appends.
Status ColorOperationList::append(const Allocator& allocator, const ColorOperation& operation) {
  if (count_ < kInline) {
    inline_[count_++] = operation;
    return {};
  }
  SegmentSlot slot = segmentSlot(count_);
  // Past the last segment slot the list is full and reports OutOfMemory without allocating.
  if (slot.segment >= kMaxSegments) return fail(Error::OutOfMemory);
  if (slot.offset == 0) {
    segments_[slot.segment] = allocator.allocArray<ColorOperation>(segmentLength(slot.segment));
    // On failure count_ is unchanged, and earlier segments stay allocated for deinit to free.
    if (segments_[slot.segment] == nullptr) return fail(Error::OutOfMemory);
  }
  segments_[slot.segment][slot.offset] = operation;
  ++count_;
  return {};
}

// Segments are allocated in order, so every segment up to that of the last item exists and is
// freed with its own length. For count_ = kInline + 5 the last overflow position is 4, which is in
// segment 1, so segments 0 and 1 are freed. A count at or below kInline frees nothing.
void ColorOperationList::deinit(const Allocator& allocator) {
  if (count_ > kInline) {
    std::size_t last = segmentSlot(count_ - 1).segment;
    for (std::size_t s = 0; s <= last; ++s) allocator.freeArray(segments_[s], segmentLength(s));
  }
  // With the count at zero, a later deinit frees nothing again.
  count_ = 0;
}

// --- RGB.parse ---

namespace {

// An empty string gives 0. Callers pass at most four digits, so the value stays within 16 bits and
// cannot wrap.
std::optional<std::uint32_t> hexNumber(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    int v = hexDigitValue(c);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(v);
  }
  return value;
}

// The entries from kX11FirstOfLength[n] up to kX11FirstOfLength[n + 1] are the ones compared for a
// name of length n, and the compare ignores case. The length check keeps n + 1 a valid index.
std::optional<RGB> findX11Color(std::string_view name) {
  if (name.size() > kX11MaxNameLength) return std::nullopt;
  for (std::size_t i = kX11FirstOfLength[name.size()]; i < kX11FirstOfLength[name.size() + 1]; ++i) {
    if (equalsIgnoringCase(name, kX11Colors[i].name)) return kX11Colors[i].rgb;
  }
  return std::nullopt;
}

// "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb".
Result<RGB> parseSharpForm(std::string_view hex) {
  // Each component has width digits scaled to 0-255: width 1 is multiplied by 17 ("f" gives 255,
  // "8" gives 136), width 2 is taken as is, width 3 is scaled by 255 / 4095 ("800" gives 127), and
  // width 4 is divided by 257 ("8000" gives 127). "#12345" is rejected because 5 is not a multiple
  // of 3, and "#" because 0 digits give width 0.
  std::size_t width = hex.size() / 3;
  if (hex.size() % 3 != 0 || width < 1 || width > 4) return fail(Error::InvalidFormat);
  std::uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    auto value = hexNumber(hex.substr(i * width, width));
    if (!value) return fail(Error::InvalidFormat);
    switch (width) {
      case 1: parts[i] = *value * 17; break;
      case 2: parts[i] = *value; break;
      case 3: parts[i] = *value * 255 / 4095; break;
      default: parts[i] = *value / 257; break;
    }
  }
  return RGB{static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
             static_cast<std::uint8_t>(parts[2])};
}

}  // namespace

Result<std::uint8_t> parseRgbHexComponent(std::string_view text) {
  // Each component is scaled by the maximum of its own digit count, so the widths may differ: "f"
  // gives 255, "80" gives 128, "800" gives 2048 * 255 / 4095 = 127. Slot 0 of kMax is never read
  // because empty text is rejected.
  if (text.empty() || text.size() > 4) return fail(Error::InvalidFormat);
  auto value = hexNumber(text);
  if (!value) return fail(Error::InvalidFormat);
  static constexpr std::uint32_t kMax[] = {0, 15, 255, 4095, 65535};
  return static_cast<std::uint8_t>(*value * 255 / kMax[text.size()]);
}

Result<std::uint8_t> parseRgbiComponent(std::string_view text) {
  // Yields numerator / scale times 255, truncated, so a fraction of one half gives 127.
  const auto fraction = parseUnitFraction(text);
  if (!fraction) return fail(Error::InvalidFormat);
  return static_cast<std::uint8_t>(fraction->numerator * 255 / fraction->scale);
}

// After trimming spaces and tabs the forms are tried in order: the "#" sharp form, an X11 name,
// three or six bare hex digits, then rgb: or rgbi:. A text that is both a known name and valid
// bare hex therefore resolves as the name.
Result<RGB> parseRgb(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return fail(Error::InvalidFormat);

  // After '#' the sharp form alone decides; there is no fallback to a name.
  if (text[0] == '#') return parseSharpForm(text.substr(1));
  if (text.size() >= 3 && text.size() <= kX11MaxNameLength) {
    if (auto named = findX11Color(text)) return *named;
  }
  if (text.size() == 3 || text.size() == 6) {
    if (auto bare = parseSharpForm(text)) return *bare;
  }
  // Nine characters is the shortest such form, "rgb:0/0/0". The length check also guarantees that
  // text[4] exists for the rgbi colon test; "rgbx:…" fails at the colon check.
  if (text.size() >= 9 && text.substr(0, 3) == "rgb") {
    const bool intensity = text[3] == 'i';
    std::size_t colon = intensity ? 4 : 3;
    if (text[colon] != ':') return fail(Error::InvalidFormat);
    std::string_view rest = text.substr(colon + 1);
    std::size_t first = rest.find('/');
    if (first == std::string_view::npos) return fail(Error::InvalidFormat);
    std::size_t second = rest.find('/', first + 1);
    if (second == std::string_view::npos) return fail(Error::InvalidFormat);
    // The third part is everything after the second slash, so "rgb:1/2/3/4" hands "3/4" to the
    // component parser, which rejects it.
    std::string_view parts[3] = {rest.substr(0, first), rest.substr(first + 1, second - first - 1),
                                 rest.substr(second + 1)};
    std::uint8_t values[3];
    for (int i = 0; i < 3; ++i) {
      auto value = intensity ? parseRgbiComponent(parts[i]) : parseRgbHexComponent(parts[i]);
      // The first bad component fails the whole colour with that component's error.
      if (!value) return fail(value.error());
      values[i] = *value;
    }
    return RGB{values[0], values[1], values[2]};
  }
  return fail(Error::InvalidFormat);
}

// --- The colour branch of OscParser.end ---

namespace {

// The tokens of a colour string: pieces between ';', empty ones skipped.
class TokenIterator {
 public:
  explicit TokenIterator(std::string_view text) : rest_(text) {}
  // For "1;;red;" the calls yield "1", then "red", then none. Empty pieces, a trailing one
  // included, are skipped.
  std::optional<std::string_view> next() {
    while (!rest_.empty()) {
      std::size_t end = rest_.find(';');
      std::string_view token = rest_.substr(0, end);
      rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
      if (!token.empty()) return token;
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;
};

// A colour index: decimal digits with a value of at most `most` (511 for
// the palette and special colours, 255 for a kitty colour key).
std::optional<unsigned> colorNumber(std::string_view token, unsigned most = 511) {
  const auto value = parseDecimal(token, most);
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

// The four fixed states map directly. n10 to n19 map by offset onto source values 2 to 11, and
// every other state is taken as n110 to n119, mapping onto 14 to 23; so n12 gives 4 and n115 gives
// 19. This relies on those OscState and ColorOperationSource values being consecutive.
ColorOperationSource sourceOf(OscState state) {
  switch (state) {
    case OscState::n4: return ColorOperationSource::osc4;
    case OscState::n5: return ColorOperationSource::osc5;
    case OscState::n104: return ColorOperationSource::osc104;
    case OscState::n105: return ColorOperationSource::osc105;
    default: break;
  }
  auto s = static_cast<unsigned>(state);
  if (s >= static_cast<unsigned>(OscState::n10) && s <= static_cast<unsigned>(OscState::n19)) {
    return static_cast<ColorOperationSource>(2 + s - static_cast<unsigned>(OscState::n10));
  }
  return static_cast<ColorOperationSource>(14 + s - static_cast<unsigned>(OscState::n110));
}

// The OSC number of a colour state (4, 5, 10-19, 104, 105, 110-119).
unsigned oscNumber(OscState state) {
  unsigned value = 0;
  // Reads the decimal text of the state, so "112" gives 112. Only colour states, whose text is all
  // digits, may reach this.
  for (char c : formatOscState(state)) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

ColorOperation targetOperation(ColorOperationKind kind, ColorTargetKind target, unsigned index) {
  ColorOperation operation;
  operation.kind = kind;
  // The index is narrowed to 8 bits. Every caller passes at most 255: palette below 256, special 0
  // to 4, dynamic 10 to 19.
  operation.target = ColorTarget{target, static_cast<std::uint8_t>(index)};
  return operation;
}

// OSC 4 and 5: pairs of an index and a specification.
Status parseIndexedPairs(const Allocator& allocator, ColorOperationList& list, TokenIterator tokens, bool osc4) {
  // Parsing stops quietly at the first bad index or the first missing or bad specification,
  // keeping the operations already appended; only an append failure is an error. For OSC 4,
  // numbers 0-255 address the palette and 256-260 the special colours 0-4, so "1;red;257;?" sets
  // palette 1 and queries special 1. OSC 5 takes special colours 0-4 directly.
  while (auto token = tokens.next()) {
    auto number = colorNumber(*token);
    if (!number || *number > (osc4 ? 260u : 4u)) return {};
    auto spec = tokens.next();
    if (!spec) return {};
    ColorTargetKind kind = osc4 && *number < 256 ? ColorTargetKind::palette : ColorTargetKind::special;
    unsigned index = osc4 && *number >= 256 ? *number - 256 : *number;
    ColorOperation operation;
    if (*spec == "?") {
      operation = targetOperation(ColorOperationKind::query, kind, index);
    } else {
      auto rgb = parseRgb(*spec);
      if (!rgb) return {};
      operation = targetOperation(ColorOperationKind::set, kind, index);
      operation.rgb = *rgb;
    }
    if (auto status = list.append(allocator, operation); !status) return status;
  }
  return {};
}

// OSC 10 to 19: the first token addresses colour `first`, the next one the
// colour after it, up to 19.
Status parseDynamicColorItems(const Allocator& allocator, ColorOperationList& list, unsigned first,
                              std::string_view text) {
  // For OSC 12 the text "red;?;blue" sets colour 12, queries 13 and sets 14. The first unparsable
  // token ends the list, and tokens past 19 are ignored, so OSC 19 uses only its first token.
  TokenIterator tokens(text);
  for (unsigned number = first; number <= 19; ++number) {
    auto token = tokens.next();
    if (!token) break;
    ColorOperation operation;
    if (*token == "?") {
      operation = targetOperation(ColorOperationKind::query, ColorTargetKind::dynamic, number);
    } else {
      auto rgb = parseRgb(*token);
      if (!rgb) break;
      operation = targetOperation(ColorOperationKind::set, ColorTargetKind::dynamic, number);
      operation.rgb = *rgb;
    }
    if (auto status = list.append(allocator, operation); !status) return status;
  }
  return {};
}

}  // namespace

OscCommand* OscParser::parseColorOperation(std::optional<std::uint8_t> terminator) {
  // Without an allocator the command is dropped and the parser state invalidated. A missing
  // capture only means empty text.
  if (!allocator_present) {
    state = OscState::invalid;
    return nullptr;
  }
  const std::string_view text = capture_present ? capture() : std::string_view();
  const unsigned number = oscNumber(state);
  command.tag = OscCommandTag::color_operation;
  ColorOperationCommand& result = command.color_operation;
  // Reset before parsing so no operations from a previous command remain in the shared command.
  result.operations = ColorOperationList();
  result.source = sourceOf(state);
  // Records whether the sequence ended with BEL (0x07).
  result.terminator_is_bel = terminator && *terminator == 0x07;
  ColorOperationList& list = result.operations;

  Status status;
  if (number == 4 || number == 5) {
    status = parseIndexedPairs(allocator, list, TokenIterator(text), number == 4);
  } else if (number >= 10 && number <= 19) {
    status = parseDynamicColorItems(allocator, list, number, text);
  } else if (number == 104 || number == 105) {
    // Tokens that are not numbers, and numbers out of range, are skipped; only an append failure
    // stops the loop. OSC 104 takes 0-255 as palette and 256-260 as special 0-4, while OSC 105
    // takes special 0-4.
    TokenIterator tokens(text);
    while (status) {
      auto token = tokens.next();
      if (!token) break;
      auto index = colorNumber(*token);
      if (!index) continue;
      if (number == 104 && *index < 256) {
        status = list.append(allocator, targetOperation(ColorOperationKind::reset, ColorTargetKind::palette, *index));
      } else if (number == 104 && *index <= 260) {
        status = list.append(allocator,
                             targetOperation(ColorOperationKind::reset, ColorTargetKind::special, *index - 256));
      } else if (number == 105 && *index <= 4) {
        status = list.append(allocator, targetOperation(ColorOperationKind::reset, ColorTargetKind::special, *index));
      }
    }
    // No usable index, empty text included, becomes a single reset of everything. "104;300" skips
    // 300 and yields reset_all, and "105" alone yields reset_all_special.
    if (status && list.empty()) {
      ColorOperation all;
      all.kind = number == 104 ? ColorOperationKind::reset_all : ColorOperationKind::reset_all_special;
      status = list.append(allocator, all);
    }
  } else {
    // 110 to 119: a reset of the dynamic colour when the text holds nothing but ';'.
    if (text.find_first_not_of(';') == std::string_view::npos) {
      // Empty text also qualifies. 112 maps to dynamic colour 12, and text with anything besides
      // ';', such as "red", leaves the list empty.
      status = list.append(allocator, targetOperation(ColorOperationKind::reset, ColorTargetKind::dynamic, number - 100));
    }
  }

  // On an append failure the partly filled list is freed and emptied before logging, and the
  // command is still returned with no operations.
  if (!status) {
    list.deinit(allocator);
    std::string_view digits = formatOscState(state);
    std::string_view name = errorText(status.error());
    VOSTRA_LOG_INFO("osc_color", "failed to parse OSC %.*s color request err=%.*s data=%.*s",
                    static_cast<int>(digits.size()), digits.data(), static_cast<int>(name.size()), name.data(),
                    static_cast<int>(text.size()), text.data());
  }
  // Input problems that are not errors also return the command, possibly with an empty list.
  return &command;
}

// --- Kitty colour protocol (OSC 21) ---

namespace {

std::optional<KittyColorTarget> kittyColorTarget(std::string_view key) {
  // Only keys of 6 to 29 characters are compared against kKittyColorKeyNames, by exact
  // case-sensitive match, and a match's position in that array becomes the target. Any other key
  // must be a decimal palette index of at most 255.
  if (key.size() >= 6 && key.size() <= 29) {
    for (std::size_t i = 0; i < std::size(kKittyColorKeyNames); ++i) {
      if (key == kKittyColorKeyNames[i]) return KittyColorTarget{true, static_cast<std::uint8_t>(i)};
    }
  }
  const auto index = colorNumber(key, 255);
  if (!index) return std::nullopt;
  return KittyColorTarget{false, static_cast<std::uint8_t>(*index)};
}

}  // namespace

OscCommand* OscParser::parseKittyColorProtocol(std::optional<std::uint8_t> terminator) {
  // Unlike the other colour OSCs, this one also needs captured text.
  if (!allocator_present || !capture_present) {
    state = OscState::invalid;
    return nullptr;
  }
  command.tag = OscCommandTag::kitty_color_protocol;
  KittyColorCommand& result = command.kitty_color_protocol;
  result = KittyColorCommand{{}, terminator && *terminator == 0x07};

  std::string_view rest = capture();
  bool more = true;
  // Items are split on ';' without skipping empty ones, so a trailing ';' yields a final empty
  // item that is logged as a zero-length key.
  while (more) {
    std::size_t end = rest.find(';');
    std::string_view item = rest.substr(0, end);
    more = end != std::string_view::npos;
    if (more) rest = rest.substr(end + 1);

    // The limit is tested before every item and counts only appended requests. Exactly
    // kMaxRequests requests with nothing after them are accepted, but any further item, even an
    // empty or unknown one, invalidates the whole command.
    if (result.requests.len >= KittyColorCommand::kMaxRequests) {
      VOSTRA_LOG_WARNING("osc_kitty_color", "exceeded limit for number of keys in kitty color protocol, ignoring");
      state = OscState::invalid;
      return nullptr;
    }
    std::size_t equals = item.find('=');
    std::string_view key = item.substr(0, equals);
    if (key.empty()) {
      VOSTRA_LOG_WARNING("osc_kitty_color", "zero length key in kitty color protocol");
      continue;
    }
    auto target = kittyColorTarget(key);
    if (!target) {
      VOSTRA_LOG_WARNING("osc_kitty_color", "unknown key in kitty color protocol: %.*s",
                         static_cast<int>(key.size()), key.data());
      continue;
    }
    // A key without '=' has an empty value. After trimming spaces, empty means reset, "?" means
    // query and anything else must be a colour: "5" resets palette 5, "5= ?" queries it and
    // "5=#ff0000" sets it.
    std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);

    KittyColorRequest request;
    request.target = *target;
    if (value.empty()) {
      request.kind = KittyColorRequestKind::reset;
    } else if (value == "?") {
      request.kind = KittyColorRequestKind::query;
    } else {
      auto rgb = parseRgb(value);
      if (!rgb) {
        VOSTRA_LOG_WARNING("osc_kitty_color", "invalid color format in kitty color protocol: %.*s",
                           static_cast<int>(value.size()), value.data());
        // An unparsable colour skips only this item; the rest are still processed.
        continue;
      }
      request.kind = KittyColorRequestKind::set;
      request.rgb = *rgb;
    }
    // A failed append drops this request with a warning, and parsing continues, so the command is
    // returned without it.
    if (auto status = result.requests.append(allocator, request); !status) {
      std::string_view name = errorText(status.error());
      VOSTRA_LOG_WARNING("osc_kitty_color", "unable to append kitty color protocol option: %.*s",
                         static_cast<int>(name.size()), name.data());
    }
  }
  return &command;
}

}  // namespace vostra
