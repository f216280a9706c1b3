// Small working memory of one piece of a kernel's work (a tile's ring rows and running sums):
// a bump allocator over a block that the calling thread keeps between calls, so a kernel that
// runs many tiles on the pool's threads allocates and faults in nothing after its first call.
//
// A thread keeps one block of at most kThreadArenaKeep bytes; a larger need, or an arena made
// while the thread's block is in use, gets a block of its own, released with the arena. Memory
// is not initialised.
//
// Thread safety: an arena belongs to the thread that made it; it must be destroyed on that
// thread.
#pragma once

#include <cstddef>
#include <vector>

namespace zavren::tool_common {

inline constexpr std::size_t kThreadArenaKeep = std::size_t{16} << 20;

class ThreadArena {
 public:
  // Room for `bytes` bytes, counted with need().
  explicit ThreadArena(std::size_t bytes);
  ~ThreadArena();
  ThreadArena(const ThreadArena&) = delete;
  ThreadArena& operator=(const ThreadArena&) = delete;

  // n values of T (trivially copyable), 64-byte aligned from the block's start; throws
  // std::bad_alloc past the room asked for.
  template <class T>
  T* take(std::size_t n) {
    return static_cast<T*>(take_bytes(n * sizeof(T)));
  }
  // The room n values of T take.
  template <class T>
  static constexpr std::size_t need(std::size_t n) {
    return round_up(n * sizeof(T));
  }

 private:
  static constexpr std::size_t round_up(std::size_t b) { return (b + 63) & ~std::size_t{63}; }
  void* take_bytes(std::size_t bytes);

  std::byte* base_ = nullptr;
  std::vector<double> own_;  // this arena's own block when the thread's kept one does not serve
  bool kept_ = false;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace zavren::tool_common
