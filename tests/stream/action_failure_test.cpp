// Actions that fail inside the Terminal, driven through the real Stream on
// every feed path: each failure is logged once with its action's tag, sets
// the handler's error flag, leaves a sound Terminal, and the next byte is
// handled as usual.
#include <gtest/gtest.h>

#include "core/base/allocator.h"
#include "tests/stream/stream_fixture.h"

namespace vostra::testing {
namespace {

std::string failure(const char* tag) {
  return std::string("warning(stream_terminal): error handling VT action action=.") + tag +
         " err=error.OutOfMemory";
}

// The failing-action lines of a log (other scopes may say what they tried).
std::vector<std::string> failures(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    if (line.starts_with("warning(stream_terminal)")) out.push_back(line);
  }
  return out;
}

// A host whose page memory runs out on demand: every block the page pool
// made in advance is in use and the last page is full, so the next page
// the primary screen needs is a new allocation.
class ShortOfPages : public StreamHost {
 public:
  ShortOfPages() : pages_(terminal.primary->pages) {
    for (int i = 0; i < kMaxFillLines && !exhausted(); ++i) feed("\n");
    EXPECT_TRUE(exhausted()) << "the page pool still has blocks";
    failing_.backing = pages_.page_pool.item_allocator;
    pages_.page_pool.item_allocator = failing_.allocator();
  }
  ~ShortOfPages() { pages_.page_pool.item_allocator = failing_.backing; }

  // The next page allocation fails; the ones after it succeed.
  void failNextPage() {
    failing_.fail_at = failing_.allocations;
    failing_.fail_once = true;
  }
  // Every page allocation from now on fails.
  void failEveryPage() {
    failing_.fail_at = failing_.allocations;
    failing_.fail_once = false;
  }

  // The action failed: one failing-action line, the error flag set, and
  // the Terminal still sound.
  void expectFailedOnce(const char* tag) {
    EXPECT_EQ(failures(log), std::vector<std::string>{failure(tag)});
    EXPECT_TRUE(stream.handler.error_flag);
    expectSound("after the failure");
  }

  // The bytes after a failure are handled as usual: nothing to log.
  void feedAfterFailure(FeedWay way, std::string_view bytes) {
    log.clear();
    feedBy(*this, way, bytes);
    EXPECT_TRUE(log.empty()) << escaped(bytes);
    expectSound("after " + escaped(bytes));
  }

  void expectSound(const std::string& context) {
    std::string problem;
    EXPECT_TRUE(terminal.verify(&problem)) << context << ": " << problem;
    const Cursor& c = cursor();
    EXPECT_EQ(c.style_id == 0, c.style.isDefault()) << context;
    if (c.style_id != 0) {
      EXPECT_TRUE(screen().cursorPage().getStyle(c.style_id).eql(c.style)) << context;
    }
  }

 private:
  static constexpr int kMaxFillLines = 100000;

  bool exhausted() const {
    const Page& last = pages_.last->page;
    return pages_.page_pool.free_len == 0 && last.size.rows == last.capacity.rows;
  }

  PageList& pages_;
  FailingAllocator failing_;
};

// The tag the print of one code point fails with: the bulk feeds print runs.
const char* printTag(FeedWay way) { return way == FeedWay::bytewise ? "print" : "print_slice"; }

TEST(ActionFailure, LinefeedThatNeedsAPage) {
  for (FeedWay way : kFeedWays) {
    SCOPED_TRACE(feedWayName(way));
    ShortOfPages host;
    host.log.clear();
    host.feed("\x1b[24;1Hlast");
    host.failNextPage();
    feedBy(host, way, "\n");
    host.expectFailedOnce("linefeed");
    // A line feed that allocates works again.
    host.feedAfterFailure(way, "A\r\nB");
    EXPECT_EQ(host.row(22).substr(0, 5), "lastA");
    EXPECT_EQ(host.row(23), "B");
  }
}

TEST(ActionFailure, PrintThatWrapsIntoANewPage) {
  // The character that needed the new row is lost; the cursor still waits
  // to wrap, so the next one goes to a new row and overwrites nothing.
  struct Case {
    const char* name;
    std::string setup;
    std::string failing;
    std::string row_above;  // after the next character
  };
  const Case cases[] = {
      {"narrow after a pending wrap", "\x1b[24;80Hx", "y", std::string(79, ' ') + "x"},
      {"wide at the last column", "\x1b[24;79Hx", "\xe4\xb8\xad", std::string(78, ' ') + "x"},
  };
  for (const Case& c : cases) {
    for (FeedWay way : kFeedWays) {
      SCOPED_TRACE(std::string(c.name) + ", " + feedWayName(way));
      ShortOfPages host;
      host.feed(c.setup);
      host.log.clear();
      host.failNextPage();
      feedBy(host, way, c.failing);
      host.expectFailedOnce(printTag(way));
      EXPECT_TRUE(host.cursor().pending_wrap);
      host.feedAfterFailure(way, "z");
      EXPECT_EQ(host.row(22), c.row_above);
      EXPECT_EQ(host.row(23), "z");
    }
  }
}

TEST(ActionFailure, SgrThatCannotRegisterItsStyleKeepsTheOldPen) {
  for (FeedWay way : kFeedWays) {
    SCOPED_TRACE(feedWayName(way));
    ShortOfPages host;
    host.feed("\x1b[H\x1b[1m");
    host.failEveryPage();
    // Distinct colours, each held by a printed cell, until the cursor's
    // page has no room for another style and cannot grow.
    host.log.clear();
    int colours = 0;
    for (; colours < 4096 && failures(host.log).empty(); ++colours) {
      const std::string sgr = "\x1b[38;2;1;" + std::to_string(colours / 256) + ";" + std::to_string(colours % 256) + "m";
      host.feed("\x1b[" + std::to_string(1 + colours / 80 % 24) + ";" + std::to_string(1 + colours % 80) + "H");
      feedBy(host, way, sgr);
      if (failures(host.log).empty()) host.feed("x");
    }
    SCOPED_TRACE(std::to_string(colours) + " colours");
    host.expectFailedOnce("set_attribute");
    // The pen from before the failing SGR is the cursor's again, and the
    // next byte prints with it.
    const Style before = host.styleAt(static_cast<std::uint16_t>((colours - 2) % 80),
                                      static_cast<std::uint32_t>((colours - 2) / 80 % 24));
    EXPECT_TRUE(host.cursor().style.eql(before));
    const std::uint16_t x = host.cursor().x;
    const std::uint32_t y = host.cursor().y;
    host.feedAfterFailure(way, "q");
    EXPECT_EQ(host.cellAt(x, y)->codepoint(), static_cast<std::uint32_t>('q'));
    EXPECT_TRUE(host.styleAt(x, y).eql(before));
  }
}

TEST(ActionFailure, ColumnSwitchThatCannotResize) {
  for (FeedWay way : kFeedWays) {
    SCOPED_TRACE(feedWayName(way));
    ShortOfPages host;
    host.feed("\x1b[?40h\x1b[Hkeep");
    host.log.clear();
    host.failEveryPage();
    feedBy(host, way, "\x1b[?3h");
    host.expectFailedOnce("set_mode");
    EXPECT_FALSE(host.terminal.mode(Mode::column_switch));
    EXPECT_EQ(host.terminal.cols, 80);
    host.feedAfterFailure(way, "\x1b[Hnew");
    EXPECT_EQ(host.row(0), "newp");  // the failed switch erased nothing
  }
}

}  // namespace
}  // namespace vostra::testing
