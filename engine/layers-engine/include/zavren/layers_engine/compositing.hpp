// Flattening a layer document into one 8-bit RGBA image: 27 blend modes, opacity and fill,
// masks, clipping to the layer below, blend-if ranges and adjustment layers, on straight-alpha
// code values scaled to 0..1 in 32-bit floats (no colour conversion).
//
//   auto flat = composite_layers(doc, &developed);   // over the photo, at the document's size
//   auto preview = render_layer_stack(doc, preview);  // over an image of any size
//
// With a base image the base stands for the photo: a bottom pixel layer named "Background" is
// left out. render_layer_stack first scales a copy of the document (rasters with Lanczos-3, masks
// with the triangle filter) when the base's size differs.
//
// Two implementations give the same bytes: the fast one (rows in parallel, the blend mode chosen
// once per layer, pixel rasters read tile by tile without assembling them, empty tiles skipped)
// and a plain scalar reference that follows the formulas pixel by pixel. The process-wide switch
// chooses between them; tests compare the two.
//
// Thread safety: pure functions over the caller's document (hold the Layer lock while calling);
// the switch is an atomic.
#pragma once

#include <array>
#include <cstdint>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/layers_engine/layer_document.hpp"

namespace zavren::layers_engine {

using Rgb = std::array<float, 3>;

// 0.299 R + 0.587 G + 0.114 B.
float luminance(const Rgb& c);

// The dissolve threshold of pixel (x, y), fixed per position: h / 65535 from a 32-bit hash.
float dissolve_threshold(std::uint32_t x, std::uint32_t y);

// One blend of backdrop `b` with source `s` (channels 0..1); x, y and alpha serve dissolve only.
Rgb blend_pixel(BlendMode mode, const Rgb& b, const Rgb& s, std::uint32_t x, std::uint32_t y,
                float alpha);

// The factor by which a blend-if range lets a layer through over a backdrop of luminance `l`.
float blend_if_factor(const BlendIfRange& range, float l);

// The document at its own size, from transparent black or over `base` (may be null; used as the
// starting pixels only when it has the document's size).
Result<contracts::ImageRgba8, contracts::EngineError> composite_layers(
    const LayerDocument& doc, const contracts::ImageRgba8* base);

// The document over `base` at the base's size.
Result<contracts::ImageRgba8, contracts::EngineError> render_layer_stack(
    const LayerDocument& doc, const contracts::ImageRgba8& base);

// The plain scalar form of composite_layers, whatever the switch says.
Result<contracts::ImageRgba8, contracts::EngineError> composite_layers_reference(
    const LayerDocument& doc, const contracts::ImageRgba8* base);

// The copy of the document scaled to width × height that render_layer_stack composites.
LayerDocument scaled_document(const LayerDocument& doc, std::uint32_t width, std::uint32_t height);

}  // namespace zavren::layers_engine
