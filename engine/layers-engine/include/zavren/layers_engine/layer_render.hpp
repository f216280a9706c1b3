// Drawing one layer's own pixels: the RGBA a layer contributes before its opacity, fill, mask,
// clipping, blend-if range and blend mode are applied. Pixel layers give their raster; fills,
// gradients, text (in the built-in 5 × 7 glyph font) and shapes are drawn from their parameters
// at whatever canvas size is asked, so one layer renders sharply at preview and at full size;
// every kind then goes through the layer's transform.
//
//   std::vector<std::uint8_t> px = render_layer_rgba(layer, 1920, 1080);  // 1920 × 1080 × 4
//
// Colours are written whole (a layer never blends within itself). Adjustment and group layers
// render fully transparent. The transform's rows run on the row-parallel helper.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zavren/layers_engine/layer_document.hpp"

namespace zavren::layers_engine {

// width × height × 4 bytes, straight alpha. A pixel layer gives its raster's size (the canvas
// size in a consistent document).
std::vector<std::uint8_t> render_layer_rgba(const Layer& layer, std::uint32_t width,
                                            std::uint32_t height);

// True when the transform is the identity within the drawing tolerances, so drawing skips it.
bool is_identity_transform(const LayerTransform& t);

// The transform applied to a drawn width × height buffer (bilinear, outside is transparent).
std::vector<std::uint8_t> apply_layer_transform(const std::vector<std::uint8_t>& drawn,
                                                std::uint32_t width, std::uint32_t height,
                                                const LayerTransform& t);

// Draws one line of text in the built-in font: characters advance 6 cells of `cell` pixels,
// 'a'..'z' draw as capitals, characters without a glyph only advance.
void draw_glyph_text(std::string_view utf8, std::uint32_t cell, std::int64_t left, std::int64_t top,
                     std::int64_t shift, Rgba8 colour, std::vector<std::uint8_t>& target,
                     std::uint32_t width, std::uint32_t height);

}  // namespace zavren::layers_engine
