// The command that sets the culling marks of one session photo (update_photo_culling_blocking in
// document_services.hpp).
#pragma once

#include "zavren/backend/dispatcher.hpp"

namespace zavren::backend {

// Adds `update_photo_culling` to `handlers`.
void add_culling_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
