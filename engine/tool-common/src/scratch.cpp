#include "zavren/tool_common/scratch.hpp"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "zavren/tool_common/large_buffer.hpp"

namespace zavren::tool_common {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct Pool {
  std::mutex idle_lock;                    // guards idle and idle_bytes
  std::vector<detail::ScratchBlock> idle;  // oldest return first
  std::size_t idle_bytes = 0;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: buffers may come back during exit
  return *p;
}

void free_block(const detail::ScratchBlock& b) noexcept {
  std::free(b.data);
}

}  // namespace

namespace detail {

ScratchBlock scratch_borrow(std::size_t bytes) {
  if (bytes < kScratchPoolMinBytes) {
    void* p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return {p, bytes};
  }
  {
    Pool& pl = pool();
    std::lock_guard<std::mutex> guard(pl.idle_lock);
    // The smallest idle block that holds the request without wasting more than half of itself.
    std::size_t best = pl.idle.size();
    for (std::size_t i = 0; i < pl.idle.size(); ++i) {
      const std::size_t cap = pl.idle[i].capacity;
      if (cap < bytes || cap / 2 > bytes) continue;
      if (best == pl.idle.size() || cap < pl.idle[best].capacity) best = i;
    }
    if (best != pl.idle.size()) {
      const ScratchBlock b = pl.idle[best];
      pl.idle.erase(pl.idle.begin() + static_cast<std::ptrdiff_t>(best));
      pl.idle_bytes -= b.capacity;
      return b;
    }
  }
  if (bytes > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc();
  const std::size_t capacity = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, capacity);
  if (p == nullptr) throw std::bad_alloc();
  advise_huge_pages(p, capacity);
  return {p, capacity};
}

void scratch_return(ScratchBlock block) noexcept {
  if (block.capacity < kScratchPoolMinBytes) {
    free_block(block);
    return;
  }
  {
    Pool& pl = pool();
    std::lock_guard<std::mutex> guard(pl.idle_lock);
    try {
      pl.idle.push_back(block);
    } catch (...) {
      free_block(block);
      return;
    }
    pl.idle_bytes += block.capacity;
    std::size_t drop = 0;
    while (pl.idle_bytes > kScratchIdleCap && drop < pl.idle.size()) {
      pl.idle_bytes -= pl.idle[drop].capacity;
      ++drop;
    }
    for (std::size_t i = 0; i < drop; ++i) free_block(pl.idle[i]);
    pl.idle.erase(pl.idle.begin(), pl.idle.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

}  // namespace detail

std::size_t scratch_idle_bytes() {
  Pool& pl = pool();
  std::lock_guard<std::mutex> guard(pl.idle_lock);
  return pl.idle_bytes;
}

void release_scratch() {
  Pool& pl = pool();
  std::lock_guard<std::mutex> guard(pl.idle_lock);
  for (const auto& b : pl.idle) free_block(b);
  pl.idle.clear();
  pl.idle_bytes = 0;
}

}  // namespace zavren::tool_common
