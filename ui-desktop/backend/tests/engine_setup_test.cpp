// The engines as the studio makes them at start-up (start_engines, the call run_app makes): every
// develop stage installed, exports enlarged by the super-resolution kernel, and camera profiles,
// lookup tables and lens corrections reaching both the preview and the export of a photo.
#include "zavren/backend/engine_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/batch_closures.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/scene_rescue_ai/super_res.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::ImageRgba8;

// The build passes the folder in as a macro. Tests that read from it check for their files first
// and skip themselves when one is missing.
const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

// Gives a test a folder of its own and deletes it with all its contents at the end. Locals are
// destroyed in reverse order, so declare it before the store and the studio that use files in it;
// they are then gone before the folder is.
struct TempFolder {
  TempFolder() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zavren-engines-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    // With an error code, a failed removal is ignored; the throwing overload would end the program
    // from inside a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// A failed decode marks the test as failed and yields an empty image, so callers that go on to use
// the pixels check for empty first. ASSERT cannot be used here because it needs a function that
// returns void.
ImageRgba8 decode_bytes(const std::vector<std::uint8_t>& bytes) {
  auto decoded = raw_io::decode_image_bytes(bytes);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::move(decoded->image) : ImageRgba8{};
}

ImageRgba8 decode_url(const std::string& url) {
  const std::size_t comma = url.find(',');
  EXPECT_NE(comma, std::string::npos);
  // The base64 text starts after the first comma. Without a comma, npos + 1 wraps to 0 and the
  // whole string is decoded, but the check above has already failed the test.
  auto bytes = support::decode_base64(std::string_view(url).substr(comma + 1));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? decode_bytes(*bytes) : ImageRgba8{};
}

ImageRgba8 decode_file(const fs::path& path) {
  // Binary mode and stream buffer iterators keep every byte as it is; formatted reading would drop
  // bytes that look like white space.
  std::ifstream in(path, std::ios::binary);
  return decode_bytes({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

// Mean absolute difference of the colour channels of two images of one size.
double mean_difference(const ImageRgba8& a, const ImageRgba8& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  // Keeps the loop inside both buffers and avoids dividing by zero. The 0 returned here would pass
  // a "less than" check, so it is the size checks above that report a mismatch, and callers rule
  // out empty images themselves.
  if (a.data().size() != b.data().size() || a.data().empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.data().size(); i += 4) {
    // The fourth byte, alpha, is left out. The bytes are promoted to int before the subtraction,
    // so a negative difference does not wrap.
    for (std::size_t c = 0; c < 3; ++c) sum += std::abs(a.data()[i + c] - b.data()[i + c]);
  }
  // Four bytes a pixel but three counted: 8 bytes are 2 pixels, so the sum is divided by 6.
  return sum / (static_cast<double>(a.data().size()) / 4 * 3);
}

// Takes the worst single channel value instead of the mean, so one wrong pixel is enough to show.
int largest_difference(const ImageRgba8& a, const ImageRgba8& b) {
  EXPECT_EQ(a.data().size(), b.data().size());
  // Two 8-bit values differ by 255 at most, so 256 fails whatever limit the caller sets.
  if (a.data().size() != b.data().size()) return 256;
  int largest = 0;
  for (std::size_t i = 0; i < a.data().size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      largest = std::max(largest, std::abs(a.data()[i + c] - b.data()[i + c]));
    }
  }
  return largest;
}

// Hard edges and fine detail, where the kernel's sharpening shows.
ImageRgba8 checker(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Squares of 3 by 3 pixels: in the top row x 0 to 2 is bright, x 3 to 5 dark, and the next
      // row of squares starts dark.
      const bool on = ((x / 3) + (y / 3)) % 2 == 0;
      // Blue ignores the squares and climbs by 5 a column and 3 a row, dropping back at 256, which
      // adds a slope and a second set of edges.
      px.insert(px.end(),
                {static_cast<std::uint8_t>(on ? 210 : 40), static_cast<std::uint8_t>(on ? 180 : 70),
                 static_cast<std::uint8_t>((x * 5 + y * 3) % 256), 255});
    }
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

TEST(StartEngines, ExportEnlargementRunsTheSuperResolutionKernel) {
  // This test needs no session store; exporting an image directly uses only the colour engine from
  // the set.
  const AppEngines engines = start_engines(nullptr);
  TempFolder tmp;
  struct Case {
    std::uint32_t w, h;
    std::uint8_t factor;
    std::uint32_t out_w, out_h;
    bool compare_pixels;
  };
  // Factors settle on 2 or 4: 3 enlarges like 2, and 9 like 4. In the capped cases 7000 × 4 =
  // 28000 becomes 24000, and the short side is 3 × 24000 / 7000 = 10.3, rounded to 10. Likewise 2
  // × 24000 / 13000 = 3.7 becomes 4.
  const Case cases[] = {
      {40, 30, 2, 80, 60, true},
      {40, 30, 3, 80, 60, true},
      {40, 30, 4, 160, 120, true},
      {40, 30, 9, 160, 120, true},
      // At the 24000-pixel cap the longer side takes the cap and the shorter one follows in
      // proportion (each side capped on its own would give 24000 × 12).
      {7000, 3, 4, 24000, 10, false},
      {2, 13000, 2, 4, 24000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " x" + std::to_string(c.factor));
    const ImageRgba8 image = checker(c.w, c.h);
    exporter::ExportSettings s;
    // All cases write to the same path, so each file has to be read back before the next case
    // replaces it.
    s.output_path = (tmp.path / "enlarged.png").string();
    s.format = exporter::ExportFormat::Png8;
    s.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
    s.upscale_factor = c.factor;
    auto exported = exporter::export_image(image, s, *engines.color, std::nullopt);
    ASSERT_TRUE(exported) << exported.error().to_string();
    EXPECT_EQ(exported->width, c.out_w);
    EXPECT_EQ(exported->height, c.out_h);
    const ImageRgba8 written = decode_file(s.output_path);
    EXPECT_EQ(written.width(), c.out_w);
    EXPECT_EQ(written.height(), c.out_h);
    // The capped cases check the size alone.
    if (!c.compare_pixels) continue;
    // The written pixels are the kernel's (Lanczos plus its sharpening), up to the rounding of
    // the sRGB-to-sRGB export transform.
    const ImageRgba8 kernel = scene_rescue_ai::super_res_upscale(image, c.factor).value();
    // The kernel gets the raw factor, so for 3 and 9 it must settle on the same step as the
    // export; a different size would come back as 256 and fail.
    EXPECT_LE(largest_difference(written, kernel), 2);
  }
}

// A DCP camera profile, a .cube table and a lens correction each change the preview over the
// bridge and the photo's export, through the engines start_engines makes.
TEST(StartEngines, CameraProfileLutAndLensReachPreviewAndExport) {
  const fs::path raw = kFixtures / "raw" / "canon_eos30d.cr2";
  const fs::path dcp = kFixtures / "dcp" / "canon_eos_20d.dcp";
  const fs::path cube = kFixtures / "cube" / "kdenlive_blue_tint_33.cube";
  for (const fs::path& p : {raw, dcp, cube}) {
    if (!fs::exists(p)) GTEST_SKIP() << "fixture missing: " << p;
  }
  TempFolder tmp;
  // The export's file name is built from this one, so renaming the copy also changes the name that
  // export_now reads.
  const fs::path photo = tmp.path / "IMG_0030.CR2";
  const fs::path own_dcp = tmp.path / "camera.dcp";
  const fs::path own_cube = tmp.path / "look.cube";
  fs::copy_file(raw, photo);
  fs::copy_file(dcp, own_dcp);
  fs::copy_file(cube, own_cube);
  auto store = session_store::SessionStore::open_file(tmp.path / "catalogue.db");
  ASSERT_TRUE(store.has_value());

  // The engines get the same store that was opened on the temporary catalogue. The studio is
  // declared after the store and the folder, so it is destroyed before both.
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(*store));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  // Sends one command and waits up to 120 seconds. A failed call marks the test and returns a
  // default JSON value, so the test runs on until a lookup or an ASSERT stops it.
  const auto call = [&](const char* command, const std::string& args) {
    auto answer = main->call(command, args, std::chrono::seconds(120));
    EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error();
    return answer ? result_value(*answer) : json::Value();
  };
  // Serialising the path as a JSON value adds the quotes and escapes special characters, so it can
  // be pasted into the argument text.
  const auto quoted = [](const fs::path& p) { return json::Value(p.string()).to_compact(); };

  // This has to come first: the preview command below names no photo and works on the open one.
  call("open_image_file", "{\"path\":" + quoted(photo) + "}");

  // A Canon zoom that covers the photo's 22 mm and has distortion and vignetting calibrations.
  std::string lens_id;
  const json::Value lenses =
      call("optics_search_lenses", "{\"query\":\"Canon\",\"maker\":\"Canon\",\"limit\":5000}");
  ASSERT_NE(lenses.as_array(), nullptr);
  for (const json::Value& lens : *lenses.as_array()) {
    // The lens case turns on both distortion and vignetting, so both calibrations are needed. An
    // 18 to 55 mm zoom passes; a 24 to 70 mm one starts too long for 22 mm.
    if (flag_of(lens, "hasDistortion") && flag_of(lens, "hasVignetting") &&
        number_of(lens, "minFocalMm") <= 22 && number_of(lens, "maxFocalMm") >= 22) {
      lens_id = text_of(lens, "id");
      break;
    }
  }
  // Stops here because the lens case would otherwise select an empty id and test no lens at all.
  ASSERT_FALSE(lens_id.empty()) << "no calibrated Canon lens covers 22 mm";

  exporter::ExportSettings settings;
  settings.format = exporter::ExportFormat::Png8;
  settings.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  // One limit for all exports keeps them the same size, which mean_difference needs to compare
  // them.
  settings.max_long_edge_px = 900;
  int exports = 0;
  // The studio's export of the photo with its stored edit, decoded.
  const auto export_now = [&]() {
    // A new folder for each export keeps the fixed file name from meeting an earlier picture.
    const fs::path folder = tmp.path / ("export-" + std::to_string(exports++));
    BatchOutputNames names({photo.string()});
    const PhotoExportOutcome outcome =
        export_photo(studio.state, folder.string(), settings, photo.string(), names);
    EXPECT_TRUE(outcome.exported);
    return decode_file(folder / "IMG_0030_zavren.png");
  };

  // Both reference pictures must be made before the loop, since each case there commits an edit
  // that later exports would pick up.
  const ImageRgba8 plain_preview = decode_url(
      text_of(call("apply_preview_adjustments", "{\"adjustments\":{}}"), "afterDataUrl"));
  const ImageRgba8 plain_export = export_now();
  ASSERT_FALSE(plain_preview.empty());
  ASSERT_FALSE(plain_export.empty());

  struct Case {
    const char* name;
    // A piece of JSON placed after "enabled":true and a comma, so it must not begin with a comma
    // or carry its own braces.
    std::string optics;
  };
  const Case cases[] = {
      {"DCP profile", "\"cameraProfile\":\"custom_dcp\",\"customDcpPath\":" + quoted(own_dcp)},
      {".cube table", "\"customLutPath\":" + quoted(own_cube) + ",\"customLutStrength\":100"},
      {"lens correction", "\"selectedLensId\":" + json::Value(lens_id).to_compact() +
                              ",\"distortionStrength\":100,\"vignettingStrength\":100,"
                              "\"tcaEnabled\":true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Committed, so the photo's stored edit (which the export develops) holds it too.
    const json::Value frame =
        call("apply_preview_adjustments", "{\"adjustments\":{\"opticsProfile\":{\"enabled\":true," +
                                              c.optics + "}},\"commitLabel\":\"Optics\"}");
    const ImageRgba8 preview = decode_url(text_of(frame, "afterDataUrl"));
    // Compared with the plain picture, not with the case before. The figure is in levels of 0 to
    // 255, averaged over all pixels, so a change confined to a few pixels is not enough.
    EXPECT_GT(mean_difference(preview, plain_preview), 3.0);
    EXPECT_GT(mean_difference(export_now(), plain_export), 3.0);
  }
}

// The mean colour of a picture.
std::array<double, 3> mean_colour(const ImageRgba8& image) {
  std::array<double, 3> sum = {0, 0, 0};
  for (std::size_t i = 0; i < image.data().size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) sum[c] += image.data()[i + c];
  }
  // The floor of 1 makes an empty image give 0, 0, 0 instead of a division by zero.
  const double n = std::max<double>(1, static_cast<double>(image.data().size() / 4));
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// Checks that a picture carries the marker stage's colour. Green must average between 4 and 16, so
// nearly the whole picture has to be marked. The ASSERT leaves only this helper, and the caller
// goes on to the next picture; road names the failing one.
void expect_marked(const ImageRgba8& image, const char* road) {
  ASSERT_FALSE(image.empty()) << road;
  const std::array<double, 3> m = mean_colour(image);
  EXPECT_NEAR(m[0], 250, 6) << road;
  EXPECT_NEAR(m[1], 10, 6) << road;
  EXPECT_NEAR(m[2], 250, 6) << road;
}

// A stage added to the render reaches every picture the studio makes of a photo: the preview, the
// export of the open photo, the batch export, the 1:1 loupe, the compare grid and the recipe
// thumbnails; and without it the preview and the export of one edit agree at one size.
TEST(StartEngines, EveryPictureOfAPhotoTakesTheOneRender) {
  const fs::path jpeg = kFixtures / "photos" / "storm_road_sky_1920x1280.jpg";
  if (!fs::exists(jpeg)) GTEST_SKIP() << "fixture missing: " << jpeg;
  TempFolder tmp;
  const fs::path photo = tmp.path / "road.jpg";
  fs::copy_file(jpeg, photo);
  auto store = session_store::SessionStore::open_file(tmp.path / "catalogue.db");
  ASSERT_TRUE(store.has_value());
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(*store));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  const auto call = [&](const char* command, const std::string& args) {
    auto answer = main->call(command, args, std::chrono::seconds(120));
    EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error();
    return answer ? result_value(*answer) : json::Value();
  };
  const auto quoted = [](const fs::path& p) { return json::Value(p.string()).to_compact(); };
  call("open_image_file", "{\"path\":" + quoted(photo) + "}");
  // One text serves both the preview and the export, so the two cannot drift apart in the
  // comparison below.
  const std::string edit = "{\"exposure\":0.4,\"contrast\":12}";

  exporter::ExportSettings settings;
  settings.format = exporter::ExportFormat::Png8;
  settings.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  int exports = 0;
  // Exports through the command, which is handed the edit in its arguments; export_photo, used for
  // the batch, is given none. It changes the shared settings, so later users must set the long
  // edge again.
  const auto export_open_photo = [&](std::uint32_t long_edge) {
    settings.max_long_edge_px = long_edge;
    settings.output_path = (tmp.path / ("open-" + std::to_string(exports++) + ".png")).string();
    call("export_current_photo",
         "{\"settings\":" + json::to_json_text(settings) + ",\"adjustments\":" + edit + "}");
    return decode_file(settings.output_path);
  };

  // Without the added stage: the preview and the export at the preview's size agree.
  const ImageRgba8 preview = decode_url(text_of(
      call("apply_preview_adjustments", "{\"adjustments\":" + edit + ",\"commitLabel\":\"Edit\"}"),
      "afterDataUrl"));
  ASSERT_FALSE(preview.empty());
  // Using the preview's longer side as the limit gives the export the same dimensions, so the two
  // can be compared pixel by pixel.
  const ImageRgba8 exported = export_open_photo(std::max(preview.width(), preview.height()));
  EXPECT_LT(mean_difference(preview, exported), 2.0) << "preview and export of one edit";

  // Must come after the comparison above: once every pixel is painted one colour, preview and
  // export would agree whatever the edit did.
  render_pipeline::ScopedExtraStage marker(
      "marker", [](const render_pipeline::RenderRequest&, contracts::Rgba8View p) {
        for (std::uint32_t y = 0; y < p.height(); ++y) {
          // Only red, green and blue are overwritten; alpha at i + 3 stays as rendered.
          const std::span<std::uint8_t> row = p.row(y);
          for (std::size_t i = 0; i < row.size(); i += 4)
            row[i] = 250, row[i + 1] = 10, row[i + 2] = 250;
        }
        return Result<void, contracts::EngineError>();
      });
  // Exposure 0.5 differs from the 0.4 shown earlier, so a frame kept from before the marker would
  // not fit this request.
  expect_marked(
      decode_url(text_of(call("apply_preview_adjustments", "{\"adjustments\":{\"exposure\":0.5}}"),
                         "afterDataUrl")),
      "preview");
  expect_marked(export_open_photo(600), "export");
  {
    BatchOutputNames names({photo.string()});
    settings.max_long_edge_px = 600;
    // Stops the test if nothing was exported, since the decode below needs the file. Its name
    // comes from road.jpg and the folder given here, not from the output path left in settings.
    ASSERT_TRUE(
        export_photo(studio.state, (tmp.path / "batch").string(), settings, photo.string(), names)
            .exported);
    expect_marked(decode_file(tmp.path / "batch" / "road_zavren.png"), "batch export");
  }
  // The centre is given as fractions of the photo, so 0.5 and 0.5 is its middle.
  expect_marked(
      decode_url(text_of(call("load_loupe_1to1", "{\"path\":" + quoted(photo) +
                                                     ",\"centerX\":0.5,\"centerY\":0.5,"
                                                     "\"viewportW\":400,\"viewportH\":300}"),
                         "afterDataUrl")),
      "loupe");
  expect_marked(decode_url(text_of(call("load_compare_preview", "{\"path\":" + quoted(photo) + "}"),
                                   "dataUrl")),
                "compare");
  const json::Value thumbnails = call("render_recipe_thumbnails", "{}");
  ASSERT_NE(thumbnails.as_object(), nullptr);
  // An empty answer would let the loop below pass without checking a single thumbnail.
  ASSERT_FALSE(thumbnails.as_object()->empty());
  // The answer maps each recipe id to a data URL, and every one of them must be marked.
  for (const auto& [id, url] : *thumbnails.as_object()) {
    expect_marked(decode_url(*url.as_string()), "thumbnail");
  }
}

}  // namespace
}  // namespace zavren::backend::testing
