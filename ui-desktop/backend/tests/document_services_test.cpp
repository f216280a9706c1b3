// The editing services on a state with the real engines (CPU develop, colour manager) and a
// catalogue in a temporary folder: the re-render, the preview-adjustments body, persistence,
// rotation, reset, merge documents, the loader, batch work and thumbnails.
#include "zavren/backend/document_services.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "poisoned_lock.hpp"
#include "studio_state.hpp"
#include "zavren/backend/backdrop_presets.hpp"
#include "zavren/backend/batch_closures.hpp"
#include "zavren/backend/data_urls.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/image_loader.hpp"
#include "zavren/backend/merge_documents.hpp"
#include "zavren/backend/thumbnails.hpp"
#include "zavren/brush_engine/brush_records.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/provider_onnx_local/synthetic_analysis.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/base64.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using contracts::DevelopSection;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;
using provider_onnx_local::SyntheticAnalysis;
using provider_onnx_local::SyntheticFace;

// The build has to define ZAVREN_FIXTURES_DIR as something a path can be made from. The merge and
// loader tests read photos/forest_path_2560x1600.jpg and photos/astronaut.png below it, and their
// expected sizes depend on those files.
const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

using testing::poison;

// A w × h picture whose pixels differ (red by column, green by row).
ImageRgba8 gradient(std::uint32_t w, std::uint32_t h) {
  // Widening w first makes the whole product std::size_t, so it cannot wrap in 32 bits.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      // Scales the column to 0..255: with w = 96 the last column gives 95 * 255 / 95 = 255. The
      // max keeps the divisor from being 0 for a picture one column wide, where x is 0 and the red
      // stays 0. The green below does the same by row.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
      p[2] = 90;
      p[3] = 255;
    }
  }
  // The result is dereferenced unchecked because the buffer holds exactly w * h * 4 bytes by
  // construction.
  return *ImageRgba8::from_raw(w, h, std::move(px));
}

using testing::write_jpeg;

// Reads in binary mode so that two reads compare byte for byte. A file that cannot be opened gives
// an empty string rather than a test failure.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns a data URL back into pixels by decoding what follows the first comma, so it takes the PNG
// and the JPEG prefix alike. A picture that does not decode is reported as a failed expectation
// and comes back as a default ImageRgba8.
ImageRgba8 decode_url(const std::string& url) {
  auto bytes = support::decode_base64(std::string_view(url).substr(url.find(',') + 1));
  EXPECT_TRUE(bytes.has_value());
  auto decoded = raw_io::decode_image_bytes(*bytes);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::move(decoded->image) : ImageRgba8{};
}

// Fixture for the tests that need a whole state. The base class supplies s(), store, dir and
// state; this class adds a standard photo and a standard pair of edits, so the tests can rely on
// known sizes, labels and sections.
class Studio : public testing::StudioStateTest {
 protected:
  // A gradient photo file opened as the document.
  fs::path open_photo(std::uint32_t w = 96, std::uint32_t h = 64) {
    // The qualification is needed because this open_photo hides the base's overload of the same
    // name, and a plain call would not find the one that takes a picture.
    return StudioStateTest::open_photo(gradient(w, h));
  }

  // Two edits committed as the develop panel commits them: exposure 1 ("Exposure"), then warmth
  // 20 ("Warmth"). The settings after both.
  PreviewAdjustments commit_exposure_then_warmth() {
    // One record is carried through both commits, so the second snapshot holds exposure 1 as well
    // as warmth 20. Each commit still differs from the one before in a single section, which is
    // what the timeline tests count on. The checks are EXPECT because ASSERT macros cannot be used
    // in a function that returns a value.
    PreviewAdjustments edit;
    edit.exposure = 1;
    EXPECT_TRUE(apply_preview_adjustments_blocking(s(), edit, "Exposure", std::nullopt));
    edit.warmth = 20;
    EXPECT_TRUE(apply_preview_adjustments_blocking(s(), edit, "Warmth", std::nullopt));
    return edit;
  }
};

TEST_F(Studio, StartUpMakesTheCpuDevelopEngineAndTheColourManager) {
  ASSERT_TRUE(s()->gpu && s()->color);
  EXPECT_FALSE(s()->gpu->has_gpu());
  EXPECT_EQ(s()->gpu->info().adapter_name, "CPU Deterministic Fallback");
  EXPECT_FALSE(color_mgmt::color_management_status(*s()->color).monitor_icc_name.empty());
}

TEST_F(Studio, RerenderFailsWithItsFixedTexts) {
  EXPECT_EQ(refresh_preview(s(), {}).error(), "No image loaded");
  (*s()->document.lock())->meta = raw_io::ImageMeta{};
  // Only the metadata is set at this point, so the render gets past the first check and stops at
  // the absent source picture. This fixes the order of the two checks.
  EXPECT_EQ(refresh_preview(s(), {}).error(), "No image buffer loaded");
  open_photo();
  poison(s()->document);
  EXPECT_EQ(refresh_preview(s(), {}).error(), "State lock poisoned");
}

TEST_F(Studio, RerenderPoisonedBeforeCacheLock) {
  open_photo();
  poison(s()->caches.before_cache);
  // The re-render gives the same text for a poisoned cache as for a poisoned document, whereas the
  // commit, rotation and reset commands answer "Lock".
  EXPECT_EQ(refresh_preview(s(), {}).error(), "State lock poisoned");
}

TEST_F(Studio, UneditedFrameReusesTheCachedBeforePictureUntilTheDisplayChanges) {
  open_photo();
  auto first = refresh_preview(s(), {});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->before_data_url.rfind(kPngDataUrlPrefix, 0), 0u);
  // With nothing to develop, the after view is the before picture itself, still a PNG. The zero
  // render time and tile count below confirm that no develop ran.
  EXPECT_EQ(first->after_data_url, first->before_data_url);
  EXPECT_EQ(first->render_ms, 0);
  EXPECT_EQ(first->tiles_dispatched, 0u);
  EXPECT_EQ(first->history_label, "Original");
  // The key begins with the display target's name and a bar, so a cached picture made for one
  // target does not match after the target changes. The end of the test sees the prefix go from
  // "Srgb|" to "DisplayP3|".
  const std::string key = (**s()->caches.before_cache.lock())->display_key;
  EXPECT_EQ(key.rfind("Srgb|", 0), 0u);

  // The cache is what the next frame shows.
  (**s()->caches.before_cache.lock())->data_url =
      std::make_shared<const std::string>("data:image/png;base64,AAAA");
  // A planted URL that comes back unchanged can only have come from the cache, since encoding the
  // photo anew would give other text.
  EXPECT_EQ(refresh_preview(s(), {})->before_data_url, "data:image/png;base64,AAAA");
  // Also beside a develop.
  PreviewAdjustments edited;
  edited.exposure = 0.5f;
  auto developed = refresh_preview(s(), edited);
  ASSERT_TRUE(developed.has_value());
  EXPECT_EQ(developed->before_data_url, "data:image/png;base64,AAAA");
  EXPECT_EQ(developed->after_data_url.rfind(kJpegDataUrlPrefix, 0), 0u);
  // Another display target makes it again.
  s()->color->set_display_target(color_mgmt::DisplayColorTarget::DisplayP3);
  auto again = refresh_preview(s(), {});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->before_data_url, "data:image/png;base64,AAAA");
  EXPECT_EQ((**s()->caches.before_cache.lock())->display_key.rfind("DisplayP3|", 0), 0u);
}

// A rendered frame's picture goes back to the pixel-buffer pool, and the next develop writing
// into that memory gives the same frame as one into new memory.
TEST_F(Studio, RenderedPicturesAreHandedBackForTheNextDevelop) {
  open_photo(1200, 1000);  // 4.8 MB of pixels, above the pool's smallest buffer
  PreviewAdjustments a, b;
  a.exposure = 0.5f;
  b.exposure = -0.5f;
  b.clarity = 20;
  // Emptying the pool first makes the next render write into new memory, which gives the reference
  // frame for the comparison with reused memory.
  support::release_pixel_buffers();
  auto fresh = refresh_preview(s(), b);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  // The pool must now hold at least one picture's worth of bytes: 1200 * 1000 * 4 = 4,800,000.
  EXPECT_GE(support::pooled_pixel_bytes(), std::size_t{1200} * 1000 * 4);
  // This render has two jobs. It leaves the pixels of other settings in the pooled memory, so
  // leftovers would show in the next frame, and it replaces the cached after picture, so the next
  // call with b has to develop again instead of returning the stored URL.
  ASSERT_TRUE(refresh_preview(s(), a).has_value());
  auto reused = refresh_preview(s(), b);
  ASSERT_TRUE(reused.has_value()) << reused.error();
  EXPECT_EQ(reused->after_data_url, fresh->after_data_url);
  // Empties the pool again so that this test's buffers do not stay behind for tests that run later
  // in the same process.
  support::release_pixel_buffers();
}

