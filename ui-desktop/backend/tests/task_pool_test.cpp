// The task pools' stops: a full stop waits for what runs, a stop with a grace lets a task that
// does not end go, and a pool's thread outlives its pool safely.
#include "zavren/backend/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace zavren::backend {
namespace {

using namespace std::chrono_literals;

// A task that says when it starts and then waits until it is released.
struct HeldTask {
  std::promise<void> started;
  std::promise<void> release;
  std::promise<void> finished;
  std::shared_future<void> released = release.get_future().share();
  std::future<void> start_seen = started.get_future();
  std::future<void> finish_seen = finished.get_future();
};

// The task holds its own share of the record, so it may end after the test let go of it.
TaskPool::Task held_task(std::shared_ptr<HeldTask> held) {
  return [held] {
    held->started.set_value();
    held->released.wait();
    held->finished.set_value();
  };
}

TEST(TaskPool, StopWithinLetsATaskThatDoesNotEndGo) {
  auto held = std::make_shared<HeldTask>();
  std::atomic<bool> queued_ran = false;
  {
    TaskPool pool(1);
    ASSERT_TRUE(pool.post(held_task(held)));
    held->start_seen.wait();
    ASSERT_TRUE(pool.post([&] { queued_ran = true; }));
    EXPECT_FALSE(pool.stop_within(0ms));
    EXPECT_FALSE(pool.post([] {}));
  }  // the pool is gone while its task still runs
  held->release.set_value();
  held->finish_seen.wait();  // the task ends on its own thread
  EXPECT_FALSE(queued_ran);
}

TEST(TaskPool, StopWithinWaitsForTasksThatEnd) {
  auto held = std::make_shared<HeldTask>();
  TaskPool pool(2);
  ASSERT_TRUE(pool.post(held_task(held)));
  held->start_seen.wait();
  std::promise<bool> stopped;
  std::future<bool> stop_result = stopped.get_future();
  std::thread stopper([&] { stopped.set_value(pool.stop_within(1h)); });
  held->release.set_value();
  EXPECT_TRUE(stop_result.get());  // answered as soon as the task ended
  stopper.join();
  EXPECT_EQ(held->finish_seen.wait_for(0s), std::future_status::ready);

  TaskPool idle(3);
  EXPECT_TRUE(idle.stop_within(0ms));
}

}  // namespace
}  // namespace zavren::backend
