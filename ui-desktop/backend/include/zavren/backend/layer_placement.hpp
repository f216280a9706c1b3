// Placing a picture made from the open photo in its layer document: a layer made on the photo's
// whole frame (backdrop, sky), and a generated layer.
//
// Thread safety: plain functions on the caller's document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/layers_engine/layer_document.hpp"

namespace zavren::backend {

// Places `picture` (made on the whole frame, resized to the document when it differs) in the
// layer `layer_id` of `doc`: the first layer with that id gets its pixels and `label` and is
// shown; without one a new layer goes on top and becomes the active one.
void place_frame_layer(layers_engine::LayerDocument& doc, contracts::ImageRgba8 picture,
                       std::string_view layer_id, const std::string& label);

// Puts a generated layer's picture and mask on its layer (created on top, named after it, when
// missing; an existing one keeps its name and settings). A picture of another size than the
// document (an outpainted one) replaces the document with one built from it; true then.
bool place_generated_layer(layers_engine::LayerDocument& doc, const GeneratedLayer& layer);

// The generated layers in effect within the first `n` steps: those of the enabled generative
// steps, each layer id once (in the order first placed) with the pixels of its last step; a
// step whose kept picture could not be read is left out. They point into `steps`.
std::vector<const GeneratedLayer*> generated_layers_in_effect(
    const std::vector<TimelineStep>& steps, std::size_t n);

}  // namespace zavren::backend