TEST_F(Studio, RepeatedSettingsTakeTheLastDevelopUntilAnInputChanges) {
  open_photo();
  PreviewAdjustments edited;
  edited.exposure = 0.5f;
  // No label means a live preview: the picture is rendered and the settings are stored, but no
  // history entry is made. That is why can_undo is false for this frame and true for the commit
  // below.
  auto live = apply_preview_adjustments_blocking(s(), edited, std::nullopt, std::nullopt);
  ASSERT_TRUE(live.has_value()) << live.error();
  // The stored picture is marked, so a frame that takes it shows the mark.
  const std::string mark = "data:image/jpeg;base64,TUFSSw==";
  // Overwrites the URL of the cached after picture under its lock. The ASSERT inside only leaves
  // the lambda, not the test, and the guard ends with the lambda, so the next render can take the
  // lock.
  const auto set_mark = [&] {
    auto locked = s()->caches.after_cache.lock();
    ASSERT_TRUE(**locked);
    (**locked)->data_url = std::make_shared<const std::string>(mark);
  };
  set_mark();
  // The commit of the value just shown: no second develop, but its own history and undo state.
  auto committed = apply_preview_adjustments_blocking(s(), edited, "Exposure", std::nullopt);
  ASSERT_TRUE(committed.has_value()) << committed.error();
  // The mark in the committed frame shows that the picture was taken from the cache. Histogram and
  // render time come along with it, while label and undo state are made fresh for the commit.
  EXPECT_EQ(committed->after_data_url, mark);
  EXPECT_EQ(committed->histogram, live->histogram);
  EXPECT_EQ(committed->render_ms, live->render_ms);
  EXPECT_EQ(committed->meta, live->meta);
  EXPECT_EQ(committed->history_label, "Exposure");
  EXPECT_TRUE(committed->can_undo);
  EXPECT_FALSE(live->can_undo);
  EXPECT_EQ((*s()->document.lock())->history.entries().size(), 2u);

  // Any input of the picture that changed develops again.
  brush_engine::UniversalBrushStroke stroke;
  stroke.points = {{0.2f, 0.5f, 1.0f}, {0.8f, 0.5f, 1.0f}};
  stroke.radius = 0.1f;
  // Each entry changes one input of the develop. The changes add up over the loop: exposure stays
  // at 0.55 and the display stays at DisplayP3 once set. The lambdas capture edited and stroke by
  // reference, so both must outlive the table.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"settings", [&] { edited.exposure = 0.55f; }},
      {"display target",
       [&] { s()->color->set_display_target(color_mgmt::DisplayColorTarget::DisplayP3); }},
      {"source picture with the same pixels",
       [&] {
         // Copies the picture into a new shared object with equal pixels. The frame must still be
         // developed again, so the cache goes by which picture object it was made from and not by
         // comparing pixels.
         auto locked = s()->document.lock();
         (*locked)->source = std::make_shared<const ImageRgba8>(**(*locked)->source);
       }},
      {"document id", [&] { ((*s()->document.lock())->meta)->id = "another"; }},
      {"analysis",
       [&] {
         (*s()->document.lock())->ai_analysis =
             std::make_shared<const provider_onnx_local::AiVisionMaskPack>(
                 SyntheticAnalysis(96, 64).face({}).pack());
       }},
      {"brush stroke", [&] { (*s()->document.lock())->brush_strokes = {stroke}; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Rendering with the inputs as the last case left them fills the cache for exactly that state.
    // Without this step the mark could sit on an entry that was already out of date, and the case
    // would pass without testing its own change.
    auto same = refresh_preview(s(), edited);
    ASSERT_TRUE(same.has_value()) << same.error();
    set_mark();
    change();
    auto frame = refresh_preview(s(), edited);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_NE(frame->after_data_url, mark);
    EXPECT_EQ(frame->after_data_url.rfind(kJpegDataUrlPrefix, 0), 0u);
  }
}

TEST_F(Studio, BeforeViewFollowsCropAndCompareSection) {
  open_photo();
  PreviewAdjustments crop;
  crop.optics.crop_w = 0.99995f;  // within 0.0001 of 1: neutral
  auto neutral = refresh_preview(s(), crop);
  ASSERT_TRUE(neutral.has_value());
  EXPECT_EQ(neutral->before_data_url.rfind(kPngDataUrlPrefix, 0), 0u);
  // This is 0.0002 away from 1 and so outside the tolerance. The before view then has to be
  // cropped as well to line up with the after view, so it is rendered and arrives as a JPEG
  // instead of the cached PNG.
  crop.optics.crop_w = 0.9998f;
  auto cropped = refresh_preview(s(), crop);
  ASSERT_TRUE(cropped.has_value());
  EXPECT_EQ(cropped->before_data_url.rfind(kJpegDataUrlPrefix, 0), 0u);
  EXPECT_EQ(cropped->after_data_url.rfind(kJpegDataUrlPrefix, 0), 0u);

  // A compared section renders even unedited settings.
  (*s()->document.lock())->compare_section = DevelopSection::LightTone;
  // The settings are neutral here, so the single dispatched tile and the JPEG before view come
  // from the compared section alone. It switches off the shortcut that reuses the cached picture.
  auto compared = refresh_preview(s(), {});
  ASSERT_TRUE(compared.has_value());
  EXPECT_EQ(compared->compare_section, DevelopSection::LightTone);
  EXPECT_EQ(compared->before_data_url.rfind(kJpegDataUrlPrefix, 0), 0u);
  EXPECT_EQ(compared->tiles_dispatched, 1u);
}

// The look of the edit shows in the after view and, while a section is compared, in the before
// view too (the edit without that section still has its look).
TEST_F(Studio, TheLookShowsInTheAfterViewAndTheComparedBeforeView) {
  open_photo();
  PreviewAdjustments mono;
  // Exposure belongs to LightTone, the section compared below, and the filter does not. The before
  // view therefore loses the exposure but has to keep the monochrome look.
  mono.exposure = 0.3f;
  mono.filters_fx.filter = {"bw_leica_mono", 100.0f};
  // The largest difference between two channels of one pixel.
  auto colour_of = [](const ImageRgba8& picture) {
    // Zero means that every pixel is grey. In the gradient's bottom right corner the channels are
    // 255, 255 and 90, which gives 165.
    int most = 0;
    for (std::size_t i = 0; i < picture.data().size(); i += 4) {
      const int r = picture.data()[i], g = picture.data()[i + 1], b = picture.data()[i + 2];
      most = std::max({most, std::abs(r - g), std::abs(g - b), std::abs(r - b)});
    }
    return most;
  };
  auto plain = refresh_preview(s(), {});
  ASSERT_TRUE(plain.has_value());
  // Makes sure that the photo has visible colour before the filter is applied; on a grey picture
  // the small limits below would prove nothing.
  ASSERT_GT(colour_of(decode_url(plain->after_data_url)), 20);

  (*s()->document.lock())->compare_section = DevelopSection::LightTone;
  auto frame = refresh_preview(s(), mono);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_LE(colour_of(decode_url(frame->after_data_url)), 4);   // JPEG's chroma rounding
  EXPECT_LE(colour_of(decode_url(frame->before_data_url)), 4);  // the reset settings keep the look
}

TEST_F(Studio, EditedFrameIsBrighterAndCarriesClampedSettings) {
  open_photo();
  PreviewAdjustments bright;
  bright.exposure = 9;  // clamped to 4
  auto frame = refresh_preview(s(), bright);
  ASSERT_TRUE(frame.has_value());
  // The frame reports the settings that were rendered, not those that were passed in, so the
  // interface shows 4 although 9 was asked for.
  EXPECT_EQ(frame->adjustments.exposure, 4.0f);
  const ImageRgba8 before = decode_url(frame->before_data_url);
  const ImageRgba8 after = decode_url(frame->after_data_url);
  // The loop below indexes the after picture with the length of the before picture, so a
  // difference in width has to end the test here.
  ASSERT_EQ(after.width(), before.width());
  long sum_before = 0, sum_after = 0;
  for (std::size_t i = 0; i < before.data().size(); ++i) {
    sum_before += before.data()[i];
    sum_after += after.data()[i];
  }
  EXPECT_GT(sum_after, sum_before);
  EXPECT_EQ(frame->histogram.bins, 128u);
}

TEST_F(Studio, BrushStrokesHeldInTheStatePaintTheAfterPicture) {
  open_photo(96, 64);
  brush_engine::UniversalBrushStroke stroke;
  stroke.id = "s1";
  stroke.effect = brush_engine::SmartBrushEffect::PaintColor;
  // Points are fractions of the picture. On 96 by 64 the stroke runs along y = 32 from about x =
  // 19 to x = 77, so (48, 32) lies on it. The point (48, 2) is 30 rows higher, well beyond a
  // radius of 0.1 even when that is taken of the width.
  stroke.points = {{0.2f, 0.5f, 1.0f}, {0.8f, 0.5f, 1.0f}};
  stroke.radius = 0.1f;
  stroke.hardness = 0.9f;
  stroke.opacity = 100;
  stroke.flow = 100;
  stroke.color_rgba = {255, 0, 255, 255};
  brush_engine::UniversalBrushStroke disabled = stroke;
  // A disabled stroke has to count as no stroke at all: the frame takes the unedited path and the
  // two views share one URL.
  disabled.enabled = false;
  (*s()->document.lock())->brush_strokes = {disabled};
  auto plain = refresh_preview(s(), {});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->after_data_url, plain->before_data_url);  // nothing to paint

  (*s()->document.lock())->brush_strokes = {stroke};
  auto frame = refresh_preview(s(), {});
  ASSERT_TRUE(frame.has_value()) << frame.error();
  const ImageRgba8 after = decode_url(frame->after_data_url);
  ASSERT_EQ(after.width(), 96u);
  const auto px = [&](std::uint32_t x, std::uint32_t y) {
    return after.data().data() + (std::size_t{y} * after.width() + x) * 4;
  };
  // Magenta along the stroke (JPEG-near), the gradient's own colours away from it.
  EXPECT_GT(px(48, 32)[0], 200);
  EXPECT_LT(px(48, 32)[1], 60);
  EXPECT_GT(px(48, 32)[2], 200);
  // Away from the stroke the picture is the photo's.
  const ImageRgba8 before = decode_url(frame->before_data_url);
  const std::uint8_t* b = before.data().data() + (std::size_t{2} * before.width() + 48) * 4;
  // The allowance of 12 per channel covers the loss from JPEG encoding in the after picture.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px(48, 2)[c], b[c], 12);
}

