#include "zavren/support/pixel_buffers.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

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

}  // namespace zavren::support
