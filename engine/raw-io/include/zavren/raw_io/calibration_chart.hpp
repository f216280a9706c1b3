// The built-in calibration chart: a demo photo drawn in code (shaded disc, soft ring, warm graded
// background, eight reference patches).
//
// Thread safety: pure function.
#pragma once

#include <cstdint>

#include "zavren/raw_io/photo_import.hpp"

namespace zavren::raw_io {

// The chart at width × height with its complete ImageMeta (fresh id every call, identical pixels).
Result<LoadedImage, EngineError> build_calibration_chart(std::uint32_t width, std::uint32_t height);

}  // namespace zavren::raw_io
