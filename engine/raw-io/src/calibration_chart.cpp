#include "zavren/raw_io/calibration_chart.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/support/parallel.hpp"

namespace zavren::raw_io {
namespace {

constexpr std::uint8_t kPatches[8][3] = {{20, 20, 20},    {70, 70, 70},    {130, 130, 130},
                                         {210, 210, 210}, {236, 198, 172}, {206, 152, 120},
                                         {156, 102, 76},  {96, 62, 46}};

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

Result<LoadedImage, EngineError> build_calibration_chart(std::uint32_t width,
                                                         std::uint32_t height) {
  std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float v = static_cast<float>(y) / fh;
      const float bg_r = 28.0f + 62.0f * (1.0f - v);
      const float bg_g = 22.0f + 46.0f * (1.0f - v);
      const float bg_b = 18.0f + 32.0f * (1.0f - v);
      std::uint8_t* row = px.data() + std::size_t{y} * width * 4;
      for (std::uint32_t x = 0; x < width; ++x) {
        const float u = static_cast<float>(x) / fw;
        const float dy = v - 0.46f;
        const float dx = (u - 0.5f) * fw / fh;
        const float d = std::sqrt(dx * dx + dy * dy);
        float r, g, b;
        if (d < 0.3f) {
          const float sx = (dx + 0.1f) / 0.3f, sy = (dy + 0.1f) / 0.3f;
          const float s = sx * sx + sy * sy;
          const float t = std::pow(1.0f - std::min(s, 1.0f), 0.62f);
          r = 78.0f + 158.0f * t;
          g = 52.0f + 124.0f * t;
          b = 40.0f + 96.0f * t;
        } else {
          const float k = std::max(0.0f, 1.0f - std::fabs(u - 0.65f));
          const float e = (d - 0.36f) * 5.2f;
          const float ring = std::exp(-(e * e));
          r = bg_r + 58.0f * k + 64.0f * ring;
          g = bg_g + 40.0f * k + 46.0f * ring;
          b = bg_b + 24.0f * k + 22.0f * ring;
        }
        if (u > 0.14f && u < 0.86f && v > 0.89f && v < 0.96f) {
          const int i = std::min(static_cast<int>((u - 0.14f) / 0.72f * 8.0f), 7);
          r = kPatches[i][0];
          g = kPatches[i][1];
          b = kPatches[i][2];
        }
        row[x * 4] = to_byte(r);
        row[x * 4 + 1] = to_byte(g);
        row[x * 4 + 2] = to_byte(b);
        row[x * 4 + 3] = 255;
      }
    }
  });
  auto image = ImageRgba8::from_raw(width, height, std::move(px));
  if (!image) return Err(std::move(image).error());
  LoadedImage out;
  out.image = std::move(image).value();
  ImageMeta& m = out.meta;
  m.id = new_uuid_v4();
  m.filename = "Zavren_Studio_Calibration_Chart.png";
  m.width = width;
  m.height = height;
  m.format = "STUDIO DEMO";
  m.color_space = "ACEScg Linear f32";
  m.display_icc_profile = std::string(kSrgbProfileName);
  m.file_size_bytes = std::uint64_t{width} * height * 4;
  PhotoMetadata& e = m.exif;
  e.camera_make = "Zavren Optical";
  e.camera_model = "Studio Calibration Reference";
  e.lens_model = "85mm f/1.4 Reference";
  e.iso = 100;
  e.aperture_f = 1.4f;
  e.shutter_speed = "1/250s";
  e.focal_length_mm = 85.0f;
  e.orientation = 1;
  e.artist = "Zavren Studio";
  e.is_raw = false;
  e.bit_depth = 32;
  e.input_icc_profile = "ACEScg Linear f32";
  return out;
}

}  // namespace zavren::raw_io
