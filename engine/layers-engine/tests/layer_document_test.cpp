/*
 * Cuts dense RGBA images into sparse 256-pixel tiles and puts them back together, then drives the
 * layer list that holds such rasters. The raster tests build an image, pass it through from_rgba,
 * and compare tile count, tile bytes and the to_rgba result with the source. The document tests
 * start from from_image, which makes one active background, and check how push, move and remove
 * change the order and the active id. Layers are addressed by id, so the active layer survives
 * reordering.
 */
#include "zavren/layers_engine/layer_document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zavren::layers_engine {
namespace {

using contracts::ImageRgba8;

// Callers pass exactly w * h * 4 bytes, four per pixel, so the result of from_raw is unwrapped on
// the spot.
ImageRgba8 image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> bytes) {
  return std::move(ImageRgba8::from_raw(w, h, std::move(bytes))).value();
}

ImageRgba8 zeros(std::uint32_t w, std::uint32_t h) {
  // Widening w first makes the whole product std::size_t, so it cannot wrap at 32 bits.
  return image(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0));
}

TEST(TiledRaster, StoresOnlyTilesWithNonZeroBytes) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::vector<std::size_t> set_bytes;  // byte offsets made non-zero
    std::vector<TiledRaster::Key> tiles;
  };
  // Expected keys are pixel position divided by 256. In the 300x300 case the offset is the alpha
  // byte of pixel (299, 299), and 299 / 256 = 1 both ways, giving tile {1, 1}. In the 513x257 case
  // the last byte belongs to pixel (512, 256), giving column 2, row 1.
  const Case cases[] = {
      {"all zero", 600, 300, {}, {}},
      {"last pixel of 300x300", 300, 300, {(299u * 300 + 299) * 4 + 3}, {{1, 1}}},
      {"first and last byte", 513, 257, {0, 513u * 257 * 4 - 1}, {{0, 0}, {2, 1}}},
  };
  for (const Case& c : cases) {
    ImageRgba8 img = zeros(c.w, c.h);
    for (std::size_t at : c.set_bytes) img.pixels()[at] = 7;
    const TiledRaster r = TiledRaster::from_rgba(img);
    // The count and the lookups work together: each listed tile must exist, and an equal count
    // leaves no room for an unlisted one.
    EXPECT_EQ(r.tile_count(), c.tiles.size()) << c.name;
    for (const auto& k : c.tiles) EXPECT_NE(r.tile(k.col, k.row), nullptr) << c.name;
    EXPECT_EQ(r.to_rgba(), img) << c.name;
  }
}

