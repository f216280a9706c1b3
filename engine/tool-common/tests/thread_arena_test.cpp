#include "zavren/tool_common/thread_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

namespace zavren::tool_common {
namespace {

TEST(ThreadArena, HandsOutAlignedSeparateRoomAndRefusesMore) {
  ThreadArena outer(ThreadArena::need<float>(100) + ThreadArena::need<double>(3));
  float* f = outer.take<float>(100);
  double* d = outer.take<double>(3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) - reinterpret_cast<std::uintptr_t>(f), 448u);
  f[99] = 1.0f;
  d[2] = 2.0;
  EXPECT_THROW(outer.take<float>(1000), std::bad_alloc);
  {
    // A second arena while the thread's kept block is in use gets memory of its own.
    ThreadArena inner(ThreadArena::need<float>(100));
    float* g = inner.take<float>(100);
    EXPECT_TRUE(g + 100 <= f || g >= f + 100);
    g[0] = 3.0f;
  }
  EXPECT_EQ(f[99], 1.0f);
  EXPECT_EQ(d[2], 2.0);
  // Past the size a thread keeps: served, then released.
  ThreadArena big(kThreadArenaKeep + 64);
  big.take<std::uint8_t>(kThreadArenaKeep + 64)[kThreadArenaKeep] = 1;
}

}  // namespace
}  // namespace zavren::tool_common
