// One-shot timers whose function runs on a shared timer thread. Functions
// must be short: they cancel, close or signal, and never wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace murkel {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  // Runs fn once after the delay unless stopped first.
  static std::shared_ptr<Timer> afterFunc(Duration delay, std::function<void()> fn);

  // True when this call kept the function from running.
  bool stop();
  // Arms the timer again for the delay; true when it was still pending.
  bool reset(Duration delay);

  explicit Timer(std::function<void()> fn) : fn_(std::move(fn)) {}

 private:
  friend class TimerThread;
  std::function<void()> fn_;
  std::uint64_t generation_ = 0;  // guarded by the timer thread's mutex
  bool pending_ = false;
};

}  // namespace murkel
