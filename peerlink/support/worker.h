// One thread that runs posted tasks in order, with a named bound on the
// tasks that wait. Work that outside parties cause (a ping from any node on
// the relay) queues here instead of each getting a thread of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace murkel {

class Worker {
 public:
  explicit Worker(std::size_t maxPending);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues the task; false, and the task dropped, when the worker is closed
  // or maxPending tasks wait already.
  bool post(std::function<void()> task);
  // Drops the waiting tasks, lets the running one finish and ends the thread.
  void close();

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);

  // Shared with the thread, which may outlive the Worker when a task ends
  // its owner.
  const std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace murkel
