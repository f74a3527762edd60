// Random sequences of terminal operations keep every page consistent: the
// page list's verify() checks cells, row flags, reference counts and pins
// after each step, and the sanitizer build checks memory.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

// Picks one branch with rng() % 26. Branches 0 to 2 all print, so printing is three times as
// likely as any other single operation, and value 25 falls to the default.
void randomOperation(Terminal& t, std::mt19937& rng) {
  Screen& screen = *t.active;
  // Counts run from 0 to 5, so every operation that takes a count is also tried with zero.
  auto count = [&] { return static_cast<std::uint16_t>(rng() % 6); };
  static const std::uint32_t kText[] = {'a', 'Z', ' ', 0xE9, 0x4E00, 0x1F600, 0x0301, 0x200D, 0xFE0F, 0x2764, 0x10EEEE};
  switch (rng() % 26) {
    case 0:
    case 1:
    case 2: {
      std::uint32_t cps[12];
      // n may be 0, so empty slices reach printSlice and the loop below too.
      const std::size_t n = rng() % 12;
      for (std::size_t i = 0; i < n; ++i) cps[i] = kText[rng() % (sizeof(kText) / sizeof(kText[0]))];
      // Half the time the whole slice goes through printSlice and otherwise one print per code
      // point, so both paths see the same kinds of input.
      if (rng() % 2) {
        (void)t.printSlice(cps, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) (void)t.print(cps[i]);
      }
      break;
    }
    case 3:
      (void)t.index();
      break;
    case 4:
      t.reverseIndex();
      break;
    case 5:
      // Values run from 0 to rows+1 and from 0 to cols+1, one past each end of the 1-based range,
      // so positions off the screen are fed too.
      t.setCursorPos(rng() % (t.rows + 2), rng() % (t.cols + 2));
      break;
    case 6:
      t.insertLines(count());
      break;
    case 7:
      t.deleteLines(count());
      break;
    case 8:
      // 22 is cast in with the values 0 to 3, so a mode outside that run is fed as well; the
      // second argument is true one time in four.
      t.eraseDisplay(static_cast<EraseDisplayMode>(std::array<int, 5>{0, 1, 2, 3, 22}[rng() % 5]), rng() % 4 == 0);
      break;
    case 9:
      t.eraseLine(static_cast<EraseLineMode>(rng() % 3), rng() % 4 == 0);
      break;
    case 10:
      t.eraseChars(count());
      break;
    case 11:
      t.deleteChars(count());
      break;
    case 12:
      t.insertBlanks(count());
      break;
    case 13:
      (void)t.scrollUp(count());
      break;
    case 14:
      t.scrollDown(count());
      break;
    case 15:
      // Top and bottom are drawn independently from 0 to rows, so a top below the bottom, and
      // zero, are both tried.
      t.setTopAndBottomMargin(static_cast<std::uint16_t>(rng() % (t.rows + 1)),
                              static_cast<std::uint16_t>(rng() % (t.rows + 1)));
      break;
    case 16:
      // Left and right margins are set whether or not the mode allowing them was just turned on
      // (on two times in three).
      t.modes.set(Mode::left_right_margins, rng() % 3 != 0);
      t.setLeftAndRightMargin(rng() % (t.cols + 1), rng() % (t.cols + 1));
      break;
    case 17: {
      Style style;
      if (rng() % 2) style.set(Style::kBold, true);
      if (rng() % 2) style.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(rng() % 4));
      if (rng() % 3 == 0) style.bg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(rng() % 4));
      screen.cursor.style = style;
      (void)screen.updateCursorStyle();
      break;
    }
    case 18:
      if (rng() % 2) {
        (void)screen.startHyperlink("https://example.com/" + std::to_string(rng() % 4),
                                    rng() % 2 ? std::optional<std::string_view>("id") : std::nullopt);
      } else {
        screen.endHyperlink();
      }
      break;
    case 19:
      t.modes.set(Mode::grapheme_clustering, rng() % 2 == 0);
      t.modes.set(Mode::insert, rng() % 5 == 0);
      t.modes.set(Mode::autowrap, rng() % 6 != 0);
      break;
    case 20:
      (void)t.switchScreenMode(static_cast<ScreenSwitch>(rng() % 3), rng() % 2 == 0);
      break;
    case 21:
      (void)t.resize(cAllocator(), ResizeRequest{std::nullopt, static_cast<std::uint16_t>(4 + rng() % 30),
                                                  static_cast<std::uint16_t>(2 + rng() % 12)});
      break;
    case 22:
      // A full reset happens on one step in 26 × 8 = 208 on average, so content builds up between
      // resets.
      if (rng() % 8 == 0) t.fullReset(nullptr);
      break;
    case 23:
      if (rng() % 2) {
        t.saveCursor();
      } else {
        t.restoreCursor();
      }
      break;
    case 24:
      t.cursorLeft(count());
      t.horizontalTab(count());
      break;
    default:
      t.carriageReturn();
      (void)t.index();
      break;
  }
}

TEST(RandomOperations, PagesStayConsistent) {
  testing::QuietLog quiet;
  // Each seed sizes its own terminal from the same generator, so a reported "seed N step M"
  // replays exactly.
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    TerminalFixture f(static_cast<std::uint16_t>(4 + rng() % 30), static_cast<std::uint16_t>(2 + rng() % 12),
                      rng() % 3 == 0 ? std::optional<std::uint64_t>(0) : std::nullopt);
    for (int step = 0; step < 400; ++step) {
      randomOperation(f.t, rng);
      std::string problem;
      // Verifying after every step reports the first operation that broke consistency, not a later
      // one.
      ASSERT_TRUE(f.t.verify(&problem)) << "seed " << seed << " step " << step << ": " << problem;
    }
  }
}

TEST(RandomOperations, TallScreensAcrossPages) {
  testing::QuietLog quiet;
  // 200 columns hold 238 rows per page: these screens span two pages, so
  // the operations move rows, styles, links and clusters across a boundary.
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    // The seed is scaled so these runs do not replay the first test's sequences.
    std::mt19937 rng(seed * 1000003u);
    TerminalFixture f(200, 300, rng() % 2 ? std::optional<std::uint64_t>(0) : std::nullopt);
    for (int step = 0; step < 600; ++step) {
      // Every 50 steps the cursor goes to rows 230 to 244, across the 238-row page boundary, so
      // what follows works on both pages.
      if (step % 50 == 0) f.t.setCursorPos(230 + rng() % 15, 1 + rng() % 200);
      randomOperation(f.t, rng);
      // Branch 21 shrinks the screen; resizing back to 200 × 300 keeps the screen spanning two
      // pages for the rest of the run.
      if (f.t.cols != 200 || f.t.rows != 300) {
        ASSERT_TRUE(f.t.resize(cAllocator(), ResizeRequest{std::nullopt, 200, 300}));
      }
      // Verifying a two-page screen is costly, so here it runs on every 20th step only, with a
      // full check at the end of each seed.
      if (step % 20 == 0) {
        std::string problem;
        ASSERT_TRUE(f.t.verify(&problem)) << "seed " << seed << " step " << step << ": " << problem;
      }
    }
    f.expectValid();
  }
}

}  // namespace
}  // namespace vostra
