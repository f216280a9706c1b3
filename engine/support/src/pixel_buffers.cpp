#include "zavren/support/pixel_buffers.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>

#include "zavren/support/parallel.hpp"

namespace zavren::support {

namespace {

struct Pool {
  std::mutex mutex;
  std::deque<std::vector<std::uint8_t>> buffers;  // oldest first
};

Pool& pool() {
  static Pool p;
  return p;
}

// Asks the system to map the whole pages of [data, data + bytes) writable now, in bands of 2 MiB
// on the data-parallel pool. Advice only: where the system does not offer it, the first writes
// fault the pages in as usual.
void prefault(std::uint8_t* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end <= begin) return;
  constexpr std::uintptr_t kBand = std::uintptr_t{2} << 20;
  const auto bands = static_cast<std::uint32_t>((end - begin + kBand - 1) / kBand);
  parallel_rows(
      bands,
      [&](std::uint32_t b0, std::uint32_t b1) {
        const std::uintptr_t from = begin + b0 * kBand;
        const std::uintptr_t to = std::min(end, begin + b1 * kBand);
#ifdef MADV_POPULATE_WRITE
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
        (void)from;
        (void)to;
#endif
      },
      1);
}

}  // namespace

std::vector<std::uint8_t> take_pixel_bytes(std::size_t bytes) {
  std::vector<std::uint8_t> found;
  if (bytes >= kMinPooledBytes) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    // The smallest buffer that holds `bytes`, but none more than twice as large: a full-size
    // buffer is not spent on a thumbnail.
    auto best = p.buffers.end();
    for (auto it = p.buffers.begin(); it != p.buffers.end(); ++it) {
      const std::size_t cap = it->capacity();
      if (cap < bytes || cap / 2 > bytes) continue;
      if (best == p.buffers.end() || cap < best->capacity()) best = it;
    }
    if (best != p.buffers.end()) {
      found = std::move(*best);
      p.buffers.erase(best);
    }
  }
  if (found.capacity() < bytes) {
    // A new buffer: its pages are faulted in by the pool's threads, a band each, before the
    // vector clears them, instead of one page fault after another in this thread.
    found = std::vector<std::uint8_t>();
    found.reserve(bytes);
    if (bytes >= kMinPooledBytes) prefault(found.data(), bytes);
  }
  // A reused buffer shrinks without touching its bytes; growing within its capacity clears only
  // the new tail.
  found.resize(bytes);
  return found;
}

void recycle_pixel_bytes(std::vector<std::uint8_t>&& buffer) {
  std::vector<std::uint8_t> kept = std::move(buffer);
  if (kept.capacity() < kMinPooledBytes || kept.capacity() > kMaxPooledBytes) return;
  std::deque<std::vector<std::uint8_t>> dropped;  // released after the lock
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.buffers.push_back(std::move(kept));
  std::size_t total = 0;
  for (const auto& b : p.buffers) total += b.capacity();
  while (p.buffers.size() > kPooledBuffers || total > kMaxPooledBytes) {
    total -= p.buffers.front().capacity();
    dropped.push_back(std::move(p.buffers.front()));
    p.buffers.pop_front();
  }
}

void release_pixel_buffers() {
  std::deque<std::vector<std::uint8_t>> dropped;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  dropped.swap(p.buffers);
}

std::size_t pooled_pixel_bytes() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  std::size_t total = 0;
  for (const auto& b : p.buffers) total += b.capacity();
  return total;
}

void map_large_buffers_apart() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMinPooledBytes));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kMinPooledBytes));
  });
}

}  // namespace zavren::support
