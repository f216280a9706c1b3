#include "zavren/support/pixel_buffers.hpp"

#include <gtest/gtest.h>

namespace zavren::support {
namespace {

constexpr std::size_t kBig = 8u << 20;

TEST(PixelBuffers, ReusesAHandedBackBufferOfTheSizeAsked) {
  release_pixel_buffers();
  std::vector<std::uint8_t> a = take_pixel_bytes(kBig);
  ASSERT_EQ(a.size(), kBig);
  a[12345] = 77;
  const std::uint8_t* where = a.data();
  recycle_pixel_bytes(std::move(a));
  EXPECT_EQ(pooled_pixel_bytes(), kBig);
  // A little smaller fits in the same memory; the old bytes are still there.
  std::vector<std::uint8_t> b = take_pixel_bytes(kBig - 4096);
  EXPECT_EQ(b.size(), kBig - 4096);
  EXPECT_EQ(b.data(), where);
  EXPECT_EQ(b[12345], 77);
  EXPECT_EQ(pooled_pixel_bytes(), 0u);
  release_pixel_buffers();
}

TEST(PixelBuffers, KeepsOnlyLargeBuffersAndOnlyAFew) {
  release_pixel_buffers();
  // Small buffers are released at once; a buffer much larger than asked for is not handed out.
  recycle_pixel_bytes(std::vector<std::uint8_t>(kMinPooledBytes - 1));
  EXPECT_EQ(pooled_pixel_bytes(), 0u);
  recycle_pixel_bytes(std::vector<std::uint8_t>(4 * kBig));
  std::vector<std::uint8_t> small = take_pixel_bytes(kBig);
  EXPECT_EQ(small.size(), kBig);
  EXPECT_EQ(small.capacity(), kBig);
  EXPECT_EQ(pooled_pixel_bytes(), 4 * kBig);
  // The oldest goes when the pool is full, by count or by bytes.
  for (std::size_t i = 0; i < kPooledBuffers; ++i) {
    recycle_pixel_bytes(std::vector<std::uint8_t>(kBig + i));
  }
  EXPECT_EQ(pooled_pixel_bytes(),
            kPooledBuffers * kBig + (kPooledBuffers - 1) * kPooledBuffers / 2);
  // A buffer that brings the total over the limit pushes the older ones out; one larger than the
  // limit is never kept. (Reserved only: the memory is never touched.)
  auto reserved = [](std::size_t n) {
    std::vector<std::uint8_t> v;
    v.reserve(n);
    return v;
  };
  recycle_pixel_bytes(reserved(kMaxPooledBytes - kBig));
  EXPECT_EQ(pooled_pixel_bytes(), kMaxPooledBytes - kBig);
  recycle_pixel_bytes(reserved(kMaxPooledBytes + 1));
  EXPECT_EQ(pooled_pixel_bytes(), kMaxPooledBytes - kBig);
  // Nothing pooled fits: a new zero-filled buffer.
  std::vector<std::uint8_t> fresh = take_pixel_bytes(3 * kBig);
  EXPECT_EQ(fresh.size(), 3 * kBig);
  EXPECT_EQ(fresh[3 * kBig - 1], 0);
  release_pixel_buffers();
  EXPECT_EQ(pooled_pixel_bytes(), 0u);
}

}  // namespace
}  // namespace zavren::support
