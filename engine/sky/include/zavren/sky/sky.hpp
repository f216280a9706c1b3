// Sky replacement. `replace_sky` paints a new sky into the upper part of a photo, judged per
// pixel from the horizon line, a soft band around it and how blue and bright the photo is there;
// relights the whole scene towards the sky's tint; mirrors the sky into water-like pixels below
// the horizon; and keeps the subject of the photo's mask pack free of sky. No sky segmentation
// is needed and nothing is kept between calls.
//
// Thread safety: pure functions; `replace_sky` runs its rows on the shared pool.
#pragma once

#include <array>
#include <optional>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/contracts/sky_settings.hpp"

namespace zavren::sky {

// One point of a procedural sky: its colour (each channel in [0, 1]) and the preset's relight
// tint, which is the same at every point.
struct SkySample {
  std::array<float, 3> colour{};
  std::array<float, 3> tint{};
};

// The procedural sky of `preset` at x (0 at the left edge, 1 at the right; used as given) and y
// (0 at the zenith, 1 at the horizon; clamped to [0, 1]). `CustomFile` is the cumulus sky.
SkySample sample_sky(contracts::SkyPreset preset, float x, float y);

// The photo with its sky replaced: a new opaque image of the photo's size. Without a custom
// picture's path, or with no file at it, the procedural cumulus sky is painted; a file there that
// cannot be used (a folder, a device, a pipe, damaged or larger than the decoders allow) is an
// InvalidParameter error that names it and the reason. Only the subject matte of the mask pack
// is read; a matte shorter than its stated size counts as none. A photo of width 0 is an
// InvalidParameter error; one of height 0 gives an empty image.
Result<contracts::ImageRgba8, contracts::EngineError> replace_sky(
    const contracts::ImageRgba8& photo, const contracts::SkyReplaceSettings& settings,
    const std::optional<analysis::AiVisionMaskPack>& mask_pack);

}  // namespace zavren::sky
