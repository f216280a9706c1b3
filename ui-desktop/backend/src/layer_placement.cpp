/*
 * Puts finished pictures into a layer document under a fixed layer id. A layer that already has
 * the id is updated at its place in the stack, otherwise a new pixel layer is pushed. One function
 * scales a picture that does not fit the canvas, the other lets such a picture replace the whole
 * document. The list of generated layers to place comes from the timeline steps before a cursor.
 */
#include "zavren/backend/layer_placement.hpp"

#include <algorithm>
#include <utility>

#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::backend {

using contracts::ImageRgba8;

void place_frame_layer(layers_engine::LayerDocument& doc, ImageRgba8 picture,
                       std::string_view layer_id, const std::string& label) {
  if (picture.width() != doc.width || picture.height() != doc.height) {
    picture = raw_io::resize_lanczos3(picture, std::max(doc.width, 1u), std::max(doc.height, 1u));
  }
  if (layers_engine::Layer* layer = doc.find_layer(layer_id)) {
    layer->raster = layers_engine::TiledRaster::from_rgba(picture);
    layer->name = label;
    // A hidden layer shows again once it gets a new picture; place_generated_layer leaves the
    // visibility of an existing layer alone.
    layer->visible = true;
    return;
  }
  layers_engine::Layer added = layers_engine::make_layer(label, layers_engine::PixelLayer{});
  added.id = std::string(layer_id);
  added.raster = layers_engine::TiledRaster::from_rgba(picture);
  doc.push_layer(std::move(added));
}

// Returns true only when the document was replaced whole; the id, name and mask of `generated` are
// not applied then.
bool place_generated_layer(layers_engine::LayerDocument& doc, const GeneratedLayer& generated) {
  if (generated.image.width() != doc.width || generated.image.height() != doc.height) {
    doc = layers_engine::LayerDocument::from_image(generated.image);
    return true;
  }
  if (layers_engine::Layer* layer = doc.find_layer(generated.layer_id)) {
    layer->raster = layers_engine::TiledRaster::from_rgba(generated.image);
    layer->mask = generated.mask;
    return false;
  }
  layers_engine::Layer layer =
      layers_engine::make_layer(generated.layer_name, layers_engine::PixelLayer{});
  layer.id = generated.layer_id;
  layer.raster = layers_engine::TiledRaster::from_rgba(generated.image);
  layer.mask = generated.mask;
  doc.push_layer(std::move(layer));
  return false;
}

// The pointers do not own the layers: they are valid only as long as the steps' pictures are kept
// alive.
std::vector<const GeneratedLayer*> generated_layers_in_effect(
    const std::vector<TimelineStep>& steps, std::size_t n) {
  std::vector<const GeneratedLayer*> in_effect;
  for (std::size_t i = 0; i < std::min(n, steps.size()); ++i) {
    const auto& gen = steps[i].generated_layer;
    // A step whose kept picture could not be read goes on without its layer.
    if (!gen || !steps[i].enabled || gen->image.width() == 0 || gen->image.height() == 0) {
      continue;
    }
    auto same = std::find_if(in_effect.begin(), in_effect.end(),
                             [&](const auto* e) { return e->layer_id == gen->layer_id; });
    // A later step takes over the slot of an earlier one with the same id: ids A, B, A give the
    // third step's A, then B.
    if (same != in_effect.end()) {
      *same = gen.get();
    } else {
      in_effect.push_back(gen.get());
    }
  }
  return in_effect;
}

}  // namespace zavren::backend
