#include "zavren/tool_common/vector_forms.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace zavren::tool_common {

namespace {

std::atomic<VectorPath> g_cap{VectorPath::Avx512};

VectorPath probe_processor() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl")) {
    return VectorPath::Avx512;
  }
  if (__builtin_cpu_supports("avx2")) return VectorPath::Avx2;
#endif
  return VectorPath::Plain;
}

// The report of the first value beyond the tolerance, or empty.
template <class T, class Beyond>
std::string first_beyond(std::span<const T> plain, std::span<const T> fast, Beyond beyond) {
  if (plain.size() != fast.size()) {
    return "plain form wrote " + std::to_string(plain.size()) + " values, fast form " +
           std::to_string(fast.size());
  }
  std::size_t count = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (!beyond(plain[i], fast[i])) continue;
    if (count++ == 0) first = i;
  }
  if (count == 0) return {};
  return "value " + std::to_string(first) + ": plain " + std::to_string(+plain[first]) + ", fast " +
         std::to_string(+fast[first]) + " (" + std::to_string(count) +
         " values beyond the tolerance)";
}

}  // namespace

std::string beyond_vector_tolerance(std::span<const std::uint8_t> plain,
                                    std::span<const std::uint8_t> fast) {
  return first_beyond(plain, fast, [](std::uint8_t a, std::uint8_t b) {
    return std::abs(int{a} - int{b}) > kVectorByteTolerance;
  });
}

std::string beyond_vector_tolerance(std::span<const float> plain, std::span<const float> fast) {
  return first_beyond(plain, fast, [](float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) != std::isnan(b);
    if (a == b) return false;  // equal infinities
    return !(std::fabs(a - b) <= kVectorFloatTolerance);
  });
}

const char* vector_path_name(VectorPath path) {
  switch (path) {
    case VectorPath::Plain:
      return "plain";
    case VectorPath::Avx2:
      return "AVX2";
    case VectorPath::Avx512:
      return "AVX-512";
  }
  return "unknown";
}

VectorPath processor_vector_path() {
  static const VectorPath widest = probe_processor();
  return widest;
}

VectorPath vector_path() {
  return std::min(processor_vector_path(), g_cap.load(std::memory_order_relaxed));
}

VectorPath vector_path_cap() {
  return g_cap.load(std::memory_order_relaxed);
}

VectorPath set_vector_path(VectorPath widest) {
  return g_cap.exchange(widest, std::memory_order_relaxed);
}

}  // namespace zavren::tool_common
