// Backdrop replacement and bokeh: the background stage of the scene rescue pass. Builds a
// backdrop (a studio preset, a solid colour, a photo of the user's, or the photo's own background
// with the subject removed), blurs it like a lens (more with distance from the focus plane when
// a depth map is known), grades its exposure, warmth and saturation, and puts it behind the
// subject through the subject matte.
//
// A custom backdrop is read only from a regular file of at most kMaxBackdropFileBytes that
// decodes to at most kMaxBackdropPixels; the decoded picture is kept for the next call while the
// file's path, size and modification time stay the same. A backdrop that cannot be used is not
// an error: the clean plate takes its place.
//
// Thread safety: may run on any thread; the backdrop cache is guarded by a lock. The generators,
// the smoothing and the composite run their rows on the data-parallel pool; the bytes do not
// depend on the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zavren/contracts/ai_scene.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::scene_rescue_ai {

inline constexpr std::uint64_t kMaxBackdropFileBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxBackdropPixels = 120'000'000;

// The custom backdrop picture at `path` (not trimmed) as decoded RGBA; null when the path is
// blank or holds a NUL character, names no regular file, is too large or does not decode.
std::shared_ptr<const contracts::ImageRgba8> load_custom_backdrop(const std::string& path);

// The largest lens-blur radius in pixels for a w × h photo at `strength` (0..100).
float bokeh_max_radius(std::uint32_t w, std::uint32_t h, float strength);
// The blur radius of a background pixel at `depth` with the focus plane at `focus` (both 0..1).
float bokeh_radius_at_depth(float dmax, float depth, float focus);

// The depth the lens focuses at: the mean depth under the subject (matte over 0.65, taking every
// fourth pixel) moved by `offset` percent and kept within 0.05..0.98; 0.72 moved when the subject
// is too small, or when `depth` does not hold as many values as `matte`.
float subject_focus(std::span<const float> matte, std::span<const float> depth, float offset);

// The backdrop for the preset of `settings` (sanitised), width × height × 4 bytes, before blur
// and grade. `matte` is the subject matte (one value per pixel).
std::vector<std::uint8_t> build_backdrop(const contracts::ImageRgba8& image,
                                         const contracts::AiSceneSettings& settings,
                                         std::span<const float> matte);

// The working image with its background replaced; fully opaque, same size. `matte` and `depth`
// hold one value per pixel; a matte of another length counts as all background and a depth map
// of another length as absent.
tool_common::ImageResult replace_background(const contracts::ImageRgba8& image,
                                            const contracts::AiSceneSettings& settings,
                                            std::span<const float> matte,
                                            std::optional<std::span<const float>> depth);

}  // namespace zavren::scene_rescue_ai
