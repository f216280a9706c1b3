// The fast compositing of a layer stack: the bytes of composite_layers_reference, in one pass
// over the output in row bands with vector row loops.
#pragma once

#include "zavren/layers_engine/compositing.hpp"

namespace zavren::layers_engine::detail {

Result<contracts::ImageRgba8, contracts::EngineError> composite_fast(
    const LayerDocument& doc, const contracts::ImageRgba8* base);

}  // namespace zavren::layers_engine::detail