TEST_F(Studio, OpenedPhotoIsALayerDocumentAndLayersReachThePreview) {
  open_photo(96, 64);
  {
    // The inner block releases the guard before refresh_preview takes the same lock.
    auto layers = s()->document.lock();
    ASSERT_TRUE(layers && (*layers)->layers);
    ASSERT_EQ(((*layers)->layers)->layers.size(), 1u);
    EXPECT_EQ(((*layers)->layers)->layers[0].name, "Background");
    EXPECT_EQ(((*layers)->layers)->width, 96u);
    EXPECT_EQ(((*layers)->layers)->height, 64u);
  }
  auto plain = refresh_preview(s(), {});
  ASSERT_TRUE(plain.has_value());
  // A half-opaque black layer on top darkens the rendered picture; the Background layer stands
  // for the developed photo and is not drawn again.
  {
    auto layers = s()->document.lock();
    layers_engine::Layer shade =
        layers_engine::make_layer("Shade", layers_engine::SolidFillLayer{{0, 0, 0, 255}});
    // Opacity is a percentage. Black at 50 over a red value of 200 leaves about 100, so the sum of
    // the red channel should fall to about half; the checks at the end allow 40 to 60 percent.
    shade.opacity = 50.0f;
    ((*layers)->layers)->push_layer(std::move(shade));
  }
  auto shaded = refresh_preview(s(), {});
  ASSERT_TRUE(shaded.has_value()) << shaded.error();
  const ImageRgba8 before = decode_url(plain->after_data_url);
  const ImageRgba8 after = decode_url(shaded->after_data_url);
  ASSERT_EQ(after.width(), before.width());
  long sum_before = 0, sum_after = 0;
  for (std::size_t i = 0; i < before.data().size(); i += 4) {
    sum_before += before.data()[i];
    sum_after += after.data()[i];
  }
  EXPECT_LT(sum_after, sum_before * 6 / 10);
  EXPECT_GT(sum_after, sum_before * 4 / 10);
}

TEST_F(Studio, PortraitStagesUseTheAnalysisHeldForThePhoto) {
  open_photo(160, 160);
  PreviewAdjustments portrait;
  portrait.ai_portrait.enabled = true;
  portrait.ai_portrait.eye_brighten = 100;
  portrait.ai_portrait.teeth_whiten = 100;
  portrait.ai_portrait.lip_enhance = 100;
  // The portrait settings must also render when no analysis is held, without an error. This frame
  // is the baseline for the one that has a face.
  auto without = refresh_preview(s(), portrait);
  ASSERT_TRUE(without.has_value()) << without.error();

  SyntheticFace face;
  face.bbox = {0.3f, 0.2f, 0.4f, 0.55f};
  (*s()->document.lock())->ai_analysis =
      std::make_shared<const provider_onnx_local::AiVisionMaskPack>(
          SyntheticAnalysis(160, 160).face(face).parsing(160, 160).pack());
  auto with = refresh_preview(s(), portrait);
  ASSERT_TRUE(with.has_value()) << with.error();
  // Settings and photo are the same in both frames, so the difference comes from the analysis
  // alone. It also shows that the cached after picture was not reused. The before view does not
  // depend on the analysis and must stay equal.
  EXPECT_NE(with->after_data_url, without->after_data_url);
  EXPECT_EQ(with->before_data_url, without->before_data_url);
}

TEST(SelectionOverlay, TintsInteriorChecksEdgesAndSkipsLowCoverage) {
  ImageRgba8 image = gradient(6, 5);
  const ImageRgba8 original = image;
  // One coverage value for each of the 6 * 5 = 30 pixels, row by row.
  std::vector<std::uint8_t> mask(30, 200);
  mask[0] = 12;  // not drawn, and still counts as a neighbour of interior pixels
  draw_selection_overlay(contracts::view_of(image), mask);
  // The row width of 6 is fixed in the index, so this helper fits only pictures of this test's
  // size.
  auto px = [&](const ImageRgba8& im, int x, int y) { return &im.data()[(y * 6 + x) * 4]; };
  EXPECT_TRUE(std::equal(px(image, 0, 0), px(image, 0, 0) + 4, px(original, 0, 0)));
  // (1, 0) is an edge pixel: (1 + 0) & 4 == 0 → the light checker colour.
  EXPECT_EQ(px(image, 1, 0)[0], 232);
  EXPECT_EQ(px(image, 4, 0)[0], 20);  // (4 + 0) & 4 != 0
  // (1, 1) is interior: a light tint toward (216, 174, 99), alpha kept.
  const std::uint8_t* in = px(image, 1, 1);
  const std::uint8_t* was = px(original, 1, 1);
  // The tint's weight is 200 / 255 * 0.14, about 0.11. The red of (1, 1) was 1 * 255 / 5 = 51, so
  // it becomes 0.11 * 216 + 0.89 * 51, about 69.1, and is cut to 69.
  const float a = 200.0f / 255.0f * 0.14f;
  EXPECT_EQ(in[0], static_cast<std::uint8_t>(a * 216 + (1 - a) * was[0]));
  EXPECT_EQ(in[3], 255);
  // A mask of another size draws nothing.
  ImageRgba8 other = original;
  // With 29 values for 30 pixels the mask cannot belong to the picture, so the function must leave
  // it untouched and not read past the mask's end.
  draw_selection_overlay(contracts::view_of(other), std::vector<std::uint8_t>(29, 255));
  EXPECT_EQ(other, original);
}

TEST_F(Studio, UndoStateComesFromTheTimelineWhenItHasSteps) {
  (*s()->document.lock())->timeline.resize(2);
  ((*s()->document.lock())->timeline)[0].label = "Warm";
  // The cursor counts the steps in force, so the label comes from the step just before it. At 0
  // that is the opened photo, "Original", with nothing to undo and two steps to redo. At 1 it is
  // timeline[0], "Warm", with one step on either side.
  auto original = read_undo_state(s());
  EXPECT_EQ(original->label, "Original");
  EXPECT_FALSE(original->can_undo);
  EXPECT_TRUE(original->can_redo);
  (*s()->document.lock())->timeline_cursor = 1;
  auto first = read_undo_state(s());
  EXPECT_EQ(first->label, "Warm");
  EXPECT_TRUE(first->can_undo);
  EXPECT_TRUE(first->can_redo);
}

TEST_F(Studio, LivePreviewStoresSettingsOnlyCommitRecordsAndPersists) {
  const fs::path photo = open_photo();
  PreviewAdjustments warm;
  warm.warmth = 30;
  // Without a label the call only updates the settings and the compared section in memory.
  // History, timeline and catalogue are checked below to be as they were, so dragging a slider
  // does not fill them.
  auto live =
      apply_preview_adjustments_blocking(s(), warm, std::nullopt, DevelopSection::ToneCurve);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ((*s()->document.lock())->compare_section, DevelopSection::ToneCurve);
  EXPECT_EQ((*s()->document.lock())->adjustments.warmth, 30);
  // The single entry is the one made when the photo was opened.
  EXPECT_EQ((*s()->document.lock())->history.entries().size(), 1u);
  EXPECT_TRUE((*s()->document.lock())->timeline.empty());
  EXPECT_FALSE(*store->load_photo_edit(photo.string()));

  warm.exposure = 9;
  auto committed =
      apply_preview_adjustments_blocking(s(), warm, "1-Click Warm", DevelopSection::All);
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(committed->history_label, "1-Click Warm");
  EXPECT_EQ((*s()->document.lock())->history.entries().size(), 2u);
  // The step's kind is derived from its label. "1-Click Warm" and "My RECIPE" both give "recipe",
  // so letter case does not matter, while "Spot Heal" stays "develop".
  EXPECT_EQ(((*s()->document.lock())->timeline)[0].kind, "recipe");
  EXPECT_EQ(step_kind_for_label("Spot Heal"), "develop");
  EXPECT_EQ(step_kind_for_label("My RECIPE"), "recipe");
  auto stored = store->load_photo_edit(photo.string());
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  // The commit stores the clamped settings: exposure 9 went in and 4 is in the catalogue.
  EXPECT_EQ((**stored).adjustments.exposure, 4.0f);
  EXPECT_EQ((**stored).history.size(), 2u);
  EXPECT_EQ(store->load_style_memory().learned_photos_count, 1u);
}

