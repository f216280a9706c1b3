// The pixel-buffer pool under many threads at once and at the edges of its sizes: every buffer
// handed out is the size asked and belongs to one taker only, and the pool never holds more than
// its bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zavren/support/pixel_buffers.hpp"

namespace zavren::support {
namespace {

TEST(PixelBufferThreads, ManyTakersNeverShareABufferAndTheBoundsHold) {
  release_pixel_buffers();
  constexpr int kThreads = 12;
  constexpr int kRounds = 40;
  std::atomic<bool> wrong{false};
  std::atomic<bool> over{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Sizes around the pooled minimum, so some are kept and some are not.
        const std::size_t n =
            kMinPooledBytes - 4096 + std::size_t((t * 7 + r * 13) % 9) * 1024 * 1024;
        std::vector<std::uint8_t> b = take_pixel_bytes(n);
        if (b.size() != n) wrong = true;
        // This thread's mark over the whole buffer, then checked: a buffer handed to two takers
        // at once would show another thread's mark.
        const auto mark = static_cast<std::uint8_t>(t + 1);
        for (std::size_t i = 0; i < n; i += 4096) b[i] = mark;
        std::this_thread::yield();
        for (std::size_t i = 0; i < n; i += 4096) {
          if (b[i] != mark) wrong = true;
        }
        if (pooled_pixel_bytes() > kMaxPooledBytes) over = true;
        recycle_pixel_bytes(std::move(b));
        // Handing back what is left after the move is handing back nothing.
        recycle_pixel_bytes(std::move(b));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(wrong);
  EXPECT_FALSE(over);
  EXPECT_LE(pooled_pixel_bytes(), kPooledBuffers * (kMinPooledBytes + (9u << 20)));
  release_pixel_buffers();
  EXPECT_EQ(pooled_pixel_bytes(), 0u);
}

TEST(PixelBufferThreads, EmptyAndSmallRequests) {
  release_pixel_buffers();
  EXPECT_TRUE(take_pixel_bytes(0).empty());
  EXPECT_EQ(take_pixel_bytes(1).size(), 1u);
  recycle_pixel_bytes({});
  EXPECT_EQ(pooled_pixel_bytes(), 0u);
  // A request larger than the memory can hold fails as any allocation does, leaving the pool as
  // it was.
  recycle_pixel_bytes(std::vector<std::uint8_t>(kMinPooledBytes));
  EXPECT_ANY_THROW(take_pixel_bytes(~std::size_t{0} / 2));
  EXPECT_EQ(pooled_pixel_bytes(), kMinPooledBytes);
  release_pixel_buffers();
}

}  // namespace
}  // namespace zavren::support
