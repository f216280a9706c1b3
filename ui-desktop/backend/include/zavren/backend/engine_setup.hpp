// The shared engines of the studio, made once at start-up: the develop engine (its CPU fallback
// when there is no usable GPU) with the retouch kernels installed in its kernel table, and the
// colour manager with the monitor profile. Neither step can fail.
//
// Thread safety: call once, before the engines are shared; the engines guard themselves after.
#pragma once

#include <memory>

#include "zavren/backend/app_state.hpp"

namespace zavren::backend {

// The develop engine with every built retouch kernel in its table, and the colour manager.
// `store` goes into the result unchanged.
AppEngines start_engines(std::shared_ptr<session_store::SessionStore> store);

}  // namespace zavren::backend
