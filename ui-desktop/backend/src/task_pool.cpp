#include "zavren/backend/task_pool.hpp"

namespace zavren::backend {

TaskPool::TaskPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([queue = queue_] { work(queue); });
  }
}

TaskPool::~TaskPool() {
  stop();
}

bool TaskPool::post(Task task) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return false;
    queue_->tasks.push_back(std::move(task));
  }
  queue_->wake.notify_one();
  return true;
}

void TaskPool::run() {
  work(queue_);
}

void TaskPool::stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    dropped.swap(queue_->tasks);
  }
  queue_->wake.notify_all();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads_.clear();
}

bool TaskPool::stop_within(std::chrono::milliseconds grace) {
  std::deque<Task> dropped;
  bool ended = false;
  {
    std::unique_lock lock(queue_->mutex);
    queue_->stopping = true;
    dropped.swap(queue_->tasks);
    queue_->wake.notify_all();
    // A task of this pool that stops it does not wait for itself.
    const std::size_t own = [&] {
      for (const auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id()) return std::size_t{1};
      }
      return std::size_t{0};
    }();
    ended = queue_->idle.wait_for(lock, grace, [&] { return queue_->running <= own; });
  }
  for (auto& t : threads_) {
    if (!t.joinable() || t.get_id() == std::this_thread::get_id()) continue;
    if (ended) {
      t.join();
    } else {
      t.detach();
    }
  }
  threads_.clear();
  return ended;
}

void TaskPool::work(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      if (queue->stopping) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
      ++queue->running;
    }
    task();
    // The task's captures go before the pool hears that it ended.
    task = nullptr;
    {
      std::lock_guard lock(queue->mutex);
      --queue->running;
    }
    queue->idle.notify_all();
  }
}

}  // namespace zavren::backend
