/*
 * Stores layer pixels as a sparse map of square tiles and edits the ordered list of layers that
 * makes up a document. Images enter through from_rgba, which cuts them into bands for
 * store_tile_row, and leave through to_rgba, read_row or tile; a tile that is absent from the map
 * stands for transparent black throughout. Tiles can share one buffer, so their bytes must not be
 * changed in place. Layers are addressed by their id string, and the document also tracks which
 * one is active.
 */
#include "zavren/layers_engine/layer_document.hpp"

#include <algorithm>
#include <cstring>
#include <random>

namespace zavren::layers_engine {

using contracts::ImageRgba8;

namespace {

// Rounds up, so one pixel more than a full tile gives 2 and zero pixels give 0. The sum is made in
// 64 bits because widths near the 32-bit limit would wrap.
std::uint32_t tiles_across(std::uint32_t pixels) {
  return static_cast<std::uint32_t>((std::uint64_t{pixels} + kTileSide - 1) / kTileSide);
}

bool any_nonzero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return true;
  }
  return false;
}

}  // namespace

// Both sides are raised to at least 1, so a raster never has a zero dimension; a 0 x 5 request
// becomes 1 x 5 with no tiles.
TiledRaster TiledRaster::empty(std::uint32_t width, std::uint32_t height) {
  TiledRaster r;
  r.width_ = std::max<std::uint32_t>(width, 1);
  r.height_ = std::max<std::uint32_t>(height, 1);
  return r;
}

TiledRaster TiledRaster::from_rgba(const ImageRgba8& image) {
  return from_rgba(contracts::view_of(image));
}

// Works from top to bottom in bands one tile high, the last one possibly shorter. This order lets
// store_tile_row find the tile above when it looks for equal bytes. An image with a zero side
// returns the empty raster before any band is cut.
TiledRaster TiledRaster::from_rgba(contracts::ConstRgba8View rgba) {
  if (rgba.channels() != 4) contracts::detail::view_bounds_failure("a tiled raster's source");
  const std::uint32_t width = rgba.width();
  const std::uint32_t height = rgba.height();
  TiledRaster r = empty(width, height);
  if (width == 0 || height == 0) return r;
  const std::uint32_t rows = tiles_across(height);
  for (std::uint32_t tr = 0; tr < rows; ++tr) {
    const std::uint32_t y0 = tr * kTileSide;
    r.store_tile_row(tr, rgba.region({0, y0, width, std::min(kTileSide, height - y0)}));
  }
  return r;
}

// The band holds the pixels of one tile row, starting at its first line. Lines beyond the tile
// side and columns beyond the raster width are ignored. An all-zero tile adds no entry to the map.
void TiledRaster::store_tile_row(std::uint32_t tile_row, contracts::ConstRgba8View band,
                                 bool share_equal) {
  if (band.channels() != 4) contracts::detail::view_bounds_failure("a tiled raster's source");
  const std::uint32_t th = std::min(band.height(), kTileSide);
  const std::uint32_t width = std::min(band.width(), width_);
  const std::uint32_t cols = tiles_across(width);
  for (std::uint32_t tc = 0; tc < cols; ++tc) {
    const std::uint32_t x0 = tc * kTileSide;
    const std::size_t row_bytes = std::size_t{std::min(kTileSide, width - x0)} * 4;
    // Look before allocating: most tiles of a new layer are empty.
    bool nonzero = false;
    for (std::uint32_t y = 0; y < th && !nonzero; ++y) {
      nonzero = any_nonzero(band.row(y).data() + std::size_t{x0} * 4, row_bytes);
    }
    if (!nonzero) continue;
    // Each buffer has the full tile size, even at the right and bottom edges, with zeros as
    // padding. That keeps one row stride for the readers and lets whole tiles be compared.
    auto tile = std::make_shared<std::vector<std::uint8_t>>(kTileBytes, 0);
    for (std::uint32_t y = 0; y < th; ++y) {
      std::memcpy(tile->data() + y * kTileRowBytes, band.row(y).data() + std::size_t{x0} * 4,
                  row_bytes);
    }
    // A tile equal to its neighbour on the left or above (a flat colour) shares its bytes.
    auto equal_tile = [&](std::uint32_t col, std::uint32_t row) -> Tile {
      auto it = tiles_.find(Key{col, row});
      return it != tiles_.end() && *it->second == *tile ? it->second : nullptr;
    };
    // The left neighbour is tried first, then the one above. On a match the map keeps another
    // reference to the existing buffer and the new one is freed.
    Tile shared = share_equal && tc > 0 ? equal_tile(tc - 1, tile_row) : nullptr;
    if (share_equal && !shared && tile_row > 0) shared = equal_tile(tc, tile_row - 1);
    tiles_[Key{tc, tile_row}] = shared ? std::move(shared) : std::move(tile);
  }
}

const std::uint8_t* TiledRaster::tile(std::uint32_t col, std::uint32_t row) const {
  auto it = tiles_.find(Key{col, row});
  return it == tiles_.end() ? nullptr : it->second->data();
}

// Starts from zeros and copies only the stored tiles, so gaps come out transparent. Copies are cut
// at the raster edge to leave the tile padding out.
ImageRgba8 TiledRaster::to_rgba() const {
  std::vector<std::uint8_t> out(std::size_t{width_} * height_ * 4, 0);
  const std::size_t stride = std::size_t{width_} * 4;
  for (const auto& [key, tile] : tiles_) {
    const std::uint64_t x0 = std::uint64_t{key.col} * kTileSide;
    const std::uint64_t y0 = std::uint64_t{key.row} * kTileSide;
    if (x0 >= width_ || y0 >= height_) continue;
    const std::uint64_t th = std::min<std::uint64_t>(kTileSide, height_ - y0);
    const std::size_t row_bytes = std::min<std::uint64_t>(kTileSide, width_ - x0) * 4;
    for (std::uint64_t y = 0; y < th; ++y) {
      std::memcpy(out.data() + (y0 + y) * stride + x0 * 4, tile->data() + y * kTileRowBytes,
                  row_bytes);
    }
  }
  return std::move(ImageRgba8::from_raw(width_, height_, std::move(out))).value();
}

