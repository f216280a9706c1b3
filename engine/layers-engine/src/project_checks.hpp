// The limits a project is held to both ways, shared by its writer and its reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zavren/layers_engine/project_file.hpp"

namespace zavren::layers_engine::detail {

// Whether a layer is worked out over the whole canvas on each render (hidden ones too, once
// shown): every fill, gradient, text, shape and adjustment layer, and every pixel layer its
// transform moves. Pixels in place are read from their stored tiles only.
bool drawn_over_canvas(const LayerKind& kind, const LayerTransform& transform, bool has_raster);

// Why `drawn` such layers over a width × height canvas are more drawing than the limits allow.
std::optional<std::string> drawing_refusal(std::uint64_t drawn, std::uint32_t width,
                                           std::uint32_t height, const ProjectLimits& limits);

// Why `masks` masks over a width × height canvas hold more than a file of `file_bytes` backs.
std::optional<std::string> mask_refusal(std::uint64_t masks, std::uint32_t width,
                                        std::uint32_t height, std::uint64_t file_bytes,
                                        const ProjectLimits& limits);

}  // namespace zavren::layers_engine::detail
