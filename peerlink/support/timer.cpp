/*
 * Runs one-shot timers on a single detached thread that sleeps until the earliest deadline in a
 * time-ordered queue. Arming a timer bumps its generation and queues an entry stamped with it,
 * while stopping bumps the generation without queuing anything. An entry whose stamp no longer
 * matches is dropped when its time comes instead of firing. pending_ and generation_ are read and
 * written only under the thread's mutex, and the function runs with that mutex released.
 */
#include "peerlink/support/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace murkel {

class TimerThread {
 public:
  static TimerThread& instance() {
    // Never destroyed: timers may still be armed while the process exits.
    static TimerThread* const thread = new TimerThread;
    return *thread;
  }

  bool arm(const std::shared_ptr<Timer>& timer, Duration delay) {
    std::lock_guard lock(mutex_);
    // Example: afterFunc leaves generation 1; a reset before it fires makes generation 2 and
    // returns true, and the entry stamped 1 is dropped as stale when its time comes.
    const bool wasPending = timer->pending_;
    timer->pending_ = true;
    ++timer->generation_;
    queue_.emplace(Clock::now() + delay, Entry{timer, timer->generation_});
    wake_.notify_one();
    return wasPending;
  }

  bool disarm(Timer& timer) {
    std::lock_guard lock(mutex_);
    const bool wasPending = timer.pending_;
    timer.pending_ = false;
    ++timer.generation_;  // the queued entry goes stale
    return wasPending;
  }

 private:
  struct Entry {
    std::shared_ptr<Timer> timer;  // a dropped handle still fires, like a detached task
    std::uint64_t generation;
  };

  TimerThread() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto first = queue_.begin();
      if (first->first > Clock::now()) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      Entry entry = std::move(first->second);
      queue_.erase(first);
      const bool fire = entry.timer->generation_ == entry.generation && entry.timer->pending_;
      if (fire) entry.timer->pending_ = false;
      lock.unlock();
      // The lock is released first so the function may itself call stop or reset, which take the
      // same mutex.
      if (fire) entry.timer->fn_();
      // What the function holds may be freed here, never under the lock.
      entry.timer.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, Entry> queue_;
};

std::shared_ptr<Timer> Timer::afterFunc(Duration delay, std::function<void()> fn) {
  auto timer = std::make_shared<Timer>(std::move(fn));
  TimerThread::instance().arm(timer, delay);
  return timer;
}

bool Timer::stop() { return TimerThread::instance().disarm(*this); }

bool Timer::reset(Duration delay) { return TimerThread::instance().arm(shared_from_this(), delay); }

}  // namespace murkel
