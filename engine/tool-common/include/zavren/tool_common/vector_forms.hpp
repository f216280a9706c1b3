// The choice among the plain, AVX2 and AVX-512 forms of a kernel's row loops. The processor's
// widest path is found once; one process-wide cap narrows it (tests force the narrower forms to
// compare their bytes, through VectorPathGuard so a failed assertion cannot leave it changed).
// Every kernel keeps its plain form beside the fast ones as the reference.
//
// Thread safety: the processor query is answered once; the cap is atomic. Forcing a path while
// kernels run on other threads changes which form they take, never their bytes.
#pragma once

#include <cstdint>

namespace zavren::tool_common {

// The vector forms, narrowest first. Avx512 means the subsets F, BW, DQ and VL together.
enum class VectorPath : std::uint8_t { Plain, Avx2, Avx512 };

// The widest path the processor has.
VectorPath processor_vector_path();

// The path kernels take: the processor's widest, narrowed by the cap set_vector_path sets.
VectorPath vector_path();

// Caps the path kernels take, process-wide; Avx512 (no cap) by default. Returns the former cap.
VectorPath set_vector_path(VectorPath widest);

// Whether the path kernels take reaches `path`.
inline bool vector_path_allows(VectorPath path) {
  return static_cast<std::uint8_t>(vector_path()) >= static_cast<std::uint8_t>(path);
}

// The widest of `plain`, `avx2` and `avx512` that the path kernels take allows.
template <typename Form>
const Form& pick_vector_form(const Form& plain, const Form& avx2, const Form& avx512) {
  switch (vector_path()) {
    case VectorPath::Avx512:
      return avx512;
    case VectorPath::Avx2:
      return avx2;
    case VectorPath::Plain:
      break;
  }
  return plain;
}

// The cap set_vector_path last set.
VectorPath vector_path_cap();

// Puts the cap back as it found it when it ends, whatever the paths forced in between.
class VectorPathGuard {
 public:
  VectorPathGuard() : former_(vector_path_cap()) {}
  explicit VectorPathGuard(VectorPath widest) : former_(set_vector_path(widest)) {}
  ~VectorPathGuard() { set_vector_path(former_); }

  // Caps the path until the next force or the guard's end.
  void force(VectorPath widest) { set_vector_path(widest); }

  VectorPathGuard(const VectorPathGuard&) = delete;
  VectorPathGuard& operator=(const VectorPathGuard&) = delete;

 private:
  VectorPath former_;
};

// Every path, narrowest first, for tests that compare the forms.
inline constexpr VectorPath kVectorPaths[] = {VectorPath::Plain, VectorPath::Avx2,
                                              VectorPath::Avx512};

}  // namespace zavren::tool_common
