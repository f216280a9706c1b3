// Turning several photos of one scene into one picture:
//   merge_hdr        exposure fusion of a bracket: per pixel a weighted average favouring
//                    well-exposed, colourful pixels, playing down near-white ones and content
//                    that moved against the middle frame, then a contrast expansion;
//   stitch_panorama  overlapping frames taken left to right laid out in one row, each placed by
//                    the best match of its left strip with its neighbour's right strip, brought
//                    to a common brightness and blended with linear ramps;
//   stack_focus      frames focused at different distances blended where each is sharpest.
// Each reads its frames (8-bit RGBA, alpha ignored) and returns a new opaque picture, or an
// InvalidParameter error for input it cannot merge (fewer than two frames, an empty frame,
// frames too narrow to match, a projection it does not build).
//
//   auto merged = merge_hdr(frames, HdrMergeOptions{});
//
// Thread safety: pure functions; the HDR merge and the focus stack split their rows (and the
// stack its frames) over the data-parallel pool and give the same bytes on any number of threads.
// The panorama runs on the calling thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::photo_merge {

using contracts::EngineError;
using contracts::ImageRgba8;

// ---- memory

// Each merge holds, for every pixel of its frames, the frame and its working copies: HDR and
// focus stacks a conformed and aligned copy (and the stack a sharpness map), the panorama a
// conformed copy and its canvas of floats. Frames are conformed to the first frame's size, so a
// frame counts at least as many pixels as the first.
enum class MergeKind : std::uint8_t { Hdr, Panorama, FocusStack };

// The most memory a merge may hold for its frames.
inline constexpr std::uint64_t kMergeMemoryLimit = std::uint64_t{1536} << 20;

// The pixels a merge works on for these frames, the first frame's size or more each.
std::uint64_t merge_frame_pixels(std::span<const ImageRgba8> frames);

// Refuses (InvalidParameter) frames of `pixels` pixels when a merge of `kind` would hold more
// than kMergeMemoryLimit for them: "HDR Merge of these photos would hold 1730 MB, more than its
// limit of 1536 MB; merge fewer photos at a time".
Result<void, EngineError> check_merge_memory(MergeKind kind, std::uint64_t pixels);

// ---- HDR exposure fusion

// Strengths on a 0..100 scale, clamped when used.
struct HdrMergeOptions {
  bool align_handheld = true;
  float deghost_strength = 65.0f;
  float tone_strength = 55.0f;
  float highlight_protect = 70.0f;
};

// The mean Rec. 601 luma of each frame on a 0..1 scale, at least 0.05.
std::vector<float> estimate_frame_exposures(std::span<const ImageRgba8> frames);

// The fused picture at the first frame's size. The reference is frame ⌊n / 2⌋.
Result<ImageRgba8, EngineError> merge_hdr(std::span<const ImageRgba8> frames,
                                          const HdrMergeOptions& options);

// ---- panorama

enum class PanoramaProjection : std::uint8_t { Cylindrical, Planar, Spherical };

struct PanoramaOptions {
  PanoramaProjection projection = PanoramaProjection::Cylindrical;
  bool match_exposure = true;
  std::uint32_t feather_px = 48;  // blending ramp width; below 8 acts as 8
};

// The narrowest frame, after conforming, that the overlap search can read on both sides.
inline constexpr std::uint32_t kMinPanoramaFrameWidth = 12;
// The largest panorama stitched, in pixels: its float canvas stays within 2 GiB.
inline constexpr std::uint64_t kMaxPanoramaPixels = std::uint64_t{1} << 27;
// The focal factor of the cylindrical warp.
inline constexpr float kCylinderFocalFactor = 1.15f;

// The frame warped onto a cylinder of focal length factor × width (nearest neighbour, edges
// repeated), at the frame's size.
ImageRgba8 warp_cylindrical(const ImageRgba8& frame, float factor);

// The frames at the first frame's height (others resampled with Lanczos3 to width
// max(16, round(H / h · w))), warped when the projection is cylindrical. Frames must not be
// empty.
std::vector<ImageRgba8> conform_panorama_frames(std::span<const ImageRgba8> frames,
                                                const PanoramaOptions& options);

// Where each frame starts on the canvas and the gain it is blended with.
struct PanoramaPlacement {
  std::vector<std::uint64_t> offsets;
  std::vector<float> gains;
};

// The overlap of a left and a right frame of one height: the candidate overlap with the lowest
// mean sampled difference between the left frame's right strip and the right frame's left strip
// (ties keep the smaller). Both frames must be at least kMinPanoramaFrameWidth wide.
std::uint32_t best_panorama_overlap(const ImageRgba8& left, const ImageRgba8& right);

// Offsets and gains of conformed frames (at least two, each wide enough).
PanoramaPlacement place_panorama_frames(std::span<const ImageRgba8> conformed, bool match_exposure);

// The stitched picture, as high as the first frame. The spherical projection is refused
// (InvalidParameter): this stitch builds no spherical warp, and it does not stand in a planar one.
// Frames whose conformed widths together times the height pass kMaxPanoramaPixels are refused
// (InvalidParameter) before any is resampled.
Result<ImageRgba8, EngineError> stitch_panorama(std::span<const ImageRgba8> frames,
                                                const PanoramaOptions& options);

// ---- focus stack

struct FocusStackOptions {
  bool align_frames = true;
  std::uint64_t sharpness_radius = 3;  // used clamped to 1..5
  float blend_smoothness = 45.0f;      // 0..100: softness of the choice between frames
};

// The temperature of the choice: max(smoothness / 100 · 0.25 + 0.04, 0.02).
float focus_temperature(float blend_smoothness);

// The mean Laplacian magnitude of the frame's luma (0..1) over a (2ρ + 1)² window with clamped
// edges, row-major; ρ is used clamped to 1..5. The Laplacian is 0 on the outermost rows and
// columns.
std::vector<float> focus_sharpness_map(const ImageRgba8& frame, std::uint32_t width,
                                       std::uint32_t height, std::uint64_t radius);

// The stacked picture at the first frame's size; frames 1.. are aligned to frame 0 first when
// asked.
Result<ImageRgba8, EngineError> stack_focus(std::span<const ImageRgba8> frames,
                                            const FocusStackOptions& options);

}  // namespace zavren::photo_merge
