// BMP and GIF through stb_image, kept in its own translation unit.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::raw_io {

Result<DecodedImage, contracts::EngineError> decode_with_stb(std::span<const std::uint8_t> bytes,
                                                             const DecodeLimits& limits);

}  // namespace zavren::raw_io
