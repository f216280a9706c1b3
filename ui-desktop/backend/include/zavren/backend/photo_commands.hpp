// Commands that read the open photo without changing it, and its export: the white-balance
// eyedropper and the colour-range sampler, the colour statistics of a reference photo for colour
// matching, the export of the photo from its full-resolution file, and the check of a camera
// profile or lookup table file chosen for its develop.
//
//   auto pick = white_balance_pick(state, 0.5f, 0.5f);     // {warmth, tint}, whole numbers
//   auto result = export_current_photo_blocking(state, settings, adjustments);
//
// Thread safety: every function runs on the calling command's blocking-pool thread and takes the
// state's locks one at a time, none held while decoding, developing or writing.
#pragma once

#include <array>
#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/contracts/color_match.hpp"

namespace zavren::exporter {
struct ExportSettings;
struct ExportResult;
}  // namespace zavren::exporter

namespace zavren::backend {

// Adds the command bodies to `handlers`.
void add_photo_commands(CommandHandlers& handlers);

// The mean colour (R, G, B in 0..1) of the 5 × 5 pixels around the point (normX, normY) of
// `image`: the point limited to 0..1, its pixel at round((W − 1) × normX), round((H − 1) ×
// normY) with halves away from zero, and each row and column of the window limited to the image
// on its own, so that near an edge the border pixels count more than once. An image without
// pixels is refused ("Photo has no pixels to sample"), as is a buffer shorter than its size.
Result<std::array<float, 3>, std::string> sample_window_mean(const contracts::ImageRgba8& image,
                                                             float norm_x, float norm_y);

// The samplers on the open photo's source image: "No photo loaded" without one, "Lock" for a
// poisoned Source lock.
Result<std::array<float, 3>, std::string> color_range_sample(const AppEngineState& state,
                                                             float norm_x, float norm_y);
// The (warmth, tint) that make the sampled area neutral, each rounded to a whole number.
Result<std::array<float, 2>, std::string> white_balance_pick(const AppEngineState& state,
                                                             float norm_x, float norm_y);

// The colour-match settings a reference photo gives: switched on at strength 75 with luminance
// matching, the path as given, the file's name and the Lab statistics of the photo fitted within
// 720 × 720. A file that does not decode answers the loader's error text.
Result<contracts::ColorMatchState, std::string> color_match_reference(const AppEngineState& state,
                                                                      const std::string& path);

// The export of the open photo: decoded again at full size from its file (kept for later
// exports of the same file), turned by the document's rotation, rendered with `adjustments`
// as render_open_photo_for_export does and written by the exporter. A document without a file
// exports its working picture. Errors: "No image loaded to export", "Lock", or the failing engine's
// text.
Result<exporter::ExportResult, std::string> export_current_photo_blocking(
    const AppEngineState& state, const exporter::ExportSettings& settings,
    const contracts::PreviewAdjustments& adjustments);

}  // namespace zavren::backend
