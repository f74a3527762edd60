/*
 * Implements cancellation contexts. Each Context shares a State holding its first error, the
 * callbacks to run when it is done, and an optional deadline. cancelState is the only path to
 * done: it sets the error once, then outside the mutex stops the deadline timer, detaches from the
 * parent and runs the callbacks. withCancel links a child to its parent through an onDone
 * callback, and withDeadline adds a timer that cancels with errDeadlineExceeded.
 */
#include "peerlink/support/context.h"

#include <vector>

namespace murkel {

struct Context::State {
  mutable std::mutex mutex;
  mutable std::condition_variable doneChanged;
  Error err;
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextId = 1;
  // Undoes the registration with the parent once this context is done.
  std::function<void()> detachFromParent;
  std::shared_ptr<Timer> deadlineTimer;
};

// The first error wins, and later calls return early. The timer, detach and callbacks are taken
// out under the mutex and run after it is released, so a callback may call back into this context
// without deadlock.
void cancelState(const std::shared_ptr<Context::State>& state, const Error& why) {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::function<void()> detach;
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(state->mutex);
    if (state->err) return;
    state->err = why;
    callbacks.swap(state->callbacks);
    detach = std::move(state->detachFromParent);
    timer = std::move(state->deadlineTimer);
    state->doneChanged.notify_all();
  }
  if (timer) timer->stop();
  // Removes the child's callback from the parent's map, so a finished child is not kept there.
  if (detach) detach();
  for (auto& [id, fn] : callbacks) fn();
}

Context Context::background() {
  // No cancel function is handed out for this state, so it never becomes done.
  static const std::shared_ptr<State> state = std::make_shared<State>();
  return Context(state);
}

bool Context::done() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<bool>(state_->err);
}

Error Context::err() const {
  std::lock_guard lock(state_->mutex);
  return state_->err;
}

std::optional<Clock::time_point> Context::deadline() const {
  std::lock_guard lock(state_->mutex);
  return state_->deadline;
}

bool Context::waitUntil(Clock::time_point until) const {
  std::unique_lock lock(state_->mutex);
  return state_->doneChanged.wait_until(lock, until, [&] { return static_cast<bool>(state_->err); });
}

void Context::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->doneChanged.wait(lock, [&] { return static_cast<bool>(state_->err); });
}

// Ids start at 1, so 0 tells the caller that fn already ran, synchronously, because the context
// was done.
std::uint64_t Context::onDone(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->err) {
      const std::uint64_t id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::removeOnDone(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  state_->callbacks.erase(id);
}

std::pair<Context, std::function<void()>> withCancel(const Context& parent) {
  auto state = std::make_shared<Context::State>();
  state->deadline = parent.deadline();
  std::weak_ptr<Context::State> weak = state;
  std::weak_ptr<Context::State> parentWeak = parent.state_;
  // Weak references keep the parent's callback from holding the child alive. The child is canceled
  // with the parent's own error.
  const std::uint64_t id = parent.onDone([weak, parentWeak] {
    auto child = weak.lock();
    auto ancestor = parentWeak.lock();
    if (child && ancestor) cancelState(child, Context(ancestor).err());
  });
  // An id of 0 means the parent was already done and the child is already canceled. If the child
  // was canceled after onDone, its callback has already left the parent's map, so no detach is
  // stored.
  if (id != 0) {
    std::lock_guard lock(state->mutex);
    if (!state->err) state->detachFromParent = [parent, id] { parent.removeOnDone(id); };
  }
  std::function<void()> cancel = [state] { cancelState(state, errCanceled()); };
  return {Context(state), cancel};
}

std::pair<Context, std::function<void()>> withDeadline(const Context& parent, Clock::time_point when) {
  auto [child, cancel] = withCancel(parent);
  const auto& state = child.state_;
  {
    std::lock_guard lock(state->mutex);
    // An inherited deadline that is earlier or equal is kept and no timer is made; the parent's
    // cancel reaches the child. Example: parent at t+5s and when at t+10s leaves the child at
    // t+5s.
    if (state->deadline && *state->deadline <= when) return {child, cancel};
    state->deadline = when;
  }
  std::weak_ptr<Context::State> weak = state;
  auto timer = Timer::afterFunc(when - Clock::now(), [weak] {
    if (auto expired = weak.lock()) cancelState(expired, errDeadlineExceeded());
  });
  std::lock_guard lock(state->mutex);
  // If the context was canceled while the timer was being made, the timer is stopped here.
  // Otherwise it is stored so cancelState stops it.
  if (state->err) {
    timer->stop();
  } else {
    state->deadlineTimer = std::move(timer);
  }
  return {child, cancel};
}

}  // namespace murkel
