// Two routines for bursts of portraits: the focus score that culling compares with its
// thresholds, and the eye (or whole face) swap that rescues a blinked frame from a donor frame.
//
// sharpness_score: the spread of the luma Laplacian inside a face box or, without one, the
// central half of the frame, scaled to 0..100 (2.8 × deviation, capped). It never fails.
//
// swap_eye_region: the donor is rotated, scaled and moved so that its two iris points fall on the
// target's, its colours are matched to the target in a ring around the region, and it is blended
// in inside an ellipse with a soft edge. Only the ellipse's box is touched; the rest of the output
// is the target's bytes, alpha everywhere included.
//
// Thread safety: pure functions; the inputs are not changed.
#pragma once

#include <array>
#include <optional>

#include "zavren/analysis/face_pose.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::style_trainer {

// Left, top, width, height as fractions of the image (a face's `bbox`).
using NormalizedRegion = std::array<float, 4>;

inline constexpr std::uint32_t kMinScoredSide = 12;

// 0 for images below 12 pixels on a side and for regions narrower or lower than three pixels.
float sharpness_score(const contracts::ImageRgba8& image,
                      const std::optional<NormalizedRegion>& region);

// The pixel rectangle the score measures: columns x0 ≤ x < x1, rows y0 ≤ y < y1.
struct ScoreRect {
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool operator==(const ScoreRect&) const = default;
};
// Only for images of at least 12 × 12 pixels.
ScoreRect sharpness_rect(std::uint32_t width, std::uint32_t height,
                         const std::optional<NormalizedRegion>& region);

// A new image of the target's size. `eyes_only` blends an ellipse around the target's eyes
// (radii 0.96 and 0.36 of the eye distance); otherwise one around the target's face box. The
// target must have at least one pixel.
Result<contracts::ImageRgba8, contracts::EngineError> swap_eye_region(
    const contracts::ImageRgba8& target, const contracts::ImageRgba8& donor,
    const analysis::AiFaceDetection& target_face, const analysis::AiFaceDetection& donor_face,
    bool eyes_only);

}  // namespace zavren::style_trainer
