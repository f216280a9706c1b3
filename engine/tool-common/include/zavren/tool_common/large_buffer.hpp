// Full-size working buffers of the kernels. A preview-size float plane is tens of megabytes,
// which the system hands out page by page on first write; with several threads writing at once
// those page faults queue behind each other. These buffers ask for huge pages before their
// first write, so a buffer costs a few faults instead of thousands. The contents are those of
// an ordinary vector.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <vector>

namespace zavren::tool_common {

// Advises the system to back [p, p + bytes) with huge pages where it can (whole 2 MiB pages
// inside the range; nothing for ranges under 4 MiB). Never fails.
void advise_huge_pages(void* p, std::size_t bytes);

// n copies of `value`, in memory advised as above before it is written.
template <class T>
std::vector<T> large_buffer(std::size_t n, const T& value = T{}) {
  std::vector<T> v;
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
  v.assign(n, value);
  return v;
}

// A copy of `src` in memory advised as above.
template <class T>
std::vector<T> large_copy(const std::vector<T>& src) {
  std::vector<T> v;
  v.reserve(src.size());
  advise_huge_pages(v.data(), src.size() * sizeof(T));
  v.assign(src.begin(), src.end());
  return v;
}

}  // namespace zavren::tool_common