TEST(ChangedSection, OneSectionBeyondTheSliderToleranceOrAll) {
  struct Case {
    const char* name;
    void (*edit)(PreviewAdjustments&);
    DevelopSection expected;
  };
  // All stands both for no change and for changes in several sections. Slider differences count
  // only above 0.0001, so 0.00005 and exactly 0.0001 are ignored, and a NaN difference is never
  // greater than the tolerance. Nested records have no such margin, so a crop width of 0.99999
  // counts as a change.
  const Case cases[] = {
      {"nothing", [](PreviewAdjustments&) {}, DevelopSection::All},
      {"exposure jitter", [](PreviewAdjustments& a) { a.exposure = 0.00005f; },
       DevelopSection::All},
      {"exposure by the tolerance", [](PreviewAdjustments& a) { a.exposure = 0.0001f; },
       DevelopSection::All},
      {"exposure NaN", [](PreviewAdjustments& a) { a.exposure = std::nanf(""); },
       DevelopSection::All},
      {"exposure", [](PreviewAdjustments& a) { a.exposure = 0.5f; }, DevelopSection::LightTone},
      {"grain", [](PreviewAdjustments& a) { a.grain = 10; }, DevelopSection::PresenceFinish},
      {"black and white", [](PreviewAdjustments& a) { a.black_and_white = true; },
       DevelopSection::WhiteBalance},
      {"exposure and warmth",
       [](PreviewAdjustments& a) {
         // Exposure belongs to LightTone and warmth to WhiteBalance. With two sections changed, no
         // single one describes the edit.
         a.exposure = 1;
         a.warmth = 20;
       },
       DevelopSection::All},
      {"one more curve point",
       [](PreviewAdjustments& a) {
         a.tone_curves.rgb.push_back({0.5f, 0.5f});
       },
       DevelopSection::ToneCurve},
      {"a tiny crop (nested records compare exactly)",
       [](PreviewAdjustments& a) { a.optics.crop_w = 0.99999f; }, DevelopSection::OpticsCrop},
      {"filter intensity", [](PreviewAdjustments& a) { a.filters_fx.filter.intensity = 3; },
       DevelopSection::FiltersFx},
  };
  for (const Case& c : cases) {
    PreviewAdjustments after;
    c.edit(after);
    EXPECT_EQ(detect_changed_section(PreviewAdjustments{}, after), c.expected) << c.name;
  }
}

// Timeline steps as a committed edit records them.
TimelineStep develop_step(const std::string& label, DevelopSection section,
                          PreviewAdjustments snapshot, bool enabled = true) {
  TimelineStep step;
  step.id = new_step_id();
  step.label = label;
  step.kind = "develop";
  step.enabled = enabled;
  // The section says which part of the snapshot a replay applies. The snapshot itself is the
  // complete settings record at the time of the commit, not a difference.
  step.section = section;
  step.adjustments = std::move(snapshot);
  return step;
}

TEST_F(Studio, ReplayAppliesOnlyEachEnabledStepsSection) {
  open_photo();
  PreviewAdjustments exposure1;
  exposure1.exposure = 1;
  PreviewAdjustments warm;  // the snapshot still holds exposure 0
  warm.warmth = 20;
  PreviewAdjustments exposure2;
  exposure2.exposure = 2;
  // The snapshot carries warmth 20 along with exposure 2, as a commit made after a warmth edit
  // would. If a replay took more than the step's section, that warmth would leak into the result.
  exposure2.warmth = 20;
  PreviewAdjustments whole;  // a whole-record step
  whole.exposure = 0.5f;

  struct Case {
    const char* name;
    std::vector<TimelineStep> steps;
    std::size_t cursor;
    float exposure;
    float warmth;
    const char* label;
  };
  const DevelopSection light = DevelopSection::LightTone;
  const DevelopSection balance = DevelopSection::WhiteBalance;
  // In "middle step off" the first step sets exposure 1, the warmth step is skipped, and the last
  // step brings in only its LightTone part. The result is exposure 2 and warmth 0, although the
  // last snapshot holds warmth 20.
  const Case cases[] = {
      {"both sections",
       {develop_step("Exposure", light, exposure1), develop_step("Warmth", balance, warm)},
       2,
       1,
       20,
       "Warmth"},
      {"first step off",
       {develop_step("Exposure", light, exposure1, false), develop_step("Warmth", balance, warm)},
       2,
       0,
       20,
       "Warmth"},
      {"middle step off",
       {develop_step("Exposure", light, exposure1), develop_step("Warmth", balance, warm, false),
        develop_step("Exposure 2", light, exposure2)},
       3,
       2,
       0,
       "Exposure 2"},
      {"a section changed twice",
       {develop_step("Exposure", light, exposure1), develop_step("Exposure 2", light, exposure2)},
       2,
       2,
       0,
       "Exposure 2"},
      {"the later change switched off",
       {develop_step("Exposure", light, exposure1),
        develop_step("Exposure 2", light, exposure2, false)},
       2,
       1,
       0,
       "Exposure 2"},
      {"a whole-record step replaces everything",
       {develop_step("Warmth", balance, warm), develop_step("Look", DevelopSection::All, whole)},
       2,
       0.5f,
       0,
       "Look"},
      {"steps beyond the cursor wait",
       {develop_step("Exposure", light, exposure1), develop_step("Warmth", balance, warm)},
       1,
       1,
       0,
       "Exposure"},
      {"cursor 0", {develop_step("Exposure", light, exposure1)}, 0, 0, 0, "Original"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (*s()->document.lock())->timeline = c.steps;
    (*s()->document.lock())->timeline_cursor = c.cursor;
    // The replay builds the settings up from the defaults and not from those now in the state.
    // Otherwise the values of the case before would survive in a section that no enabled step
    // touches.
    auto replayed = replay_timeline(s());
    ASSERT_TRUE(replayed.has_value()) << replayed.error();
    ASSERT_TRUE(replayed->rendered_frame);
    const PreviewAdjustments& current = (*s()->document.lock())->adjustments;
    EXPECT_EQ(current.exposure, c.exposure);
    EXPECT_EQ(current.warmth, c.warmth);
    EXPECT_EQ(replayed->rendered_frame->adjustments, current);
    // The label follows the cursor even when that step is switched off: "the later change switched
    // off" shows "Exposure 2" over the settings of the first step. Undo and redo likewise depend
    // only on the cursor and the number of steps.
    EXPECT_EQ(replayed->rendered_frame->history_label, c.label);
    EXPECT_EQ(replayed->rendered_frame->can_undo, c.cursor > 0);
    EXPECT_EQ(replayed->rendered_frame->can_redo, c.cursor < c.steps.size());
    EXPECT_EQ(replayed->cursor, c.cursor);
  }
}

TEST_F(Studio, CommittedEditsRecordTheirSectionSoTogglingUndoesOnlyThatEdit) {
  open_photo();
  PreviewAdjustments edit = commit_exposure_then_warmth();
  edit.contrast = 30;
  edit.grain = 5;  // two sections at once: the whole record
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), edit, "Punch", std::nullopt));
  // The settings are the same as in the commit before, so detection would give All. An explicitly
  // passed section is recorded as given.
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), edit, "Curve", DevelopSection::ToneCurve));
  {
    auto steps = s()->document.lock();
    ASSERT_EQ((*steps)->timeline.size(), 4u);
    EXPECT_EQ(((*steps)->timeline)[0].section, DevelopSection::LightTone);
    EXPECT_EQ(((*steps)->timeline)[1].section, DevelopSection::WhiteBalance);
    EXPECT_EQ(((*steps)->timeline)[2].section, DevelopSection::All);
    EXPECT_EQ(((*steps)->timeline)[3].section,
              DevelopSection::ToneCurve);  // as compared, not detected
    // The id is "op-" followed by 32 characters, 35 in all.
    EXPECT_EQ(((*steps)->timeline)[0].id.size(), 35u);
    EXPECT_EQ(((*steps)->timeline)[0].id.rfind("op-", 0), 0u);
  }

  // With the cursor before the whole-record step, switching a step off takes away its own
  // section only.
  ((*s()->document.lock())->timeline)[1].enabled = false;
  (*s()->document.lock())->timeline_cursor = 2;
  // Only the first two steps are replayed and the warmth step is off, so exposure 1 remains and
  // warmth falls back to 0. With the cursor at 3 the whole-record step would bring warmth 20 back
  // and hide the effect of the toggle.
  ASSERT_TRUE(replay_timeline(s()));
  EXPECT_EQ((*s()->document.lock())->adjustments.exposure, 1.0f);
  EXPECT_EQ((*s()->document.lock())->adjustments.warmth, 0.0f);
  ((*s()->document.lock())->timeline)[0].enabled = false;
  ((*s()->document.lock())->timeline)[1].enabled = true;
  ASSERT_TRUE(replay_timeline(s()));
  // The warmth step's snapshot also holds exposure 1, but only its WhiteBalance part is applied,
  // so switching the exposure step off really removes the exposure.
  EXPECT_EQ((*s()->document.lock())->adjustments.exposure, 0.0f);
  EXPECT_EQ((*s()->document.lock())->adjustments.warmth, 20.0f);
}

