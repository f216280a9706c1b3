// The commands of the generative panel: the model status and packs, importing and installing a
// pack, classifying a request, running variations (the first placed on a generated layer) and
// choosing another variation of the last run.
//
// Thread safety: the bodies take the state's locks one after another, never two at once.
#pragma once

#include <string>

#include "zavren/backend/dispatcher.hpp"
#include "zavren/generative_engine/generative_downloads.hpp"
#include "zavren/generative_engine/variation_synthesis.hpp"

namespace zavren::backend {

void add_generative_commands(CommandHandlers& handlers);

// The layer name of a run: "Gen AI: " and the first 28 characters of the trimmed prompt, or the
// mode's display name when the prompt is blank.
std::string generated_layer_name(const generative_engine::GenerativeRequest& request);

}  // namespace zavren::backend
