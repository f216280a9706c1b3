// What every merge checks of its frames before it starts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::photo_merge {

// Fewer than two frames fail with `too_few`; a frame without pixels fails by its place.
inline Result<void, contracts::EngineError> check_merge_frames(
    std::span<const contracts::ImageRgba8> frames, const char* too_few) {
  if (frames.size() < 2) return Err(contracts::EngineError::InvalidParameter(too_few));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].width() == 0 || frames[i].height() == 0) {
      return Err(contracts::EngineError::InvalidParameter("Frame " + std::to_string(i + 1) +
                                                          " has no pixels"));
    }
  }
  return ok<contracts::EngineError>();
}

// A float 0..255 as a byte, rounded half away from zero.
inline std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f)));
}

}  // namespace zavren::photo_merge
