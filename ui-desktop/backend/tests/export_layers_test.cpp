// The layers an export lays over the photo are made at the export's size: a sky or a backdrop
// placed on the working picture is made again on the full-size decode, so the parts they leave
// alone keep the photo's own detail, and Batch > Export of the stored edit gives the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "studio_state.hpp"
#include "zavren/backdrops/backdrops.hpp"
#include "zavren/backend/batch_closures.hpp"
#include "zavren/backend/photo_commands.hpp"
#include "zavren/backend/scene_layers.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/filters_fx/looks.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/sky/sky.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using contracts::ImageRgba8;

// A 4000 x 3000 test pattern: a pale blue sky above 0.45 of the height, and below it sharp
// black and white blocks of 2 pixels (the detail an enlarged layer loses).
ImageRgba8 sharp_pattern() {
  constexpr std::uint32_t w = 4000;
  constexpr std::uint32_t h = 3000;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
  std::uint32_t seed = 11;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      if (y < h * 45 / 100) {
        const auto t = static_cast<std::uint8_t>(150 + 80 * y / h);
        p[0] = static_cast<std::uint8_t>(t - 60), p[1] = static_cast<std::uint8_t>(t - 20),
        p[2] = 240;
      } else {
        if ((x % 2) == 0 && (y % 2) == 0) seed = seed * 1664525u + 1013904223u;
        const std::uint8_t v = ((seed >> 20) ^ (x / 2) ^ (y / 2)) & 1 ? 230 : 25;
        p[0] = p[1] = p[2] = v;
      }
    }
  }
  return *ImageRgba8::from_raw(w, h, std::move(px));
}

// The mean difference of neighbouring pixels' levels across the rows from `from` (a fraction of
// the height) down: how much fine detail the part holds.
double detail_below(const ImageRgba8& image, double from) {
  const std::uint32_t w = image.width();
  const auto y0 = static_cast<std::uint32_t>(image.height() * from);
  double sum = 0;
  std::uint64_t n = 0;
  for (std::uint32_t y = y0; y < image.height(); ++y) {
    const std::uint8_t* row = image.data().data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 1; x < w; ++x) {
      sum += std::abs(int{row[x * 4 + 1]} - int{row[(x - 1) * 4 + 1]});
      ++n;
    }
  }
  return n ? sum / static_cast<double>(n) : 0;
}

// The rows from `from` (a fraction of the height) down.
ImageRgba8 lower_part(const ImageRgba8& image, double from) {
  const auto y0 = static_cast<std::uint32_t>(image.height() * from);
  const std::size_t row = std::size_t{image.width()} * 4;
  std::vector<std::uint8_t> px(image.data().begin() + static_cast<std::ptrdiff_t>(y0 * row),
                               image.data().end());
  return *ImageRgba8::from_raw(image.width(), image.height() - y0, std::move(px));
}

class ExportLayers : public testing::StudioStateTest {
 protected:
  static exporter::ExportSettings png_to(const fs::path& path) {
    exporter::ExportSettings png;
    png.output_path = path.string();
    png.format = exporter::ExportFormat::Png8;
    return png;
  }
  ImageRgba8 open_export(const std::string& name) {
    auto exported = export_current_photo_blocking(s(), png_to(dir / name), {});
    EXPECT_TRUE(exported.has_value()) << (exported ? "" : exported.error());
    return testing::read_picture(dir / name);
  }
};

// A layer placed on the working picture, and what it makes of the full-size export without it.
struct SceneCase {
  const char* what;
  std::function<Result<PreviewFrame, std::string>(const AppEngineState&)> place;
  std::function<std::optional<ImageRgba8>(const ImageRgba8&)> on_full_size;
};

