// Puts the retouch kernels into the develop engine's kernel table, so the develop driver runs
// them in its stages. Stages whose kernels are not built yet stay empty and are skipped.
//
// Thread safety: call once at start-up, before the engine is shared.
#pragma once

#include "zavren/gpu_core/develop_engine.hpp"

namespace zavren::kernel_table {

void install_retouch_kernels(gpu_core::DevelopKernels& kernels);

}  // namespace zavren::kernel_table
