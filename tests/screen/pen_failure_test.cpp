// The cursor's pen when a new style cannot be registered: the page's style
// set is full and no page memory is left to grow it. Whatever the operation
// puts back on the cursor must be what the next character is printed with.
#include <gtest/gtest.h>

#include <string>

#include "failing_memory.h"
#include "tests/support/fed_terminal.h"

namespace vostra {
namespace {

using testing::FailingTerminalMemory;
using testing::FedTerminal;

Style styleOf(const Page& page, const Cell& cell) {
  return cell.style_id == 0 ? Style{} : page.getStyle(static_cast<StyleId>(cell.style_id));
}

TEST(PenFailure, ThePenKeptIsThePenPrinted) {
  Style pen;  // the pen in use when memory runs out: bold, rgb red
  pen.set(Style::kBold, true);
  pen.fg_color = StyleColor::fromRgb(RGB{255, 0, 0});
  struct Case {
    const char* name;
    const char* before;  // fed before the style set is filled
    const char* operation;
    Style expected;
  };
  const Case cases[] = {
      {"DECALN", "", "\x1b#8", pen},
      {"SGR", "", "\x1b[4m", pen},
      {"SGR list", "", "\x1b[3;4;9m", pen},
      {"DECRC", "\x1b[3m\x1b" "7", "\x1b" "8", Style{}},
      // The alternate screen's cursor keeps its own pen when the primary's
      // cannot be copied to it.
      {"entering the alternate screen", "\x1b[?47h", "\x1b[?47l\x1b[0;4m\x1b[?47h", pen},
  };
  testing::LogCapture quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FedTerminal f(80, 24);
    ASSERT_TRUE(f.ready());
    f.feed(c.before);
    // Every id of the standard style set in use, the pen's below the top
    // (a released id at the top would make room): one cell in the pen and
    // 102 cells in other styles.
    f.feed("\x1b[0;1;38;2;255;0;0mP");
    for (int i = 0; i < 102; ++i) f.feed("\x1b[38;5;" + std::to_string(i) + "mX");
    f.feed("\x1b[0;1;38;2;255;0;0m");
    Screen& screen = *f.terminal.active;
    const StyleSet& set = screen.cursorPage().styles;
    ASSERT_EQ(set.next_id, set.layout.cap);
    ASSERT_EQ(set.living, set.layout.cap - 1);

    FailingTerminalMemory memory;
    FailingTerminalMemory::drainPools(screen);
    memory.heap.fail_at = 0;
    memory.pages.fail_at = 0;
    memory.install(f.terminal);
    f.feed(c.operation);
    const Pin at = *screen.cursor.pin;
    f.feed("X");
    FailingTerminalMemory::uninstall(f.terminal);

    const Cell& printed = *at.cell();
    EXPECT_EQ(printed.codepoint(), static_cast<std::uint32_t>('X'));
    EXPECT_TRUE(styleOf(at.node->page, printed).eql(screen.cursor.style));
    EXPECT_TRUE(screen.cursor.style.eql(c.expected));
    std::string problem;
    EXPECT_TRUE(f.terminal.verify(&problem)) << problem;
  }
}

}  // namespace
}  // namespace vostra
