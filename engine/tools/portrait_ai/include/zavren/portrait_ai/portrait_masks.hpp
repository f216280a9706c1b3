// Per-pixel portrait geometry from the photo analysis: the person weight map (one chosen person
// or everybody), the portrait mask set (skin, neck, eyes, eyeglasses, mouth, lips, under-eye,
// cheeks) from the face-parsing map, the face landmarks and the face boxes, one iris record per
// open eye, and the glasses-glare mask handed to inpainting before the portrait pass.
//
// Planes are W × H floats, row-major. Analysis coordinates are fractions of the image; they
// become pixels by multiplying x by W and y by H. A parsing map is used only when its byte
// count equals its width × height, both above 0; otherwise skin is guessed from colour.
//
// Thread safety: stateless; may run on any thread. The blurs run their row passes on the
// data-parallel pool; their results do not depend on the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/image_view.hpp"

namespace zavren::portrait_ai {

using Plane = std::vector<float>;
using analysis::AiFaceDetection;
using analysis::AiVisionMaskPack;

struct PortraitMaskSet {
  Plane skin, neck, eyes, glasses, mouth, lips, under_eye, cheeks;
};

struct IrisRecord {
  float x = 0.0f;  // iris centre, pixels
  float y = 0.0f;
  float radius = 0.0f;   // iris radius, pixels
  float mid_x = 0.0f;    // x of the midline between the two eyes, pixels
  float skin_l = 66.0f;  // mean L*a*b* of the skin below the eye
  float skin_a = 12.0f;
  float skin_b = 15.0f;
  bool sampled = false;  // at least four skin samples were taken
};

// CIE L*a*b* of the portrait tools (D65), on encoded sRGB values in 0..1.
struct LabColor {
  float l = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
};
struct RgbColor {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};
LabColor srgb_to_lab(float r, float g, float b);
RgbColor lab_to_srgb(float l, float a, float b);

// The faces worked on: face `target` alone when it exists (none when it does not), else all.
std::vector<const AiFaceDetection*> portrait_face_list(const AiVisionMaskPack* pack,
                                                       std::optional<std::uint64_t> target);

std::vector<float> build_person_weight_map(std::uint32_t w, std::uint32_t h,
                                           std::optional<std::uint64_t> target,
                                           const AiVisionMaskPack* pack);

// Adds one face's geometric masks (keeping the larger value everywhere).
void draw_face_feature_masks(const AiFaceDetection& face, std::uint32_t w, std::uint32_t h,
                             Plane& eyes, Plane& under_eye, Plane& cheeks, Plane& glasses,
                             Plane& mouth, Plane& lips);

// Fills the closed outline through the listed landmarks with `value` (keeping the larger value);
// nothing when an index is beyond the landmark list.
void fill_landmark_polygon(Plane& plane, std::uint32_t w, std::uint32_t h,
                           const std::vector<std::array<float, 2>>& landmarks,
                           std::span<const int> indices, float value);

// Separable box blur with edge-clamped taps, packed into a new plane of the view's size; a copy
// for radius 0, nothing for an empty view.
Plane box_blur_plane(contracts::ConstPlaneF32View plane, int radius);
// The same on an RGB view (three floats per pixel).
std::vector<float> box_blur_rgb(contracts::ConstRgbF32View rgb, int radius);

// The iris record of one eye of `face` (`left`: the eye of leftIris), skin sampled from `image`.
IrisRecord build_iris_record(const contracts::ImageRgba8& image, const AiFaceDetection& face,
                             bool left);

// Everything the portrait pass needs of the analysis: the weight map, the blurred mask set and
// the iris records, for the faces of `portrait_face_list`.
struct PortraitGeometry {
  std::vector<const AiFaceDetection*> faces;
  Plane weight;
  PortraitMaskSet masks;
  std::vector<IrisRecord> irises;
};
PortraitGeometry build_portrait_geometry(const contracts::ImageRgba8& image,
                                         const AiVisionMaskPack* pack,
                                         std::optional<std::uint64_t> target);

// The bytes (W × H) marking glare on eyeglass lenses for inpainting; none without an analysis,
// for an empty image or face list, an unknown target, or fewer than 18 marked pixels.
std::optional<std::vector<std::uint8_t>> build_glasses_glare_mask(
    const contracts::ImageRgba8& image, const AiVisionMaskPack* pack,
    std::optional<std::uint64_t> target);

}  // namespace zavren::portrait_ai