// Copies count pixels of row y, starting at x, in pieces that end at tile borders. The range is
// not checked against the raster width: places without a tile read as zeros. The caller's buffer
// needs count * 4 bytes.
void TiledRaster::read_row(std::uint32_t y, std::uint32_t x, std::uint32_t count,
                           std::uint8_t* out) const {
  const std::uint32_t tr = y / kTileSide;
  const std::size_t in_tile_row = std::size_t{y % kTileSide} * kTileRowBytes;
  while (count > 0) {
    const std::uint32_t tc = x / kTileSide;
    const std::uint32_t tx = x % kTileSide;
    const std::uint32_t n = std::min(count, kTileSide - tx);
    const std::uint8_t* t = tile(tc, tr);
    if (t != nullptr) {
      std::memcpy(out, t + in_tile_row + std::size_t{tx} * 4, std::size_t{n} * 4);
    } else {
      std::memset(out, 0, std::size_t{n} * 4);
    }
    out += std::size_t{n} * 4;
    x += n;
    count -= n;
  }
}

// Makes a random UUID as 36 lower-case characters. The generator is per thread, so concurrent
// callers do not share it.
std::string new_layer_id() {
  static thread_local std::random_device device;
  std::uint8_t b[16];
  for (int i = 0; i < 16; i += 4) {
    const std::uint32_t v = device();
    std::memcpy(b + i, &v, 4);
  }
  // The high half of byte 6 is the UUID version, here 4 for random: 0xAB becomes 0x4B. The top two
  // bits of byte 8 are the variant, so 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // The dashes give the usual 8-4-4-4-12 grouping of digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[b[i] >> 4]);
    id.push_back(kHex[b[i] & 0x0F]);
  }
  return id;
}

Layer make_layer(std::string name, LayerKind kind) {
  Layer layer;
  layer.id = new_layer_id();
  layer.name = std::move(name);
  layer.kind = std::move(kind);
  return layer;
}

LayerSummaryDto LayerSummaryDto::from_layer(const Layer& layer) {
  LayerSummaryDto s;
  s.id = layer.id;
  s.name = layer.name;
  s.kind = layer.kind;
  s.visible = layer.visible;
  s.locked = layer.locked;
  s.opacity = layer.opacity;
  s.fill = layer.fill;
  s.blend_mode = layer.blend_mode;
  s.clip_to_below = layer.clip_to_below;
  s.blend_if = layer.blend_if;
  s.transform = layer.transform;
  s.parent_group_id = layer.parent_group_id;
  s.has_mask = layer.mask.has_value();
  s.mask_inverted = layer.mask_inverted;
  s.mask_enabled = layer.mask_enabled;
  s.tile_count = layer.raster ? layer.raster->tile_count() : 0;
  s.memory_kb = s.tile_count * kTileKb;
  return s;
}

// The name and kind set here are what scaled_document looks for to recognise the background layer.
LayerDocument LayerDocument::from_image(const ImageRgba8& image) {
  LayerDocument doc;
  doc.width = image.width();
  doc.height = image.height();
  Layer background = make_layer("Background", PixelLayer{});
  background.raster = TiledRaster::from_rgba(image);
  doc.push_layer(std::move(background));
  return doc;
}

// Appends at the end of the list and makes the new layer active. The id is taken before the move,
// since the parameter is emptied by it, and the returned copy is read from the stored layer.
std::string LayerDocument::push_layer(Layer layer) {
  active_layer_id = layer.id;
  layers.push_back(std::move(layer));
  return layers.back().id;
}

// The index counts positions in the list after the layer has been taken out, and larger values
// mean the end. With A, B, C, moving A to 1 gives B, A, C and moving it to 9 gives B, C, A. The id
// is copied first because the view may point into the layer being moved.
bool LayerDocument::move_layer(std::string_view id_view, std::uint64_t index) {
  const std::string id(id_view);
  auto it = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.id == id; });
  if (it == layers.end()) return false;
  Layer moved = std::move(*it);
  layers.erase(it);
  const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(index, layers.size()));
  layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
  return true;
}

// Refuses to remove the only layer, so a document that has layers keeps at least one. If the
// active layer goes, the last one in the list becomes active.
bool LayerDocument::remove_layer(std::string_view id_view) {
  if (layers.size() < 2) return false;
  const std::string id(id_view);  // the view may name a layer's own id, which erasing moves
  const std::size_t before = layers.size();
  std::erase_if(layers, [&](const Layer& l) { return l.id == id; });
  if (layers.size() == before) return false;
  if (active_layer_id && *active_layer_id == id) {
    active_layer_id = layers.empty() ? std::nullopt : std::optional(layers.back().id);
  }
  return true;
}

// The pointer refers into the layers vector, so adding, moving or removing layers can invalidate
// it.
Layer* LayerDocument::find_layer(std::string_view id) {
  for (Layer& l : layers) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

const Layer* LayerDocument::find_layer(std::string_view id) const {
  for (const Layer& l : layers) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

std::vector<LayerSummaryDto> LayerDocument::summaries() const {
  std::vector<LayerSummaryDto> out;
  out.reserve(layers.size());
  for (const Layer& l : layers) out.push_back(LayerSummaryDto::from_layer(l));
  return out;
}

}  // namespace zavren::layers_engine
