// End to end: the Canon CR2 fixture imported, developed with default settings and exported as a
// JPEG that another program opens, with its ICC profile, photograph-like brightness and the
// camera's capture metadata in its EXIF.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "test_support.hpp"
#include "zavren/color_mgmt/acescg_display_encoder.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/raw_io/exif_reader.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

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
  testing::TempDir dir;
  const std::string raw = dir.file("IMG_5952.CR2");
  fs::copy_file(std::string(ZAVREN_FIXTURES_DIR) + "/raw/canon_eos30d.cr2", raw);
  color_mgmt::ColorManager colours{color_mgmt::MonitorIccState{}};
  color_mgmt::ColorManagerDisplayEncoder encoder(colours);
  auto loaded =
      raw_io::decode_raw_to_acescg(raw, std::nullopt, &encoder, fs::file_size(raw), "CR2");
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_GT(loaded->image.width(), 3000u);

  const raw_io::PhotoMetadata& capture = loaded->meta.exif;
  ASSERT_TRUE(capture.camera_make && capture.camera_model && capture.iso && capture.aperture_f &&
              capture.shutter_speed && capture.focal_length_mm && capture.captured_at);
  ExportSettings s;
  s.output_path = dir.file("IMG_5952.jpg");
  s.format = ExportFormat::Jpg;
  s.jpeg_quality = 92;
  s.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  s.dpi = 300;
  // The studio's export road: the render pipeline's export develop, then the encode with the
  // photo's path and capture metadata.
  gpu_core::GpuDevelopEngine engine{gpu_core::GpuEngineInfo{}};
  auto request = render_pipeline::RenderRequest::of(render_pipeline::Purpose::Export,
                                                    render_pipeline::borrowed(loaded->image), {});
  request.metadata = &capture;
  render_pipeline::RenderEngines engines;
  engines.gpu = &engine;
  auto rendered = render_pipeline::render(request, engines);
  ASSERT_TRUE(rendered) << rendered.error().to_string();
  auto exported = export_image(std::move(rendered->image), s, colours, raw, &capture);
  ASSERT_TRUE(exported) << exported.error().to_string();
  EXPECT_EQ(exported->width, loaded->image.width());
  EXPECT_TRUE(exported->icc_embedded);

  // The file carries the camera's metadata in EXIF right behind SOI, then its profile.
  const auto bytes = testing::read_bytes(s.output_path);
  ASSERT_GT(bytes.size(), 100000u);
  ASSERT_EQ(bytes[3], 0xE1);
  EXPECT_EQ(std::memcmp(bytes.data() + 6, "Exif\0\0", 6), 0);
  const std::size_t icc_at = 4 + ((std::size_t{bytes[4]} << 8) | bytes[5]);
  EXPECT_EQ(bytes[icc_at + 1], 0xE2);
  EXPECT_EQ(std::memcmp(bytes.data() + icc_at + 4, "ICC_PROFILE", 11), 0);
  auto exif = raw_io::read_exif_file(s.output_path);
  ASSERT_TRUE(exif.has_value());
  const raw_io::PhotoMetadata back = raw_io::metadata_from_exif(*exif);
  EXPECT_EQ(back.camera_make, capture.camera_make);
  EXPECT_EQ(back.camera_model, capture.camera_model);
  EXPECT_EQ(back.lens_model, capture.lens_model);
  EXPECT_EQ(back.iso, capture.iso);
  EXPECT_EQ(back.aperture_f, capture.aperture_f);
  EXPECT_EQ(back.shutter_speed, capture.shutter_speed);
  EXPECT_EQ(back.focal_length_mm, capture.focal_length_mm);
  EXPECT_EQ(back.orientation, 1);
  // The reader renders dates with dashes; the raw's record keeps the file's colons.
  std::string date = *capture.captured_at;
  date[4] = date[7] = '-';
  EXPECT_EQ(back.captured_at, date);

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
  // Another program reads the same capture metadata.
  const std::string tags = run("identify -format '%[EXIF:*]' '" + s.output_path + "' 2>&1");
  for (const std::string& tag :
       {"exif:Make=" + *capture.camera_make, "exif:Model=" + *capture.camera_model,
        "exif:DateTimeOriginal=" + *capture.captured_at, std::string("exif:ExposureTime="),
        std::string("exif:FNumber="), std::string("exif:FocalLength="),
        "exif:PhotographicSensitivity=" + std::to_string(*capture.iso),
        std::string("exif:Orientation=1")}) {
    EXPECT_NE(tags.find(tag), std::string::npos) << tag << " in\n" << tags;
  }
}

}  // namespace
}  // namespace zavren::exporter
