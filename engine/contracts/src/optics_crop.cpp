#include "zavren/contracts/optics_crop.hpp"

#include <cmath>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

namespace {

constexpr float kAngleTolerance = 1e-3f;  // degrees and correction slider units
constexpr float kRectTolerance = 1e-4f;   // fractions of the image

}  // namespace

OpticsCrop OpticsCrop::clamped() const {
  OpticsCrop out = *this;
  clamp_ranges(out, *this);
  // The offsets are bounded by the clamped size, which is at most 1, so the bound is >= 0.
  out.crop_x = clamp_or_default(crop_x, 0.0f, 1.0f - out.crop_w, 0.0f);
  out.crop_y = clamp_or_default(crop_y, 0.0f, 1.0f - out.crop_h, 0.0f);
  return out;
}

bool OpticsCrop::is_neutral() const {
  return std::fabs(rotation_deg) < kAngleTolerance &&
         std::fabs(lens_distortion) < kAngleTolerance &&
         std::fabs(vertical_perspective) < kAngleTolerance &&
         std::fabs(horizontal_perspective) < kAngleTolerance &&
         std::fabs(crop_x) < kRectTolerance && std::fabs(crop_y) < kRectTolerance &&
         std::fabs(crop_w - 1.0f) < kRectTolerance && std::fabs(crop_h - 1.0f) < kRectTolerance;
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<OpticsCrop>;

}  // namespace zavren::contracts::json
