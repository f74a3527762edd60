#include "peerlink/overlay/replay_window.h"

#include <gtest/gtest.h>

namespace murkel::overlay {
namespace {

TEST(ReplayWindow, TakesEachCounterOnceAndNothingOlderThanTheWindow) {
  constexpr std::uint64_t w = ReplayWindow::windowSize;
  struct Step {
    std::uint64_t counter;
    bool accepted;
  };
  const Step steps[] = {
      {100, true},
      {100, false},          // repeated
      {102, true},           // one skipped
      {101, true},           // late, inside the window
      {101, false},
      {100 + w, true},       // the window moves on by all but one
      {100, false},          // now older than the window
      {101, false},          // still inside, and seen
      {103, true},           // still inside, never seen
      {100 + 3 * w, true},   // a jump past the whole window forgets it
      {100 + w, false},
      {100 + 2 * w + 1, true},
  };
  ReplayWindow window;
  for (const Step& step : steps) EXPECT_EQ(window.accept(step.counter), step.accepted) << step.counter;
}

}  // namespace
}  // namespace murkel::overlay
