// Full-size pixel buffers kept for reuse. A 24 MP RGBA image is 96 MB, far above the size the
// allocator serves from its heap: every fresh buffer of that size is newly mapped memory, cleared
// in one thread and faulted in page by page. Code that is done with such a buffer hands it back
// here, and the next develop or import of a similar size takes it already mapped and touched.
//
//   std::vector<std::uint8_t> out = take_pixel_bytes(std::size_t{w} * h * 4);
//   ... write every byte of out ...
//   recycle_pixel_bytes(std::move(old_image).into_data());
//
// take_pixel_bytes(n) returns exactly n bytes whose contents are unspecified: a reused buffer
// keeps what it held, a new one is zero-filled (its pages faulted in first by the data-parallel
// pool, a band each). It is for callers that write every byte.
// recycle_pixel_bytes keeps a buffer of at least kMinPooledBytes; the pool holds at most
// kPooledBuffers buffers and kMaxPooledBytes bytes, letting the oldest go first. Anything else is
// released at once. release_pixel_buffers empties the pool.
//
// Thread safety: all functions may be called from any thread; the pool is guarded by a mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavren::support {

inline constexpr std::size_t kMinPooledBytes = std::size_t{4} << 20;
inline constexpr std::size_t kPooledBuffers = 3;
inline constexpr std::size_t kMaxPooledBytes = std::size_t{256} << 20;

std::vector<std::uint8_t> take_pixel_bytes(std::size_t bytes);
void recycle_pixel_bytes(std::vector<std::uint8_t>&& buffer);
void release_pixel_buffers();

// Bytes held by the pool now (for tests and benchmarks).
std::size_t pooled_pixel_bytes();

// Buffers of kMinPooledBytes and more are mapped for themselves and handed back to the system
// when freed. Left to itself the allocator raises that limit to the largest buffer freed so far,
// and then each thread of the pools keeps what it freed (a render's scratch pictures, a
// decoder's sensor data, an export's samples: tens of megabytes each) in a heap of its own:
// hundreds of megabytes held for nothing. The full-size pictures worth keeping mapped go through
// the pool above instead. Smaller scratch (a band's rows, a tile) stays in the heaps: each heap
// keeps up to twice that limit free at its end, as the allocator's own rule would, rather than
// handing every freed band back and faulting it in afresh on the next call. The setting is the
// whole process's; the first call makes it, later calls do nothing.
void map_large_buffers_apart();

}  // namespace zavren::support
