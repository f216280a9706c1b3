/*
 * Cleans brush masks and their adjustments, tells whether a set of masks has any effect, and
 * limits the size of a set read from JSON. Sanitizing runs from the state down through masks to
 * strokes and returns copies. The activity checks read the values as they stand and do not
 * sanitize first.
 */
#include "zavren/contracts/local_masks.hpp"

#include <cmath>

#include "stroke_points.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/local_masks_json.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

namespace {

// A correction counts from this magnitude on.
constexpr float kCorrectionThreshold = 0.0001f;

bool counts(float correction) {
  // The sign does not matter and the threshold itself counts: -0.0001f is an edit, 0.00005f is
  // not. A NaN compares false and so is no edit.
  return std::fabs(correction) >= kCorrectionThreshold;
}

}  // namespace

MaskBrushStroke MaskBrushStroke::sanitized() const {
  MaskBrushStroke out;
  out.points = detail::sanitized_path(points);
  clamp_ranges(out, *this);
  out.erase = erase;
  out.edge_aware = edge_aware;
  return out;
}

MaskLocalAdjustments MaskLocalAdjustments::sanitized() const {
  MaskLocalAdjustments out;
  clamp_ranges(out, *this);
  return out;
}

bool MaskLocalAdjustments::has_edits() const {
  return counts(exposure) || counts(contrast) || counts(highlights) || counts(shadows) ||
         counts(warmth) || counts(tint) || counts(saturation) || counts(clarity) ||
         counts(skin_smooth);
}

ManualMask ManualMask::sanitized() const {
  static const ManualMask d{};
  ManualMask out;
  // Must run before luma_max is settled below, which uses out.luma_min as its lower bound.
  clamp_ranges(out, *this);
  out.id = id;
  out.name = name;
  out.kind = kind;
  out.enabled = enabled;
  out.inverted = inverted;
  out.strokes.reserve(strokes.size());
  for (const MaskBrushStroke& s : strokes) out.strokes.push_back(s.sanitized());
  // The upper end never lies below the (sanitized) lower end; a NaN takes the default first
  // and is then raised like any other value.
  const float max = std::isnan(luma_max) ? d.luma_max : luma_max;
  // With a sanitized luma_min of 0.6, a luma_max of 0.4 becomes 0.6.
  out.luma_max = clamp_or_default(max, out.luma_min, 1.0f, out.luma_min);
  out.adjustments = adjustments.sanitized();
  return out;
}

bool ManualMask::is_applied() const {
  // The comparison is strict, so an opacity of exactly 0.5 leaves the mask unapplied, as does a
  // NaN.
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
    // With the overlay shown, an applied mask without edits is enough; has_local_edits() ignores
    // the overlay.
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

std::optional<std::string> RecordJson<ManualMasksState>::admit(ManualMasksState& r) {
  if (auto refused = section_size_refusal("masks", r.masks.size())) return refused;
  std::size_t strokes = 0;
  std::size_t points = 0;
  // Strokes and points are totalled over all masks, so three masks of 10 strokes each are judged
  // as 30.
  for (const ManualMask& m : r.masks) {
    strokes += m.strokes.size();
    points += path_points(m.strokes);
  }
  return section_size_refusal("mask brush strokes", strokes, points);
}

template struct RecordIo<MaskBrushStroke>;
template struct RecordIo<MaskLocalAdjustments>;
template struct RecordIo<ManualMask>;
template struct RecordIo<ManualMasksState>;

}  // namespace zavren::contracts::json
