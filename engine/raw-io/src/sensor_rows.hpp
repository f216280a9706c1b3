// The row loops of the raw import's sensor steps in three forms (plain, AVX2, AVX-512), chosen by
// the one vector switch (tool_common::pick_vector_form). The vector forms take a vector of
// pixels at a time through the plain form's own single-precision operations in its order (no
// fused multiply-add), so every form gives the same values; each returns how far it got and the
// plain form does the rest of the row.
#pragma once

#include <cstdint>

#include "raw_decoder.hpp"

namespace zavren::raw_io::detail {

struct SensorRowForms {
  // Pixels [0, n) of a row of 4 values a pixel through the camera matrix (its first `colors`
  // values; the decoder's truncation and 16-bit clip), ÷ 65535 and into ACEScg: 3 floats a pixel
  // into dst. Returns the number of pixels done, from the first.
  std::uint32_t (*camera3)(const CameraToRec709& m, const std::uint16_t* src, float* dst,
                           std::uint32_t n);
  std::uint32_t (*camera4)(const CameraToRec709& m, const std::uint16_t* src, float* dst,
                           std::uint32_t n);
  // Values [0, n) of a row of 4 values a pixel (n a multiple of 4) through the white balance:
  // each value that is not 0 less its colour's black level, times its colour's factor, truncated
  // and clipped to 0..65535. Returns the number of values done, from the first (a multiple of 4).
  std::uint32_t (*scale)(std::uint16_t* values, std::uint32_t n, const int black[4],
                         const float mul[4]);
};

// The forms the vector switch allows now.
const SensorRowForms& sensor_row_forms();

}  // namespace zavren::raw_io::detail
