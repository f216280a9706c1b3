/*
 * Checks the local synthesis of image variations at two levels. The MaskedFill tests call
 * synthesize_masked_fill directly with an explicit mask, while the SynthesisTest tests go through
 * synthesize_variations, which also chooses the mask, the seeds, the canvas size and the labels.
 * All pictures come from photo(), whose alpha is never 255, so an opaque pixel in a result shows
 * that it was painted. Expectations are mostly exact bytes, because the same inputs must give the
 * same picture.
 */
#include "zavren/generative_engine/variation_synthesis.hpp"

#include <gtest/gtest.h>

#include <set>

#include "gen_test_support.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::generative_engine {
namespace {

namespace fs = std::filesystem;
using contracts::ImageRgba8;

// A photo with texture: a gradient with a checker so the grain estimate has something to read.
ImageRgba8 photo(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t{y} * w + x) * 4;
      // The gradient runs from 0 at the left edge to 255 at the right; the max keeps a picture one
      // pixel wide from dividing by zero.
      px[i] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));
      px[i + 1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u));
      // Blue alternates between 60 and 180 in cells of 4 by 4 pixels.
      px[i + 2] = ((x / 4 + y / 4) % 2) ? 180 : 60;
      // Alpha stays within 100 to 149. Tests rely on this to tell kept pixels from painted ones,
      // which come out at 255.
      px[i + 3] = static_cast<std::uint8_t>(100 + (x + y) % 50);
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// Fills the middle half in each direction with `inside`; the upper bounds are exclusive. For 40 by
// 20 that is columns 10 to 29 and rows 5 to 14.
std::vector<std::uint8_t> box_mask(std::uint32_t w, std::uint32_t h, std::uint8_t inside,
                                   std::uint8_t outside = 0) {
  std::vector<std::uint8_t> m(std::size_t{w} * h, outside);
  for (std::uint32_t y = h / 4; y < 3 * h / 4; ++y) {
    for (std::uint32_t x = w / 4; x < 3 * w / 4; ++x) m[std::size_t{y} * w + x] = inside;
  }
  return m;
}

GenerativeRequest request(GenerativeMode mode, std::uint64_t variations = 3) {
  GenerativeRequest r;
  r.mode = mode;
  r.prompt = "";
  r.seed = 42017;
  r.creativity = 70;
  r.identity_fidelity = 88;
  r.variations.value = variations;
  return r;
}

TEST(MaskedFill, UnmaskedPixelsStayBitForBit) {
  const ImageRgba8 img = photo(40, 30);
  std::vector<std::uint8_t> mask(40 * 30);
  // Each run of seven pixels gets 0, 1, 2 and then four times 200, which puts values on both sides
  // of the limit checked below: up to 2 a pixel must keep all four channels, alpha included.
  for (std::size_t i = 0; i < mask.size(); ++i)
    mask[i] = static_cast<std::uint8_t>(i % 7 < 3 ? i % 7 : 200);
  const MaskedFill out = synthesize_masked_fill(img, mask, "snow", true, 70, 9, 1);
  EXPECT_EQ(out.mask, mask);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] <= 2) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(out.image.data()[i * 4 + c], img.data()[i * 4 + c]) << i;
      }
    }
    if (mask[i] > 2) {
      ASSERT_EQ(out.image.data()[i * 4 + 3], 255) << i;
    }
  }
  const MaskedFill none =
      synthesize_masked_fill(img, std::vector<std::uint8_t>(40 * 30, 0), "snow", true, 70, 9, 0);
  EXPECT_EQ(none.image, img);
}

