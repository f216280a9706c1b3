// The SPIR-V of the two compute shaders (shaders/*.comp), compiled with glslc at build time and
// embedded in the library.
#pragma once

#include <cstdint>
#include <span>

namespace zavren::gpu_core::detail {

std::span<const std::uint32_t> develop_global_spirv();
std::span<const std::uint32_t> freq_sep_bilateral_spirv();

}  // namespace zavren::gpu_core::detail
