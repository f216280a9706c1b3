// Posture and clothing sculpt: a backward warp that levels the shoulders, straightens the head,
// slims the waist, arms and hips, lengthens the legs and narrows the jaw around landmarks of one
// person, optionally with liquify strokes in the same warp, then the clothing de-wrinkle.
//
// Landmarks come from the photo analysis (face, body pose, subject matte) and are estimated from
// the image size without one. With background repair on and a subject matte at hand, background
// that the warp uncovers or bends is taken from a background plate instead.
//
// Thread safety: stateless; may run on any thread. The matte and the warp run their rows on the
// data-parallel pool; the bytes do not depend on the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/ai_posture_clothes.hpp"
#include "zavren/contracts/liquify.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::posture_clothes_ai {

struct BodyPoint {
  float x = 0.0f;
  float y = 0.0f;
};

// Landmarks of the person being reshaped, in pixels of the image; angles in radians.
struct PostureBodyModel {
  BodyPoint left_shoulder;  // the shoulder with the smaller x
  BodyPoint right_shoulder;
  BodyPoint left_elbow;  // body keypoint 7 (not reordered by x)
  BodyPoint right_elbow;
  BodyPoint left_hip;  // the hip with the smaller x
  BodyPoint right_hip;
  BodyPoint waist;
  BodyPoint head_centre;
  BodyPoint neck_pivot;  // the point the head turns about
  BodyPoint chin;
  float shoulder_tilt = 0.0f;  // within ±0.35
  float head_tilt = 0.0f;      // within ±0.35
  float shoulder_width = 0.0f;
  float torso_length = 0.0f;
  float head_radius = 0.0f;
  float face_width = 0.0f;
  float face_height = 0.0f;
};

// The model of the person `settings.target_person_index` (or the first one) of a w × h image.
// `matte` is the person matte resampled to the image (w × h values) or empty.
PostureBodyModel build_body_model(std::uint32_t w, std::uint32_t h,
                                  const contracts::AiPostureClothesSettings& settings,
                                  const analysis::AiVisionMaskPack* pack,
                                  std::span<const float> matte);

// Offset in pixels that the sculpt sliders give pixel (x, y); `settings` sanitised.
std::array<float, 2> body_warp_offset(float x, float y,
                                      const contracts::AiPostureClothesSettings& settings,
                                      const PostureBodyModel& model);

// Offset of the liquify strokes at pixel (x, y) of a w × h image, after the freeze mask; (0, 0)
// when the state is disabled or has no stroke. `liquify` sanitised.
std::array<float, 2> liquify_warp_offset(float x, float y, float w, float h,
                                         const contracts::ManualLiquifyState& liquify);

// R, G, B, A on the 0..255 scale at a position in pixels (clamped to the image), blended from
// the four surrounding pixels; all 0 for an empty image.
std::array<float, 4> sample_rgba_bilinear(const contracts::ImageRgba8& image, float x, float y);

// The pass. `liquify` is given only when the driver routes its strokes through this warp.
// A byte-for-byte copy when nothing runs or the image has no pixels.
tool_common::ImageResult posture_clothes_pass(const contracts::ImageRgba8& image,
                                              const contracts::AiPostureClothesSettings& settings,
                                              const contracts::ManualLiquifyState* liquify,
                                              const analysis::AiVisionMaskPack* pack);

}  // namespace zavren::posture_clothes_ai
