/*
 * Checks that PoisonMutex guards its value across threads and refuses later locks once an
 * exception has unwound through a live guard. lock() returns a result to be tested before use:
 * either a guard or an error that names the lock.
 */
#include "zavren/support/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace zavren::support {
namespace {

struct Counter {
  int value = 0;
  std::vector<int> seen;
};

TEST(PoisonMutexTest, GuardsItsValueAcrossThreads) {
  PoisonMutex<Counter> state("State");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&state] {
      for (int i = 0; i < 1000; ++i) {
        auto guard = state.lock();
        ASSERT_TRUE(guard);
        // The first * takes the guard out of the result, and the arrow reaches the value.
        ++(*guard)->value;
      }
    });
  }
  for (auto& t : threads) t.join();
  auto guard = state.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ((*guard)->value, 8000);
  EXPECT_FALSE(state.is_poisoned());
}

TEST(PoisonMutexTest, AnExceptionEscapingAHolderOnAnotherThreadPoisonsTheLock) {
  PoisonMutex<Counter> session("Session");
  std::thread failing([&session] {
    try {
      // Declared inside the try block, so unwinding destroys the guard before the catch is
      // entered. The catch keeps the exception from leaving the thread, which would end the
      // program.
      auto guard = session.lock();
      ASSERT_TRUE(guard);
      (*guard)->value = 41;  // half-done change
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();

  EXPECT_TRUE(session.is_poisoned());
  auto again = session.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().name(), "Session");
  EXPECT_EQ(again.error().message(), "Session lock poisoned");
  EXPECT_EQ(again.error().short_message(), "Session lock");
  // Still poisoned for every later caller, on any thread.
  std::thread([&session] { EXPECT_FALSE(session.lock()); }).join();
}

TEST(PoisonMutexTest, OnlyAnExceptionThatPassesThroughTheGuardPoisons) {
  PoisonMutex<int> graph("Graph", 5);
  // Caught while the guard is still alive: the holder carried on normally.
  {
    auto guard = graph.lock();
    ASSERT_TRUE(guard);
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(graph.is_poisoned());

  // A guard taken and dropped inside a destructor that runs during unwinding did not fail.
  struct LocksOnUnwind {
    PoisonMutex<int>& m;
    ~LocksOnUnwind() {
      // An exception is already in flight when this guard is made, so the mutex cannot judge by
      // that alone when the guard is dropped.
      auto guard = m.lock();
      if (guard) **guard += 1;
    }
  };
  try {
    LocksOnUnwind on_unwind{graph};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(graph.is_poisoned());
  auto guard = graph.lock();
  ASSERT_TRUE(guard);
  // 5 + 1 = 6 shows that the destructor did get the lock during unwinding.
  EXPECT_EQ(**guard, 6);
}

TEST(PoisonMutexTest, MessageHelpers) {
  EXPECT_EQ(lock_poisoned_message("GPU dispatch"), "GPU dispatch lock poisoned");
  EXPECT_EQ(lock_failed_message("Sel overlay"), "Sel overlay lock");
}

}  // namespace
}  // namespace zavren::support
