#include <gtest/gtest.h>

#include <string>

#include "core/screen/page_formatter.h"
#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

constexpr FormatOptions kPlain{FormatEmit::plain, false, false};
constexpr FormatOptions kPlainTrim{FormatEmit::plain, false, true};
constexpr FormatOptions kVt{FormatEmit::vt, false, false};

void setStyle(TerminalFixture& f, const Style& style) {
  f.cursor().style = style;
  ASSERT_TRUE(f.screen().updateCursorStyle());
}

std::string whole(TerminalFixture& f, FormatOptions options) { return f.render(std::nullopt, std::nullopt, options); }

TEST(PageFormatter, StyleSgr) {
  struct Case {
    Style style;
    std::string expected;
  };
  Style bold_red;
  bold_red.set(Style::kBold, true);
  bold_red.fg_color = StyleColor::fromRgb(RGB{255, 0, 0});
  bold_red.bg_color = StyleColor::fromPalette(4);
  Style everything;
  everything.flags = 0xFF;
  everything.setUnderline(UnderlineStyle::dashed);
  everything.fg_color = StyleColor::fromRgb(RGB{255, 255, 255});
  everything.bg_color = StyleColor::fromRgb(RGB{255, 255, 255});
  everything.underline_color = StyleColor::fromRgb(RGB{255, 255, 255});
  Style palette_edges;
  palette_edges.fg_color = StyleColor::fromPalette(0);
  palette_edges.bg_color = StyleColor::fromRgb(RGB{0, 0, 0});
  palette_edges.underline_color = StyleColor::fromPalette(255);
  palette_edges.setUnderline(UnderlineStyle::double_);
  const Case cases[] = {
      {Style{}, "\x1b[0m"},
      {bold_red, "\x1b[0m\x1b[1m\x1b[38;2;255;0;0m\x1b[48;5;4m"},
      {palette_edges, "\x1b[0m\x1b[4:2m\x1b[38;5;0m\x1b[48;2;0;0;0m\x1b[58;5;255m"},
      {everything,
       "\x1b[0m\x1b[1m\x1b[2m\x1b[3m\x1b[5m\x1b[7m\x1b[8m\x1b[9m\x1b[53m\x1b[4:5m\x1b[38;2;255;255;255m"
       "\x1b[48;2;255;255;255m\x1b[58;2;255;255;255m"},
  };
  for (const Case& c : cases) {
    StringWriter writer;
    ASSERT_TRUE(PageFormatter::writeStyleSgr(c.style, writer));
    EXPECT_EQ(writer.out, c.expected);
  }
  EXPECT_EQ(std::string(
                "\x1b[0m\x1b[1m\x1b[2m\x1b[3m\x1b[5m\x1b[7m\x1b[8m\x1b[9m\x1b[53m\x1b[4:5m\x1b[38;2;255;255;255m"
                "\x1b[48;2;255;255;255m\x1b[58;2;255;255;255m")
                .size(),
            100u);
}

