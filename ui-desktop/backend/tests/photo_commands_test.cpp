// The commands that read the open photo (samplers, colour-match reference, compare section) and
// its export, on a state with the real engines and over the loopback bridge.
#include "zavren/backend/photo_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "studio_state.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/replaced_pictures.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/raw_io/exif_reader.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

// Builds an opaque picture of one colour. The width is widened before the multiplication so the
// byte count is not worked out in 32 bits, and w * h * 4 bytes is what `from_raw` needs, so its
// result is unwrapped directly.
ImageRgba8 filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = rgb[0];
    px[i + 1] = rgb[1];
    px[i + 2] = rgb[2];
    px[i + 3] = 255;
  }
  return *ImageRgba8::from_raw(w, h, std::move(px));
}

// Leaves the alpha as it was and checks no bounds, so x and y must lie inside the picture. In a
// picture 6 wide, pixel (1, 4) starts at byte (4 * 6 + 1) * 4 = 100.
void set_pixel(ImageRgba8& image, std::uint32_t x, std::uint32_t y,
               std::array<std::uint8_t, 3> rgb) {
  std::uint8_t* p = image.pixels().data() + (static_cast<std::size_t>(y) * image.width() + x) * 4;
  p[0] = rgb[0];
  p[1] = rgb[1];
  p[2] = rgb[2];
}

void write_jpeg(const fs::path& path, const ImageRgba8& image) {
  testing::write_jpeg(path, image, 95);
}

// A 6 × 5 black picture marked at each corner: red on the corner pixel, green on its neighbour
// along the top or bottom row, blue on its diagonal neighbour.
ImageRgba8 corner_marks() {
  ImageRgba8 image = filled(6, 5, {0, 0, 0});
  for (std::uint32_t x : {0u, 5u}) {
    for (std::uint32_t y : {0u, 4u}) {
      set_pixel(image, x, y, {255, 0, 0});
      // One step inward from the corner: column 0 goes to 1 and column 5 to 4, row 0 to 1 and row
      // 4 to 3. The neighbour along the column stays black, so a sampler that swapped x and y
      // would miss the green.
      const std::uint32_t inner_x = x == 0 ? 1 : 4;
      const std::uint32_t inner_y = y == 0 ? 1 : 3;
      set_pixel(image, inner_x, y, {0, 255, 0});
      set_pixel(image, inner_x, inner_y, {0, 0, 255});
    }
  }
  return image;
}

// The window is 5 × 5 samples, hence the 25ths. Positions outside the picture fall back to its
// edge: at a corner three of the five columns and three of the five rows land on the corner pixel,
// so it counts 3 * 3 = 9 times, its row neighbour 1 * 3 = 3 times and the diagonal once.
struct SampleCase {
  const char* name;
  float x, y;
  std::array<float, 3> mean;  // in 25ths
};

TEST(Samplers, WindowAtCornersEdgesAndBeyondTheImage) {
  const ImageRgba8 image = corner_marks();
  // At a corner the corner pixel counts 9 times, its row neighbour 3 times, the diagonal once.
  const SampleCase cases[] = {
      {"top left", 0, 0, {9, 3, 1}},
      {"top right", 1, 0, {9, 3, 1}},
      {"bottom left", 0, 1, {9, 3, 1}},
      {"bottom right", 1, 1, {9, 3, 1}},
      {"left of the image is its left edge", -0.5f, 0, {9, 3, 1}},
      {"far beyond is the bottom right", 7, 7, {9, 3, 1}},
      // The middle of the top edge: rows 0,0,0,1,2 and columns 1..5 (2.5 rounds to 3).
      {"top edge", 0.5f, 0, {3, 6, 2}},
  };
  // Each mark is full in one channel, so a channel's mean is the count of its marks over 25. For
  // the middle of the top edge, row 0 counts three times and holds one red and two green marks,
  // giving 3 and 6; row 1 counts once and holds two blue ones, giving 2.
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto mean = sample_window_mean(image, c.x, c.y);
    ASSERT_TRUE(mean.has_value()) << mean.error();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*mean)[i], c.mean[i] / 25.0f, 1e-6f) << i;
  }
}

