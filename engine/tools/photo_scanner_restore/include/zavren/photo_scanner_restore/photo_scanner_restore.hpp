// Rescue of printed photographs photographed on a table or an album page: finding the print's
// four corners, straightening the print into an upright rectangle, merging angled shots of one
// print so that no shot's glare survives, and the album rescue chain (straightening, quarter
// turns, glare fill and even lighting, dust and scratches, faded colour, detail, doubling).
//
// Points are normalised: x from 0 at the left edge to 1 at the right edge, y from 0 at the top
// to 1 at the bottom. A print quad lists its corners top-left, top-right, bottom-right,
// bottom-left. Everything is computed from the pixels; no model is involved.
//
// Thread safety: stateless; may run on any thread. The quad detector and the glare pass run on
// the calling thread, the straightening and the per-pixel passes split rows over the
// data-parallel pool; the bytes do not depend on the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "zavren/contracts/album_restore.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::photo_scanner_restore {

using Point = std::array<float, 2>;
using PrintQuad = std::array<Point, 4>;

inline constexpr PrintQuad kWholeFrame{Point{0, 0}, Point{1, 0}, Point{1, 1}, Point{0, 1}};

struct QuadDetection {
  PrintQuad corners = kWholeFrame;
  float confidence = 0.0f;  // 0 .. 0.98
  std::int32_t suggested_rotate_deg = 0;
};

// The print on its background: a lighter, plainer page or bed, or a darker table. Images under 32
// pixels a side give the whole frame with confidence 0; no print large enough, the 5 % inset quad
// with confidence 0.25.
QuadDetection detect_print_quad(const contracts::ImageRgba8& image);

// The upright rectangle the quad covers. Its sides follow the quad's mean edge lengths, scaled
// by one factor so that neither exceeds 4096 pixels and, where that allows, neither is under 32:
// the print keeps its proportions. A source under 2 pixels wide or high, or a corner that is not
// a finite number, is refused (InvalidParameter).
Result<contracts::ImageRgba8, contracts::EngineError> rectify_print_quad(
    const contracts::ImageRgba8& image, const PrintQuad& quad);

// One decoded shot made ready for the merge: fitted into 1600 × 1600 (Lanczos3; the longer side
// becomes 1600) and, when its print is found with confidence 0.45 or more, straightened.
contracts::ImageRgba8 prepare_scan_shot(contracts::ImageRgba8 decoded);

// Per pixel the shot that looks least like glare (bright and colourless). The first shot is the
// reference: the others are stretched to its size (Lanczos3). No shots: InvalidParameter.
Result<contracts::ImageRgba8, contracts::EngineError> merge_multishot_glare_free(
    const std::vector<contracts::ImageRgba8>& shots);

// Glare patches filled from their clean surroundings and the lighting evened out; strengths in
// percent. Below 1 % for both, an exact copy; otherwise every alpha becomes 255.
contracts::ImageRgba8 remove_glare_and_flat_field(const contracts::ImageRgba8& image,
                                                  float glare_strength, float glare_sensitivity,
                                                  float flat_field_level);

// Clockwise quarter turns: 90, 180, 270 after reducing the angle to 0..359 (other angles round
// down to the quarter turn below).
contracts::ImageRgba8 rotate_by_quarter_turns(const contracts::ImageRgba8& image,
                                              std::int32_t degrees);

// The request: the record the commands read (zavren/contracts/album_restore.hpp).
using contracts::AlbumRestoreSettings;

// The album rescue chain, each pass on the result of the one before.
Result<contracts::ImageRgba8, contracts::EngineError> rescue_album_photo(
    const contracts::ImageRgba8& image, const AlbumRestoreSettings& settings);

}  // namespace zavren::photo_scanner_restore
