#include "zavren/tool_common/thread_arena.hpp"

#include <new>

namespace zavren::tool_common {

namespace {

struct KeptBlock {
  std::vector<double> data;
  bool in_use = false;
};
thread_local KeptBlock t_kept;

}  // namespace

ThreadArena::ThreadArena(std::size_t bytes) {
  // Doubles give the block 8-byte alignment; takes round their offsets up to 64 bytes.
  const std::size_t doubles = (bytes + 63 + sizeof(double) - 1) / sizeof(double);
  if (bytes <= kThreadArenaKeep && !t_kept.in_use) {
    if (t_kept.data.size() < doubles) {
      t_kept.data = std::vector<double>();  // release the old block before growing
      t_kept.data.resize(doubles);
    }
    t_kept.in_use = true;
    kept_ = true;
    base_ = reinterpret_cast<std::byte*>(t_kept.data.data());
  } else {
    own_.resize(doubles);
    base_ = reinterpret_cast<std::byte*>(own_.data());
  }
  size_ = doubles * sizeof(double);
}

ThreadArena::~ThreadArena() {
  if (kept_) t_kept.in_use = false;
}

void* ThreadArena::take_bytes(std::size_t bytes) {
  const std::size_t b = round_up(bytes);
  if (b < bytes || used_ + b > size_) throw std::bad_alloc();
  void* p = base_ + used_;
  used_ += b;
  return p;
}

}  // namespace zavren::tool_common