TEST(Samplers, OnePixelAndPicturesWithoutPixels) {
  // All 25 samples land on the single pixel wherever the point lies, so the mean is the pixel
  // itself on a scale of 0 to 1: 51 / 255 = 0.2 and 102 / 255 = 0.4.
  auto one = sample_window_mean(filled(1, 1, {51, 102, 255}), 0.3f, 0.9f);
  ASSERT_TRUE(one.has_value());
  EXPECT_NEAR((*one)[0], 0.2f, 1e-6f);
  EXPECT_NEAR((*one)[1], 0.4f, 1e-6f);
  EXPECT_NEAR((*one)[2], 1.0f, 1e-6f);
  // Nothing to average is an error, not a division by an empty window.
  auto empty = sample_window_mean(ImageRgba8{}, 0.5f, 0.5f);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Photo has no pixels to sample");
}

class PhotoCommands : public testing::StudioStateTest {
 protected:
  // A photo file of uniform colour opened as the document.
  fs::path open_uniform(std::array<std::uint8_t, 3> rgb, std::uint32_t w = 96,
                        std::uint32_t h = 64) {
    return open_photo(filled(w, h, rgb), "photo.jpg", 95);
  }
};

TEST_F(PhotoCommands, SamplersAnswerFromTheOpenPhoto) {
  // Has to run before the first photo is opened, since the error belongs to an empty document.
  auto none = white_balance_pick(s(), 0.5f, 0.5f);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No photo loaded");
  EXPECT_EQ(color_range_sample(s(), 0, 0).error(), "No photo loaded");

  struct WbCase {
    const char* name;
    std::array<std::uint8_t, 3> rgb;
  };
  // Equal channels have no cast, so the answer must be exactly zero for both values. White and
  // black are the two ends, where the channels are full or hold nothing.
  for (const WbCase& c : {WbCase{"grey", {128, 128, 128}}, WbCase{"white", {255, 255, 255}},
                          WbCase{"black", {0, 0, 0}}}) {
    SCOPED_TRACE(c.name);
    open_uniform(c.rgb);
    auto wb = white_balance_pick(s(), 0.4f, 0.6f);
    ASSERT_TRUE(wb.has_value()) << wb.error();
    EXPECT_EQ((*wb)[0], 0.0f);
    EXPECT_EQ((*wb)[1], 0.0f);
  }
  open_uniform({255, 0, 0});
  auto red = color_range_sample(s(), 0.5f, 0.5f);
  ASSERT_TRUE(red.has_value());
  // The photo has been through a JPEG, which does not keep colours exactly, so the sample is
  // compared with a tolerance.
  EXPECT_NEAR((*red)[0], 1.0f, 0.01f);
  EXPECT_NEAR((*red)[1], 0.0f, 0.01f);
  EXPECT_NEAR((*red)[2], 0.0f, 0.01f);
  // A bluish area asks for warmth; the answer is whole numbers.
  open_uniform({90, 110, 170});
  auto warm = white_balance_pick(s(), 0.5f, 0.5f);
  ASSERT_TRUE(warm.has_value());
  // Blue at 170 stands well above red at 90, so the warmth has to be positive. The tint is checked
  // for being whole, not for its sign.
  EXPECT_GT((*warm)[0], 0.0f);
  EXPECT_EQ((*warm)[0], std::round((*warm)[0]));
  EXPECT_EQ((*warm)[1], std::round((*warm)[1]));
}

