// The tile walk of the GPU passes: an image cut into tiles of at most `tile_size` pixels a side,
// row band by row band from the top, left to right within a band. Each tile is read with a halo
// of up to `halo` pixels of neighbours on every side that lies inside the image, so that a shader
// whose neighbourhood reads reach at most `halo` pixels gives the same result on both sides of a
// tile seam.
//
// Thread safety: pure functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zavren::gpu_core::detail {

// The develop shader reads up to 6 pixels away, the frequency-separation shader 12.
inline constexpr std::uint32_t kDevelopHalo = 12;
inline constexpr std::uint32_t kFreqSepHalo = 24;

struct TileRect {
  // The output tile in image coordinates.
  std::uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
  // The halo present on the left and top (0 at the image's own edge).
  std::uint32_t halo_left = 0, halo_top = 0;
  // The input rectangle: the tile with its halo, clipped to the image.
  std::uint32_t in_x0 = 0, in_y0 = 0, in_width = 0, in_height = 0;

  bool operator==(const TileRect&) const = default;
};

// `tile_size` must be at least 1; an empty image has no tiles.
inline std::vector<TileRect> plan_tiles(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t tile_size, std::uint32_t halo) {
  std::vector<TileRect> tiles;
  for (std::uint32_t y0 = 0; y0 < height; y0 += std::min(tile_size, height - y0)) {
    for (std::uint32_t x0 = 0; x0 < width; x0 += std::min(tile_size, width - x0)) {
      TileRect t;
      t.x0 = x0;
      t.y0 = y0;
      t.width = std::min(width - x0, tile_size);
      t.height = std::min(height - y0, tile_size);
      t.halo_left = std::min(x0, halo);
      t.halo_top = std::min(y0, halo);
      t.in_x0 = x0 - t.halo_left;
      t.in_y0 = y0 - t.halo_top;
      // Computed in 64 bits: x0 + width + halo may pass 2^32 for huge images.
      const std::uint64_t right =
          std::min<std::uint64_t>(std::uint64_t{x0} + t.width + halo, width);
      const std::uint64_t bottom =
          std::min<std::uint64_t>(std::uint64_t{y0} + t.height + halo, height);
      t.in_width = static_cast<std::uint32_t>(right - t.in_x0);
      t.in_height = static_cast<std::uint32_t>(bottom - t.in_y0);
      tiles.push_back(t);
    }
  }
  return tiles;
}

// Bytes of one read-back row: the tile row padded to a multiple of 256 bytes.
inline std::uint64_t padded_row_bytes(std::uint32_t tile_width) {
  return (std::uint64_t{tile_width} * 4 + 255) / 256 * 256;
}

}  // namespace zavren::gpu_core::detail
