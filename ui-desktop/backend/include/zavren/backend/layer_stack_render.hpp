// The turn of a layer document by quarter turns, and the layer stage's names as the commands
// use them.
#pragma once

#include <cstdint>

#include "zavren/layers_engine/layer_document.hpp"
#include "zavren/render_pipeline/layer_stage.hpp"

namespace zavren::backend {

using render_pipeline::crop_layer_document;
using render_pipeline::LayerScaleCache;
using render_pipeline::stack_layers_over;

// Turns every raster and mask of the document by a multiple of 90 degrees (clockwise) and swaps
// its size for a quarter turn. A mask whose length is not the document's pixel count is left as
// it is (the compositor reads it only as far as it goes).
void turn_layer_document(layers_engine::LayerDocument& doc, std::int32_t degrees);

}  // namespace zavren::backend
