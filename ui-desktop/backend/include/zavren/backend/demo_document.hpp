// The built-in demonstration document: the calibration chart drawn by the program, opened in
// place of a photo file with a small set of demonstration settings as its second history entry
// ("Studio Preview"). Nothing is read from or written to the session catalogue.
//
//   auto frame = load_demo_document(state);   // the frame of the chart, or the error text
//
// Thread safety: one state lock at a time, none while drawing the chart or rendering.
#pragma once

#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::backend {

// The default settings with the six demonstration sliders.
contracts::PreviewAdjustments demo_adjustments();

Result<PreviewFrame, std::string> load_demo_document(const AppEngineState& state);

// Adds `load_demo_image` to `handlers`.
void add_demo_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
