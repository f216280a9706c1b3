// Linear RGB floats → 8-bit RGB of a matrix-shaper display profile without evaluating the
// profile's tone curves per pixel: one 3 × 3 matrix (the destination's colorants inverted times
// the source's, the matrix Little CMS itself joins for two matrix-shaper profiles) and, per
// channel, a table of the destination curve's inverse at 65,536 steps of the linear value, each
// entry quantized the way Little CMS packs a float result into a byte. Results equal the
// library's float transform except for values within a small fraction of a step of a rounding
// boundary, which may land one level away. Private to the colour manager.
#pragma once

#include <lcms2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zavren::color_mgmt::detail {

class MatrixShaperEncoder {
 public:
  // None unless both profiles are matrix-shaper RGB profiles and the source's curves are linear.
  static std::optional<MatrixShaperEncoder> from_profiles(cmsHPROFILE linear_source,
                                                          cmsHPROFILE display);

  // `width` pixels of three floats into RGBA bytes (alpha left as it is). Components are taken
  // clipped to 0..1, NaN as 0.
  void encode_row(const float* in, std::uint8_t* out_rgba, std::uint32_t width) const;

 private:
  static constexpr std::uint32_t kSteps = 65535;
  std::array<float, 9> matrix_{};
  std::array<std::vector<std::uint8_t>, 3> tables_;
};

}  // namespace zavren::color_mgmt::detail
