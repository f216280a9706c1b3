// End to end: the Canon CR2 fixture imported, developed with default settings and exported as a
// JPEG that another program opens, with its ICC profile and photograph-like brightness.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "test_support.hpp"
#include "zavren/color_mgmt/acescg_display_encoder.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/exporter/develop_export.hpp"
#include "zavren/raw_io/photo_import.hpp"

namespace zavren::exporter {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

TEST(RawExport, Cr2DevelopedWithDefaultsExportsAPhotographLikeJpeg) {
  const std::string raw = std::string(ZAVREN_FIXTURES_DIR) + "/raw/canon_eos30d.cr2";
  color_mgmt::ColorManager colours{color_mgmt::MonitorIccState{}};
  color_mgmt::ColorManagerDisplayEncoder encoder(colours);
  auto loaded =
      raw_io::decode_raw_to_acescg(raw, std::nullopt, &encoder, fs::file_size(raw), "CR2");
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_GT(loaded->image.width(), 3000u);

  testing::TempDir dir;
  ExportSettings s;
  s.output_path = dir.file("IMG_5952.jpg");
  s.format = ExportFormat::Jpg;
  s.jpeg_quality = 92;
  s.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  s.dpi = 300;
  gpu_core::GpuDevelopEngine engine{gpu_core::GpuEngineInfo{}};
  auto exported = develop_and_export_keeping_exif(loaded->image, contracts::PreviewAdjustments{}, s,
                                                  engine, colours, nullptr, raw);
  ASSERT_TRUE(exported) << exported.error().to_string();
  EXPECT_EQ(exported->width, loaded->image.width());
  EXPECT_TRUE(exported->icc_embedded);

  // The file carries its profile right behind SOI, and no EXIF (a raw source has no JPEG EXIF).
  const auto bytes = testing::read_bytes(s.output_path);
  ASSERT_GT(bytes.size(), 100000u);
  EXPECT_EQ(bytes[3], 0xE2);
  EXPECT_EQ(std::memcmp(bytes.data() + 6, "ICC_PROFILE", 11), 0);

  if (run("command -v identify").empty()) GTEST_SKIP() << "ImageMagick's identify is not installed";
  const std::string info =
      run("identify -format '%m %w %h %[fx:mean] %[fx:maxima] %[fx:minima]\\n' '" + s.output_path +
          "' 2>&1");
  char format[16] = {};
  unsigned w = 0, h = 0;
  double mean = 0, maximum = 0, minimum = 0;
  ASSERT_EQ(std::sscanf(info.c_str(), "%15s %u %u %lf %lf %lf", format, &w, &h, &mean, &maximum,
                        &minimum),
            6)
      << info;
  EXPECT_STREQ(format, "JPEG");
  EXPECT_EQ(w, exported->width);
  EXPECT_EQ(h, exported->height);
  // Neither black nor clipped: a daylight photograph's mean brightness.
  EXPECT_GT(mean, 0.12) << info;
  EXPECT_LT(mean, 0.85) << info;
  EXPECT_GT(maximum, 0.5) << info;
  const std::string profile =
      run("identify -format '%[icc:description]' '" + s.output_path + "' 2>&1");
  EXPECT_NE(profile.find("sRGB"), std::string::npos) << profile;
}

}  // namespace
}  // namespace zavren::exporter
