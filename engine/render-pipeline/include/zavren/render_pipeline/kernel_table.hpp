// Puts the retouch kernels of engine/tools into the develop driver's kernel table, so the driver
// runs them in its stages. Stages whose kernels are not built yet stay empty and are skipped.
//
// Thread safety: call once at start-up, before the table is shared.
#pragma once

#include "zavren/render_pipeline/develop_driver.hpp"

namespace zavren::render_pipeline {

void install_retouch_kernels(DevelopKernels& kernels);

}  // namespace zavren::render_pipeline
