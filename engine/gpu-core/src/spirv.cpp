#include "spirv.hpp"

namespace zavren::gpu_core::detail {

namespace {

// glslc -mfmt=c writes each module as a braced list of 32-bit words.
constexpr std::uint32_t kDevelopGlobal[] =
#include "develop_global.spv.inc"
    ;

constexpr std::uint32_t kFreqSepBilateral[] =
#include "freq_sep_bilateral.spv.inc"
    ;

}  // namespace

std::span<const std::uint32_t> develop_global_spirv() {
  return kDevelopGlobal;
}

std::span<const std::uint32_t> freq_sep_bilateral_spirv() {
  return kFreqSepBilateral;
}

}  // namespace zavren::gpu_core::detail
