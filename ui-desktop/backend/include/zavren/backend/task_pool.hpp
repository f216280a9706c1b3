// A fixed set of threads that run posted tasks in the order they were posted (several at once
// when there are several threads), and the single-thread loop that delivers interface calls.
//
// Thread safety: post() may be called from any thread, also from a task of the same pool.
// The destructor (or stop()) waits for the running tasks and drops the ones not yet started.
// stop_within() waits at most a grace period: a task still running then is left to finish on
// its own thread, which outlives the pool safely (the queue it returns to is shared with it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zavren::backend {

class TaskPool {
 public:
  using Task = std::function<void()>;

  // `threads` == 0 starts no thread: the owner then runs the tasks with run() on its own thread.
  explicit TaskPool(std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task; false when the pool has stopped (the task is dropped).
  bool post(Task task);
  // Runs tasks on the calling thread until stop(); for a pool built with no threads.
  void run();
  void stop();
  // Stops taking tasks, drops the queued ones and waits up to `grace` for the running ones;
  // true when none is left running. The threads of tasks still running are let go.
  bool stop_within(std::chrono::milliseconds grace);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;  // a task ended
    std::deque<Task> tasks;
    std::size_t running = 0;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::vector<std::thread> threads_;
};

}  // namespace zavren::backend
