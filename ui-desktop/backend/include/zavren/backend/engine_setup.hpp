// The shared engines of the studio, made once at start-up: the develop engine (its CPU fallback
// when there is no usable GPU) with every develop stage installed in its kernel table (the lens
// and camera profile and the retouch kernels), the exporter's super-resolution enlargement, and
// the colour manager with the monitor profile. Neither step can fail.
//
// Thread safety: call once, before the engines are shared; the engines guard themselves after.
#pragma once

#include <memory>

#include "zavren/backend/app_state.hpp"

namespace zavren::gpu_core {
struct DevelopKernels;
}

namespace zavren::backend {

// Fills every stage of the develop driver's table: the lens and camera profile stage and the
// retouch kernels.
void install_develop_stages(gpu_core::DevelopKernels& kernels);

// The develop engine with every develop stage in its table, the exporter's enlargement kernel
// (process-wide), and the colour manager. `store` goes into the result unchanged.
AppEngines start_engines(std::shared_ptr<session_store::SessionStore> store);

}  // namespace zavren::backend
