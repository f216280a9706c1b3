/*
 * Function-local statics keep each answer from the first call on, and the AVX-512 answer is false
 * wherever the AVX2 one is.
 */
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::tool_common {

bool cpu_has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

bool cpu_has_avx512() {
  static const bool yes = cpu_has_avx2() && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  return yes;
}

}  // namespace zavren::tool_common
