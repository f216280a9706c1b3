// The choice among the plain, AVX2 and AVX-512 forms of a kernel's row loops, made at run time
// from the processor's vector units and from the widest form a kernel's switch allows (tests
// force the narrower forms to compare their bytes).
//
// Thread safety: the processor queries are answered once; the choice is a pure function.
#pragma once

namespace zavren::tool_common {

// Whether the processor has AVX2.
bool cpu_has_avx2();

// Whether the processor has AVX2 and the AVX-512 subsets F, BW, DQ and VL.
bool cpu_has_avx512();

// The widest of `plain`, `avx2` and `avx512` that both `allowed` (an enumeration with Plain, Avx2
// and Best, Best meaning AVX-512) and the processor permit.
template <typename Path, typename Form>
const Form& pick_vector_form(Path allowed, const Form& plain, const Form& avx2,
                             const Form& avx512) {
  switch (allowed) {
    case Path::Best:
      if (cpu_has_avx512()) return avx512;
      [[fallthrough]];
    case Path::Avx2:
      if (cpu_has_avx2()) return avx2;
      [[fallthrough]];
    case Path::Plain:
      break;
  }
  return plain;
}

}  // namespace zavren::tool_common