TEST(PageFormatter, PlainText) {
  struct Case {
    const char* name;
    const char* input;
    FormatOptions options;
    std::string expected;
  };
  const Case cases[] = {
      {"blank screen", "", kPlain, ""},
      {"leading blank rows", "\r\n\r\nx", kPlain, "\n\nx"},
      {"trailing empty cells dropped", "ab\r\ncd", kPlainTrim, "ab\ncd"},
      {"spaces kept without trim", "a b  \r\ncd", kPlain, "a b  \ncd"},
      {"a row of spaces is not blank", "a\r\n   \r\nb", kPlainTrim, "a\n\nb"},
      {"spaces at the end", "a\r\n   ", kPlainTrim, "a\n"},
      {"wide characters", "\u4e00x", kPlain, "\u4e00x"},
      {"clusters", "e\u0301", kPlain, "e\u0301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalFixture f(10, 5);
    f.feed(c.input);
    EXPECT_EQ(whole(f, c.options), c.expected);
  }
}

TEST(PageFormatter, Unwrap) {
  TerminalFixture f(5, 4);
  f.feed("abc  de");  // two trailing spaces typed: "abc  " wraps to "de"
  f.t.setCursorPos(3, 1);
  f.feed("xyz");
  EXPECT_EQ(whole(f, FormatOptions{FormatEmit::plain, true, false}), "abc  de\nxyz");
  EXPECT_EQ(whole(f, kPlain), "abc  \nde\nxyz");

  // Empty cells at the end of a wrapped row become spaces before the
  // continuation's first written cell.
  TerminalFixture g(5, 4);
  g.feed("ab");
  g.cursor().page_row->wrap = 1;
  g.t.setCursorPos(2, 1);
  g.cursor().page_row->wrap_continuation = 1;
  g.feed("cd");
  EXPECT_EQ(whole(g, FormatOptions{FormatEmit::plain, true, false}), "ab   cd");

  // A blank row that wraps into the next hands its width on; one that
  // continues a wrapped row is reached by a line break of its own.
  TerminalFixture h(5, 4);
  h.feed("a");
  h.t.setCursorPos(2, 1);
  h.cursor().page_row->wrap = 1;
  h.t.setCursorPos(3, 1);
  h.cursor().page_row->wrap_continuation = 1;
  h.feed("b");
  EXPECT_EQ(whole(h, FormatOptions{FormatEmit::plain, true, false}), "a\n     b");
  TerminalFixture k(5, 4);
  k.feed("abcdefg");  // row 0 wraps into row 1
  k.t.setCursorPos(2, 1);
  k.t.eraseChars(5);
  k.cursor().page_row->wrap = 0;
  k.t.setCursorPos(3, 1);
  k.feed("z");
  EXPECT_EQ(whole(k, FormatOptions{FormatEmit::plain, true, false}), "abcde\n\nz");
}

TEST(PageFormatter, BackgroundCells) {
  TerminalFixture f(6, 4);
  Style bg;
  bg.bg_color = StyleColor::fromPalette(2);
  setStyle(f, bg);
  f.t.eraseLine(EraseLineMode::complete, false);  // row 0: background cells only
  f.t.setCursorPos(2, 1);
  f.t.eraseLine(EraseLineMode::complete, false);
  setStyle(f, Style{});
  f.t.setCursorPos(2, 3);
  f.feed("x");
  EXPECT_EQ(whole(f, kPlain), "\n  x");
  // A row of background colour alone is still a row in VT output.
  EXPECT_EQ(whole(f, kVt),
            "\x1b[0m\x1b[48;5;2m      \x1b[0m\r\n\x1b[0m\x1b[48;5;2m  \x1b[0mx\x1b[0m\x1b[48;5;2m   \x1b[0m");
}

TEST(PageFormatter, VtStyleRuns) {
  TerminalFixture f(10, 4);
  Style red;
  red.fg_color = StyleColor::fromPalette(1);
  setStyle(f, red);
  f.feed("AB");
  setStyle(f, Style{});
  f.t.setCursorPos(1, 5);
  f.feed("C");
  // The two blanks are written before the reset that C needs.
  EXPECT_EQ(whole(f, kVt), "\x1b[0m\x1b[38;5;1mAB  \x1b[0mC");

  // Two styled rows: a reset before the line break, the next row starts
  // from the default style.
  TerminalFixture g(10, 4);
  setStyle(g, red);
  g.feed("A\r\nB");
  EXPECT_EQ(whole(g, kVt), "\x1b[0m\x1b[38;5;1mA\x1b[0m\r\n\x1b[0m\x1b[38;5;1mB\x1b[0m");
}

TEST(PageFormatter, BlanksAfterAPaintingStyleAreWrittenUnpainted) {
  TerminalFixture f(10, 2);
  Style underline;
  underline.setUnderline(UnderlineStyle::single);
  setStyle(f, underline);
  f.feed("A");
  setStyle(f, Style{});
  f.t.setCursorPos(1, 4);
  f.feed("B");
  EXPECT_EQ(whole(f, kVt), "\x1b[0m\x1b[4mA\x1b[0m  B");
}

TEST(PageFormatter, ARowReachedByWrapUnderABackgroundIsErasedAfterItsText) {
  constexpr FormatOptions kVtUnwrap{FormatEmit::vt, true, false};
  Style bg;
  bg.bg_color = StyleColor::fromPalette(2);
  // The wrap into the second row happens under the background: the rest of
  // that row is erased again with the default pen.
  TerminalFixture f(5, 4);
  setStyle(f, bg);
  f.feed("abcdef");
  EXPECT_EQ(whole(f, kVtUnwrap), "\x1b[0m\x1b[48;5;2mabcdef\x1b[0m\x1b[K");
  // The pen is reset before the wrap: nothing to erase.
  TerminalFixture g(5, 4);
  setStyle(g, bg);
  g.feed("abcde");
  setStyle(g, Style{});
  g.feed("f");
  EXPECT_EQ(whole(g, kVtUnwrap), "\x1b[0m\x1b[48;5;2mabcde\x1b[0mf");
  // Blanks owed by the row above are written unpainted and only fill that
  // row: the wrap happens under the background of the first cell written
  // on the second row.
  TerminalFixture h(5, 4);
  setStyle(h, bg);
  h.feed("abc");
  h.cursor().page_row->wrap = 1;
  h.t.setCursorPos(2, 1);
  h.cursor().page_row->wrap_continuation = 1;
  h.feed("f");
  EXPECT_EQ(whole(h, kVtUnwrap), "\x1b[0m\x1b[48;5;2mabc\x1b[0m  \x1b[0m\x1b[48;5;2mf\x1b[0m\x1b[K");
}

TEST(PageFormatter, RangesAndWideCharacters) {
  TerminalFixture f(6, 3);
  f.feed("a\u4e00bc\u4e8c");  // a, wide 1-2, b c, spacer head at 5, wide on row 1
  const PageList& pages = f.screen().pages;
  auto pin = [&](std::uint16_t x, std::uint32_t y) { return pages.pointToPin(Point{PointTag::active, x, y}); };
  struct Case {
    const char* name;
    std::uint16_t x0, y0, x1, y1;
    bool unwrap;
    std::string expected;
  };
  const Case cases[] = {
      {"start on a spacer tail", 2, 0, 4, 0, false, "\u4e00bc"},
      {"one cell on a spacer tail", 2, 0, 2, 0, false, "\u4e00"},
      {"one empty cell", 4, 2, 4, 2, false, ""},
      {"one cell on a spacer head", 5, 0, 5, 0, false, ""},
      {"one cell on a spacer head, unwrapped", 5, 0, 5, 0, true, "\u4e8c"},
      {"start on a spacer head skips the row", 5, 0, 5, 1, false, "\u4e8c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.render(pin(c.x0, c.y0), pin(c.x1, c.y1), FormatOptions{FormatEmit::plain, c.unwrap, false}),
              c.expected);
  }
}

TEST(PageFormatter, InvalidCodePointsBecomeReplacementCharacters) {
  TerminalFixture f(4, 2);
  f.feed("ab");
  f.screen().pages.pointToPin(Point{PointTag::active, 0, 0})->cell()->setCodepoint(0xD800);
  f.screen().pages.pointToPin(Point{PointTag::active, 1, 0})->cell()->setCodepoint(0x110000);
  EXPECT_EQ(whole(f, kPlain), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(PageFormatter, OneStyledCell) {
  TerminalFixture f(4, 2);
  Style bold;
  bold.set(Style::kBold, true);
  setStyle(f, bold);
  f.feed("x");
  auto p = f.screen().pages.pointToPin(Point{PointTag::active, 0, 0});
  EXPECT_EQ(f.render(p, p, kVt), "\x1b[0m\x1b[1mx\x1b[0m");
}

TEST(PageFormatter, AcrossPages) {
  // 600 rows at 80 columns span two pages; owed line breaks cross the page
  // boundary and a style closes at each page's end.
  TerminalFixture f(80, 600);
  Style bold;
  bold.set(Style::kBold, true);
  setStyle(f, bold);
  f.t.setCursorPos(590, 1);
  f.feed("A");
  f.t.setCursorPos(593, 1);
  f.feed("B");
  ASSERT_NE(f.screen().pages.first, f.screen().pages.last);
  std::string expected_plain = std::string(589, '\n') + "A" + std::string(3, '\n') + "B";
  EXPECT_EQ(whole(f, kPlain), expected_plain);
  std::string expected_vt;
  for (int i = 0; i < 589; ++i) expected_vt += "\r\n";
  expected_vt += "\x1b[0m\x1b[1mA\x1b[0m\r\n\r\n\r\n\x1b[0m\x1b[1mB\x1b[0m";
  EXPECT_EQ(whole(f, kVt), expected_vt);
}

class FailingWriter final : public Writer {
 public:
  explicit FailingWriter(std::size_t allowed) : allowed_(allowed) {}
  Status write(std::string_view bytes) override {
    if (calls_++ >= allowed_) return fail(Error::WriteFailed);
    out.append(bytes);
    return {};
  }
  std::string out;

 private:
  std::size_t allowed_;
  std::size_t calls_ = 0;
};

TEST(PageFormatter, WriterFailureStopsTheWalk) {
  TerminalFixture f(80, 600);
  f.feed(std::string(80, 'x'));
  f.t.setCursorPos(595, 1);
  f.feed("tail");
  PageListFormatter formatter;
  formatter.list = &f.screen().pages;
  formatter.options = kPlain;
  FailingWriter writer(0);
  auto s = formatter.format(writer);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), Error::WriteFailed);
  EXPECT_TRUE(writer.out.empty());
}

}  // namespace
}  // namespace vostra
