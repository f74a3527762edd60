// Terminal.resize with memory running out at every allocation it makes:
// whatever fails, the Terminal and its page lists must agree on their size
// and the terminal must go on working.
#include <gtest/gtest.h>

#include <string>

#include "failing_memory.h"
#include "tests/support/fed_terminal.h"

namespace vostra {
namespace {

using testing::FailingTerminalMemory;
using testing::FedTerminal;

struct ResizeCase {
  const char* name;
  std::uint16_t cols, rows;
  int full_rows;  // rows of text printed before the resize
  bool autowrap;
  bool alternate;  // resize while the alternate screen is active
  std::uint16_t new_cols, new_rows;
};

// Builds the terminal of a case: full rows of text, a styled cursor with a
// hyperlink, a saved cursor, custom margins and a tab stop.
void prepare(FedTerminal& f, const ResizeCase& c) {
  std::string text;
  for (int i = 0; i < c.full_rows; ++i) text.append(c.cols, static_cast<char>('a' + i % 26));
  f.feed(text);
  f.feed("\x1b[5;6H\x1b" "7\x1b[1;31m\x1b]8;id=x;https://example.com\x1b\\link\x1b[3;9r\x1b[3g\x1bH");
  if (!c.autowrap) f.feed("\x1b[?7l");
  if (c.alternate) f.feed("\x1b[?1049h\x1b[1;4mALT\x1b]8;;https://alt.example\x1b\\alt");
}

void expectConsistent(const Terminal& t, const std::string& where) {
  std::string problem;
  EXPECT_TRUE(t.verify(&problem)) << where << ": " << problem;
}

// Fails allocation k of the resize (only that one when `once`, else every
// one from k on) in page memory or in the heap.
void runCase(const ResizeCase& c, bool fail_pages, std::size_t k, bool once, std::size_t* counted) {
  const std::string where = std::string(c.name) + (fail_pages ? " pages " : " heap ") + std::to_string(k) +
                            (once ? " once" : "");
  FedTerminal f(c.cols, c.rows, 4'000'000);
  ASSERT_TRUE(f.ready());
  prepare(f, c);
  FailingTerminalMemory memory;
  memory.install(f.terminal);
  FailingAllocator& failing = fail_pages ? memory.pages : memory.heap;
  failing.fail_at = k;
  failing.fail_once = once;
  const Status resized = f.terminal.resize(memory.heap.allocator(), ResizeRequest{std::nullopt, c.new_cols, c.new_rows});
  if (counted != nullptr) *counted = failing.allocations;
  FailingTerminalMemory::uninstall(f.terminal);
  expectConsistent(f.terminal, where + " after the resize");
  if (resized) {
    EXPECT_EQ(f.terminal.cols, c.new_cols) << where;
    EXPECT_EQ(f.terminal.rows, c.new_rows) << where;
  } else {
    EXPECT_EQ(resized.error(), Error::OutOfMemory) << where;
  }
  // Printing, scrolling and another resize go on working on whatever size
  // the terminal now has.
  f.feed("Q\x1b[1;1HR\x1b[999;999HS\r\n\r\nT\x1b[2;3rU\x1b[r\t\tV");
  expectConsistent(f.terminal, where + " after printing");
  ASSERT_TRUE(f.terminal.resize(cAllocator(), ResizeRequest{std::nullopt, 33, 11})) << where;
  f.feed(std::string(200, 'W'));
  expectConsistent(f.terminal, where + " after a second resize");
}

TEST(ResizeFailure, EveryAllocationOfOneResizeMayFail) {
  const ResizeCase cases[] = {
      // Reflow of a long history to a narrow screen (the rows multiply).
      {"narrow reflow", 80, 24, 1773, true, false, 7, 24},
      {"wide reflow and taller", 40, 10, 900, true, false, 100, 30},
      {"very wide reflow", 80, 24, 1200, true, false, 600, 24},
      {"narrower reflow and shorter", 80, 24, 700, true, false, 30, 12},
      {"wider without reflow and taller", 80, 24, 1200, false, false, 130, 40},
      {"alternate screen active", 80, 24, 600, true, true, 20, 30},
  };
  testing::LogCapture quiet;
  for (const ResizeCase& c : cases) {
    for (bool fail_pages : {false, true}) {
      std::size_t total = 0;
      runCase(c, fail_pages, SIZE_MAX, false, &total);
      for (std::size_t k = 0; k < total; ++k) {
        for (bool once : {false, true}) runCase(c, fail_pages, k, once, nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace vostra
