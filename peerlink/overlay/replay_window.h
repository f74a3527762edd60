// Which packet counters of one sender have arrived. A sender numbers its
// sealed packets one up from where it starts; the receiver takes each
// counter once, accepts packets that come late by less than the window,
// and drops what it has seen and what is older than the window.
#pragma once

#include <bitset>
#include <cstdint>

namespace murkel::overlay {

class ReplayWindow {
 public:
  static constexpr std::uint64_t windowSize = 2048;

  // True, and the counter marked as arrived, when it is new. Only counters
  // of packets that opened may be offered, or a forger moves the window.
  bool accept(std::uint64_t counter);

 private:
  bool any_ = false;
  std::uint64_t highest_ = 0;
  // Bit counter % windowSize, for the counters from highest_ - windowSize + 1.
  std::bitset<windowSize> seen_;
};

}  // namespace murkel::overlay
