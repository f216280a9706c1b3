// The backdrop studio's commands: placing a composed backdrop behind the open photo's subject,
// turning the active backdrop, clearing it, placing the user's own backdrop picture and listing
// the gallery. The services behind them are in scene_layers.hpp.
#pragma once

#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

void add_backdrop_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
