/*
 * Turns a folder of finished photos into preview adjustments. Photo files are listed, sorted and
 * capped, then decoded and measured in parallel into sixteen numbers per photo, and the averages
 * of those numbers are mapped to sliders, curves and wheels. The link between measuring and
 * mapping is the slot order: 0–4 luma percentiles, 5–7 Lab means, 8–10 Lab deviations, 11 mean
 * chroma, 12–13 shadow cast, 14–15 highlight cast. Both sides must change together. A photo that
 * cannot be read, decoded or measured drops out of the average; the run fails if none is left.
 */
#include "zavren/style_trainer/style_trainer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "zavren/color_mgmt/lab.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::contracts::json {
// Compiles the report's RecordIo members into this translation unit, so other units can link
// against them.
template struct RecordIo<style_trainer::StyleTrainingReport>;
}  // namespace zavren::contracts::json

namespace zavren::style_trainer {

namespace fs = std::filesystem;
using contracts::EngineError;

namespace {

// A shadow or highlight group needs this many pixels before its cast counts.
constexpr std::uint64_t kMinCastPixels = 11;

// A NaN passes through unchanged, because both comparisons with it are false.
float clamp(float v, float lo, float hi) {
  return std::min(std::max(v, lo), hi);
}

// The text after the last dot of the file name, lower-cased (ASCII); empty when there is no dot
// or the only dot starts the name.
std::string lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  // A name that ends in a dot gives an empty string here, which matches no accepted extension.
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool is_reference_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 7> kAccepted = {"jpg",  "jpeg", "png", "tif",
                                                                "tiff", "webp", "bmp"};
  return std::find(kAccepted.begin(), kAccepted.end(), ext) != kAccepted.end();
}

// The folder's photo files (not its subfolders' entries), sorted by file name bytes, at most
// the first 100.
Result<std::vector<fs::path>, EngineError> list_reference_photos(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Err(EngineError::Io("Cannot read style folder: " + ec.message()));
  std::vector<fs::path> photos;
  // An error partway through the folder ends the walk and keeps the photos found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    // Links are followed, so a link to a photo counts, while a folder named like a photo does not.
    // An entry whose type cannot be determined is skipped.
    if (!it->is_regular_file(kind_ec) || kind_ec) continue;
    if (is_reference_extension(lower_extension(it->path()))) photos.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes both the choice under the cap and the order of
  // summing repeatable.
  std::sort(photos.begin(), photos.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  // The cap applies before decoding, so a broken photo among those kept is not replaced by a later
  // one.
  if (photos.size() > kMaxReferencePhotos) photos.resize(kMaxReferencePhotos);
  return photos;
}

// The file's bytes, or nothing when it cannot be read or is beyond the decoders' byte limit.
// The file is opened without waiting and read only when it is a regular file: a photo swapped
// for a FIFO or a device after the folder was listed is skipped like any unreadable one.
std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  auto bytes = raw_io::read_regular_file(path, raw_io::DecodeLimits{}.max_file_bytes);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// Value at index min(round(q × M), M) of the sorted list, halves rounded away from zero.
float percentile(const std::vector<float>& sorted, double q) {
  // The list must not be empty, or size() − 1 wraps around. With 10 values and q = 0.25 the index
  // is round(2.25) = 2; nothing is interpolated.
  const std::size_t last = sorted.size() - 1;
  const auto index = static_cast<std::size_t>(std::round(q * static_cast<double>(last)));
  return sorted[std::min(index, last)];
}

// Running channel sums of one luma group. In the cast, a positive first value means red over green
// and a positive second one yellow over blue: means of 90, 20, 20 (out of 255) give 70 and 35.
struct CastSums {
  double r = 0, g = 0, b = 0;
  std::uint64_t count = 0;
  void add(double rr, double gg, double bb) {
    r += rr;
    g += gg;
    b += bb;
    ++count;
  }
  // (R − G, (R + G) / 2 − B) of the group's means, or zeros for a small group.
  std::array<float, 2> cast() const {
    // This also keeps an empty group from dividing by zero.
    if (count < kMinCastPixels) return {0.0f, 0.0f};
    const auto n = static_cast<double>(count);
    const float mr = static_cast<float>(r / n);
    const float mg = static_cast<float>(g / n);
    const float mb = static_cast<float>(b / n);
    return {mr - mg, (mr + mg) / 2.0f - mb};
  }
};

// Hue and strength of a split-toning wheel from a cast; a weak cast leaves the wheel neutral.
contracts::ColorWheel wheel_from_cast(float x, float y) {
  contracts::ColorWheel wheel;
  const float m = std::sqrt(x * x + y * y);
  // At the threshold the saturation starts at 140 × 0.015 = 2.1, and it reaches its cap of 32 at a
  // strength of about 0.23.
  if (m >= 0.015f) {
    // atan2 gives −180 to 180 degrees; adding 360 and taking the remainder moves that to 0 up to
    // 360. A cast of (0, −0.02) is −90, so hue 270.
    const float degrees = std::atan2(y, x) * 180.0f / static_cast<float>(M_PI);
    wheel.hue = std::fmod(degrees + 360.0f, 360.0f);
    wheel.saturation = std::min(32.0f, 140.0f * m);
  }
  return wheel;
}

}  // namespace

std::optional<StyleFeatures> measure_style_features(const contracts::ImageRgba8& scaled) {
  // Besides refusing tiny pictures, this ensures there are pixels for the percentiles and for the
  // division by n below.
  if (scaled.width() < kMinMeasuredSide || scaled.height() < kMinMeasuredSide) return std::nullopt;
  StyleFeatures f{};
  const color_mgmt::LabStats lab = color_mgmt::compute_lab_stats(scaled);
  f[5] = lab.mean[0];
  f[6] = lab.mean[1];
  f[7] = lab.mean[2];
  f[8] = lab.std[0];
  f[9] = lab.std[1];
  f[10] = lab.std[2];

  const std::span<const std::uint8_t> px = scaled.data();
  const std::size_t n = px.size() / 4;
  std::vector<float> luma;
  luma.reserve(n);
  double chroma_sum = 0.0;
  CastSums shadows, highlights;
  for (std::size_t i = 0; i < n; ++i) {
    const float r = static_cast<float>(px[i * 4]) / 255.0f;
    const float g = static_cast<float>(px[i * 4 + 1]) / 255.0f;
    const float b = static_cast<float>(px[i * 4 + 2]) / 255.0f;
    // Rec. 601 weights applied to the encoded channel values, without linearising. Pixels from
    // 0.28 to 0.72 belong to neither cast group.
    const float y = 0.299f * r + 0.587f * g + 0.114f * b;
    luma.push_back(y);
    // Largest minus smallest channel: zero for any grey, whatever its brightness.
    chroma_sum += static_cast<double>(std::max({r, g, b}) - std::min({r, g, b}));
    if (y < 0.28f) {
      shadows.add(r, g, b);
    } else if (y > 0.72f) {
      highlights.add(r, g, b);
    }
  }
  // percentile() reads by index, so the sort must come first.
  std::sort(luma.begin(), luma.end());
  f[0] = percentile(luma, 0.05);
  f[1] = percentile(luma, 0.25);
  f[2] = percentile(luma, 0.5);
  f[3] = percentile(luma, 0.75);
  f[4] = percentile(luma, 0.95);
  f[11] = static_cast<float>(chroma_sum / static_cast<double>(n));
  const auto [s_rg, s_yb] = shadows.cast();
  const auto [h_rg, h_yb] = highlights.cast();
  f[12] = s_rg;
  f[13] = s_yb;
  f[14] = h_rg;
  f[15] = h_yb;
  return f;
}

std::optional<StyleFeatures> extract_style_features(const fs::path& path) {
  const std::optional<std::vector<std::uint8_t>> bytes = read_file(path);
  if (!bytes) return std::nullopt;
  // The JPEG decoder may reduce in its DCT as long as both sides stay at least the box's edge.
  auto decoded = raw_io::decode_image_bytes(*bytes, {}, kMeasureBox);
  if (!decoded) return std::nullopt;
  const contracts::ImageRgba8& image = decoded->image;
  if (image.width() == 0 || image.height() == 0) return std::nullopt;
  const auto [w, h] = raw_io::fit_inside(image.width(), image.height(), kMeasureBox);
  // Checked on the fitted size, before the resize is paid for: a long strip can be large and still
  // end up too thin.
  if (w < kMinMeasuredSide || h < kMinMeasuredSide) return std::nullopt;
  return measure_style_features(raw_io::resize_triangle(image, w, h));
}

// Most sliders are (average − reference) × gain, held to a range, so an average equal to the
// reference leaves the slider at 0. A median luma of 0.5 gives an exposure of 0.02 × 1.45 = 0.029.
TrainedStyle style_from_features(const StyleFeatures& a, std::uint64_t n, std::string style_name) {
  // Mean a* and b* near zero are not enough, since opposite hues cancel out in a colourful photo.
  // Mean chroma cannot cancel, so it has to be low as well.
  const bool mono = std::fabs(a[6]) < 2.2f && a[11] < 0.025f && std::fabs(a[7]) < 2.5f;

  contracts::PreviewAdjustments adj;
  adj.exposure = clamp((a[2] - 0.48f) * 1.45f, -1.1f, 1.1f);
  // Without the mono case a pure grey set, with b* = 0, would get −5 × 1.65 = −8.25 and turn cold.
  adj.warmth = mono ? 0.0f : clamp((a[7] - 5.0f) * 1.65f, -45.0f, 48.0f);
  adj.tint = mono ? 0.0f : clamp((a[6] - 2.0f) * 1.25f, -28.0f, 28.0f);
  adj.contrast = clamp((a[8] - 22.0f) * 1.35f, -35.0f, 42.0f);
  adj.highlights = clamp((a[4] - 0.92f) * 180.0f, -55.0f, 35.0f);
  adj.shadows = clamp((a[1] - 0.22f) * 140.0f, -35.0f, 50.0f);
  adj.whites = clamp((a[4] - 0.9f) * 120.0f, -24.0f, 28.0f);
  adj.blacks = clamp((a[0] - 0.04f) * 260.0f, -28.0f, 32.0f);
  adj.vibrance = mono ? 0.0f : clamp((a[11] - 0.19f) * 130.0f, -25.0f, 32.0f);
  adj.saturation = mono ? 0.0f : clamp((a[11] - 0.21f) * 75.0f, -30.0f, 24.0f);
  adj.clarity = clamp((a[8] - 23.0f) * 0.45f, -12.0f, 18.0f);
  adj.black_and_white = mono;

  // The output ranges of the four points do not overlap (0–0.08, 0.16–0.34, 0.66–0.85, 0.9–1), so
  // the curve rises whatever the averages are.
  adj.tone_curves.rgb = {
      {0.0f, clamp(0.55f * a[0], 0.0f, 0.08f)},
      {0.25f, clamp(0.25f + 0.35f * (a[1] - 0.24f), 0.16f, 0.34f)},
      {0.75f, clamp(0.75f + 0.35f * (a[3] - 0.74f), 0.66f, 0.85f)},
      {1.0f, clamp(0.94f + clamp(a[4] - 0.88f, -0.05f, 0.06f), 0.9f, 1.0f)},
  };
  adj.tone_curves.red = contracts::identity_curve_points();
  adj.tone_curves.green = contracts::identity_curve_points();
  adj.tone_curves.blue = contracts::identity_curve_points();

  adj.color_wheels = {};
  // Monochrome styles keep neutral wheels, so no tint is laid over the grey.
  if (!mono) {
    adj.color_wheels.shadows = wheel_from_cast(a[12], a[13]);
    adj.color_wheels.highlights = wheel_from_cast(a[14], a[15]);
  }

  TrainedStyle out;
  out.adjustments = adj.sanitized();
  out.report.style_name = std::move(style_name);
  out.report.photos_analyzed = n;
  // This is mean L*, not one of the 0 to 1 luma percentiles.
  out.report.avg_luma = a[5];
  out.report.avg_contrast = a[8];
  out.report.warmth_bias = adj.warmth;
  out.report.tint_bias = adj.tint;
  out.report.monochrome_detected = mono;
  return out;
}

Result<TrainedStyle, EngineError> train_local_style(const fs::path& folder,
                                                    std::string style_name) {
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  // With an error code this returns false instead of throwing, so a missing path and a plain file
  // get the same refusal.
  if (!fs::is_directory(folder, ec)) {
    return Err(
        EngineError::InvalidParameter("Style training path must be an existing local folder"));
  }
  const std::vector<fs::path> photos = ZAVREN_TRY(list_reference_photos(folder));
  if (photos.empty()) {
    return Err(EngineError::InvalidParameter(
        "No supported JPEG/PNG/TIFF reference photos found in folder"));
  }

  // One slot per photo, sized beforehand: workers write to separate elements and need no lock, as
  // long as the vector does not grow meanwhile.
  std::vector<std::optional<StyleFeatures>> measured(photos.size());
  support::parallel_rows(
      static_cast<std::uint32_t>(photos.size()),
      [&](std::uint32_t i0, std::uint32_t i1) {
        for (std::uint32_t i = i0; i < i1; ++i) measured[i] = extract_style_features(photos[i]);
      },
      1);

  // Summing in list order after the parallel part keeps the float rounding independent of which
  // worker finished first.
  StyleFeatures sums{};
  std::uint64_t n = 0;
  for (const std::optional<StyleFeatures>& f : measured) {
    if (!f) continue;
    for (std::size_t k = 0; k < sums.size(); ++k) sums[k] += (*f)[k];
    ++n;
  }
  // Files were found but none could be measured; returning here also avoids dividing by zero.
  if (n == 0) {
    return Err(EngineError::ImageDecode("Could not decode any reference photos in style folder"));
  }
  StyleFeatures averages{};
  // Photos weigh the same, whatever their pixel size.
  for (std::size_t k = 0; k < sums.size(); ++k) averages[k] = sums[k] / static_cast<float>(n);

  TrainedStyle trained = style_from_features(averages, n, std::move(style_name));
  // Set last, so the time covers listing, decoding, measuring and mapping.
  trained.report.train_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return trained;
}

}  // namespace zavren::style_trainer