TEST_F(Studio, TimelineCommandsMoveTheCursorOrChangeStepsAndReplay) {
  open_photo();
  PreviewAdjustments edit = commit_exposure_then_warmth();
  edit.grain = 10;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), edit, "Grain", std::nullopt));
  std::vector<std::string> ids;
  // Step ids are generated at commit time, so the table below has to refer to the ones recorded
  // here.
  for (const TimelineStep& step : (*s()->document.lock())->timeline) ids.push_back(step.id);
  ASSERT_EQ(ids.size(), 3u);

  using Op = std::function<Result<bridge_records::TimelineState, std::string>()>;
  const Op undo = [&] { return timeline_undo_blocking(s()); };
  const Op redo = [&] { return timeline_redo_blocking(s()); };
  auto jump = [&](std::uint64_t i) -> Op {
    // The index is captured by value because the returned closure outlives the parameter. The
    // toggle and delete helpers copy their id for the same reason.
    return [&, i] { return timeline_jump_blocking(s(), i); };
  };
  auto toggle = [&](std::string id) -> Op {
    return [&, id] { return timeline_toggle_blocking(s(), id); };
  };
  auto remove = [&](std::string id) -> Op {
    return [&, id] { return timeline_delete_blocking(s(), id); };
  };
  struct Case {
    const char* name;
    Op op;
    // The expected state after the command: the cursor, the number of steps left, and the settings
    // shown.
    std::uint64_t cursor;
    std::uint64_t total;
    float exposure, warmth, grain;
  };
  // Each case runs on the timeline the case before left.
  const Case cases[] = {
      {"undo", undo, 2, 3, 1, 20, 0},
      {"redo", redo, 3, 3, 1, 20, 10},
      {"redo at the end", redo, 3, 3, 1, 20, 10},
      {"jump to the original", jump(0), 0, 3, 0, 0, 0},
      {"undo at the original", undo, 0, 3, 0, 0, 0},
      {"jump beyond the end", jump(7), 3, 3, 1, 20, 10},
      {"toggle the middle step off", toggle(ids[1]), 3, 3, 1, 0, 10},
      {"toggle it on again", toggle(ids[1]), 3, 3, 1, 20, 10},
      {"toggle an unknown id", toggle("op-unknown"), 3, 3, 1, 20, 10},
      {"jump to the first step", jump(1), 1, 3, 1, 0, 0},
      {"toggle a step of the redo tail", toggle(ids[2]), 1, 3, 1, 0, 0},
      {"the cursor passes it", jump(3), 3, 3, 1, 20, 0},
      {"delete the first step", remove(ids[0]), 2, 2, 0, 20, 0},
      {"delete an unknown id", remove("op-unknown"), 2, 2, 0, 20, 0},
      {"back to one step", undo, 1, 2, 0, 20, 0},
      {"delete a step after the cursor", remove(ids[2]), 1, 1, 0, 20, 0},
      {"delete the only step", remove(ids[1]), 0, 0, 0, 0, 0},
      {"undo on an empty timeline", undo, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto replayed = c.op();
    ASSERT_TRUE(replayed.has_value()) << replayed.error();
    // Moves beyond either end and unknown ids succeed and render the unchanged position; a jump to
    // 7 lands on 3. Deleting an applied step pulls the cursor back with it, from 3 to 2, while
    // deleting one after the cursor leaves it at 1. A toggle in the redo tail shows only once the
    // cursor has passed that step.
    EXPECT_EQ(replayed->cursor, c.cursor);
    EXPECT_EQ(replayed->total, c.total);
    ASSERT_TRUE(replayed->rendered_frame);
    const PreviewAdjustments& shown = replayed->rendered_frame->adjustments;
    EXPECT_EQ(shown.exposure, c.exposure);
    EXPECT_EQ(shown.warmth, c.warmth);
    EXPECT_EQ(shown.grain, c.grain);
  }
  // The undo history of committed edits is the other record: the timeline leaves it alone.
  EXPECT_EQ((*s()->document.lock())->history.entries().size(), 4u);

  poison(s()->document);
  EXPECT_EQ(timeline_undo_blocking(s()).error(), "Lock");
  EXPECT_EQ(timeline_delete_blocking(s(), "op-x").error(), "Lock");
  EXPECT_EQ(timeline_toggle_blocking(s(), "op-x").error(), "Lock");
}

TEST_F(Studio, TimelineCommandThatCannotReplayLeavesTheTimelineAsItWas) {
  using Op = std::function<Result<bridge_records::TimelineState, std::string>(const std::string&)>;
  // All commands share one signature so that every lock can be paired with every command. Only
  // toggle and delete use the id.
  const std::pair<const char*, Op> commands[] = {
      {"undo", [&](const std::string&) { return timeline_undo_blocking(s()); }},
      {"redo", [&](const std::string&) { return timeline_redo_blocking(s()); }},
      {"jump", [&](const std::string&) { return timeline_jump_blocking(s(), 0); }},
      {"toggle", [&](const std::string& id) { return timeline_toggle_blocking(s(), id); }},
      {"delete", [&](const std::string& id) { return timeline_delete_blocking(s(), id); }},
  };
  const std::pair<const char*, std::function<void(const AppEngineState&)>> poisons[] = {
      {"document", [](const AppEngineState& st) { poison(st->document); }},
      {"before cache", [](const AppEngineState& st) { poison(st->caches.before_cache); }},
  };
  for (const auto& [lock, poison_it] : poisons) {
    for (const auto& [command, op] : commands) {
      SCOPED_TRACE(::testing::Message() << command << " with the " << lock << " lock poisoned");
      // A fresh state for each pair, because the round before left a poisoned lock. The store
      // stays the same, so edits saved in earlier rounds return with the photo.
      state.emplace(AppEngineState::create(start_engines(store), RenderGraph::develop_chain()));
      open_photo();
      commit_exposure_then_warmth();
      // Puts the cursor one step before the end, so that each command has something to change:
      // there is a step to redo and at least one to undo, and a jump to 0 really moves.
      ASSERT_TRUE(timeline_undo_blocking(s()));  // the last step to redo
      // The photo reopens with the edits of the rounds before on its timeline.
      const std::vector<TimelineStep> steps = (*s()->document.lock())->timeline;
      const std::size_t cursor = (*s()->document.lock())->timeline_cursor;
      ASSERT_GE(steps.size(), 2u);
      ASSERT_EQ(cursor, steps.size() - 1);
      // The poisoning comes last because opening, committing and undoing all need the locks
      // intact.
      poison_it(s());
      EXPECT_FALSE(op(steps[0].id));
      // A poisoned document cannot be read back through its lock, so the comparison applies only
      // to the rounds that poison the cache. There the document lock still works and a
      // half-finished command would show.
      if (!s()->document.is_poisoned()) {
        const std::vector<TimelineStep> after = (*s()->document.lock())->timeline;
        ASSERT_EQ(after.size(), steps.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
          EXPECT_EQ(after[i].id, steps[i].id);
          EXPECT_EQ(after[i].enabled, steps[i].enabled);
        }
      }
      if (!s()->document.is_poisoned()) {
        EXPECT_EQ((*s()->document.lock())->timeline_cursor, cursor);
      }
    }
  }
}

TEST_F(Studio, ReplayNamesTheLockItFoundPoisoned) {
  EXPECT_EQ(replay_timeline(s()).error(), "No image loaded");
  open_photo();
  poison(s()->document);
  EXPECT_EQ(replay_timeline(s()).error(), "Timeline lock");
  // This function returns a plain state with no room for an error, so with a poisoned lock it
  // reports an empty timeline.
  EXPECT_EQ(build_timeline_state(s()).total, 0u);
}

TEST_F(Studio, PoisonedCacheRefusesACommitBeforeChangingAnything) {
  open_photo();
  poison(s()->caches.before_cache);
  PreviewAdjustments bright;
  bright.exposure = 1;
  EXPECT_EQ(
      apply_preview_adjustments_blocking(s(), bright, "Exposure", DevelopSection::HslMixer).error(),
      "Lock");
  // All the locks have to be checked before the first write. Otherwise the failed commit could
  // leave the new exposure or the HslMixer section in the document without a timeline step to
  // match.
  EXPECT_EQ((*s()->document.lock())->adjustments.exposure, 0);
  EXPECT_EQ((*s()->document.lock())->compare_section, DevelopSection::All);
  EXPECT_TRUE((*s()->document.lock())->timeline.empty());
}

TEST_F(Studio, SaveWithPoisonedHistoryIsSkippedNotWrittenEmpty) {
  const fs::path photo = open_photo();
  PreviewAdjustments bright;
  bright.exposure = 1;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), bright, "Exposure", std::nullopt));
  const std::string sidecar = file_text(photo.string() + ".sidecar.json");
  poison(s()->document);
  // The settings passed in are the defaults on purpose: if anything were written, the stored
  // exposure would fall from 1 to 0. The call still answers true, since a skipped save is not
  // reported as a failure.
  EXPECT_TRUE(persist_photo_state(s(), PreviewAdjustments{}, document_generation(s())));
  auto stored = store->load_photo_edit(photo.string());
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((**stored).history.size(), 2u);
  EXPECT_EQ((**stored).adjustments.exposure, 1.0f);
  EXPECT_EQ(file_text(photo.string() + ".sidecar.json"), sidecar);
}

