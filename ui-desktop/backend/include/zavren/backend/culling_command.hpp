// The culling marks of one session photo (rating, pick or reject flag, colour label), stored in
// the catalogue and the photo's sidecar whether or not the photo is open; the open photo's
// culling follows when it is that photo (the same path, byte for byte).
//
// Thread safety: the catalogue write runs under the catalogue's own lock; the Meta and Culling
// locks are then taken one after the other, never together.
#pragma once

#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/contracts/photo_culling.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

// The culling as stored (rating at most 5). A catalogue failure is its engine error text; a
// poisoned Meta or Culling lock only leaves the open photo's culling as it was.
Result<contracts::PhotoCullingState, std::string> update_photo_culling_blocking(
    const AppEngineState& state, const std::string& photo_path,
    contracts::PhotoCullingState culling);

// Adds `update_photo_culling` to `handlers`.
void add_culling_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
