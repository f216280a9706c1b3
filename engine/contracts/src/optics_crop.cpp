#include "zavren/contracts/optics_crop.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/optics_crop_json.hpp"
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

OpticsCrop OpticsCrop::kept_inside(std::uint32_t width, std::uint32_t height) const {
  OpticsCrop out = clamped();
  if (std::fabs(out.rotation_deg) < kAngleTolerance || width < 2 || height < 2) return out;
  // Pixel units about the photo's centre. An output point p of the frame samples the photo at
  // R·p (the pass turns by -rotation); inside means |R·p| within the outermost pixel centres.
  const double W = width;
  const double H = height;
  const double bound_x = (W - 1.0) / 2.0;
  const double bound_y = (H - 1.0) / 2.0;
  const double theta = -static_cast<double>(out.rotation_deg) * 0.017453292519943295;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  double cx = (out.crop_x + out.crop_w / 2.0 - 0.5) * W;
  double cy = (out.crop_y + out.crop_h / 2.0 - 0.5) * H;
  // The corners' farthest reach from the centre along each axis of the photo, for the half
  // sizes a and b, and the largest share of the rectangle that fits at the photo's middle.
  const double a = out.crop_w * W / 2.0;
  const double b = out.crop_h * H / 2.0;
  const double reach_x = a * std::fabs(c) + b * std::fabs(s);
  const double reach_y = a * std::fabs(s) + b * std::fabs(c);
  const auto share = [](double room, double reach) {
    return reach > 0.0 ? std::max(room, 0.0) / reach : 1.0;
  };
  const double at_middle = std::min({1.0, share(bound_x, reach_x), share(bound_y, reach_y)});
  // A centre outside the turned photo is drawn towards its middle, just far enough for the
  // rectangle to keep that share.
  double pull = 1.0;
  const double turned_x = std::fabs(cx * c - cy * s);
  const double turned_y = std::fabs(cx * s + cy * c);
  if (turned_x > bound_x || turned_y > bound_y) {
    if (turned_x > 0.0) pull = std::min(pull, (bound_x - at_middle * reach_x) / turned_x);
    if (turned_y > 0.0) pull = std::min(pull, (bound_y - at_middle * reach_y) / turned_y);
    pull = std::max(pull, 0.0);
    cx *= pull;
    cy *= pull;
  }
  const double rx = std::fabs(cx * c - cy * s);
  const double ry = std::fabs(cx * s + cy * c);
  const double scale = std::min({1.0, share(bound_x - rx, reach_x), share(bound_y - ry, reach_y)});
  if (scale >= 1.0 && pull >= 1.0) return out;
  const double w = out.crop_w * scale;
  const double h = out.crop_h * scale;
  out.crop_w = static_cast<float>(w);
  out.crop_h = static_cast<float>(h);
  out.crop_x = static_cast<float>(std::clamp(cx / W + 0.5 - w / 2.0, 0.0, 1.0 - w));
  out.crop_y = static_cast<float>(std::clamp(cy / H + 0.5 - h / 2.0, 0.0, 1.0 - h));
  return out;
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<OpticsCrop>;

}  // namespace zavren::contracts::json