TEST(QuarterTurns, CornersMoveAndAnglesReduce) {
  const ImageRgba8 image = gradient(3, 2);  // top-left pixel red 0, green 0
  // Only the top left pixel of the 3 by 2 gradient has both red and green at 0: red runs 0, 127,
  // 255 across and green is 0 and then 255 downwards. That pixel can therefore be followed through
  // a turn.
  auto corner = [](const ImageRgba8& im, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &im.data()[(y * im.width() + x) * 4];
    return p[0] == 0 && p[1] == 0;
  };
  const ImageRgba8 r90 = rotate_rgba_quarter_turns(image, 90);
  EXPECT_EQ(r90.width(), 2u);
  EXPECT_EQ(r90.height(), 3u);
  // A positive angle turns clockwise. The 3 by 2 picture becomes 2 by 3 and the top left pixel
  // moves to (1, 0). At 270 degrees it ends at the bottom left, and at 180 at the bottom right.
  EXPECT_TRUE(corner(r90, 1, 0));  // top-right
  EXPECT_TRUE(corner(rotate_rgba_quarter_turns(image, 270), 0, 2));
  EXPECT_TRUE(corner(rotate_rgba_quarter_turns(image, 180), 2, 1));
  EXPECT_EQ(rotate_rgba_quarter_turns(image, -90), rotate_rgba_quarter_turns(image, 270));
  // 450 reduces to 90 and -90 to 270, while 45 is no quarter turn and gives the picture back
  // unchanged.
  EXPECT_EQ(rotate_rgba_quarter_turns(image, 450), r90);
  EXPECT_EQ(rotate_rgba_quarter_turns(image, 45), image);
  EXPECT_EQ(normalize_degrees(-90), 270);
}

TEST_F(Studio, RotationTurnsTheDocumentByQuarterTurnsOnly) {
  open_photo(96, 64);
  const SharedImage first = *(*s()->document.lock())->source;
  EXPECT_EQ(rotate_current_document(s(), 45).error(), "Rotation must be a multiple of 90 degrees");
  EXPECT_EQ((*s()->document.lock())->rotation, 0);
  // This compares the shared pointers, so a refused angle must not even have replaced the picture
  // by an equal copy.
  EXPECT_EQ(*(*s()->document.lock())->source, first);

  auto turned = rotate_current_document(s(), 90);
  ASSERT_TRUE(turned.has_value());
  EXPECT_EQ(turned->meta.width, 64u);
  EXPECT_EQ(turned->meta.height, 96u);
  EXPECT_EQ((*s()->document.lock())->rotation, 90);
  // The untouched original is turned together with the working picture; if it were not, the two
  // would have different shapes.
  EXPECT_EQ((*(*s()->document.lock())->original)->width(), 64u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rotate_current_document(s(), 90));
  EXPECT_EQ((*s()->document.lock())->rotation, 0);
  // Four quarter turns make a full one. The pixels are compared rather than the pointers, because
  // each turn may have put a new picture in place.
  EXPECT_EQ(**(*s()->document.lock())->source, *first);

  // A poisoned lock among those the turn writes: nothing is turned.
  poison(s()->caches.before_cache);
  EXPECT_EQ(rotate_current_document(s(), 90).error(), "Lock");
  EXPECT_EQ((*s()->document.lock())->rotation, 0);
  EXPECT_EQ((*(*s()->document.lock())->source)->width(), 96u);
}

TEST_F(Studio, ResetBringsBackTheOriginalAndSaves) {
  const fs::path photo = open_photo();
  PreviewAdjustments bright;
  bright.exposure = 1;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), bright, "Exposure", std::nullopt));
  auto reset = reset_to_original_state(s());
  ASSERT_TRUE(reset.has_value()) << reset.error();
  EXPECT_EQ(reset->total, 0u);
  EXPECT_FALSE(reset->can_undo);
  ASSERT_TRUE(reset->rendered_frame);
  EXPECT_EQ(reset->rendered_frame->history_label, "Original");
  // Reset also clears the committed history down to its opening entry, so there is nothing left to
  // undo back to the edit.
  EXPECT_EQ((*s()->document.lock())->history.entries().size(), 1u);
  EXPECT_EQ((*s()->document.lock())->adjustments, PreviewAdjustments{});
  auto stored = store->load_photo_edit(photo.string());
  EXPECT_EQ((**stored).adjustments, PreviewAdjustments{}.sanitized());

  // With a poisoned cache lock nothing is reset.
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), bright, "Exposure", std::nullopt));
  poison(s()->caches.before_cache);
  EXPECT_EQ(reset_to_original_state(s()).error(), "Lock");
  // The reset above emptied the timeline, so the one step found here is the commit made since.
  // Both it and its exposure must survive the refused reset.
  EXPECT_EQ((*s()->document.lock())->timeline.size(), 1u);
  EXPECT_EQ((*s()->document.lock())->adjustments.exposure, 1.0f);
}

TEST_F(Studio, MergeResultOpensAsAFreshDocument) {
  open_photo();
  PreviewAdjustments bright;
  bright.exposure = 1;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), bright, "Exposure", std::nullopt));
  // The edit and the turn are there to be lost: a merged document that took over settings,
  // timeline or rotation from the photo before it would fail the checks below.
  ASSERT_TRUE(rotate_current_document(s(), 90));
  auto frame = open_merge_result_as_document(s(), gradient(120, 40), "Zavren_Panorama.png", "PANO");
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_FALSE(frame->meta.source_path.has_value());
  EXPECT_EQ(frame->meta.format, "PANO");
  // With no file to measure, the size is that of the raw RGBA pixels, 120 * 40 * 4 = 19,200 bytes.
  EXPECT_EQ(frame->meta.file_size_bytes, 120u * 40 * 4);
  EXPECT_EQ(frame->adjustments, PreviewAdjustments{}.sanitized());
  EXPECT_EQ(frame->history_label, "Original");
  EXPECT_FALSE(frame->can_undo);
  EXPECT_EQ((*s()->document.lock())->history.entries().size(), 1u);
  EXPECT_TRUE((*s()->document.lock())->timeline.empty());
  EXPECT_EQ((*s()->document.lock())->rotation, 0);
  EXPECT_EQ((*(*s()->document.lock())->original)->width(), 120u);
  // Nothing of the merged document is written to the catalogue (it has no file).
  EXPECT_TRUE(persist_photo_state(s(), bright, document_generation(s())));

  poison(s()->caches.before_cache);
  EXPECT_EQ(
      open_merge_result_as_document(s(), gradient(10, 10), "Zavren_HDR_32bit.tiff", "HDR").error(),
      "Lock");
  // The refused merge must leave the panorama as the open document, so its metadata is still the
  // one found.
  EXPECT_EQ((*s()->document.lock())->meta.value().format, "PANO");
}

TEST_F(Studio, MergeInputsLoadAtTheMergeEdgeAndNameTheFailingPhoto) {
  const fs::path a = kFixtures / "photos" / "forest_path_2560x1600.jpg";
  auto loaded = load_merge_inputs(s(), {a.string(), a.string()}, kPanoramaMaxEdge,
                                  photo_merge::MergeKind::Panorama);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 2u);
  // The long edge is brought down to 1400 and the other follows in proportion: 1600 * 1400 / 2560
  // = 875.
  EXPECT_EQ((*loaded)[0].width(), 1400u);
  EXPECT_EQ((*loaded)[0].height(), 875u);
  // One unreadable input fails the whole call, even though the first photo loads. The message
  // begins with the failing path so that the user can tell which photo to take out.
  auto missing = load_merge_inputs(s(), {a.string(), "/nonexistent/x.jpg"}, kHdrMergeMaxEdge,
                                   photo_merge::MergeKind::Hdr);
  EXPECT_EQ(missing.error().rfind("Failed decoding /nonexistent/x.jpg: I/O error: ", 0), 0u)
      << missing.error();
}

