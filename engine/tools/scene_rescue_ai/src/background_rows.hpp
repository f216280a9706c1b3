// The background stage's row loops shared by the stage (backdrop.cpp) and their vector forms
// (background_vector.cpp): what the lens blur, grade and compose of the background need, and the
// table of the forms one vector path takes.
//
// Thread safety: pure functions over the rows they are given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavren::scene_rescue_ai::detail {

// What the lens blur, grade and compose of the background need, fixed for one call.
struct BackgroundJob {
  const std::uint8_t* fg;        // the working image
  const std::uint8_t* backdrop;  // the backdrop before the lens blur
  const float* rgby;             // the backdrop as R, G, B, luma (with the lens blur only)
  const float* matte;
  const float* depth;  // null without a depth map
  std::uint8_t* out;
  std::uint32_t w;
  std::uint32_t h;
  bool blur;  // the largest radius is over 0.35
  float dmax;
  float focus;
  float specular;
  const float* ox;  // the lens kernel's 28 offsets
  const float* oy;
  bool grade;
  float gain;
  bool warm;
  float warm_red;   // 1 + 0.14 × warmth
  float warm_blue;  // 1 - 0.14 × warmth
  bool saturate;
  float sat;
  bool preset_chosen;
  float lo;
  float span;  // max(hi - lo, 0.000001)
  float feather;
};

// Columns of a block of one row walked at a time (see replace_background_into).
constexpr std::uint32_t kBlockColumns = 256;

// The background's row loops in one vector form (images under 2^29 pixels).
struct BackgroundRows {
  // The backdrop's pixels [i0, i1) as floats R, G, B and luma (luma_rec601 / 255).
  void (*backdrop_floats)(const std::uint8_t* src, float* dst, std::size_t i0, std::size_t i1);
  // The lens blur, grade and compose of columns x0..x1 (at most kBlockColumns) of row y, with the
  // plain loop's operations in its order for every pixel.
  void (*background_block)(const BackgroundJob& job, std::uint32_t y, std::uint32_t x0,
                           std::uint32_t x1);
};

// The forms the vector path takes; null on the plain path.
const BackgroundRows* background_rows();

}  // namespace zavren::scene_rescue_ai::detail
