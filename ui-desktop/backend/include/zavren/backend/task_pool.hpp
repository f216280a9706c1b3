// A fixed set of threads that run posted tasks in the order they were posted (several at once
// when there are several threads), and the single-thread loop that delivers interface calls.
//
// Thread safety: post() may be called from any thread, also from a task of the same pool.
// The destructor (or stop()) waits for the running tasks and drops the ones not yet started.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zavren::backend