// The picked warmth and tint make the sampled block grey in the developed picture: each cast is
// opened as a photo, picked, and the photo developed with the answer.
TEST_F(PhotoCommands, EyedropperPickRendersTheSampledBlockGrey) {
  struct CastCase {
    const char* name;
    std::array<std::uint8_t, 3> rgb;
  };
  // Warm and cool casts test the warmth, green and magenta ones the tint. The light and dark rows
  // repeat the cast near the ends of the range, and the neutral row must stay neutral.
  const CastCase cases[] = {
      {"warm grey", {140, 128, 112}},  {"cool grey", {110, 125, 145}},
      {"green cast", {110, 140, 112}}, {"magenta cast", {140, 124, 138}},
      {"light warm", {235, 220, 196}}, {"dark cool", {40, 44, 52}},
      {"neutral", {128, 128, 128}},
  };
  for (const CastCase& c : cases) {
    SCOPED_TRACE(c.name);
    open_uniform(c.rgb);
    auto wb = white_balance_pick(s(), 0.5f, 0.5f);
    ASSERT_TRUE(wb.has_value()) << wb.error();
    // Everything but warmth and tint keeps its default, so the colour of the result comes from the
    // pick alone.
    PreviewAdjustments adjustments;
    adjustments.warmth = (*wb)[0];
    adjustments.tint = (*wb)[1];
    SharedImage source;
    // The shared picture is copied out under the lock, and the lock ends with this statement. The
    // render then runs without it, which matters because a thread may not take the document lock
    // twice.
    if (auto l = s()->document.lock(); l && (*l)->source) source = *(*l)->source;
    ASSERT_TRUE(source);
    auto developed = render_pipeline::render(
        render_pipeline::RenderRequest::of(render_pipeline::Purpose::Loupe, source, adjustments),
        render_engines(s()));
    ASSERT_TRUE(developed.has_value()) << developed.error().to_string();
    const ImageRgba8& out = developed->image;
    // The middle pixel of the developed picture, four bytes to a pixel. In a result of 96 × 64
    // that is (32 * 96 + 48) * 4 = byte 12480.
    const std::uint8_t* p =
        out.data().data() +
        (static_cast<std::size_t>(out.height() / 2) * out.width() + out.width() / 2) * 4;
    // Grey means that the highest and lowest channel lie within 3 levels. Exact equality cannot be
    // asked for: the picks are whole numbers and the photo was stored as a JPEG.
    EXPECT_LE(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}), 3)
        << "warmth " << (*wb)[0] << " tint " << (*wb)[1] << " renders " << int(p[0]) << ","
        << int(p[1]) << "," << int(p[2]);
  }
}

TEST_F(PhotoCommands, ColourMatchReferenceFromAPhotoFile) {
  const fs::path reference = dir / "portrait.jpg";
  write_jpeg(reference, filled(200, 100, {128, 128, 128}));
  auto match = color_match_reference(s(), reference.string());
  ASSERT_TRUE(match.has_value()) << match.error();
  EXPECT_TRUE(match->enabled);
  EXPECT_EQ(match->reference_path, reference.string());
  EXPECT_EQ(match->reference_name, "portrait.jpg");
  // Entries 1 and 2 are the two colour axes of Lab, which are zero for a grey. The lightness in
  // entry 0 is not checked.
  EXPECT_NEAR(match->target_mean_lab[1], 0.0f, 0.5f);
  EXPECT_NEAR(match->target_mean_lab[2], 0.0f, 0.5f);
  // A picture of one colour has no spread, yet the answer holds 0.5 for each channel and not 0.
  for (float d : match->target_std_lab) EXPECT_FLOAT_EQ(d, 0.5f);
  EXPECT_FLOAT_EQ(match->strength, 75.0f);
  EXPECT_TRUE(match->match_luminance);

  const fs::path text = dir / "notes.txt";
  std::ofstream(text) << "not a photo";
  auto refused = color_match_reference(s(), text.string());
  ASSERT_FALSE(refused.has_value());
  // The refusal must name the file, so the user can tell which choice was wrong.
  EXPECT_NE(refused.error().find("notes.txt"), std::string::npos) << refused.error();
}

// Settings not named here keep their defaults. Tests that need another format or a size limit
// change the returned copy.
exporter::ExportSettings jpeg_to(const fs::path& path) {
  exporter::ExportSettings settings;
  settings.output_path = path.string();
  settings.format = exporter::ExportFormat::Jpg;
  settings.jpeg_quality = 95;
  return settings;
}

// A file that does not decode fails the test through EXPECT and comes back as an empty picture,
// because ASSERT cannot be used in a function that returns a value.
ImageRgba8 read_back(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto decoded = raw_io::decode_image_bytes(bytes);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::move(decoded->image) : ImageRgba8{};
}

// Averages red, green and blue and leaves out the alpha. The divisor is the pixel count times 3,
// so 8 bytes are 2 pixels and 6 values. An empty picture gives 0 and no division by zero.
double mean_level(const ImageRgba8& image) {
  double sum = 0;
  const auto& d = image.data();
  for (std::size_t i = 0; i < d.size(); i += 4) sum += d[i] + d[i + 1] + d[i + 2];
  return d.empty() ? 0 : sum / (static_cast<double>(d.size()) / 4 * 3);
}

