// The passes of the matte edge refinement that have vector forms, over rows [y0, y1) of a W × H
// plane: the extremes along rows and columns and the box means along rows. The plain forms
// (refine.cpp) are the reference; refine_vector.cpp holds the Highway forms, which give the same
// extremes where no value is not a number and means within the tolerance.
#pragma once

#include <cstdint>

namespace zavren::backdrops::detail {

struct RefineForms {
  void (*extreme_rows)(const float* in, float* out, std::uint32_t W, std::uint32_t H,
                       std::uint32_t y0, std::uint32_t y1, int r, bool grow);
  void (*extreme_columns)(const float* in, float* out, std::uint32_t W, std::uint32_t H,
                          std::uint32_t y0, std::uint32_t y1, int r, bool grow);
  void (*mean_rows)(const float* in, float* out, std::uint32_t W, std::uint32_t H, std::uint32_t y0,
                    std::uint32_t y1, int r);
};

void extreme_rows_plain(const float* in, float* out, std::uint32_t W, std::uint32_t H,
                        std::uint32_t y0, std::uint32_t y1, int r, bool grow);
void extreme_columns_plain(const float* in, float* out, std::uint32_t W, std::uint32_t H,
                           std::uint32_t y0, std::uint32_t y1, int r, bool grow);
void mean_rows_plain(const float* in, float* out, std::uint32_t W, std::uint32_t H,
                     std::uint32_t y0, std::uint32_t y1, int r);

inline constexpr RefineForms kRefinePlain = {extreme_rows_plain, extreme_columns_plain,
                                             mean_rows_plain};
// The forms the vector path takes.
const RefineForms& refine_forms();

}  // namespace zavren::backdrops::detail
