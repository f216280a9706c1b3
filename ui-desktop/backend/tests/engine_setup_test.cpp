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
#include "zavren/contracts/json/value.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/scene_rescue_ai/super_res.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::ImageRgba8;

const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

struct TempFolder {
  TempFolder() {
    char tmpl[] = "/tmp/zavren-engines-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

ImageRgba8 decode_bytes(const std::vector<std::uint8_t>& bytes) {
  auto decoded = raw_io::decode_image_bytes(bytes);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::move(decoded->image) : ImageRgba8{};
}

ImageRgba8 decode_url(const std::string& url) {
  const std::size_t comma = url.find(',');
  EXPECT_NE(comma, std::string::npos);
  auto bytes = support::decode_base64(std::string_view(url).substr(comma + 1));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? decode_bytes(*bytes) : ImageRgba8{};
}

ImageRgba8 decode_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return decode_bytes({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

// Mean absolute difference of the colour channels of two images of one size.
double mean_difference(const ImageRgba8& a, const ImageRgba8& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  if (a.data().size() != b.data().size() || a.data().empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.data().size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) sum += std::abs(a.data()[i + c] - b.data()[i + c]);
  }
  return sum / (static_cast<double>(a.data().size()) / 4 * 3);
}

int largest_difference(const ImageRgba8& a, const ImageRgba8& b) {
  EXPECT_EQ(a.data().size(), b.data().size());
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
      const bool on = ((x / 3) + (y / 3)) % 2 == 0;
      px.insert(px.end(),
                {static_cast<std::uint8_t>(on ? 210 : 40), static_cast<std::uint8_t>(on ? 180 : 70),
                 static_cast<std::uint8_t>((x * 5 + y * 3) % 256), 255});
    }
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

TEST(StartEngines, EveryDevelopStageHasItsKernel) {
  const AppEngines engines = start_engines(nullptr);
  ASSERT_NE(engines.gpu, nullptr);
  const std::vector<std::string_view> empty = engines.gpu->kernels.empty_stages();
  EXPECT_TRUE(empty.empty()) << "first empty stage: " << empty.front();
}

TEST(StartEngines, ExportEnlargementRunsTheSuperResolutionKernel) {
  const AppEngines engines = start_engines(nullptr);
  TempFolder tmp;
  struct Case {
    std::uint32_t w, h;
    std::uint8_t factor;
    std::uint32_t out_w, out_h;
    bool compare_pixels;
  };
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
    if (!c.compare_pixels) continue;
    // The written pixels are the kernel's (Lanczos plus its sharpening), up to the rounding of
    // the sRGB-to-sRGB export transform.
    const ImageRgba8 kernel = scene_rescue_ai::super_res_upscale(image, c.factor).value();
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
  const fs::path photo = tmp.path / "IMG_0030.CR2";
  const fs::path own_dcp = tmp.path / "camera.dcp";
  const fs::path own_cube = tmp.path / "look.cube";
  fs::copy_file(raw, photo);
  fs::copy_file(dcp, own_dcp);
  fs::copy_file(cube, own_cube);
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

  // A Canon zoom that covers the photo's 22 mm and has distortion and vignetting calibrations.
  std::string lens_id;
  const json::Value lenses =
      call("optics_search_lenses", "{\"query\":\"Canon\",\"maker\":\"Canon\",\"limit\":5000}");
  ASSERT_NE(lenses.as_array(), nullptr);
  for (const json::Value& lens : *lenses.as_array()) {
    if (flag_of(lens, "hasDistortion") && flag_of(lens, "hasVignetting") &&
        number_of(lens, "minFocalMm") <= 22 && number_of(lens, "maxFocalMm") >= 22) {
      lens_id = text_of(lens, "id");
      break;
    }
  }
  ASSERT_FALSE(lens_id.empty()) << "no calibrated Canon lens covers 22 mm";

  exporter::ExportSettings settings;
  settings.format = exporter::ExportFormat::Png8;
  settings.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  settings.max_long_edge_px = 900;
  int exports = 0;
  // The studio's export of the photo with its stored edit, decoded.
  const auto export_now = [&]() {
    const fs::path folder = tmp.path / ("export-" + std::to_string(exports++));
    BatchOutputNames names({photo.string()});
    const PhotoExportOutcome outcome =
        export_photo(studio.state, folder.string(), settings, photo.string(), names);
    EXPECT_TRUE(outcome.exported);
    return decode_file(folder / "IMG_0030_zavren.png");
  };

  const ImageRgba8 plain_preview = decode_url(
      text_of(call("apply_preview_adjustments", "{\"adjustments\":{}}"), "afterDataUrl"));
  const ImageRgba8 plain_export = export_now();
  ASSERT_FALSE(plain_preview.empty());
  ASSERT_FALSE(plain_export.empty());

  struct Case {
    const char* name;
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
    EXPECT_GT(mean_difference(preview, plain_preview), 3.0);
    EXPECT_GT(mean_difference(export_now(), plain_export), 3.0);
  }
}

}  // namespace
}  // namespace zavren::backend::testing