// A raw photo has no JPEG EXIF block to carry: the single export writes the camera's own
// capture metadata into the JPEG.
TEST_F(PhotoCommands, ExportOfARawCarriesTheCamerasMetadata) {
  // The fixture is copied into the test's own folder, so anything written beside the photo stays
  // out of the shared fixtures.
  const fs::path raw = dir / "IMG_5952.CR2";
  fs::copy_file(fs::path(ZAVREN_FIXTURES_DIR) / "raw/canon_eos30d.cr2", raw);
  auto frame = open_photo_document(s(), raw);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  exporter::ExportSettings settings = jpeg_to(dir / "raw.jpg");
  // The export is also made smaller here, so the metadata has to survive a resize.
  settings.max_long_edge_px = 800;
  auto exported = export_current_photo_blocking(s(), settings, PreviewAdjustments{});
  ASSERT_TRUE(exported.has_value()) << exported.error();
  // Read back from the written file, not from the document, so this proves what another program
  // would find in the JPEG.
  auto exif = raw_io::read_exif_file(dir / "raw.jpg");
  ASSERT_TRUE(exif.has_value());
  const raw_io::PhotoMetadata back = raw_io::metadata_from_exif(*exif);
  EXPECT_EQ(back.camera_make, "Canon");
  EXPECT_EQ(back.camera_model, "EOS 30D");
  // These fields are checked for being present; their values are not compared.
  EXPECT_TRUE(back.iso && back.aperture_f && back.shutter_speed && back.focal_length_mm &&
              back.captured_at);
}

// The guided upright works on the raw's full-size decode: the photo keeps its full size, its file
// and its camera's metadata in the export, and opened again it is the upright picture.
TEST_F(PhotoCommands, UprightOfARawWorksAtFullSizeAndKeepsItsMetadata) {
  const fs::path raw = dir / "IMG_5952.CR2";
  fs::copy_file(fs::path(ZAVREN_FIXTURES_DIR) / "raw/canon_eos30d.cr2", raw);
  auto opened = open_photo_document(s(), raw);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const std::uint32_t full_w = opened->meta.width;
  const std::uint32_t full_h = opened->meta.height;
  // A photo no larger than the 2560 preview would make the full size and the working size equal,
  // and the checks below would prove nothing.
  ASSERT_GT(std::max(full_w, full_h), 2560u);

  bridge_records::GuidedUprightSettings upright;
  upright.mode = bridge_records::UprightMode::Level;
  auto frame = replace_with_tool(s(), upright);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  // The record keeps the full size although the picture in the document is limited to 2560 on its
  // long edge, as checked below. The two must not be taken for each other.
  EXPECT_EQ(frame->meta.width, full_w);
  EXPECT_EQ(frame->meta.height, full_h);
  EXPECT_EQ(frame->meta.source_path, raw.string());
  // A copy of the pixels, since the document's own picture is replaced when the photo is opened
  // again below. The lock is held for this statement only.
  const ImageRgba8 working = **(*s()->document.lock())->source;
  EXPECT_EQ(std::max(working.width(), working.height()), 2560u);

  exporter::ExportSettings settings = jpeg_to(dir / "upright.jpg");
  auto exported = export_current_photo_blocking(s(), settings, PreviewAdjustments{});
  ASSERT_TRUE(exported.has_value()) << exported.error();
  // Full size here shows that the export works on the full picture and does not enlarge the
  // working one.
  EXPECT_EQ(exported->width, full_w);
  EXPECT_EQ(exported->height, full_h);
  auto exif = raw_io::read_exif_file(dir / "upright.jpg");
  ASSERT_TRUE(exif.has_value());
  EXPECT_EQ(raw_io::metadata_from_exif(*exif).camera_model, "EOS 30D");

  auto again = open_photo_document(s(), raw);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->meta.width, full_w);
  // Compared pixel by pixel: opening the same raw file must bring back the upright picture, not a
  // fresh decode of the original.
  EXPECT_EQ(**(*s()->document.lock())->source, working);
}