TEST(MaskedFill, SnowTintsTowardWhiteWithSparklesAndSpacesDoNot) {
  const ImageRgba8 img = photo(90, 90);
  const auto mask = std::vector<std::uint8_t>(90 * 90, 255);
  const MaskedFill snow = synthesize_masked_fill(img, mask, "Snow on the field", true, 100, 5, 1);
  const MaskedFill plain = synthesize_masked_fill(img, mask, "   ", true, 100, 5, 1);
  // Blue is summed over the whole picture because grain and sparkles make single pixels a poor
  // measure; only the totals have to differ.
  double snow_blue = 0, plain_blue = 0;
  for (std::size_t i = 0; i < 90 * 90; ++i) {
    snow_blue += snow.image.data()[i * 4 + 2];
    plain_blue += plain.image.data()[i * 4 + 2];
  }
  EXPECT_GT(snow_blue, plain_blue);
  // Flower and snow together take the snow row.
  EXPECT_EQ(synthesize_masked_fill(img, mask, "snow flower", true, 100, 5, 1).image,
            synthesize_masked_fill(img, mask, "snow", true, 100, 5, 1).image);
  // Without the tint switch the prompt changes nothing.
  EXPECT_EQ(synthesize_masked_fill(img, mask, "red sunset", false, 100, 5, 1).image,
            synthesize_masked_fill(img, mask, "", false, 100, 5, 1).image);
}

