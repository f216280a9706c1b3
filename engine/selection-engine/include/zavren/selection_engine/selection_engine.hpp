// Selection masks: a selection shape drawn over the open photo becomes a mask of the photo's size,
// combined with the current selection; existing masks are inverted, feathered, grown, shrunk and
// refined along colour edges.
//
// A selection mask holds one byte per pixel of the source image, rows top to bottom: 0 not
// selected, 255 fully selected, values between partly selected. A mask fits an image when it holds
// exactly width × height bytes. Every function returns a new mask and only reads its inputs; none
// fails.
//
//   auto mask = build_selection_mask(photo, std::nullopt, RectSelection{0.1f, 0.1f, 0.6f, 0.5f},
//                                    SelectionOp::Replace, nullptr);
//   mask = feather_selection_mask(mask, photo.width(), photo.height(), 4);
//
// Inputs that do not fit are never read out of bounds: a current mask that does not fit the
// image counts as no selection, a subject matte whose byte count is not its width × height counts
// as no matte, and the reshaping operations return an unchanged copy of a mask that does not fit.
// Coordinates are clamped into the picture (infinities too) or select nothing outside it; a NaN
// coordinate selects nothing, except that a rectangle falls back to its other corner. A NaN
// tolerance counts as the smallest (2), a NaN sensitivity as 0.
//
// Thread safety: pure functions; the row loops run on the row-parallel helper and give the same
// bytes on any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/selection_engine/selection_records.hpp"

namespace zavren::analysis {
struct AiVisionMaskPack;
}

namespace zavren::selection_engine {

// The mask of `geometry` over `source` combined with `current` by `op`. `subject` is the photo's
// AI analysis (only its subject matte is read), or null; it serves the one-click object shape.
std::vector<std::uint8_t> build_selection_mask(const contracts::ImageRgba8& source,
                                               std::optional<std::span<const std::uint8_t>> current,
                                               const SelectionGeometry& geometry, SelectionOp op,
                                               const analysis::AiVisionMaskPack* subject);

// Every byte v becomes 255 - v (any length).
std::vector<std::uint8_t> invert_selection_mask(std::span<const std::uint8_t> mask);

// Box blur of radius min(radius, 48), horizontal then vertical.
std::vector<std::uint8_t> feather_selection_mask(std::span<const std::uint8_t> mask,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint64_t radius);

// The maximum (amount > 0) or minimum (amount < 0) over the square window of half-size
// min(|amount|, 24).
std::vector<std::uint8_t> expand_contract_selection_mask(std::span<const std::uint8_t> mask,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::int32_t amount);

// Each byte becomes the mean of the mask over the (2·radius + 1)² window around it, weighted by
// how close each sample's colour is to the pixel's colour in `source`.
std::vector<std::uint8_t> refine_selection_edge(const contracts::ImageRgba8& source,
                                                std::span<const std::uint8_t> mask,
                                                std::uint64_t radius);

// How many bytes a mask of a width × height image holds.
inline std::uint64_t mask_length(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height;
}

}  // namespace zavren::selection_engine