TEST(TiledRaster, EdgeTileIsZeroBeyondTheRaster) {
  // At 257 pixels wide, the second tile holds a single pixel of the image: its first 4 bytes are 9
  // and the rest is padding.
  const ImageRgba8 img = image(257, 1, std::vector<std::uint8_t>(257 * 4, 9));
  const TiledRaster r = TiledRaster::from_rgba(img);
  ASSERT_EQ(r.tile_count(), 2u);
  const std::uint8_t* second = r.tile(1, 0);
  ASSERT_NE(second, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(second[i], 9);
  // ASSERT stops at the first wrong byte instead of reporting a failure for each byte of the tile.
  for (std::size_t i = 4; i < kTileBytes; ++i) ASSERT_EQ(second[i], 0) << i;
}

TEST(TiledRaster, RoundTripsAnyImageAndReadsRows) {
  // The sizes fall below, exactly on and beyond a tile edge; 700x513 needs three columns and three
  // rows of tiles, the last ones partly filled.
  for (auto [w, h] : {std::pair{1u, 1u}, {255u, 3u}, {256u, 256u}, {700u, 513u}}) {
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
    // The pattern repeats every 251 bytes, which matches neither the 4-byte pixel nor the
    // 1024-byte tile row, so misplaced rows or tiles show up as wrong bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 31 % 251);
    const ImageRgba8 img = image(w, h, bytes);
    const TiledRaster r = TiledRaster::from_rgba(img);
    EXPECT_EQ(r.to_rgba(), img) << w << "x" << h;
    std::vector<std::uint8_t> row(std::size_t{w} * 4);
    const std::uint32_t y = h - 1;
    // The full last row makes the read cross tile columns: at 700x513, row 512 is the first row of
    // the third tile row and spans three tiles.
    r.read_row(y, 0, w, row.data());
    EXPECT_TRUE(std::equal(row.begin(), row.end(), bytes.begin() + std::size_t{y} * w * 4));
  }
}

// A region of a larger image (its stride wider than its rows) gives the tiles of its pixels
// copied out, and reads nothing outside it: the bytes around each region are 0xFF, so a read
// past a row's end or from a row above or below would add tiles or bytes the copy lacks.
TEST(TiledRaster, RegionViewsGiveTheTilesOfTheirPixelsAlone) {
  const std::uint32_t W = 600, H = 530;
  // Sizes sit around the tile edge: 256x256 fits one tile and ends at the buffer's corner (344 +
  // 256 = 600, 274 + 256 = 530), 257 needs a second tile and 513 a third.
  const contracts::Roi regions[] = {{0, 0, 1, 1},         {599, 529, 1, 1},   {3, 7, 257, 255},
                                    {344, 274, 256, 256}, {343, 0, 257, 530}, {0, 273, 600, 257},
                                    {10, 10, 513, 1},     {599, 0, 1, 530}};
  // The region's bytes: all zero, a sparse pattern, or only the last byte set.
  const std::function<std::uint8_t(std::size_t, std::size_t, std::size_t)> fills[] = {
      [](std::size_t, std::size_t, std::size_t) -> std::uint8_t { return 0; },
      [](std::size_t i, std::size_t y, std::size_t) -> std::uint8_t {
        return (i * 7 + y) % 5 == 0;
      },
      [](std::size_t i, std::size_t y, std::size_t last) -> std::uint8_t { return i + y == last; }};
  for (const contracts::Roi& roi : regions) {
    for (const auto& fill : fills) {
      std::vector<std::uint8_t> buf(std::size_t{W} * H * 4, 0xFF);
      const contracts::Rgba8View region =
          contracts::Rgba8View(buf.data(), W, H, 4, std::size_t{W} * 4).region(roi);
      ASSERT_EQ(region.width(), roi.width);
      std::vector<std::uint8_t> packed;
      // The sum of the largest byte index and the largest row index, so i + y reaches it at the
      // region's final byte alone. For a 1x1 region it is 3 + 0 = 3, the alpha byte.
      const std::size_t last = std::size_t{roi.width} * 4 - 1 + roi.height - 1;
      for (std::uint32_t y = 0; y < region.height(); ++y) {
        const std::span<std::uint8_t> row = region.row(y);
        // The view writes through to buf, while packed gathers the same bytes without the stride
        // gap; both sources must then give equal rasters.
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = fill(i, y, last);
        packed.insert(packed.end(), row.begin(), row.end());
      }
      const ImageRgba8 copy = image(roi.width, roi.height, packed);
      const TiledRaster from_view = TiledRaster::from_rgba(contracts::ConstRgba8View(region));
      const TiledRaster from_copy = TiledRaster::from_rgba(copy);
      SCOPED_TRACE(std::to_string(roi.x) + "," + std::to_string(roi.y) + " " +
                   std::to_string(roi.width) + "x" + std::to_string(roi.height));
      EXPECT_EQ(from_view.tile_count(), from_copy.tile_count());
      EXPECT_EQ(from_view.to_rgba(), copy);
    }
  }
  // Empty views give an empty raster; a view of another channel count is refused.
  std::vector<std::uint8_t> buf(64, 1);
  const contracts::ConstRgba8View small(buf.data(), 4, 4, 4, 16);
  // Every byte is 1, so reading even one pixel would create a tile. Zero tiles shows that a region
  // starting outside the 4x4 view and one of zero width both read nothing.
  EXPECT_EQ(TiledRaster::from_rgba(small.region({9, 9, 2, 2})).tile_count(), 0u);
  EXPECT_EQ(TiledRaster::from_rgba(small.region({0, 0, 0, 3})).tile_count(), 0u);
  EXPECT_DEATH(TiledRaster::from_rgba(contracts::ConstRgba8View(buf.data(), 4, 4, 3, 12)),
               "outside the view");
}

TEST(TiledRaster, ZeroSizeGivesOneByOneWithoutTiles) {
  // A zero dimension is raised to 1, so a raster has at least one pixel, here with no tile stored
  // for it.
  const TiledRaster r = TiledRaster::from_rgba(ImageRgba8{});
  EXPECT_EQ(r.width(), 1u);
  EXPECT_EQ(r.height(), 1u);
  EXPECT_EQ(r.tile_count(), 0u);
  EXPECT_EQ(LayerDocument::empty_raster(0, 5).width(), 1u);
}

TEST(TiledRaster, CopiesShareTilesAcrossThreads) {
  ImageRgba8 img = zeros(512, 512);
  // Non-zero bytes make all four tiles exist; with an all-zero image the pointer comparison below
  // would pass on two nulls.
  std::fill(img.pixels().begin(), img.pixels().end(), 1);
  auto original = std::make_unique<TiledRaster>(TiledRaster::from_rgba(img));
  TiledRaster copy = *original;
  EXPECT_EQ(copy.tile(1, 1), original->tile(1, 1));  // same buffer, not a copy
  // The original is destroyed on another thread and joined before the copy is read, so the copy
  // alone must keep the shared tiles alive.
  std::thread dropper([&] { original.reset(); });
  dropper.join();
  EXPECT_EQ(copy.to_rgba(), img);
}

TEST(LayerDocument, FromImageMakesOneActiveBackground) {
  const LayerDocument doc = LayerDocument::from_image(zeros(600, 300));
  ASSERT_EQ(doc.layers.size(), 1u);
  const Layer& bg = doc.layers[0];
  EXPECT_EQ(bg.name, "Background");
  EXPECT_EQ(doc.active_layer_id, bg.id);
  EXPECT_EQ(doc.width, 600u);
  EXPECT_EQ(doc.height, 300u);
  const LayerSummaryDto s = LayerSummaryDto::from_layer(bg);
  EXPECT_EQ(s.tile_count, 0u);
  EXPECT_EQ(s.memory_kb, 0u);
  EXPECT_FALSE(s.has_mask);
  EXPECT_TRUE(std::holds_alternative<PixelLayer>(s.kind));
}

TEST(LayerDocument, LayerIdsAreVersion4Uuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_layer_id();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, new_layer_id());
}