TEST_F(PhotoCommands, ExportDevelopsTheFileAtFullSizeOnce) {
  // With no document the export is refused before anything is created at the target.
  auto none = export_current_photo_blocking(s(), jpeg_to(dir / "none.jpg"), PreviewAdjustments{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No image loaded to export");
  EXPECT_FALSE(fs::exists(dir / "none.jpg"));

  // Larger than the 2560 preview: the export has the file's own size.
  const fs::path photo = open_uniform({100, 100, 100}, 3000, 2000);
  // Sent with the export and never stored in the document, whose own adjustments stay neutral. The
  // brightness check below relies on this difference.
  PreviewAdjustments brighter;
  brighter.exposure = 1;
  auto first = export_current_photo_blocking(s(), jpeg_to(dir / "a.jpg"), brighter);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->width, 3000u);
  EXPECT_EQ(first->height, 2000u);
  const ImageRgba8 out = read_back(dir / "a.jpg");
  EXPECT_EQ(out.width(), 3000u);
  // The source is a flat 100, so a mean above 120 can only come from the exposure that was sent.
  EXPECT_GT(mean_level(out), 100 + 20);  // the adjustments sent, not the stored ones

  // The second export reuses the decode; a quarter turn of the document turns the export.
  const auto cache = [&] {
    // Returns a copy, so the cache's lock is free again when the next export needs it. An empty
    // cache gives a default entry without a picture.
    auto l = s()->caches.loupe_cache.lock();
    return **l ? ***l : LoupeCache{};
  };
  // Keeping this pointer lets the loop below check that the very same decode is used again, not an
  // equal one. It also keeps the picture alive, so a new decode could not turn up at the same
  // address.
  SharedImage cached = cache().image;
  ASSERT_TRUE(cached);
  EXPECT_EQ(cache().path, photo.string());
  // Stored turns may lie outside 0 to 359: 450 is 360 + 90 and -90 is the same as 270. Both are
  // quarter turns, so 3000 × 2000 comes out as 2000 × 3000.
  for (std::int32_t stored : {450, -90}) {
    (*s()->document.lock())->rotation = stored;
    auto turned = export_current_photo_blocking(s(), jpeg_to(dir / "b.jpg"), brighter);
    ASSERT_TRUE(turned.has_value()) << turned.error();
    EXPECT_EQ(turned->width, 2000u) << stored;
    EXPECT_EQ(turned->height, 3000u) << stored;
    EXPECT_EQ(cache().image, cached);
  }
  (*s()->document.lock())->rotation = 360;
  // 360 is a whole turn, which counts as none, so the width is 3000 again.
  auto upright = export_current_photo_blocking(s(), jpeg_to(dir / "c.jpg"), brighter);
  ASSERT_TRUE(upright.has_value());
  EXPECT_EQ(upright->width, 3000u);
}

// Crop (a handle dragged in), straighten, apply, export: the turned crop stays inside the turned
// photo, so the file has no band of stretched, repeated edge pixels; +5° alone neither.
TEST_F(PhotoCommands, StraightenedCropExportsNoSmearedEdges) {
  // Noise has hardly any equal neighbours, so a long run of repeated pixels at an edge must come
  // from the geometry. A flat picture could not show this.
  open_photo(tool_common::testing::noise_image(2934, 1956), "pattern.jpg", 98);
  struct Case {
    const char* what;
    contracts::OpticsCrop optics;
  };
  const Case cases[] = {
      {"handle dragged in, +3°",
       {.rotation_deg = 3.0f, .crop_x = 0.0f, .crop_y = 0.04f, .crop_w = 0.96f, .crop_h = 0.96f}},
      {"+5° alone", {.rotation_deg = 5.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewAdjustments edit;
    edit.optics = c.optics;
    exporter::ExportSettings png = jpeg_to(dir / "straight.png");
    // PNG keeps the pixels exactly. JPEG losses would change repeated pixels slightly and hide the
    // runs that are counted below.
    png.format = exporter::ExportFormat::Png8;
    auto exported = export_current_photo_blocking(s(), png, edit);
    ASSERT_TRUE(exported.has_value()) << exported.error();
    // The expected width comes from the crop after it was pulled inside the turned photo, worked
    // out for the same 2934 × 1956 size.
    const contracts::OpticsCrop kept = c.optics.kept_inside(2934, 1956);
    EXPECT_EQ(exported->width, static_cast<std::uint32_t>(std::lround(kept.crop_w * 2934)));
    // Makes sure that the crop did shrink. In the first row 0.96 * 2934 = 2816.64 is cut to 2816,
    // and the export must be narrower than that.
    EXPECT_LT(exported->width, static_cast<std::uint32_t>(c.optics.crop_w * 2934));
    EXPECT_LE(tool_common::testing::longest_repeated_edge_run(read_back(dir / "straight.png")), 3u);
  }
}

TEST_F(PhotoCommands, DocumentWithoutAFileExportsItsWorkingPictureAsItIs) {
  // The record has no source path, so there is no file to develop at full size and the working
  // picture is what gets exported.
  raw_io::ImageMeta meta;
  meta.id = "demo-doc";
  meta.filename = "Demo";
  meta.width = 40;
  meta.height = 30;
  (*s()->document.lock())->meta = meta;
  (*s()->document.lock())->source =
      std::make_shared<const ImageRgba8>(filled(40, 30, {20, 200, 20}));
  (*s()->document.lock())->rotation = 90;  // the working picture was turned already
  // The stored turn must not be applied a second time: the file stays 40 × 30, where another
  // quarter turn would give 30 × 40.
  auto result = export_current_photo_blocking(s(), jpeg_to(dir / "demo.jpg"), PreviewAdjustments{});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->width, 40u);
  EXPECT_EQ(result->height, 30u);
}

}  // namespace
}  // namespace zavren::backend

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;

