/*
 * Checks each counter against a 2048-bit map that slides forward with the highest counter seen.
 */
#include "peerlink/overlay/replay_window.h"

namespace murkel::overlay {

bool ReplayWindow::accept(std::uint64_t counter) {
  if (!any_ || counter > highest_) {
    if (!any_ || counter - highest_ >= windowSize) {
      seen_.reset();
    } else {
      // These bits last held counters 2048 lower; clearing them lets the skipped counters still
      // arrive late.
      for (std::uint64_t skipped = highest_ + 1; skipped < counter; ++skipped) seen_.reset(skipped % windowSize);
    }
    any_ = true;
    highest_ = counter;
    seen_.set(counter % windowSize);
    return true;
  }
  if (highest_ - counter >= windowSize || seen_.test(counter % windowSize)) return false;
  seen_.set(counter % windowSize);
  return true;
}

}  // namespace murkel::overlay
