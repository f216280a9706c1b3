// Working buffers that outlive a call. A kernel borrows a buffer for the length of one call; when
// the Scratch goes out of scope the memory goes back to a process-wide pool, and the next call
// that needs a buffer of about that size gets the same memory, already backed by pages, instead
// of fresh memory that the system faults in and clears page by page (at the preview size a
// kernel's full-size planes cost more to fault in than to compute).
//
// The pool holds at most kScratchIdleCap bytes of idle buffers: when more come back, the ones
// returned longest ago are freed, so a 24 MP call does not pin its working set. Buffers under
// kScratchPoolMinBytes come from the heap and go back to it. Contents are unspecified until
// written (like new T[n] without initialiser) unless a fill value is given.
//
// Thread safety: borrowing and returning take a short lock on the pool; a borrowed buffer belongs
// to its holder alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace zavren::tool_common {

inline constexpr std::size_t kScratchIdleCap = std::size_t{640} << 20;
inline constexpr std::size_t kScratchPoolMinBytes = std::size_t{1} << 20;

namespace detail {

struct ScratchBlock {
  void* data = nullptr;
  std::size_t capacity = 0;  // bytes
};

// A block of at least `bytes` bytes (never null; throws std::bad_alloc when memory runs out).
ScratchBlock scratch_borrow(std::size_t bytes);
void scratch_return(ScratchBlock block) noexcept;

}  // namespace detail

// Bytes of idle buffers the pool holds now.
std::size_t scratch_idle_bytes();
// Frees every idle buffer of the pool.
void release_scratch();

// n values of T (trivially copyable) borrowed from the pool for the Scratch's lifetime.
template <class T>
class Scratch {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Scratch() = default;
  explicit Scratch(std::size_t n) : size_(n) {
    if (n == 0) return;
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    block_ = detail::scratch_borrow(n * sizeof(T));
  }
  Scratch(std::size_t n, const T& value) : Scratch(n) { std::fill_n(data(), n, value); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Scratch(Scratch&& other) noexcept
      : block_(std::exchange(other.block_, {})), size_(std::exchange(other.size_, 0)) {}
  Scratch& operator=(Scratch&& other) noexcept {
    if (this != &other) {
      reset();
      block_ = std::exchange(other.block_, {});
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Scratch() { reset(); }

  // Returns the buffer to the pool; the Scratch is then empty.
  void reset() noexcept {
    if (block_.data != nullptr) detail::scratch_return(block_);
    block_ = {};
    size_ = 0;
  }

  T* data() noexcept { return static_cast<T*>(block_.data); }
  const T* data() const noexcept { return static_cast<const T*>(block_.data); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  std::span<T> span() noexcept { return {data(), size_}; }
  std::span<const T> span() const noexcept { return {data(), size_}; }

 private:
  detail::ScratchBlock block_;
  std::size_t size_ = 0;
};

}  // namespace zavren::tool_common