// A call that got no reply fails the test and yields an empty text, so the searches that follow
// fail plainly and do not touch a missing value.
std::string answer_text(const Result<std::string, std::string>& answer) {
  EXPECT_TRUE(answer.has_value());
  return answer ? *answer : std::string();
}

TEST(PhotoCommandsBridge, CompareSectionSamplersAndExportThroughTheCommands) {
  char tmpl[] = "/tmp/zavren-photo-bridge-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // The engines are started without a session store; the commands used here run over the bridge
  // without one.
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  // The second window is registered under its name before it connects. It sends nothing and serves
  // to show that a change made in the main window is told to the others.
  studio.registry->add("develop");
  auto other = studio.connect("detached-develop");
  ASSERT_TRUE(main && other);

  // Without a photo: the section is stored all the same and nothing is rendered.
  std::string answer =
      answer_text(main->call("set_compare_section", R"({"section":"white_balance"})"));
  EXPECT_NE(answer.find("\"result\":null"), std::string::npos) << answer;
  EXPECT_EQ((*studio.state->document.lock())->compare_section,
            contracts::DevelopSection::WhiteBalance);
  // The name has to match exactly: a capital letter is refused, and so is a word that is not a
  // section. The check after the loop shows that a refused name leaves the stored section alone.
  for (const char* wrong : {R"({"section":"Denoise"})", R"({"section":"exposure"})"}) {
    answer = answer_text(main->call("set_compare_section", wrong));
    EXPECT_NE(answer.find("invalid args `section` for command `set_compare_section`"),
              std::string::npos)
        << answer;
  }
  EXPECT_EQ((*studio.state->document.lock())->compare_section,
            contracts::DevelopSection::WhiteBalance);
  answer = answer_text(main->call("pick_wb_eyedropper", R"({"normX":0.5,"normY":0.5})"));
  EXPECT_NE(answer.find("No photo loaded"), std::string::npos) << answer;
  // The arguments are checked first: even with no photo open, the error is about `normX` and not
  // about the missing photo.
  answer = answer_text(main->call("pick_color_range_sample", R"({"normX":"left","normY":0.5})"));
  EXPECT_NE(answer.find("invalid args `normX`"), std::string::npos) << answer;

  // A photo opens with the section back at "all"; choosing one renders and tells the others.
  const fs::path photo = dir / "bride.jpg";
  {
    auto bytes = raw_io::encode_jpeg_bytes(filled(120, 80, {180, 140, 120}), 92);
    ASSERT_TRUE(bytes.has_value());
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
  }
  // Written out as a JSON value, so the path is quoted and escaped properly before it is joined
  // into the arguments.
  const std::string path_json = json::Value(photo.string()).to_compact();
  answer = answer_text(
      main->call("open_image_file", "{\"path\":" + path_json + "}", std::chrono::seconds(30)));
  EXPECT_NE(answer.find("\"compareSection\":\"all\""), std::string::npos);
  answer = answer_text(
      main->call("apply_preview_adjustments", R"({"adjustments":{"warmth":40,"exposure":0.5}})"));
  answer = answer_text(main->call("set_compare_section", R"({"section":"white_balance"})"));
  EXPECT_NE(answer.find("\"compareSection\":\"white_balance\""), std::string::npos);
  // Other messages, such as those of the opening and the edit, may come before the one looked for.
  // Up to four are read, and a wait of 10 seconds without a message ends the search.
  bool told = false;
  for (int i = 0; i < 4 && !told; ++i) {
    auto message = other->receive(std::chrono::seconds(10));
    if (!message) break;
    told = message->find("\"compareSection\":\"white_balance\"") != std::string::npos;
  }
  EXPECT_TRUE(told);

  answer = answer_text(main->call("pick_color_range_sample", R"({"normX":0.5,"normY":0.5})"));
  auto reply = json::Value::parse(answer);
  ASSERT_TRUE(reply.has_value());
  const json::Value* rgb = reply->find("result");
  // The sample must be a list of exactly three numbers' places, one for each channel; the colour
  // itself is covered by the tests without the bridge.
  ASSERT_TRUE(rgb && rgb->as_array() && rgb->as_array()->size() == 3u) << answer;

  // The folder "out" does not exist yet, so the export has to create it for the file to be there
  // afterwards.
  const fs::path out = dir / "out" / "bride_zavren.jpg";
  const std::string out_json = json::Value(out.string()).to_compact();
  answer = answer_text(main->call(
      "export_current_photo",
      "{\"settings\":{\"outputPath\":" + out_json +
          ",\"format\":\"jpg\",\"jpegQuality\":90,\"iccProfile\":\"srgb\",\"maxLongEdgePx\":null,"
          "\"dpi\":300,\"upscaleFactor\":1,\"watermarkText\":null,\"watermarkOpacity\":0.5,"
          "\"watermarkLogoPath\":null,\"watermarkPosition\":\"bottom_right\",\"watermarkScale\":0."
          "16,"
          "\"preserveExif\":true},\"adjustments\":{\"exposure\":0.5}}",
      std::chrono::seconds(30)));
  // With no limit on the long edge and an upscale factor of 1, the file has the photo's own 120 ×
  // 80.
  EXPECT_NE(answer.find("\"width\":120,\"height\":80"), std::string::npos) << answer;
  EXPECT_TRUE(fs::exists(out));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zavren::backend::testing

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;

TEST(DisplayCommands, TargetAndMonitorProfileAnswerTheStatusAndRenderTheOpenPhoto) {
  char tmpl[] = "/tmp/zavren-display-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);

  auto answer = main->call("set_display_color_target", R"({"target":"display_p3"})");
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find(R"("target":"display_p3")"), std::string::npos) << *answer;
  // The reply is a pair of the display status and a rendered frame, so a closing null is the
  // missing frame.
  EXPECT_NE(answer->find(",null]"), std::string::npos) << *answer;  // no photo: no frame
  answer = main->call("set_display_color_target", R"({"target":"p3"})");
  EXPECT_NE(answer->find("invalid args `target`"), std::string::npos) << *answer;

  // Creating the stream and dropping it at once leaves a file of zero bytes, a different failure
  // from a missing file or one with the wrong content.
  std::ofstream(dir / "empty.icc");
  std::ofstream(dir / "notes.icc") << "not a profile";
  // A pipe named like a profile would hold the command's worker until something writes to it.
  ASSERT_EQ(::mkfifo((dir / "pipe.icc").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    const char* error;
  };
  // The files fail at different stages: the missing one and the pipe while reading, the empty one
  // and the text while parsing, and the CMYK profile because of its colour space. Each text is
  // searched for as a part of the answer, since a message may go on after it.
  for (const Case& c :
       {Case{dir / "missing.icc", "Color management error: Failed reading ICC file"},
        Case{dir / "empty.icc",
             "Color management error: Invalid ICC profile: "
             "Requested data is empty or does not exist."},
        Case{dir / "notes.icc", "Color management error: Invalid ICC profile: Could not create"},
        Case{dir / "pipe.icc", "Color management error: Failed reading ICC file: not a regular"},
        // A printer's CMYK profile cannot describe a display.
        Case{fs::path(ZAVREN_FIXTURES_DIR) / "icc" / "FOGRA39L_coated.icc",
             "Color management error: Invalid ICC profile: not an RGB display profile"}}) {
    SCOPED_TRACE(c.path.string());
    answer = main->call("load_custom_monitor_icc",
                        "{\"path\":" + json::Value(c.path.string()).to_compact() + "}",
                        std::chrono::seconds(10));
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find(c.error), std::string::npos) << *answer;
  }
  // A failed load left the target as it was.
  EXPECT_EQ(studio.state->color->display_target(), color_mgmt::DisplayColorTarget::DisplayP3);

  const fs::path icc = fs::path(ZAVREN_FIXTURES_DIR) / "icc" / "display_lenovo_t61_huey.icc";
  // Runs only where this profile is among the fixtures; without it the test ends after the
  // refusals.
  if (fs::exists(icc)) {
    const fs::path photo = dir / "a.jpg";
    auto bytes = raw_io::encode_jpeg_bytes(filled(40, 30, {200, 100, 50}), 90);
    ASSERT_TRUE(bytes.has_value());
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
    // A photo has to be open before the profile is loaded, or the reply would carry no frame and
    // the search for "afterDataUrl" below would fail.
    ASSERT_TRUE(main->call("open_image_file",
                           "{\"path\":" + json::Value(photo.string()).to_compact() + "}",
                           std::chrono::seconds(30)));
    answer = main->call("load_custom_monitor_icc",
                        "{\"path\":" + json::Value(icc.string()).to_compact() + "}",
                        std::chrono::seconds(30));
    ASSERT_TRUE(answer.has_value());
    // A loaded profile also becomes the display target, taking the place of Display P3 without a
    // separate command.
    EXPECT_NE(answer->find(R"("target":"system_monitor_icc")"), std::string::npos) << *answer;
    EXPECT_NE(answer->find(R"("monitorCalibratedDetected":true)"), std::string::npos);
    EXPECT_NE(answer->find("\"afterDataUrl\""), std::string::npos);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Choosing a camera profile or a lookup table: a file the develop could not use is refused with
// the reader's message, a usable one answers with its name.
TEST(PhotoCommandsBridge, ProfileAndLookupTableFilesAreCheckedWhenChosen) {
  char tmpl[] = "/tmp/zavren-optics-files-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // A well-formed table, but one-dimensional. It must be refused for its kind, not for a mistake
  // in its text.
  std::ofstream(dir / "curve.cube") << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
  // A 3D table of size 2 needs 2 * 2 * 2 = 8 rows, with red changing fastest. The title is what
  // the command answers with, next to the size.
  std::ofstream(dir / "table.cube") << "TITLE \"Film\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n"
                                       "0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  std::ofstream(dir / "broken.dcp") << "not a camera profile, only text";
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  struct Case {
    const char* command;
    fs::path path;
    const char* answer;
  };
  // The expected texts are parts of the whole reply: the reader's message for a refused file, and
  // the result with its title or name for a usable one. Each command has a missing file, an
  // unusable one and a good one.
  const Case cases[] = {
      {"optics_load_cube_lut", dir / "curve.cube", "1D .cube LUTs are not supported"},
      {"optics_load_cube_lut", dir / "missing.cube", "Failed reading .cube LUT "},
      {"optics_load_cube_lut", dir / "table.cube", R"("result":{"title":"Film","size":2})"},
      {"optics_load_dcp_profile", dir / "missing.dcp", "Failed reading .dcp profile "},
      {"optics_load_dcp_profile", dir / "broken.dcp", "Invalid DCP header"},
      {"optics_load_dcp_profile", fs::path(ZAVREN_FIXTURES_DIR) / "dcp/canon_eos_20d.dcp",
       R"("result":{"name":"Canon EOS 20D"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    auto answer = main->call(
        c.command, "{\"path\":" + contracts::json::Value(c.path.string()).to_compact() + "}");
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find(c.answer), std::string::npos) << *answer;
  }
  // The error code keeps a failed cleanup from throwing and failing a test whose checks have
  // passed.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zavren::backend::testing
