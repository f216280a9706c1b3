// The de-wrinkle's row loops shared by the kernel (dewrinkle.cpp) and their vector forms
// (dewrinkle_vector.cpp): what the clothing mask reads for one row, and the table of the forms one
// vector path takes.
//
// Thread safety: pure functions over the rows they are given.
#pragma once

#include <array>
#include <cstdint>

#include "zavren/contracts/image_view.hpp"

namespace zavren::posture_clothes_ai::detail {

// What the clothing mask's vector forms read for one row with an analysis.
struct ClothingRow {
  const std::uint8_t* px;           // the row's first byte
  const std::uint8_t* parsing_row;  // or null without a parsing map
  const std::uint32_t* parsing_col;
  bool matte_term;      // below the chin with a matte
  const float* matte0;  // the matte's two rows as quotients, or null (reads 0)
  const float* matte1;
  const std::int32_t* tap0;  // the columns' matte taps
  const std::int32_t* tap1;
  const float* tap_t;
  float ty;
  float ramp;  // chin_ramp_pack
};

// The de-wrinkle's row loops in one vector form. Each takes whole vectors of columns and returns
// the first column it left; the caller does the rest one pixel at a time (the plain forms leave
// every column).
struct DewrinkleRows {
  // The rows [y0, y1) of resample_mask_bilinear for the columns [0, w): each column's two taps
  // col0, col1 and weight col_t, the quotients b / 255 in `unit`; masks under 2^31 cells.
  std::uint32_t (*resample_rows)(contracts::ConstPlane8View mask, std::uint32_t w, float fh,
                                 const std::int32_t* col0, const std::int32_t* col1,
                                 const float* col_t, const std::array<float, 256>& unit,
                                 std::uint32_t y0, std::uint32_t y1, contracts::PlaneF32View out);
  // The clothing mask of the columns [0, w) of a row with an analysis, into mask; the row's first
  // and last column above 0.005 are updated.
  std::uint32_t (*clothing_row)(const ClothingRow& c, std::uint32_t w, float* mask,
                                std::int64_t& first, std::int64_t& last);
  // The blend of the pixels [x0, x1) of a row (blend_pixel where the mask is above 0.005, the
  // four bytes kept elsewhere); `fine` and `coarse` point at the row's first pixel (3 floats a
  // pixel), `px` and `out` at its first byte.
  std::uint32_t (*blend_row)(const std::uint8_t* px, const float* fine, const float* coarse,
                             const float* mask, float a, float lace, std::uint32_t x0,
                             std::uint32_t x1, std::uint8_t* out);
};

// The forms the vector path takes.
const DewrinkleRows& dewrinkle_rows();

}  // namespace zavren::posture_clothes_ai::detail
