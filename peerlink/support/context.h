// Cancellable contexts with deadlines: a context is done once it or any
// ancestor is cancelled or its deadline passes, and then reports why.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "peerlink/support/error.h"
#include "peerlink/support/timer.h"

namespace murkel {

class Context {
 public:
  // Never done.
  static Context background();

  bool done() const;
  // Empty until done; then errCanceled() or errDeadlineExceeded().
  Error err() const;
  std::optional<Clock::time_point> deadline() const;

  // Waits until done or until the time; true when done.
  bool waitUntil(Clock::time_point until) const;
  void wait() const;

  // Runs fn once when the context is done (at once when it already is);
  // the id removes it earlier.
  std::uint64_t onDone(std::function<void()> fn) const;
  void removeOnDone(std::uint64_t id) const;

 private:
  struct State;
  friend std::pair<Context, std::function<void()>> withCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> withDeadline(const Context& parent, Clock::time_point when);
  friend void cancelState(const std::shared_ptr<State>& state, const Error& why);
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A child that the returned function cancels (safe to call many times,
// from any thread). Call it on every way out so the parent forgets the child.
std::pair<Context, std::function<void()>> withCancel(const Context& parent);
std::pair<Context, std::function<void()>> withDeadline(const Context& parent, Clock::time_point when);
inline std::pair<Context, std::function<void()>> withTimeout(const Context& parent, Duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

// Cancels the function's work when the scope ends.
class ScopedCancel {
 public:
  explicit ScopedCancel(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~ScopedCancel() { cancel_(); }
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;

 private:
  std::function<void()> cancel_;
};

}  // namespace murkel
