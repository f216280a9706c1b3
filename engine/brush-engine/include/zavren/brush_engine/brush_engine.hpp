// The retouch brush: painted strokes with one of the 31 smart effects, applied to an 8-bit RGBA
// image, and the built-in brush catalogue.
//
// Each enabled stroke with at least one point becomes a row of round dabs along its polyline; the
// dabs give a coverage map (the strongest dab at each pixel, never a sum), and the stroke's effect
// is blended into the image by that coverage. Strokes apply in list order, each one to the result
// of the strokes before it. Geometry is in fractions of the image (points of width − 1 and
// height − 1, the radius of the shorter side), so one stroke list serves the preview and the full
// size.
//
//   auto painted = rasterize_brush_strokes(developed, strokes);  // never an error
//
// Out-of-range values are clamped; a NaN setting counts as the lower end of its range (a NaN
// strength as 0), a NaN or infinite point adds no dab. Dabs whose box misses the image add
// nothing, neither coverage nor stroke rectangle, and segments far outside the image are walked
// only where they come near it, so coordinates of any size cost what the image costs. Alpha is
// never changed. An image of zero width or height comes back unchanged.
//
// All per-pixel work of a stroke is confined to the rectangle its dabs touch (widened by the few
// pixels its effect reads around them). A plain reference path does the same work over whole-image
// buffers on one thread; the one vector switch capped to its plain path
// (tool_common::set_vector_path) selects it, and both give the same bytes.
//
// Thread safety: pure functions over their arguments; the row loops run on the row-parallel
// helper and give the same bytes on any number of threads.
#pragma once

#include <span>
#include <vector>

#include "zavren/brush_engine/brush_records.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::brush_engine {

// The 31 entries of the built-in brush catalogue, one per effect, in effect order.
std::vector<BrushCatalogEntry> brush_list_catalog_items();

// A new image of the same size with the strokes painted on. The error side is never taken.
Result<contracts::ImageRgba8, contracts::EngineError> rasterize_brush_strokes(
    const contracts::ImageRgba8& image, std::span<const UniversalBrushStroke> strokes);

}  // namespace zavren::brush_engine
