// The sky command: the open photo's sky replaced and kept as the layer "zavren-sky-layer" with a
// "sky" step of the timeline (the services are in scene_layers.hpp).
#pragma once

#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

void add_sky_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
