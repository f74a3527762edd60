/*
 * Tests the SGR parameter parser and applyPlainSgr by turning parameter text into the stored
 * values and colon mask the parser takes, then comparing attribute descriptions or resulting
 * styles. parse builds that input, describe and describeAll render each attribute as its kind
 * number plus payload, and k and seq build the expected strings in the same format. Random runs
 * check that the parser stays in bounds and always ends, and that the one-pass form agrees with
 * the parser whenever it accepts a list.
 */
#include "core/screen/sgr.h"

#include <gtest/gtest.h>

#include <random>

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace vostra {
namespace {

using testing::withPrefix;

// Parses "1:2;3"-style text the way the stream hands the parameters over.
std::vector<SgrAttribute> parse(const std::string& text, std::vector<std::uint16_t>& storage) {
  storage.clear();
  // Bit i of colon is set when parameter i is followed by a colon; "1:2;3" stores 1, 2, 3 with
  // mask 1.
  std::uint32_t colon = 0;
  // Empty text gives an empty list, not a single zero.
  if (!text.empty()) {
    std::uint32_t value = 0;
    for (char ch : text) {
      if (ch == ';' || ch == ':') {
        if (ch == ':') colon |= 1u << storage.size();
        storage.push_back(static_cast<std::uint16_t>(value));
        value = 0;
      } else {
        value = value * 10 + static_cast<std::uint32_t>(ch - '0');
      }
    }
    storage.push_back(static_cast<std::uint16_t>(value));
  }
  SgrParser parser{storage.data(), storage.size(), 0, colon};
  std::vector<SgrAttribute> out;
  while (auto attribute = parser.next()) {
    out.push_back(*attribute);
    // Stops after 33 attributes so that a parser which fails to advance cannot loop forever.
    if (out.size() > 32) break;
  }
  return out;
}

std::string describe(const SgrAttribute& a) {
  // The payload is the underline style, the three channels, the colour index or, for an unknown
  // attribute, the length of its partial run.
  std::string s = std::to_string(static_cast<int>(a.kind));
  switch (a.kind) {
    case SgrAttributeKind::underline:
      s += withPrefix("/u", static_cast<int>(a.underline));
      break;
    case SgrAttributeKind::underline_color:
    case SgrAttributeKind::direct_color_fg:
    case SgrAttributeKind::direct_color_bg:
      s.append(withPrefix("/", a.rgb.r)).append(withPrefix(",", a.rgb.g));
      s.append(withPrefix(",", a.rgb.b));
      break;
    case SgrAttributeKind::underline_color_256:
    case SgrAttributeKind::fg_8:
    case SgrAttributeKind::bg_8:
    case SgrAttributeKind::bright_fg_8:
    case SgrAttributeKind::bright_bg_8:
    case SgrAttributeKind::fg_256:
    case SgrAttributeKind::bg_256:
      s += withPrefix("/", a.index);
      break;
    case SgrAttributeKind::unknown:
      s += withPrefix("/", a.partial.size());
      break;
    default:
      break;
  }
  return s;
}

std::string describeAll(const std::vector<SgrAttribute>& attributes) {
  std::string s;
  for (const auto& a : attributes) {
    if (!s.empty()) s.push_back(' ');
    s.append(describe(a));
  }
  return s;
}

// The description of one attribute: its kind's number, then its payload.
std::string k(SgrAttributeKind kind, std::string_view payload = "") {
  std::string out = std::to_string(static_cast<int>(kind));
  out.append(payload);
  return out;
}

// Joins descriptions with single spaces, matching describeAll.
std::string seq(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back(' ');
    out.append(part);
  }
  return out;
}

TEST(Sgr, ParameterTable) {
  using K = SgrAttributeKind;
  struct Case {
    std::string input;
    std::string expected;
  };
  // Bright colours count from 8, so 97 gives 15 and 100 gives 8, and an index of 300 comes out as
  // 44. An empty colour-space field after 38:2 is skipped, an unknown underline style such as 4:9
  // becomes single, and a colour form missing values becomes one unknown attribute covering the
  // parameters it took.
  const Case cases[] = {
      {"", k(K::unset)},
      {"0", k(K::unset)},
      {"1;31", seq({k(K::bold), k(K::fg_8, "/1")})},
      {"97", k(K::bright_fg_8, "/15")},
      {"100", k(K::bright_bg_8, "/8")},
      {"38;5;196", k(K::fg_256, "/196")},
      {"38;5;300", k(K::fg_256, "/44")},
      {"38;5", k(K::unknown, "/2")},
      {"38", k(K::unknown, "/1")},
      {"38;2;10;20;30", k(K::direct_color_fg, "/10,20,30")},
      {"38:2:10:20:30", k(K::direct_color_fg, "/10,20,30")},
      {"38:2::10:20:30", k(K::direct_color_fg, "/10,20,30")},
      {"38:2:10:20", k(K::unknown, "/4")},
      {"38;2;10;20", k(K::unknown, "/4")},
      {"48;2;1;2;3;1", seq({k(K::direct_color_bg, "/1,2,3"), k(K::bold)})},
      {"4:3", k(K::underline, "/u3")},
      {"4:9", k(K::underline, "/u1")},
      {"4", k(K::underline, "/u1")},
      {"21", k(K::underline, "/u2")},
      {"24", k(K::underline, "/u0")},
      {"4:1:2", k(K::unknown, "/3")},
      {"58;5;4", k(K::underline_color_256, "/4")},
      {"58:2::1:2:3", k(K::underline_color, "/1,2,3")},
      {"59", k(K::reset_underline_color)},
      {"1:2;3", seq({k(K::unknown, "/2"), k(K::italic)})},
      {"10", k(K::unknown, "/1")},
      {"26;99;1", seq({k(K::unknown, "/1"), k(K::unknown, "/1"), k(K::bold)})},
      {"5;6;7;8;9", seq({k(K::blink), k(K::blink), k(K::inverse), k(K::invisible), k(K::strikethrough)})},
      {"30;37;40;47;90;107", seq({k(K::fg_8, "/0"), k(K::fg_8, "/7"), k(K::bg_8, "/0"), k(K::bg_8, "/7"),
                                  k(K::bright_fg_8, "/8"), k(K::bright_bg_8, "/15")})},
      // A colour form that is not understood must not leak its
      // sub-parameters as attributes of their own.
      {"38;5", k(K::unknown, "/2")},
      {"38;2;10;20", k(K::unknown, "/4")},
      {"38;7;1", k(K::unknown, "/3")},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> storage;
    EXPECT_EQ(describeAll(parse(c.input, storage)), c.expected) << "CSI " << c.input << " m";
  }
}

TEST(Sgr, UnknownCarriesTheWholeListAndItsPart) {
  std::vector<std::uint16_t> storage;
  auto attributes = parse("1:2;3", storage);
  ASSERT_EQ(attributes.size(), 2u);
  // full is the whole three-value list, and partial is just the run 1:2 that the parser could not
  // read.
  EXPECT_EQ(attributes[0].full.size(), 3u);
  ASSERT_EQ(attributes[0].partial.size(), 2u);
  EXPECT_EQ(attributes[0].partial[0], 1);
  EXPECT_EQ(attributes[0].partial[1], 2);
}

TEST(Sgr, ApplyingAttributesShapesTheStyle) {
  std::vector<std::uint16_t> storage;
  Style style;
  // 4:3 selects curly underline and 53 selects overline; the direct and palette colours fill the
  // three colour slots.
  for (const auto& a : parse("1;2;3;4:3;53;38;2;1;2;3;48;5;4;58;5;9", storage)) a.apply(style);
  EXPECT_TRUE(style.has(Style::kBold));
  EXPECT_TRUE(style.has(Style::kFaint));
  EXPECT_TRUE(style.has(Style::kItalic));
  EXPECT_TRUE(style.has(Style::kOverline));
  EXPECT_EQ(style.underline(), UnderlineStyle::curly);
  EXPECT_TRUE(style.fg_color.eql(StyleColor::fromRgb(RGB{1, 2, 3})));
  EXPECT_TRUE(style.bg_color.eql(StyleColor::fromPalette(4)));
  EXPECT_TRUE(style.underline_color.eql(StyleColor::fromPalette(9)));

  // 22 clears bold and faint together; 10 changes nothing.
  for (const auto& a : parse("22;10;23;24;55;39;49;59", storage)) a.apply(style);
  EXPECT_TRUE(style.isDefault());

  // An empty list reads as a reset, so it clears inverse and bold.
  for (const auto& a : parse("7;1", storage)) a.apply(style);
  for (const auto& a : parse("", storage)) a.apply(style);
  EXPECT_TRUE(style.isDefault());
}

TEST(Sgr, RandomListsStayInBoundsAndEnd) {
  // The sanitizer build catches any read past the list; every call must
  // consume at least one parameter.
  std::mt19937 rng(7);
  const std::uint16_t interesting[] = {0, 1, 2, 3, 4, 5, 9, 38, 48, 58, 255, 256, 65535};
  for (int round = 0; round < 20000; ++round) {
    // Lists range from empty up to kMaxParams values drawn near the colour and underline
    // boundaries, with a random 24-bit colon mask.
    const std::size_t count = rng() % (SgrParser::kMaxParams + 1);
    std::vector<std::uint16_t> params(count);
    for (auto& p : params) p = interesting[rng() % (sizeof(interesting) / sizeof(interesting[0]))];
    SgrParser parser{params.data(), params.size(), 0, static_cast<std::uint32_t>(rng()) & 0xFFFFFF};
    std::size_t calls = 0;
    while (auto attribute = parser.next()) {
      // An empty list yields one reset, so at most count + 1 attributes come out, and on an empty
      // list the index may reach 1.
      ASSERT_LE(++calls, count + 1);
      ASSERT_LE(parser.index, std::max<std::size_t>(count, 1));
      Style style;
      attribute->apply(style);
    }
  }
}

// The one-pass form must give the parser's result wherever it takes a list,
// and must take the lists programs send most.
TEST(Sgr, PlainListsGiveTheParsersStyle) {
  std::vector<std::uint16_t> storage;
  auto viaParser = [&](Style style, const std::string& text) {
    for (const auto& a : parse(text, storage)) a.apply(style);
    return style;
  };
  Style start;
  start.set(Style::kItalic, true);
  start.fg_color = StyleColor::fromRgb(RGB{1, 2, 3});
  // Each of these fixed lists must be accepted, including one whose direct colour channels exceed
  // 255.
  for (const char* text : {"", "0", "1;4;7", "38;5;196;48;5;17", "38;2;255;0;10", "48;2;1;2;3;58;5;9", "22;23;24;39;49",
                           "0;1;2;3;5;6;8;9;21;25;27;28;29;53;55;59", "31;42;93;104", "38;2;300;256;0"}) {
    parse(text, storage);
    Style style = start;
    ASSERT_TRUE(applyPlainSgr(storage.data(), storage.size(), 0, style)) << text;
    EXPECT_TRUE(style.eql(viaParser(start, text))) << text;
  }
  std::mt19937 rng(11);
  const std::uint16_t interesting[] = {0, 1, 2, 4, 5, 7, 10, 22, 31, 38, 48, 58, 97, 107, 108, 255, 256, 65535};
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint16_t> params(rng() % 12);
    for (auto& p : params) p = interesting[rng() % std::size(interesting)];
    // One round in four sets random colon bits among the first twelve parameters.
    const std::uint32_t colon = rng() % 4 == 0 ? static_cast<std::uint32_t>(rng()) & 0xFFF : 0;
    Style plain = start;
    // A refused list must leave the style untouched; an accepted one must match the parser's
    // result exactly.
    if (!applyPlainSgr(params.data(), params.size(), colon, plain)) {
      ASSERT_TRUE(plain.eql(start));
      continue;
    }
    SgrParser parser{params.data(), params.size(), 0, colon};
    Style parsed = start;
    while (auto attribute = parser.next()) attribute->apply(parsed);
    ASSERT_TRUE(plain.eql(parsed)) << round;
  }
}

}  // namespace
}  // namespace vostra
