/*
 * Runs posted tasks one at a time, in posting order, on a thread started by the constructor. The
 * queue, the bound and the closed flag live in a State the thread holds its own reference to, so
 * the thread can keep running after one of its own tasks destroys the Worker.
 */
#include "peerlink/support/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace murkel {

struct Worker::State {
  explicit State(std::size_t limit) : maxPending(limit) {}
  const std::size_t maxPending;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  bool closed = false;
};

Worker::Worker(std::size_t maxPending)
    : state_(std::make_shared<State>(maxPending)), thread_([state = state_] { run(state); }) {}

Worker::~Worker() { close(); }

bool Worker::post(std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  // Only waiting tasks count: with maxPending 2, two queued tasks refuse a third, and the task
  // already running is not among them.
  if (state_->closed || state_->tasks.size() >= state_->maxPending) return false;
  state_->tasks.push_back(std::move(task));
  state_->changed.notify_one();
  return true;
}

void Worker::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    dropped.swap(state_->tasks);
    state_->changed.notify_one();
  }
  if (!thread_.joinable()) return;
  // A task that ends its owner runs close on the worker thread itself; joining would wait on that
  // same thread, so it is detached instead.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Worker::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mu);
  for (;;) {
    state->changed.wait(lock, [&] { return state->closed || !state->tasks.empty(); });
    if (state->closed) return;
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    // What the task holds is freed here, never under the lock.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace murkel
