#include "zavren/raw_io/preview_encoding.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/contracts/luma.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::raw_io {
Histogram compute_histogram(const contracts::ImageRgba8& image, std::uint32_t requested) {
  const std::uint32_t bins = std::clamp<std::uint32_t>(requested, 32, 256);
  std::vector<std::uint32_t> r(bins), g(bins), b(bins), l(bins);
  const std::uint64_t n = std::uint64_t{image.width()} * image.height();
  const std::uint64_t step = std::max<std::uint64_t>(n / 200000, 1);
  const float scale = static_cast<float>(bins - 1) / 255.0f;
  const std::uint8_t* px = image.data().data();
  for (std::uint64_t k = 0; k * step < n; ++k) {
    const std::uint8_t* p = px + k * step * 4;
    r[static_cast<std::uint32_t>(p[0] * scale)]++;
    g[static_cast<std::uint32_t>(p[1] * scale)]++;
    b[static_cast<std::uint32_t>(p[2] * scale)]++;
    const float y = std::clamp(contracts::luma_rec709(p[0], p[1], p[2]), 0.0f, 255.0f);
    const auto lv = static_cast<std::uint32_t>(y);
    l[static_cast<std::uint32_t>(static_cast<float>(lv) * scale)]++;
  }
  std::uint32_t mx = 0;
  for (const auto* v : {&r, &g, &b, &l}) mx = std::max(mx, *std::max_element(v->begin(), v->end()));
  if (mx == 0) mx = 1;
  Histogram h;
  h.bins = bins;
  const auto norm = [&](const std::vector<std::uint32_t>& c) {
    std::vector<float> out(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) {
      out[i] = std::sqrt(static_cast<float>(c[i]) / static_cast<float>(mx));
    }
    return out;
  };
  h.r = norm(r);
  h.g = norm(g);
  h.b = norm(b);
  h.luma = norm(l);
  return h;
}

Result<std::vector<std::uint8_t>, contracts::EngineError> encode_jpeg_bytes(
    const contracts::ImageRgba8& image, std::uint8_t quality) {
  auto bytes = encode_jpeg_rgbx(image, quality);
  if (!bytes) return Err(std::move(bytes).error());
  return std::move(bytes).value();
}

Result<std::vector<std::uint8_t>, contracts::EngineError> encode_rgb_image_bytes(
    const contracts::ImageRgba8& image) {
  // Made once per photo and display, on the way to the first full frame: a quick level, since
  // the strongest one makes the file only a few per cent smaller for several times the work.
  auto bytes = encode_png_rgbx(image, 1);
  if (!bytes) return Err(std::move(bytes).error());
  return std::move(bytes).value();
}

std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg) {
  std::string out = "data:image/jpeg;base64,";
  support::append_base64(out, jpeg);
  return out;
}

}  // namespace zavren::raw_io
