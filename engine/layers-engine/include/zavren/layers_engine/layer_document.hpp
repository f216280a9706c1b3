// The layer stack of the open photo: an ordered list of layers over a fixed canvas, one of them
// active, each with its kind, blending settings, transform, optional mask and, for pixel layers,
// a sparse tiled raster.
//
//   LayerDocument doc = LayerDocument::from_image(photo);   // one "Background" pixel layer
//   Layer text = make_layer("Title", TextLayer{"ANNA & TOM", 0.5f, 0.9f, 1.5f, {255, 255, 255,
//   255}}); doc.push_layer(std::move(text));                         // on top, and active
//
// TiledRaster keeps 256 × 256 RGBA tiles in a hash map; tiles whose bytes are all zero are not
// stored. Tiles are immutable and shared by atomic reference counting, so copying a raster (or a
// whole document) copies only the map, and copies may be dropped in any order on any thread.
//
// Thread safety: plain values. The studio keeps its document under the Layer lock; every caller
// holds it for the whole operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/layers_engine/layer_records.hpp"

namespace zavren::layers_engine {

inline constexpr std::uint32_t kTileSide = 256;
inline constexpr std::size_t kTileRowBytes = std::size_t{kTileSide} * 4;
inline constexpr std::size_t kTileBytes = kTileRowBytes * kTileSide;  // 262,144

// A sparse 8-bit RGBA raster of at least 1 × 1 pixels.
class TiledRaster {
 public:
  // One tile: kTileBytes bytes, rows of kTileRowBytes; the part past the raster's edge is zero.
  using Tile = std::shared_ptr<const std::vector<std::uint8_t>>;
  struct Key {
    std::uint32_t col = 0;
    std::uint32_t row = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>{}((std::uint64_t{k.col} << 32) | k.row);
    }
  };
  using TileMap = std::unordered_map<Key, Tile, KeyHash>;

  // An empty 1 × 1 raster.
  TiledRaster() = default;
  // An empty raster of max(width, 1) × max(height, 1).
  static TiledRaster empty(std::uint32_t width, std::uint32_t height);
  // Splits the image into tiles, keeping only tiles with a non-zero byte.
  static TiledRaster from_rgba(const contracts::ImageRgba8& image);
  // The same from an RGBA view (any stride).
  static TiledRaster from_rgba(contracts::ConstRgba8View rgba);

  // Stores the tiles of tile row `tile_row` that hold a non-zero byte, from `band`: the rows of
  // that tile row (at most kTileSide), from column 0 on (columns past the raster are ignored).
  // With `share_equal`, a tile equal to its stored neighbour on the left or above shares that
  // tile's bytes, so a layer of one colour holds one tile's memory.
  void store_tile_row(std::uint32_t tile_row, contracts::ConstRgba8View band,
                      bool share_equal = false);

  // The whole raster; pixels without a tile are 0.
  contracts::ImageRgba8 to_rgba() const;
  // Copies `count` pixels of row `y` from column `x` (all inside the raster) into `out`.
  void read_row(std::uint32_t y, std::uint32_t x, std::uint32_t count, std::uint8_t* out) const;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t tile_count() const { return tiles_.size(); }
  const TileMap& tiles() const { return tiles_; }
  // The bytes of tile (col, row), or nullptr when it is not stored.
  const std::uint8_t* tile(std::uint32_t col, std::uint32_t row) const;

 private:
  std::uint32_t width_ = 1;
  std::uint32_t height_ = 1;
  TileMap tiles_;
};

// One layer of a document; defaults as a new layer gets them.
struct Layer {
  std::string id;  // random version-4 UUID, lowercase, hyphenated
  std::string name;
  LayerKind kind = PixelLayer{};
  bool visible = true;
  bool locked = false;     // stored and reported only
  float opacity = 100.0f;  // percent
  float fill = 100.0f;     // percent, multiplies with opacity
  BlendMode blend_mode = BlendMode::Normal;
  bool clip_to_below = false;
  BlendIfRange blend_if;
  LayerTransform transform;
  std::optional<std::string> parent_group_id;     // stored and reported only
  std::optional<std::vector<std::uint8_t>> mask;  // one byte per canvas pixel, 255 = shown
  bool mask_inverted = false;
  bool mask_enabled = true;
  std::optional<TiledRaster> raster;  // pixel layers only
};

// A fresh random version-4 UUID in lowercase hyphenated form.
std::string new_layer_id();

// A layer with a new id, the given name and kind and every other field at its default. Pixel
// layers get no raster here; give them LayerDocument::empty_raster of the canvas size.
Layer make_layer(std::string name, LayerKind kind);

struct LayerDocument {
  std::vector<Layer> layers;  // bottom first
  std::optional<std::string> active_layer_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // One visible pixel layer "Background" holding the image, made active.
  static LayerDocument from_image(const contracts::ImageRgba8& image);
  static TiledRaster empty_raster(std::uint32_t width, std::uint32_t height) {
    return TiledRaster::empty(width, height);
  }

  // Puts the layer on top, makes it active and returns its id.
  std::string push_layer(Layer layer);
  // Moves the first layer with `id` to min(index, count − 1); false when no layer has that id.
  bool move_layer(std::string_view id, std::uint64_t index);
  // Removes every layer with `id`, never the last one; the new top becomes active when the
  // active layer went. False when nothing was removed.
  bool remove_layer(std::string_view id);
  // The first layer whose id equals `id` byte for byte.
  Layer* find_layer(std::string_view id);
  const Layer* find_layer(std::string_view id) const;
  std::vector<LayerSummaryDto> summaries() const;
};

}  // namespace zavren::layers_engine
