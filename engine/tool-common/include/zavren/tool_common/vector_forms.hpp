// The choice among the plain, AVX2 and AVX-512 forms of a kernel's row loops. The processor's
// widest path is found once; one process-wide cap narrows it (tests force the narrower forms to
// compare their bytes, through VectorPathGuard so a failed assertion cannot leave it changed).
// Every kernel keeps its plain form beside the fast ones as the reference.
//
// A fast form may differ from its plain form by at most one 8-bit level on every output value
// (kVectorByteTolerance): it may take fast forms of exp, pow or sin, or add in another order.
// Tests check that with vector_forms_within_tolerance, which runs a kernel on every path and
// compares each result with the plain one.
//
// Thread safety: the processor query is answered once; the cap is atomic. Forcing a path while
// kernels run on other threads changes which form they take, never their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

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

// Whether the plain forms are asked for: the cap is Plain. A kernel whose fast path also saves work
// outside its vector code (a region it confines itself to, tables in place of formulas) takes its
// plain reference whole only then; its vector forms follow vector_path(), which the processor
// narrows as well.
inline bool plain_forms_forced() {
  return vector_path_cap() == VectorPath::Plain;
}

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

// The most a fast form's output byte may differ from the plain form's: one level. A float
// output in 0..1 may differ by one level's width, kVectorFloatTolerance.
inline constexpr int kVectorByteTolerance = 1;
inline constexpr float kVectorFloatTolerance = 1.0f / 255.0f;

// Empty when `fast` holds as many values as `plain` and none differs from its plain value by
// more than the tolerance; else what differs first (its index and both values) and how many
// values do. Floats that are not numbers must be so in both.
std::string beyond_vector_tolerance(std::span<const std::uint8_t> plain,
                                    std::span<const std::uint8_t> fast);
std::string beyond_vector_tolerance(std::span<const float> plain, std::span<const float> fast);

// A name for each path, for test messages.
const char* vector_path_name(VectorPath path);

// Runs `run` on the plain path and on each wider one the processor has, and compares each wider
// result with the plain one within the tolerance; empty when every one holds, else the path and
// what differs. `run` returns the bytes or floats a kernel wrote (a vector, or an image whose
// data() is one). The cap is put back as it was.
template <class Run>
std::string vector_forms_within_tolerance(Run run) {
  const auto values = [](const auto& out) {
    using Out = std::decay_t<decltype(out)>;
    if constexpr (std::is_same_v<Out, std::vector<std::uint8_t>> ||
                  std::is_same_v<Out, std::vector<float>>) {
      return std::span(out);
    } else {
      return std::span(out.data());
    }
  };
  VectorPathGuard paths;
  paths.force(VectorPath::Plain);
  const auto plain = run();
  for (VectorPath path : kVectorPaths) {
    if (path == VectorPath::Plain || path > processor_vector_path()) continue;
    paths.force(path);
    const auto fast = run();
    std::string why = beyond_vector_tolerance(values(plain), values(fast));
    if (!why.empty()) return std::string(vector_path_name(path)) + ": " + why;
  }
  return {};
}

}  // namespace zavren::tool_common
