// A real Terminal driven by direct calls, rendered as plain text through the
// page formatter.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.h"
#include "core/screen/page_formatter.h"
#include "core/screen/terminal.h"

namespace vostra::testing {

// Keeps the expected warnings of random scenarios out of the test output.
struct QuietLog {
  // Installs a sink that drops every message; the destructor sets the sink to nullptr rather than
  // restoring any sink that was there before.
  QuietLog() {
    setLogSink([](std::string_view) {});
  }
  ~QuietLog() { setLogSink(nullptr); }
};

// Picks the length from the lead byte alone: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
// and anything else, stray continuation bytes included, four. Continuation bytes are not checked,
// only masked to their low six bits, and a sequence cut short at the end keeps the bits read so
// far.
inline std::vector<std::uint32_t> decodeUtf8(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b >> 5) == 6) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b >> 4) == 14) {
      cp = b & 0x0F;
      len = 3;
    } else {
      cp = b & 0x07;
      len = 4;
    }
    // E.g. E2 82 AC: the lead gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
    // 0x20AC.
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

struct TerminalFixture {
  Terminal t;

  // With scrollback left as nullopt, the primary screen keeps its scrollback (InitialState sees
  // no_scrollback false); 0 turns scrollback off.
  explicit TerminalFixture(std::uint16_t cols = 80, std::uint16_t rows = 24,
                           std::optional<std::uint64_t> scrollback = std::nullopt) {
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.max_scrollback_bytes = scrollback;
    auto made = Terminal::init(options);
    if (!made) ADD_FAILURE() << "Terminal::init failed: " << errorText(made.error());
    t = std::move(*made);
  }
  ~TerminalFixture() { t.deinit(); }
  // Copying is disabled because the destructor deinits the terminal, and two copies would deinit
  // it twice.
  TerminalFixture(const TerminalFixture&) = delete;
  TerminalFixture& operator=(const TerminalFixture&) = delete;

  // Both accessors follow t.active, so after a switch of screens they refer to whichever screen is
  // active.
  Screen& screen() { return *t.active; }
  Cursor& cursor() { return t.active->cursor; }

  // Text with the C0 controls a tiny stream would execute: CR, LF, BS, HT.
  void feed(std::string_view text) {
    for (std::uint32_t cp : decodeUtf8(text)) {
      // CR, BS and HT return no status, so for them s keeps its default-constructed value when it
      // is checked below.
      Status s;
      switch (cp) {
        case '\r':
          t.carriageReturn();
          break;
        case '\n':
          s = t.index();
          break;
        case '\b':
          t.cursorLeft(1);
          break;
        case '\t':
          t.horizontalTab(1);
          break;
        default:
          s = t.print(cp);
          break;
      }
      if (!s) ADD_FAILURE() << "operation failed: " << errorText(s.error());
    }
  }

  // Formats the active screen's page list from the start pin to the end pin into a string. A
  // formatter failure marks the test failed, and whatever was written is still returned.
  std::string render(const std::optional<Pin>& start, const std::optional<Pin>& end,
                     FormatOptions options = {}) const {
    StringWriter writer;
    PageListFormatter f;
    f.list = &t.active->pages;
    f.options = options;
    f.start_pin = start;
    f.end_pin = end;
    if (auto s = f.format(writer); !s) ADD_FAILURE() << "format failed";
    return writer.out;
  }

  // The active area, one line per row; trailing blank rows dropped.
  std::string screenText() const {
    const PageList& pages = t.active->pages;
    return render(pages.getTopLeft(PointTag::active), pages.getBottomRight(PointTag::active));
  }

  // Each active row on its own, so that positions are exact.
  std::vector<std::string> rowsText() const {
    std::vector<std::string> out;
    const PageList& pages = t.active->pages;
    // Each row is formatted on its own from column 0 to cols - 1, so row k of the result is always
    // active row k, blank or not.
    for (std::uint32_t y = 0; y < t.rows; ++y) {
      auto start = pages.pointToPin(Point{PointTag::active, 0, y});
      auto end = pages.pointToPin(Point{PointTag::active, static_cast<std::uint16_t>(t.cols - 1), y});
      out.push_back(render(start, end));
    }
    return out;
  }

  std::string historyText() const {
    const PageList& pages = t.active->pages;
    // With no history the history bottom-right pin is empty and the result is an empty string.
    // Otherwise the range runs from the top of the screen area to the last history row.
    auto end = pages.getBottomRight(PointTag::history);
    if (!end) return "";
    return render(pages.getTopLeft(PointTag::screen), end);
  }

  std::uint64_t historyRows() const { return t.active->pages.historyRows(); }

  // The pin is dereferenced without a check, so x and y must lie inside the active area; rowAt
  // needs the same of y.
  const Cell& cellAt(std::uint16_t x, std::uint32_t y) const {
    return *t.active->pages.pointToPin(Point{PointTag::active, x, y})->cell();
  }
  const Row& rowAt(std::uint32_t y) const { return *t.active->pages.pointToPin(Point{PointTag::active, 0, y})->row(); }

  void expectValid() const {
    std::string problem;
    EXPECT_TRUE(t.verify(&problem)) << problem;
  }
};

// "a\nb" from {"a", "b"}, dropping trailing empty rows.
inline std::string lines(std::initializer_list<std::string_view> rows) {
  // Each row gets a newline, then all trailing newlines are stripped. For example, {"a", "b", "",
  // ""} gives "a\nb".
  std::string out;
  for (auto row : rows) {
    out.append(row);
    out.push_back('\n');
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace vostra::testing
