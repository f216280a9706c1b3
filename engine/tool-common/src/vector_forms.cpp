#include "zavren/tool_common/vector_forms.hpp"

#include <algorithm>
#include <atomic>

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

}  // namespace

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