TEST(MaskedFill, DeterministicAcrossThreadsAndDifferentPerVariation) {
  const ImageRgba8 img = photo(120, 80);
  const auto mask = box_mask(120, 80, 255);
  const MaskedFill a = synthesize_masked_fill(img, mask, "park", true, 60, 77, 0);
  // The same call runs with parallel work on and then off, and must give identical bytes. The
  // switch is turned back on before the checks so that later calls run in parallel again.
  support::set_parallel_enabled(false);
  const MaskedFill b = synthesize_masked_fill(img, mask, "park", true, 60, 77, 0);
  support::set_parallel_enabled(true);
  EXPECT_EQ(a.image, b.image);
  // A set drops equal pictures, so a size of 3 proves that no two variations are the same.
  std::set<std::vector<std::uint8_t>> seen;
  for (std::uint32_t j = 0; j < 3; ++j) {
    seen.insert(synthesize_masked_fill(img, mask, "park", true, 60, 77, j).image.data());
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(MaskedFill, TinyAndEmptyImagesDoNotFail) {
  // The sizes cover no pixels at all, a picture two pixels wide that has no inner column, and a
  // single pixel. The empty case uses a default image with a mask of length zero.
  for (auto [w, h] : {std::pair{0u, 0u}, std::pair{2u, 5u}, std::pair{1u, 1u}}) {
    const ImageRgba8 img = w == 0 ? ImageRgba8{} : photo(w, h);
    const MaskedFill out = synthesize_masked_fill(
        img, std::vector<std::uint8_t>(std::size_t{w} * h, 255), "x", true, 50, 1, 0);
    EXPECT_EQ(out.image.width(), w);
    EXPECT_EQ(out.image.height(), h);
  }
  // A mask of the wrong length leaves the picture as it was.
  const ImageRgba8 img = photo(10, 10);
  EXPECT_EQ(
      synthesize_masked_fill(img, std::vector<std::uint8_t>(7, 255), "x", true, 50, 1, 0).image,
      img);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own models folder
// and a model file written by one cannot change the backend label seen by another.
class SynthesisTest : public ::testing::Test {
 protected:
  testing::TempFolder models;
};

TEST_F(SynthesisTest, CountsSeedsLabelsAndBackend) {
  const ImageRgba8 img = photo(32, 24);
  // The requested count is held between 1 and 3: asking for 0 gives one variation and asking for 5
  // gives three.
  auto one = synthesize_variations(img, std::nullopt, std::nullopt,
                                   request(GenerativeMode::GenerativeFill, 0), models.path());
  EXPECT_EQ(one.size(), 1u);
  auto three = synthesize_variations(img, std::nullopt, std::nullopt,
                                     request(GenerativeMode::GenerativeFill, 5), models.path());
  ASSERT_EQ(three.size(), 3u);
  // From the request's seed 42017 these follow as seed + 13 + 7919 * j: 42030, 49949 and 57868.
  // The label shows only the last four digits, so the first reads "Variation 1 (Seed 2030)".
  const std::uint64_t seeds[] = {42030, 49949, 57868};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(three[j].seed, seeds[j]);
    EXPECT_EQ(three[j].label, "Variation " + std::to_string(j + 1) + " (Seed " +
                                  std::to_string(seeds[j] % 10000) + ")");
    EXPECT_EQ(three[j].backend_used,
              "Zavren Local Exemplar & Diffusion-Ready Synthesizer (0% Cloud)");
    // 36 characters is the length of a UUID written with its hyphens.
    EXPECT_EQ(three[j].id.size(), 36u);
  }
  EXPECT_NE(three[0].id, three[1].id);
  EXPECT_NE(three[0].image, three[1].image);
  testing::write_file(models.path() / "sd_turbo.safetensors", 2 << 20);
  auto labelled = synthesize_variations(img, std::nullopt, std::nullopt,
                                        request(GenerativeMode::GenerativeFill, 1), models.path());
  EXPECT_EQ(labelled[0].backend_used,
            "Local Generative Pack (Zavren Gen Light (SD-Turbo FP16 \u00b7 4+ GB VRAM \u00b7 Fast "
            "4-Step))");
  // The model file in the folder changes the backend label but not a single pixel.
  EXPECT_EQ(labelled[0].image, one[0].image);
}

TEST_F(SynthesisTest, WorkingMaskChoice) {
  const std::uint32_t w = 40, h = 20;
  const ImageRgba8 img = photo(w, h);
  const auto selection = box_mask(w, h, 255);
  // Returns the mask that the first variation reports, which shows which source was chosen: the
  // selection, the matte or the ellipse.
  auto fill = [&](const std::optional<std::vector<std::uint8_t>>& sel,
                  std::optional<SubjectMatte> matte, GenerativeMode mode) {
    return synthesize_variations(img, sel, matte, request(mode, 1), models.path())[0].mask;
  };
  EXPECT_EQ(fill(selection, std::nullopt, GenerativeMode::GenerativeRemove), selection);
  // A faint or wrongly sized selection is ignored: the centred ellipse is used.
  const auto ellipse = fill(std::nullopt, std::nullopt, GenerativeMode::GenerativeRemove);
  EXPECT_EQ(ellipse[std::size_t{h / 2} * w + w / 2], 255);
  EXPECT_EQ(ellipse[0], 0);
  EXPECT_EQ(fill(box_mask(w, h, 12), std::nullopt, GenerativeMode::GenerativeRemove), ellipse);
  EXPECT_EQ(fill(std::vector<std::uint8_t>(5, 255), std::nullopt, GenerativeMode::GenerativeRemove),
            ellipse);
  // A harmonized backdrop fills the background of the subject matte.
  const std::vector<std::uint8_t> matte_bytes = {255, 0, 0, 255};
  // The subject covers the top left and bottom right quarters. Scaled up to 40 by 20 and inverted,
  // the mask must be 0 in the top left corner and 255 in the top right and bottom left ones.
  const SubjectMatte matte{2, 2, matte_bytes};
  const auto backdrop = fill(std::nullopt, matte, GenerativeMode::HarmonizedBackdrop);
  EXPECT_EQ(backdrop[0], 0);
  EXPECT_EQ(backdrop[w - 1], 255);
  EXPECT_EQ(backdrop[std::size_t{h - 1} * w], 255);
  // A matte shorter than it says is treated as absent.
  const std::vector<std::uint8_t> short_bytes = {255, 0, 0};
  EXPECT_EQ(fill(std::nullopt, SubjectMatte{2, 2, short_bytes}, GenerativeMode::HarmonizedBackdrop),
            ellipse);
  // The matte counts for the backdrop mode; a plain fill given the same matte still uses the
  // ellipse.
  EXPECT_EQ(fill(std::nullopt, matte, GenerativeMode::GenerativeFill), ellipse);
}

TEST_F(SynthesisTest, OutpaintCanvasMirrorsTheBorder) {
  const ImageRgba8 img = photo(100, 100);
  auto r = request(GenerativeMode::GenerativeOutpaint, 1);
  // The first entry extends the top and the second the bottom, while the last two widen the
  // picture. Values are percentages, so 10 adds 10 rows to a height of 100.
  r.outpaint_pct = {10, 0, 0, 0};
  const auto top = synthesize_variations(img, std::nullopt, std::nullopt, r, models.path())[0];
  ASSERT_EQ(top.image.width(), 100u);
  ASSERT_EQ(top.image.height(), 110u);
  auto row = [](const ImageRgba8& im, std::uint32_t y) {
    const auto b = im.data().begin() + std::size_t{y} * im.width() * 4;
    return std::vector<std::uint8_t>(b, b + im.width() * 4);
  };
  // With 10 rows added above, row 0 of the photo lands on canvas row 10. The mask therefore
  // changes from 255 on row 9 to 0 on row 10.
  EXPECT_EQ(row(top.image, 10), row(img, 0));  // the photo itself is untouched
  EXPECT_EQ(top.mask[10 * 100], 0);
  EXPECT_EQ(top.mask[9 * 100], 255);
  for (std::uint32_t x = 0; x < 100; ++x) EXPECT_EQ(top.image.data()[(9 * 100 + x) * 4 + 3], 255);

  r.outpaint_pct = {0, 10, 0, 0};
  const auto bottom = synthesize_variations(img, std::nullopt, std::nullopt, r, models.path())[0];
  EXPECT_EQ(bottom.image.height(), 110u);
  // Growth at the bottom leaves the photo at the top of the canvas, so row numbers stay the same.
  EXPECT_EQ(row(bottom.image, 99), row(img, 99));

  r.outpaint_pct = {0, 0, 0, 0};
  const auto same = synthesize_variations(img, std::nullopt, std::nullopt, r, models.path())[0];
  EXPECT_EQ(same.image, img);
  EXPECT_EQ(same.mask, std::vector<std::uint8_t>(100 * 100, 0));

  // Each side is limited to 0 to 50 percent: 80 becomes 50, -5 becomes 0 and 60 becomes 50, which
  // makes both edges 100 + 50 = 150.
  r.outpaint_pct = {80, -5, 0, 60};
  const auto clamped = synthesize_variations(img, std::nullopt, std::nullopt, r, models.path())[0];
  EXPECT_EQ(clamped.image.width(), 150u);
  EXPECT_EQ(clamped.image.height(), 150u);
}

TEST_F(SynthesisTest, IdentityRestoreIsBounded) {
  const ImageRgba8 img = photo(30, 20);
  auto r = request(GenerativeMode::IdentityFaceRestore, 3);
  // Full creativity with low fidelity asks for a strong change, so the bound below is tested under
  // pressure.
  r.creativity = 100;
  r.identity_fidelity = 40;
  const auto out = synthesize_variations(img, std::nullopt, std::nullopt, r, models.path());
  for (const auto& v : out) {
    EXPECT_EQ(v.mask, std::vector<std::uint8_t>(30 * 20, 255));
    for (std::uint32_t y = 0; y < 20; ++y) {
      for (std::uint32_t x = 0; x < 30; ++x) {
        const std::size_t i = (std::size_t{y} * 30 + x) * 4;
        // The outermost ring of pixels must stay exactly as it was, even though the reported mask
        // is 255 there too. Alpha must not change anywhere, and inner colours may move by at most
        // 36.
        const bool ring = x == 0 || y == 0 || x == 29 || y == 19;
        for (int c = 0; c < 4; ++c) {
          const int d = std::abs(int{v.image.data()[i + c]} - int{img.data()[i + c]});
          if (ring || c == 3) {
            ASSERT_EQ(d, 0) << x << "," << y;
          } else {
            ASSERT_LE(d, 36);
          }
        }
      }
    }
  }
  // An untouched copy would pass all the bounds above, so this makes sure that something was
  // changed.
  EXPECT_NE(out[0].image, img);
}

}  // namespace
}  // namespace zavren::generative_engine
