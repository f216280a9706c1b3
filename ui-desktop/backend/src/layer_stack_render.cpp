/*
 * Turns a layer document by quarter turns: each layer's raster, each mask that covers the canvas,
 * and the canvas size.
 */
#include "zavren/backend/layer_stack_render.hpp"

#include <cstdint>
#include <utility>

#include "zavren/backend/document_services.hpp"

namespace zavren::backend {

namespace le = layers_engine;
using render_pipeline::first_channel;
using render_pipeline::grey_image;

void turn_layer_document(le::LayerDocument& doc, std::int32_t degrees) {
  const std::int32_t angle = normalize_degrees(degrees);
  // Angles that are no quarter turn leave the document untouched.
  if (angle % 90 != 0 || angle == 0) return;
  const std::size_t canvas = std::size_t{doc.width} * doc.height;
  for (le::Layer& layer : doc.layers) {
    if (layer.raster && layer.raster->tile_count() > 0) {
      layer.raster =
          le::TiledRaster::from_rgba(rotate_rgba_quarter_turns(layer.raster->to_rgba(), angle));
    } else if (layer.raster && angle != 180) {
      // Without tiles there are no pixels to turn, so only the sides are swapped.
      layer.raster = le::TiledRaster::empty(layer.raster->height(), layer.raster->width());
    }
    if (layer.mask && layer.mask->size() == canvas && canvas > 0) {
      layer.mask = first_channel(
          rotate_rgba_quarter_turns(grey_image(*layer.mask, doc.width, doc.height), angle));
    }
  }
  // Swapped last, because the masks above are read with the old width and height.
  if (angle != 180) std::swap(doc.width, doc.height);
}

}  // namespace zavren::backend
