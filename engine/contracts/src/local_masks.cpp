#include "zavren/contracts/local_masks.hpp"

#include <cmath>

#include "stroke_points.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

namespace {

// A correction counts from this magnitude on.
constexpr float kCorrectionThreshold = 0.0001f;

bool counts(float correction) {
  return std::fabs(correction) >= kCorrectionThreshold;
}

}  // namespace

MaskBrushStroke MaskBrushStroke::sanitized() const {
  const MaskBrushStroke d{};
  MaskBrushStroke out;
  out.points = detail::sanitized_path(points);
  out.radius = clamp_or_default(radius, 0.005f, 0.35f, d.radius);
  out.feather = clamp_or_default(feather, 0.0f, 1.0f, d.feather);
  out.opacity = clamp_or_default(opacity, 0.05f, 1.0f, d.opacity);
  out.erase = erase;
  out.edge_aware = edge_aware;
  return out;
}

MaskLocalAdjustments MaskLocalAdjustments::sanitized() const {
  MaskLocalAdjustments out;
  out.exposure = clamp_or_default(exposure, -3.0f, 3.0f, 0.0f);
  out.contrast = clamp_or_default(contrast, -100.0f, 100.0f, 0.0f);
  out.highlights = clamp_or_default(highlights, -100.0f, 100.0f, 0.0f);
  out.shadows = clamp_or_default(shadows, -100.0f, 100.0f, 0.0f);
  out.warmth = clamp_or_default(warmth, -100.0f, 100.0f, 0.0f);
  out.tint = clamp_or_default(tint, -100.0f, 100.0f, 0.0f);
  out.saturation = clamp_or_default(saturation, -100.0f, 100.0f, 0.0f);
  out.clarity = clamp_or_default(clarity, -100.0f, 100.0f, 0.0f);
  out.skin_smooth = clamp_or_default(skin_smooth, 0.0f, 100.0f, 0.0f);
  return out;
}

bool MaskLocalAdjustments::has_edits() const {
  return counts(exposure) || counts(contrast) || counts(highlights) || counts(shadows) ||
         counts(warmth) || counts(tint) || counts(saturation) || counts(clarity) ||
         counts(skin_smooth);
}

ManualMask ManualMask::sanitized() const {
  const ManualMask d{};
  ManualMask out;
  out.luma_min = clamp_or_default(luma_min, 0.0f, 1.0f, d.luma_min);
  out.id = id;
  out.name = name;
  out.kind = kind;
  out.enabled = enabled;
  out.inverted = inverted;
  out.strokes.reserve(strokes.size());
  for (const MaskBrushStroke& s : strokes) out.strokes.push_back(s.sanitized());
  out.start = detail::clamp_unit_point(start, d.start);
  out.end = detail::clamp_unit_point(end, d.end);
  out.center = detail::clamp_unit_point(center, d.center);
  out.opacity = clamp_or_default(opacity, 0.0f, 100.0f, d.opacity);
  out.feather = clamp_or_default(feather, 0.0f, 100.0f, d.feather);
  out.radius_x = clamp_or_default(radius_x, 0.02f, 1.0f, d.radius_x);
  out.radius_y = clamp_or_default(radius_y, 0.02f, 1.0f, d.radius_y);
  for (std::size_t i = 0; i < target_rgb.size(); ++i) {
    out.target_rgb[i] = clamp_or_default(target_rgb[i], 0.0f, 1.0f, d.target_rgb[i]);
  }
  out.color_tolerance = clamp_or_default(color_tolerance, 2.0f, 100.0f, d.color_tolerance);
  // The upper end never lies below the (sanitized) lower end; a NaN takes the default first
  // and is then raised like any other value.
  const float max = std::isnan(luma_max) ? d.luma_max : luma_max;
  out.luma_max = clamp_or_default(max, out.luma_min, 1.0f, out.luma_min);
  out.adjustments = adjustments.sanitized();
  return out;
}

bool ManualMask::is_applied() const {
  return enabled && opacity > 0.5f;
}

ManualMasksState ManualMasksState::sanitized() const {
  ManualMasksState out;
  out.show_overlay = show_overlay;
  out.active_mask_id = active_mask_id;
  out.masks.reserve(masks.size());
  for (const ManualMask& m : masks) out.masks.push_back(m.sanitized());
  return out;
}

bool ManualMasksState::is_active() const {
  for (const ManualMask& m : masks) {
    if (!m.is_applied()) continue;
    if (m.adjustments.has_edits() || show_overlay) return true;
  }
  return false;
}

bool ManualMasksState::has_local_edits() const {
  for (const ManualMask& m : masks) {
    if (m.is_applied() && m.adjustments.has_edits()) return true;
  }
  return false;
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<MaskBrushStroke>;
template struct RecordIo<MaskLocalAdjustments>;
template struct RecordIo<ManualMask>;
template struct RecordIo<ManualMasksState>;

}  // namespace zavren::contracts::json
