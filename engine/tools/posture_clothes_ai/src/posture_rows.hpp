// The posture warp's row loops shared by the pass (posture_sculpt.cpp) and their vector forms
// (posture_vector.cpp): one slider term on one row, what the warp of a row reads and writes, and
// the table of the forms one vector path takes.
//
// Thread safety: pure functions over the rows they are given.
#pragma once

#include <cmath>
#include <cstdint>

#include "zavren/posture_clothes_ai/posture_sculpt.hpp"

namespace zavren::posture_clothes_ai::detail {

// (1 - q)^4 (4q + 1) inside the unit distance, 0 outside.
inline float falloff(float q) {
  if (!(q < 1.0f)) return 0.0f;
  const float a = 1.0f - q;
  return a * a * a * a * (4.0f * q + 1.0f);
}

// Rotation of l by theta, as an offset added to (dx, dy).
inline void add_rotation(float lx, float ly, float theta, float& dx, float& dy) {
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  dx += lx * c - ly * s - lx;
  dy += ly * c + lx * s - ly;
}

// One slider term on one row with what body_warp_offset forms from the model, the settings and
// the row: it acts on the columns [x0, x1) of the row (it is 0 on the others). Each offset a
// pixel gets is formed with the operations body_warp_offset uses, in its order.
enum class TermKind : std::uint8_t { Level, Head, Waist, Hips, Arms, Height, Jaw };

struct RowTerm {
  TermKind kind;
  std::uint32_t x0;
  std::uint32_t x1;
  float ox = 0.0f;    // the ellipse's centre column
  float ax = 1.0f;    // its half width as elliptical divides by it
  float vv = 0.0f;    // the square of the row's part of the elliptical distance
  float g = 1.0f;     // the row's gate (level, jaw); the offset added to dy (height)
  float turn = 0.0f;  // the turn at full weight (level, head)
  BodyPoint pivot;    // the point turned about (level, head)
  float cx = 0.0f;    // the centre and divisor of the clamped lever along x (waist, hips, jaw)
  float cdiv = 1.0f;
  float c1 = 0.0f;  // the factors that scale the lever (waist, hips: c1, c2, c3; jaw: c1 = a,
  float c2 = 0.0f;  // c2 = 0.45 a)
  float c3 = 0.0f;
  // Arms: the two segments' starts, directions, squared lengths (at least 1) and the row's part
  // of the projection; a, 0.35 a and the reach rho.
  BodyPoint seg_a[2];
  float seg_dx[2] = {0.0f, 0.0f};
  float seg_dy[2] = {0.0f, 0.0f};
  float seg_len2[2] = {1.0f, 1.0f};
  float seg_row[2] = {0.0f, 0.0f};
  float arm_a = 0.0f;
  float arm_ay = 0.0f;
  float rho = 1.0f;
};

// What the warp of one row reads and writes. `matte` and `plate` are set when the background is
// repaired.
struct WarpTarget {
  const contracts::ImageRgba8* image;
  const std::uint8_t* in;
  std::uint8_t* out;
  const float* matte;
  const std::uint8_t* plate;
  std::uint32_t w;
  std::uint32_t h;
};

// The row loops of the warp in one vector form. Each takes whole vectors of columns from its
// first column on and returns the first column it left; the caller does the rest one pixel at a
// time (the plain forms leave every column).
struct PostureRows {
  // Term t's offsets of the columns [x0, x1) of row y added to dx, dy (as add_term_plain); the
  // model's values are numbers of moderate size.
  std::uint32_t (*add_term)(const RowTerm& t, float y, std::uint32_t x0, std::uint32_t x1,
                            float* dx, float* dy);
  // The warped pixels of row y from its offsets (as warp_pixel), from column 0; planes under
  // 2^31 values.
  std::uint32_t (*warp_row)(const WarpTarget& t, std::uint32_t y, const float* dx, const float* dy);
};

// The forms the vector path takes.
const PostureRows& posture_rows();

}  // namespace zavren::posture_clothes_ai::detail
