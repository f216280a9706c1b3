// The built-in sample photograph (a baseline JPEG of 1264 × 848 pixels, stored in the program at
// build time): what the thumbnails show while no photo is open.
#pragma once

#include <cstdint>
#include <span>

namespace zavren::backend {

// The photograph's JPEG bytes; constant data, valid for the whole run.
std::span<const std::uint8_t> sample_photo_jpeg();

}  // namespace zavren::backend