TEST_F(Studio, LoaderSizesDepthsFormatsAndLimits) {
  color_mgmt::ColorManager& colours = *s()->color;
  const fs::path forest = kFixtures / "photos" / "forest_path_2560x1600.jpg";
  auto full = load_image_file(forest, true, 2560, colours);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->image.width(), 2560u);
  EXPECT_EQ(full->meta.format, "JPG");
  EXPECT_EQ(full->meta.exif.bit_depth, 8);
  auto small = load_image_file(forest, true, 1000, colours);
  ASSERT_TRUE(small.has_value());
  // Fitting 2560 by 1600 to an edge of 1000 gives 1600 * 1000 / 2560 = 625 rows. The metadata
  // keeps the size of the file, so width and height there are not those of the loaded pixels.
  EXPECT_EQ(small->image.width(), 1000u);
  EXPECT_EQ(small->image.height(), 625u);
  EXPECT_EQ(small->meta.width, 2560u);
  EXPECT_EQ(small->meta.height, 1600u);

  // The file's own depth: an 8-bit PNG says 8.
  auto png = load_image_file(kFixtures / "photos" / "astronaut.png", false, 0, colours);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->meta.format, "PNG");
  EXPECT_EQ(png->meta.exif.bit_depth, 8);

  // No extension: not raw, format IMG, decoded by content.
  fs::copy_file(forest, dir / "noext");
  auto noext = load_image_file(dir / "noext", true, 64, colours);
  ASSERT_TRUE(noext.has_value());
  EXPECT_EQ(noext->meta.format, "IMG");

  std::ofstream(dir / "anim.gif", std::ios::binary) << "GIF89a\x01\x00\x01\x00";
  auto gif = load_image_file(dir / "anim.gif", true, 64, colours);
  EXPECT_EQ(gif.error().to_string().rfind("Image decode error: Failed decoding ", 0), 0u);

  EXPECT_EQ(load_image_file(dir / "missing.jpg", true, 64, colours).error().kind(),
            contracts::EngineError::Kind::Io);

  // Limits refuse before decoding.
  raw_io::DecodeLimits tight;
  tight.max_pixels = 1000;
  EXPECT_FALSE(load_image_file(forest, true, 64, colours, tight).has_value());
  // Going back to the defaults leaves the file size as the only tight limit, so the second refusal
  // cannot come from the pixel count.
  tight = {};
  tight.max_file_bytes = 100;
  auto too_big = load_image_file(forest, true, 64, colours, tight);
  EXPECT_NE(too_big.error().text().find("file too large"), std::string::npos);
}

// Paths a page could send that name no photo: each fails at once with an error naming it, and
// a NUL never lets the name stop early at another file.
TEST_F(Studio, HostilePathsAreRefusedNamingThePath) {
  color_mgmt::ColorManager& colours = *s()->color;
  // A real photo under the name that comes before the NUL in the first path. If the path were cut
  // at the NUL, this file would load and the test would notice.
  write_jpeg(dir / "photo.jpg", gradient(16, 16));
  // Opening a pipe for reading normally blocks until something writes to it, so a loader that
  // simply opened this path would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  // The two links point at each other, so following either one never reaches a file and the system
  // reports an error.
  fs::create_symlink(dir / "loop-b.jpg", dir / "loop-a.jpg");
  fs::create_symlink(dir / "loop-a.jpg", dir / "loop-b.jpg");
  fs::create_directories(dir / "folder.jpg");
  // The NUL is added as a one-character std::string because a plain C string would end at it. The
  // last path is a device that delivers bytes without end, so reading it to the end would never
  // finish.
  const std::string paths[] = {
      (dir / "photo.jpg").string() + std::string(1, '\0') + ".png",
      (dir / "pipe.jpg").string(),
      (dir / "loop-a.jpg").string(),
      (dir / "folder.jpg").string(),
      "/dev/zero",
  };
  for (const std::string& path : paths) {
    auto loaded = load_image_file(fs::path(path), true, 64, colours);
    ASSERT_FALSE(loaded.has_value()) << path;
    EXPECT_EQ(loaded.error().kind(), contracts::EngineError::Kind::Io) << path;
    // Looks only for the part before a NUL. In the paths without one, find gives npos and substr
    // keeps the whole path.
    EXPECT_NE(loaded.error().text().find(path.substr(0, path.find('\0'))), std::string::npos)
        << loaded.error().text();
  }
}

TEST(BatchNames, StemsExtensionsAndCollisions) {
  EXPECT_EQ(batch_output_name("/a/IMG_0001.CR2", export_extension(exporter::ExportFormat::Png16)),
            "IMG_0001_zavren.png");
  // A leading dot does not start an extension, so the whole name ".hidden" is the stem.
  EXPECT_EQ(batch_output_name("/a/.hidden", "tif"), ".hidden_zavren.tif");
  EXPECT_EQ(export_extension(exporter::ExportFormat::Tiff16), "tif");
  EXPECT_EQ(export_extension(exporter::ExportFormat::Jpg), "jpg");

  // Two photos with one stem get two files; an input photo's name is never handed out.
  BatchOutputNames names({"/s1/IMG.jpg", "/s2/IMG.jpg", "/out/X_zavren.jpg", "/s1/X.jpg"});
  EXPECT_EQ(names.reserve("/out", "/s1/IMG.jpg", "jpg"), fs::path("/out/IMG_zavren.jpg"));
  // The numbering starts at 2, the first name without a number counting as the first.
  EXPECT_EQ(names.reserve("/out", "/s2/IMG.jpg", "jpg"), fs::path("/out/IMG_zavren (2).jpg"));
  EXPECT_EQ(names.reserve("/out", "/s1/X.jpg", "jpg"), fs::path("/out/X_zavren (2).jpg"));
  // The flag picks the fill: true gives a mask of 255 in every pixel. A length of 0 gives an empty
  // buffer.
  EXPECT_EQ(new_mask_buffer(true, 3), (std::vector<std::uint8_t>{255, 255, 255}));
  EXPECT_TRUE(new_mask_buffer(false, 0).empty());
}

TEST_F(Studio, SyncKeepsThePhotosOwnStrokesCropAndMarks) {
  const fs::path photo = dir / "a.jpg";
  write_jpeg(photo, gradient(32, 32));
  PreviewAdjustments own;
  own.optics.crop_w = 0.5f;
  own.dodge_burn.strokes.push_back(contracts::DodgeBurnStroke{});
  own.dodge_burn.strokes.back().points = {{0.5f, 0.5f}};
  own.exposure = -1;
  contracts::PhotoCullingState marks;
  marks.rating = 4;
  marks.flag = contracts::PhotoFlag::Pick;
  // Stores a photo that already has its own crop, stroke, marks and a history of two entries, so
  // that the sync has something to keep and something to replace.
  ASSERT_TRUE(
      store->save_photo_edit(photo.string(), marks, own, {{"Original", {}}, {"Crop", own}}, 1));

  recipes_engine::OneClickRecipe recipe;
  recipe.adjustments.exposure = 0.5f;
  recipe.adjustments.warmth = 20;
  EXPECT_TRUE(sync_photo_edit(s(), recipe, 1.0f, photo.string()));
  auto stored = store->load_photo_edit(photo.string());
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  // The recipe replaces the photo's own exposure of -1, while crop, stroke and culling marks stay.
  // The stored history is dropped, since its entries describe settings that are no longer in
  // force.
  EXPECT_EQ((**stored).adjustments.exposure, 0.5f);
  EXPECT_EQ((**stored).adjustments.warmth, 20);
  EXPECT_EQ((**stored).adjustments.optics.crop_w, 0.5f);
  EXPECT_EQ((**stored).adjustments.dodge_burn.strokes.size(), 1u);
  EXPECT_EQ((**stored).culling, marks);
  EXPECT_TRUE((**stored).history.empty());

  const fs::path fresh = dir / "b.jpg";
  write_jpeg(fresh, gradient(32, 32));
  // A photo without a stored edit is synced too and gets default marks. The result is the number
  // of photos that succeeded.
  EXPECT_EQ(sync_photos(s(), recipe, 1.0f, {fresh.string()}), 1u);
  EXPECT_EQ((**store->load_photo_edit(fresh.string())).culling, contracts::PhotoCullingState{});

  // A recipe that names its settings (an imported preset) changes only those.
  recipes_engine::OneClickRecipe vignette;
  vignette.adjustments.vignette = -40;
  // With this list the recipe's other fields are ignored. Without it, its default exposure and
  // warmth of 0 would overwrite the 0.5 and 20 from the sync before.
  vignette.changes = std::vector<std::string>{"vignette"};
  EXPECT_TRUE(sync_photo_edit(s(), vignette, 1.0f, photo.string()));
  const PreviewAdjustments partly = (**store->load_photo_edit(photo.string())).adjustments;
  EXPECT_EQ(partly.exposure, 0.5f);
  EXPECT_EQ(partly.warmth, 20);
  EXPECT_EQ(partly.vignette, -40);
}

TEST_F(Studio, UnreadableStoredEditIsCountedFailedAndLeftAlone) {
  const fs::path photo = dir / "broken.jpg";
  write_jpeg(photo, gradient(32, 32));
  const fs::path sidecar = photo.string() + ".sidecar.json";
  // A sidecar that cannot be parsed may still hold work the user wants back, so the sync has to
  // fail and leave the bytes as they are instead of replacing them with a new edit.
  std::ofstream(sidecar) << "{ not json";
  EXPECT_FALSE(sync_photo_edit(s(), recipes_engine::OneClickRecipe{}, 1.0f, photo.string()));
  EXPECT_EQ(file_text(sidecar), "{ not json");

  const fs::path clean = dir / "clean.jpg";
  write_jpeg(clean, gradient(40, 30));
  const std::string clean_bytes = file_text(clean);
  exporter::ExportSettings settings;
  settings.format = exporter::ExportFormat::Jpg;
  auto totals =
      export_photos(s(), {photo.string(), clean.string()}, (dir / "out").string(), settings);
  ASSERT_TRUE(totals.has_value());
  // The broken photo is left out and the batch goes on. Exporting it without its edit would give a
  // picture that does not show the user's work, so no file may appear for it.
  EXPECT_EQ(totals->exported, 1u);
  EXPECT_GT(totals->bytes, 0u);
  EXPECT_TRUE(fs::exists(dir / "out" / "clean_zavren.jpg"));
  EXPECT_FALSE(fs::exists(dir / "out" / "broken_zavren.jpg"));
  EXPECT_EQ(file_text(clean), clean_bytes);
}

