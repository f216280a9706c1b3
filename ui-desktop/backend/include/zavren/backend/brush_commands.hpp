// The retouch brush commands: add a stroke (recorded as a timeline step), change one stroke's
// strength or enabled state, take the last stroke back, clear them all, and list the built-in
// brush catalogue. The stroke commands re-render the preview and answer with the layers state.
//
// Thread safety: the jobs hold the document lock only for their list change.
#pragma once

#include <string>

#include "zavren/backend/dispatcher.hpp"
#include "zavren/brush_engine/brush_records.hpp"

namespace zavren::backend {

// Adds the command bodies to `handlers`.
void add_brush_commands(CommandHandlers& handlers);

// The timeline label of a stroke: "Brush: " and its effect's name in UpperCamelCase
// ("teeth_whiten" gives "Brush: TeethWhiten").
std::string brush_step_label(brush_engine::SmartBrushEffect effect);

}  // namespace zavren::backend