TEST_F(ExportLayers, SkyAndBackdropAreMadeAtTheExportsSize) {
  const contracts::SkyReplaceSettings sky;
  const contracts::BackdropComposeSettings backdrop;
  const std::vector<SceneCase> cases = {
      {"sky", [&](const AppEngineState& st) { return place_sky(st, sky); },
       [&](const ImageRgba8& plain) -> std::optional<ImageRgba8> {
         auto painted = sky::replace_sky(plain, sky, std::nullopt);
         return painted ? std::optional(std::move(*painted)) : std::nullopt;
       }},
      {"backdrop",
       [&](const AppEngineState& st) {
         return place_backdrop(st, backdrop, backdrop_step_label(backdrop));
       },
       [&](const ImageRgba8& plain) -> std::optional<ImageRgba8> {
         auto composed = backdrops::compose_backdrop(plain, nullptr, backdrop);
         return composed ? std::optional(std::move(*composed)) : std::nullopt;
       }},
  };
  int n = 0;
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    const fs::path photo = open_photo(sharp_pattern(), "pattern" + tag + ".jpg", 97);
    const ImageRgba8 plain = open_export("plain" + tag + ".png");
    ASSERT_EQ(plain.width(), 4000u);
    auto placed = c.place(s());
    ASSERT_TRUE(placed.has_value()) << placed.error();
    const ImageRgba8 layered = open_export("layered" + tag + ".png");
    const std::optional<ImageRgba8> expected = c.on_full_size(plain);
    ASSERT_TRUE(expected.has_value());

    // The layer over the photo's own detail, as if it had been made on the full-size picture.
    EXPECT_LT(testing::mean_level_difference(layered, *expected), 1.0);

    // Batch > Export of the stored edit (the step kept with the photo) gives the same picture.
    auto totals =
        export_photos(s(), {photo.string()}, (dir / ("batch" + tag)).string(), png_to({}));
    ASSERT_TRUE(totals.has_value()) << totals.error();
    EXPECT_EQ(totals->exported, 1u);
    const ImageRgba8 batched =
        testing::read_picture(dir / ("batch" + tag) / batch_output_name(photo, "png"));
    EXPECT_LT(testing::mean_level_difference(batched, layered), 0.5);
  }
}

// Below the horizon the sky changes nothing: the export keeps the detail and the levels it has
// without the sky (an enlarged sky layer blurred the blocks and rang at their edges).
TEST_F(ExportLayers, TheDetailBelowTheHorizonStaysAsWithoutTheSky) {
  open_photo(sharp_pattern(), "pattern.jpg", 97);
  const ImageRgba8 plain = open_export("plain.png");
  // A sky that leaves the land alone: no relighting, no reflection, the pattern's horizon.
  contracts::SkyReplaceSettings sky;
  sky.horizon_y = 0.45f;
  sky.scene_relight = 0.0f;
  sky.water_reflection = 0.0f;
  auto placed = place_sky(s(), sky);
  ASSERT_TRUE(placed.has_value()) << placed.error();
  const ImageRgba8 with_sky = open_export("sky.png");
  ASSERT_EQ(with_sky.width(), plain.width());
  EXPECT_GT(detail_below(with_sky, 0.6), 0.99 * detail_below(plain, 0.6));
  EXPECT_LT(testing::mean_level_difference(lower_part(with_sky, 0.6), lower_part(plain, 0.6)), 0.5);
}

// An effect layer is drawn on the export's own picture, as on the full-size photo.
TEST_F(ExportLayers, EffectLayersAreDrawnAtTheExportsSize) {
  open_photo(sharp_pattern(), "pattern.jpg", 97);
  const ImageRgba8 plain = open_export("plain.png");
  contracts::PreviewAdjustments fx;
  contracts::ActiveEffectLayer rays;
  rays.effect_id = "fx_sun_rays_tl";
  fx.filters_fx.effects.push_back(rays);
  auto exported = export_current_photo_blocking(s(), png_to(dir / "fx.png"), fx);
  ASSERT_TRUE(exported.has_value()) << exported.error();
  const ImageRgba8 with_fx = testing::read_picture(dir / "fx.png");
  ASSERT_NE(with_fx, plain);
  EXPECT_LT(
      testing::mean_level_difference(with_fx, filters_fx::apply_filter_stack(plain, fx.filters_fx)),
      0.5);
}

}  // namespace
}  // namespace zavren::backend