// Gives Background, Second, Third at indexes 0 to 2, with Third active because each push activates
// its layer.
LayerDocument three_layers() {
  LayerDocument doc = LayerDocument::from_image(zeros(4, 4));
  doc.push_layer(make_layer("Second", SolidFillLayer{{1, 2, 3, 4}}));
  doc.push_layer(make_layer("Third", GroupLayer{}));
  return doc;
}

std::vector<std::string> names(const LayerDocument& doc) {
  std::vector<std::string> out;
  for (const Layer& l : doc.layers) out.push_back(l.name);
  return out;
}

TEST(LayerDocument, MoveLayer) {
  struct Case {
    std::size_t from;
    std::uint64_t to;
    std::vector<std::string> order;
  };
  // The target index applies after the layer is taken out, and is capped at the end: moving index
  // 0 to 1000 leaves two layers and puts Background after them.
  const Case cases[] = {
      {0, 1000, {"Second", "Third", "Background"}},
      {1, 1, {"Background", "Second", "Third"}},
      {2, 0, {"Third", "Background", "Second"}},
  };
  for (const Case& c : cases) {
    LayerDocument doc = three_layers();
    const std::string active = *doc.active_layer_id;
    EXPECT_TRUE(doc.move_layer(doc.layers[c.from].id, c.to));
    EXPECT_EQ(names(doc), c.order);
    EXPECT_EQ(doc.active_layer_id, active);
  }
  LayerDocument doc = three_layers();
  EXPECT_FALSE(doc.move_layer("no-such-layer", 0));
}

TEST(LayerDocument, RemoveLayer) {
  LayerDocument one = LayerDocument::from_image(zeros(2, 2));
  // The last remaining layer cannot be removed, so a document keeps at least one.
  EXPECT_FALSE(one.remove_layer(one.layers[0].id));
  EXPECT_EQ(one.layers.size(), 1u);

  LayerDocument doc = three_layers();
  EXPECT_TRUE(doc.remove_layer(doc.layers[2].id));  // the active one
  // With the top layer gone, the active id passes to the new top one, Second at index 1.
  EXPECT_EQ(doc.active_layer_id, doc.layers[1].id);
  const std::string active = *doc.active_layer_id;
  EXPECT_TRUE(doc.remove_layer(doc.layers[0].id));
  EXPECT_EQ(doc.active_layer_id, active);
  EXPECT_FALSE(doc.remove_layer("missing"));
}

TEST(LayerDocument, PushAndFind) {
  LayerDocument doc = three_layers();
  // Moving the active id to the bottom layer first means the check after the push proves that
  // pushing changes it.
  doc.active_layer_id = doc.layers[0].id;
  const std::string id = doc.push_layer(make_layer("Top", PixelLayer{}));
  EXPECT_EQ(doc.active_layer_id, id);
  ASSERT_NE(doc.find_layer(id), nullptr);
  EXPECT_EQ(doc.find_layer(id)->name, "Top");
  // Ids are matched by exact case, so the same id in capitals finds nothing.
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(doc.find_layer(upper), nullptr);
}

}  // namespace
}  // namespace zavren::layers_engine