TEST_F(Studio, BatchExportIntoThePhotosOwnFolderNeverOverwritesAPhoto) {
  // "X_zavren.jpg" is itself a photo of the batch, and the export of X.jpg would take its name.
  const fs::path x = dir / "X.jpg";
  const fs::path xz = dir / "X_zavren.jpg";
  write_jpeg(x, gradient(40, 30));
  write_jpeg(xz, gradient(30, 40));
  const std::string xz_bytes = file_text(xz);
  auto totals = export_photos(s(), {x.string(), xz.string()}, dir.string(), {});
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->exported, 2u);
  EXPECT_EQ(file_text(xz), xz_bytes);
  // X.jpg would normally become X_zavren.jpg, but that is an input, so it takes the next number.
  // The second photo becomes X_zavren_zavren.jpg, its own stem with the usual ending.
  EXPECT_TRUE(fs::exists(dir / "X_zavren (2).jpg"));
  EXPECT_TRUE(fs::exists(dir / "X_zavren_zavren.jpg"));
}

// What the output folder already holds belongs to the user: a photo outside the batch, an
// earlier export, a link pointing elsewhere. A new export takes the next free name instead.
TEST_F(Studio, BatchExportKeepsFilesAlreadyInTheOutputFolder) {
  const fs::path y = dir / "Y.jpg";
  const fs::path z = dir / "Z.jpg";
  write_jpeg(y, gradient(40, 30));
  write_jpeg(z, gradient(40, 30));
  const fs::path out = dir / "out";
  fs::create_directories(out);
  std::ofstream(out / "Y_zavren.jpg", std::ios::binary) << "the client's own file";
  const fs::path elsewhere = dir / "elsewhere.jpg";
  // The link's target does not exist, and fs::exists follows links, so it would call this name
  // free. Writing to it would create elsewhere.jpg outside the output folder. The name therefore
  // has to count as taken because of the link itself.
  fs::create_symlink(elsewhere, out / "Z_zavren.jpg");

  auto totals = export_photos(s(), {y.string(), z.string()}, out.string(), {});
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->exported, 2u);
  EXPECT_EQ(file_text(out / "Y_zavren.jpg"), "the client's own file");
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::is_symlink(out / "Z_zavren.jpg"));
  EXPECT_TRUE(fs::exists(out / "Y_zavren (2).jpg"));
  EXPECT_TRUE(fs::exists(out / "Z_zavren (2).jpg"));

  // Exporting again leaves the first run's files as they are.
  const std::string first = file_text(out / "Y_zavren (2).jpg");
  ASSERT_TRUE(export_photos(s(), {y.string()}, out.string(), {}));
  EXPECT_EQ(file_text(out / "Y_zavren (2).jpg"), first);
  // On the second run both the client's file and the first export occupy names, so the numbering
  // goes on to 3.
  EXPECT_TRUE(fs::exists(out / "Y_zavren (3).jpg"));
}

TEST(RecipeThumbnails, GeometryAndColourMatchAreLeftOut) {
  const ImageRgba8 picture = gradient(48, 32);
  RecipeItem cropped{"crop", {}};
  cropped.adjustments.optics.crop_w = 0.5f;
  cropped.adjustments.color_match.enabled = true;
  cropped.adjustments.color_match.reference_name = "ref";
  cropped.adjustments.color_match.strength = 80;
  RecipeItem warm{"warm", {}};
  warm.adjustments.warmth = 40;
  auto thumbs = collect_recipe_thumbnails(picture, {cropped, warm});
  ASSERT_EQ(thumbs.size(), 2u);
  EXPECT_EQ(thumbs[0].id, "crop");
  EXPECT_EQ(thumbs[1].id, "warm");
  // The recipe's crop of 0.5 would give a width of 24. The full 48 shows that the thumbnail
  // ignores it, so the thumbnails of all recipes show the same part of the picture.
  EXPECT_EQ(decode_url(thumbs[0].data_url).width(), 48u);
  EXPECT_TRUE(collect_recipe_thumbnails(picture, {}).empty());
}

TEST(DataUrls, PaddedBase64AndStoredColoursOfTransparentPixels) {
  // The pixel is fully transparent but has colours. The PNG has to carry them through unchanged
  // and not clear them because of the zero alpha.
  auto one = *ImageRgba8::from_raw(1, 1, {10, 200, 30, 0});
  for (int q : {1, 100}) {
    auto url = encode_jpeg_data_url(one, q);
    ASSERT_TRUE(url.has_value());
    // Padded base64 has a length that is a multiple of 4 whatever the number of bytes. The two
    // qualities at the ends of the scale give the check different JPEG data to work on.
    EXPECT_EQ((url->size() - kJpegDataUrlPrefix.size()) % 4, 0u);
    EXPECT_EQ(decode_url(*url).width(), 1u);
  }
  auto png = encode_png_data_url(one);
  ASSERT_TRUE(png.has_value());
  const ImageRgba8 back = decode_url(*png);
  EXPECT_EQ(back.data()[0], 10);
  EXPECT_EQ(back.data()[1], 200);
  EXPECT_EQ(back.data()[2], 30);
}

TEST(BackdropPresets, ScenesMatchExactlyAndUnknownIdsGetTheCanvas) {
  using bridge_records::ProceduralBackdropStyle;
  const auto neon = pick_backdrop_preset_for_scene("neon");
  EXPECT_EQ(neon.style, ProceduralBackdropStyle::NeonRainyStreet);
  EXPECT_EQ(neon, pick_backdrop_preset_for_scene("neon_street"));
  EXPECT_EQ(neon.accent_rgb, (bridge_records::Rgb8{236, 86, 168}));
  EXPECT_EQ(neon.seed, 153u);
  EXPECT_EQ(neon.edge_decontaminate, 78);
  EXPECT_EQ(neon.ground_shadow, 54);
  // Ids are matched exactly: a capital letter, a leading space or an empty id counts as unknown
  // and gets the OldMastersCanvas preset, never an error.
  const std::pair<std::string_view, ProceduralBackdropStyle> cases[] = {
      {"Neon", ProceduralBackdropStyle::OldMastersCanvas},
      {"", ProceduralBackdropStyle::OldMastersCanvas},
      {"custom_ask", ProceduralBackdropStyle::OldMastersCanvas},
      {"night_tunnel", ProceduralBackdropStyle::NightTunnelLights},
      {"park_autumn", ProceduralBackdropStyle::AutumnParkGolden},
      {"office_glass", ProceduralBackdropStyle::CorporateOfficeGlass},
      {" city", ProceduralBackdropStyle::OldMastersCanvas},
  };
  for (const auto& [id, style] : cases) {
    EXPECT_EQ(pick_backdrop_preset_for_scene(id).style, style) << id;
  }
  const auto office = pick_backdrop_preset_for_scene("modern_office");
  EXPECT_EQ(office.virtual_aperture_f, 2.2f);
  EXPECT_EQ(pick_backdrop_preset_for_scene("other").seed, 12u);
}

TEST_F(Studio, LoaderConvertsAnEmbeddedWideGamutProfileAndKeepsSrgbTaggedPixels) {
  // An Adobe RGB JPEG as the exporter writes it (profile embedded).
  exporter::ExportSettings adobe;
  adobe.output_path = (dir / "adobe.jpg").string();
  adobe.icc_profile = color_mgmt::DisplayColorTarget::AdobeRgb;
  adobe.jpeg_quality = 95;
  ASSERT_TRUE(exporter::export_image(gradient(64, 48), adobe, *s()->color, std::nullopt));
  auto raw = raw_io::decode_image_file(dir / "adobe.jpg");
  ASSERT_TRUE(raw.has_value());
  // Without an embedded profile the loader would have nothing to convert from, so the test checks
  // the exported file first.
  ASSERT_FALSE(raw->icc_profile.empty());
  const std::optional<std::string> name = color_mgmt::describe_icc_profile(raw->icc_profile);
  ASSERT_TRUE(name.has_value());
  auto loaded = load_image_file(dir / "adobe.jpg", true, 2560, *s()->color);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->meta.color_space, "ACEScg Linear f32 (" + *name + ")");
  EXPECT_EQ(loaded->meta.exif.input_icc_profile, *name);
  EXPECT_EQ(loaded->meta.display_icc_profile, "sRGB IEC61966-2.1");
  // The pixels were converted out of the wide gamut, so they differ from the stored ones.
  EXPECT_NE(loaded->image, raw->image);

  // Copying the settings keeps format and quality the same, so the two files are exported alike
  // except for path and profile.
  exporter::ExportSettings srgb = adobe;
  srgb.output_path = (dir / "srgb.jpg").string();
  srgb.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  ASSERT_TRUE(exporter::export_image(gradient(64, 48), srgb, *s()->color, std::nullopt));
  auto tagged = load_image_file(dir / "srgb.jpg", true, 2560, *s()->color);
  ASSERT_TRUE(tagged.has_value());
  EXPECT_NE(tagged->meta.color_space.find("sRGB"), std::string::npos) << tagged->meta.color_space;
}

}  // namespace
}  // namespace zavren::backend
