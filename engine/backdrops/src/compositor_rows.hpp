// What the compositor's row loop shares: the backdrop's statistics and the settings of one
// composite. The plain row loop (compositor.cpp) is the reference; compositor_vector.cpp holds
// its Highway forms.
#pragma once

#include <cstdint>

namespace zavren::backdrops::detail {

// The backdrop's mean colour and the colour ratios light harmony pulls the subject towards.
struct BackdropStats {
  float m[3];
  float o;  // luma, at least 0.08
  float q[3];
};

// What every pixel of one composite shares.
struct Composite {
  const std::uint8_t* photo;
  const std::uint8_t* backdrop;
  const float* k;
  const float* rim;  // null without the rim wrap
  std::uint32_t W, H;
  BackdropStats stats;
  float dc, hm, rw, gs, sc, gn;
  float off_x, off_y;
  int turn;
  bool flip;
  bool shadow;
  float fy, cx, rx;
};

// One row y of the composite into `out` (W × 4 bytes, every byte written).
using CompositeRowForm = void (*)(const Composite& c, std::uint32_t y, std::uint8_t* out);
void composite_backdrop_row_plain(const Composite& c, std::uint32_t y, std::uint8_t* out);
CompositeRowForm composite_row_form();

}  // namespace zavren::backdrops::detail
