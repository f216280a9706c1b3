// The backdrop studio's engine: it puts a new background behind the subject of a photo.
//
//   auto composed = backdrops::compose_backdrop(developed, pack.get(), settings);
//
// - render_procedural_backdrop paints one of the eighteen styles from two colours and a seed
//   (every pixel a closed-form function of its place; same settings, same bytes);
// - refine_subject_matte moves the matte edge by a few pixels and softens it;
// - compose_backdrop / compose_backdrop_with_image compose the photo's subject over a backdrop
//   (a picture, or the procedural painting) with aperture blur, light harmony, rim light, edge
//   decontamination and a ground shadow;
// - list_builtin_backdrops / scan_custom_backdrop_folder are the gallery's entries;
// - subject_matte_in_source_frame carries a matte made for the framed photo (crop, geometry,
//   canvas expansion) back into the frame of the uncropped photo the backdrop is composed on.
//
// Thread safety: every function is pure (the folder scan and the picture loading read the file
// system only); the pixel work runs rows in parallel through support::parallel_rows with the same
// bytes as a single-threaded run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zavren/contracts/backdrop_settings.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::contracts {
struct OpticsCrop;
struct EdgeExpandSettings;
}  // namespace zavren::contracts
namespace zavren::analysis {
struct AiVisionMaskPack;
}

namespace zavren::backdrops {

using contracts::BackdropCatalogEntry;
using contracts::BackdropComposeSettings;
using contracts::EngineError;
using contracts::ImageRgba8;
using contracts::ProceduralBackdropStyle;

// ---- procedural styles ---------------------------------------------------------------------

// W × H pixels of the settings' style, alpha 255; an empty image when either side is 0.
ImageRgba8 render_procedural_backdrop(std::uint32_t width, std::uint32_t height,
                                      const BackdropComposeSettings& settings);
// The brightest out-of-focus light of the hashed field at (u, v): 0 where none reaches.
float sample_bokeh_field(float u, float v, std::uint32_t seed, float cells, float radius);
// Four octaves of sine noise, about 0..1 (slightly beyond at times).
float sine_fractal_noise(float a, float b);

// ---- matte refinement ----------------------------------------------------------------------

// The matte (W × H values, 1 = subject) grown (shift > 0) or shrunk by round(|shift|) pixels,
// at most 8, over a square window, then softened by two rounds of box means of radius
// round(feather) clamped to 0..20. A matte of another length than W × H is returned unchanged.
std::vector<float> refine_subject_matte(std::span<const float> matte, std::uint32_t width,
                                        std::uint32_t height, float shift, float feather);

// ---- compositor ----------------------------------------------------------------------------

// The photo's subject over the settings' backdrop: the user's picture for `CustomImageFile` with
// a path (decoded through the studio's one decoder and its size limits; a failure is the I/O
// error "Failed opening custom backdrop <path>: <reason>"), else the procedural painting.
// The pack's subject matte is read by relative position; a pack without a matte of
// matte_w × matte_h bytes counts as none, and an upright ellipse stands in for the subject.
// A photo without pixels is refused (InvalidParameter "Backdrop photo has no pixels").
Result<ImageRgba8, EngineError> compose_backdrop(const ImageRgba8& photo,
                                                 const analysis::AiVisionMaskPack* pack,
                                                 const BackdropComposeSettings& settings);
// The same with a ready picture (any size: covered and cut centrally; a buffer shorter than its
// size, or a picture without pixels, is "Invalid backdrop buffer"), or the procedural painting
// when `backdrop` is null.
Result<ImageRgba8, EngineError> compose_backdrop_with_image(
    const ImageRgba8& photo, const ImageRgba8* backdrop, const analysis::AiVisionMaskPack* pack,
    const BackdropComposeSettings& settings);

// The blur radius of a picture backdrop at the settings' aperture: f/1.4 gives 6, f/5.6 and
// above 0.
int aperture_blur_radius(float virtual_aperture_f);

// ---- catalogue -----------------------------------------------------------------------------

// The 38 built-in entries in gallery order.
std::vector<BackdropCatalogEntry> list_builtin_backdrops();
// One "custom" entry per picture file (jpg, jpeg, png, webp, tif, tiff in any case) among the
// first 250 entries of the folder, in listing order; nothing when it cannot be read.
std::vector<BackdropCatalogEntry> scan_custom_backdrop_folder(const std::filesystem::path& folder);

// The style as step and layer labels write it: "OldMastersCanvas", ..., "CustomImageFile".
std::string_view backdrop_style_label(ProceduralBackdropStyle style);

// ---- the matte in the photo's own frame ------------------------------------------------------

// The pack's subject matte as a W × H matte of the uncropped photo (source_w × source_h), for a
// pack made from the photo framed by `optics` and grown by `expand` (the picture the analysis
// looks at). Pixels that fall outside that picture are background (0). None when the pack has
// no usable matte; the pack itself when the framing is neutral.
std::optional<analysis::AiVisionMaskPack> subject_matte_in_source_frame(
    const analysis::AiVisionMaskPack& pack, const contracts::OpticsCrop& optics,
    const contracts::EdgeExpandSettings& expand, std::uint32_t source_w, std::uint32_t source_h);

}  // namespace zavren::backdrops
