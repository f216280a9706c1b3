// Contact sheets of every look and every effect on the portrait fixture, written into the build
// tree (artifacts/) for a person to look at; the test checks that no card is blank or a copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "zavren/filters_fx/effects.hpp"
#include "zavren/filters_fx/looks.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::filters_fx {
namespace {

using contracts::ImageRgba8;

constexpr std::uint32_t kTile = 128;

ImageRgba8 portrait_tile() {
  auto decoded = raw_io::decode_image_file(std::filesystem::path(ZAVREN_FIXTURES_DIR) /
                                           "photos/astronaut.png");
  EXPECT_TRUE(decoded) << decoded.error().text();
  return raw_io::resize_triangle(decoded.value().image, kTile, kTile);
}

// `tiles` laid out `columns` to a row, alpha made opaque, written as a PNG under artifacts/.
void write_sheet(const std::vector<ImageRgba8>& tiles, std::uint32_t columns, const char* name) {
  const std::uint32_t rows = static_cast<std::uint32_t>((tiles.size() + columns - 1) / columns);
  const std::uint32_t w = columns * kTile, h = rows * kTile;
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3, 32);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const std::uint32_t ox = static_cast<std::uint32_t>(i % columns) * kTile;
    const std::uint32_t oy = static_cast<std::uint32_t>(i / columns) * kTile;
    for (std::uint32_t y = 0; y < kTile; ++y)
      for (std::uint32_t x = 0; x < kTile; ++x)
        for (int c = 0; c < 3; ++c)
          rgb[(std::size_t{oy + y} * w + ox + x) * 3 + c] =
              tiles[i].data()[(std::size_t{y} * kTile + x) * 4 + c];
  }
  const auto png = raw_io::encode_png_rgb(rgb, w, h);
  ASSERT_TRUE(png) << png.error().text();
  const std::filesystem::path dir = ZAVREN_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(dir);
  std::FILE* file = std::fopen((dir / name).c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(png.value().data(), 1, png.value().size(), file);
  std::fclose(file);
}

TEST(ContactSheet, EveryLookIsDistinctOnThePortrait) {
  const ImageRgba8 tile = portrait_tile();
  std::vector<ImageRgba8> cards;
  std::set<std::vector<std::uint8_t>> distinct;
  for (const LookPreset& look : look_presets()) {
    cards.push_back(*render_look_preview(tile, look.id));
    EXPECT_NE(cards.back(), tile) << look.id;
    EXPECT_TRUE(distinct.insert(cards.back().data()).second) << look.id << " repeats a look";
  }
  write_sheet(cards, 16, "looks_contact_sheet.png");
}

TEST(ContactSheet, EveryEffectDrawsOnThePortrait) {
  const ImageRgba8 tile = portrait_tile();
  std::vector<ImageRgba8> cards;
  std::set<std::vector<std::uint8_t>> distinct;
  for (const FxPreset& fx : fx_presets()) {
    cards.push_back(*render_fx_preview(tile, fx.id));
    EXPECT_NE(cards.back(), tile) << fx.id;
    EXPECT_TRUE(distinct.insert(cards.back().data()).second) << fx.id << " repeats an effect";
    // Not blank: the card keeps some spread of tones.
    std::uint8_t lo = 255, hi = 0;
    for (std::size_t i = 0; i < cards.back().data().size(); i += 4) {
      lo = std::min(lo, cards.back().data()[i + 1]);
      hi = std::max(hi, cards.back().data()[i + 1]);
    }
    EXPECT_GT(hi - lo, 40) << fx.id << " looks blank";
  }
  write_sheet(cards, 12, "effects_contact_sheet.png");
}

}  // namespace
}  // namespace zavren::filters_fx
