#include "zavren/tool_common/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace zavren::tool_common {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(Scratch, ABufferComesBackToTheNextCallerOfAboutItsSize) {
  release_scratch();
  const float* first = nullptr;
  {
    Scratch<float> a(3 * kMiB, 1.5f);
    first = a.data();
    EXPECT_EQ(a.size(), 3 * kMiB);
    EXPECT_EQ(a[0], 1.5f);
    EXPECT_EQ(a[a.size() - 1], 1.5f);
  }
  EXPECT_GE(scratch_idle_bytes(), 12 * kMiB);
  {
    // A slightly smaller request of another type reuses the block; a far smaller one does not.
    Scratch<std::uint8_t> same(11 * kMiB);
    EXPECT_EQ(static_cast<const void*>(same.data()), static_cast<const void*>(first));
    Scratch<std::uint8_t> other(11 * kMiB);
    EXPECT_NE(static_cast<const void*>(other.data()), static_cast<const void*>(first));
  }
  {
    Scratch<std::uint8_t> small(2 * kMiB);
    EXPECT_NE(static_cast<const void*>(small.data()), static_cast<const void*>(first));
  }
  release_scratch();
  EXPECT_EQ(scratch_idle_bytes(), 0u);
}

TEST(Scratch, IdleBuffersBeyondTheCapAreFreedOldestFirst) {
  release_scratch();
  {
    std::vector<Scratch<std::uint8_t>> held;
    const std::size_t block = 64 * kMiB;
    for (std::size_t i = 0; i < kScratchIdleCap / block + 3; ++i) held.emplace_back(block);
  }
  EXPECT_LE(scratch_idle_bytes(), kScratchIdleCap);
  EXPECT_GT(scratch_idle_bytes(), kScratchIdleCap / 2);
  release_scratch();
}

TEST(Scratch, EmptySmallMovedAndConcurrentBuffers) {
  Scratch<float> none;
  EXPECT_TRUE(none.empty());
  Scratch<float> zero(0);
  EXPECT_TRUE(zero.empty());
  Scratch<int> small(10, 7);  // from the heap, not the pool
  EXPECT_EQ(small[9], 7);

  Scratch<double> a(kMiB, 2.0);
  const double* p = a.data();
  Scratch<double> b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT: the moved-from state is specified
  EXPECT_EQ(b.data(), p);
  a = std::move(b);
  EXPECT_EQ(a.data(), p);
  a.reset();
  EXPECT_TRUE(a.empty());

  // Threads borrowing and returning at once each get their own buffer with their own values.
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &ok] {
      bool good = true;
      for (int round = 0; round < 20; ++round) {
        Scratch<int> s(kMiB, t);
        for (std::size_t i = 0; i < s.size(); i += 4096) good = good && s[i] == t;
      }
      ok[static_cast<std::size_t>(t)] = good ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 1);
  EXPECT_THROW(Scratch<double>(static_cast<std::size_t>(-1) / 4), std::bad_alloc);
}

}  // namespace
}  // namespace zavren::tool_common
