#include "zavren/preview_tone/cpu_develop.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

#include "zavren/color_mgmt/lab.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::preview_tone {

using contracts::ConstRgba8View;
using contracts::EngineError;
using contracts::ImageRgba8;
using contracts::Rgba8View;

namespace {

std::atomic<bool> g_fast_paths{true};

// Encoded 0..1 → byte, halves away from zero; NaN gives 0.
std::uint8_t quantize(float encoded) {
  const float v = encoded > 0.0f ? std::min(encoded, 1.0f) * 255.0f : 0.0f;
  const int whole = static_cast<int>(v);
  return static_cast<std::uint8_t>(v - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
}

// The sRGB decode of every byte value: the same floats as srgb_decode(byte / 255).
struct DecodeTable {
  std::array<float, 256> linear{};
  DecodeTable() {
    for (int i = 0; i < 256; ++i) linear[i] = srgb_decode(static_cast<float>(i) / 255.0f);
  }
};

// Linear → encoded byte without evaluating the transfer curve: threshold[k] is the smallest
// linear float whose encoded byte is at least k, found by bisecting the float bit patterns of
// 0..1 with the reference computation itself, so the lookup returns exactly
// quantize(srgb_encode(l)). `start` gives, per top bits of the float, the byte of the smallest
// float with those bits, so a lookup steps over at most a few thresholds.
class EncodeTable {
 public:
  EncodeTable() {
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    threshold_[0] = 0.0f;
    for (int k = 1; k < 256; ++k) {
      std::uint32_t lo = 0, hi = one;  // byte(lo) < k <= byte(hi)
      while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (reference(std::bit_cast<float>(mid)) >= k) {
          hi = mid;
        } else {
          lo = mid;
        }
      }
      threshold_[k] = std::bit_cast<float>(hi);
    }
    for (std::uint32_t i = 0; i < start_.size(); ++i) {
      const float smallest = std::bit_cast<float>(i << kShift);
      int k = 0;
      while (k < 255 && threshold_[k + 1] <= smallest) ++k;
      start_[i] = static_cast<std::uint8_t>(k);
    }
  }

  static std::uint8_t reference(float linear) { return quantize(srgb_encode(linear)); }

  std::uint8_t operator()(float linear) const {
    if (!(linear > 0.0f)) return 0;  // negative, zero and NaN
    if (linear >= 1.0f) return 255;
    int k = start_[std::bit_cast<std::uint32_t>(linear) >> kShift];
    while (k < 255 && threshold_[k + 1] <= linear) ++k;
    return static_cast<std::uint8_t>(k);
  }

 private:
  static constexpr int kShift = 15;
  std::array<float, 256> threshold_{};
  std::array<std::uint8_t, (0x3F800000u >> kShift) + 1> start_{};
};

const DecodeTable& decode_table() {
  static const DecodeTable table;
  return table;
}

const EncodeTable& encode_table() {
  static const EncodeTable table;
  return table;
}

// Rec. 709 luma of each pixel's bytes, divided by 255: the neighbourhood of step 7.
std::vector<float> luma_plane(ConstRgba8View src) {
  std::vector<float> plane(std::size_t{src.width()} * src.height());
  support::parallel_rows(src.height(), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const auto row = src.row(y);
      float* out = plane.data() + std::size_t{y} * src.width();
      for (std::uint32_t x = 0; x < src.width(); ++x) {
        const std::uint8_t* p = row.data() + std::size_t{x} * 4;
        out[x] = (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f;
      }
    }
  });
  return plane;
}

}  // namespace

void set_develop_fast_paths(bool enabled) {
  g_fast_paths.store(enabled, std::memory_order_relaxed);
}

bool colour_match_active(const contracts::ColorMatchState& match) {
  return match.enabled && match.reference_name.has_value() && match.strength > 0.5f;
}

void develop_global_cpu(ConstRgba8View src, const GlobalDevelopParams& p, const CurveTable& curves,
                        Rgba8View dst) {
  const std::uint32_t width = src.width();
  const std::uint32_t height = src.height();
  if (width == 0 || height == 0) return;
  const bool fast = g_fast_paths.load(std::memory_order_relaxed);
  const bool direct_encode = fast && encoded_steps_idle(p);
  const DecodeTable& decode = decode_table();
  const EncodeTable& encode = encode_table();
  std::vector<float> luma;
  if (p.neighbourhood) luma = luma_plane(src);
  const std::int64_t max_x = width - 1;
  const std::int64_t max_y = height - 1;
  auto l = [&](std::int64_t x, std::int64_t y) {
    return luma[static_cast<std::size_t>(std::clamp<std::int64_t>(y, 0, max_y)) * width +
                static_cast<std::size_t>(std::clamp<std::int64_t>(x, 0, max_x))];
  };

  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* in = src.row(y).data();
      std::uint8_t* out = dst.row(y).data();
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* px = in + std::size_t{x} * 4;
        const Rgb encoded = {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
        const float sl = rec709_luma(encoded);
        float fine = sl;
        float broad = sl;
        if (p.neighbourhood) {
          const std::int64_t ix = x;
          const std::int64_t iy = y;
          if (ix >= 6 && iy >= 6 && ix + 6 <= max_x && iy + 6 <= max_y) {
            // Inside the border band no position needs clamping: the same reads in the same
            // order, straight from the plane.
            const float* c = luma.data() + static_cast<std::size_t>(iy) * width + x;
            const std::ptrdiff_t row = width;
            fine = (4.0f * c[0] + c[-1] + c[1] + c[-row] + c[row]) / 8.0f;
            float sum = 0.0f;
            for (std::ptrdiff_t dy = -6; dy <= 6; dy += 3) {
              const float* r = c + dy * row;
              sum += r[-6];
              sum += r[-3];
              sum += r[0];
              sum += r[3];
              sum += r[6];
            }
            broad = sum / 25.0f;
          } else {
            fine =
                (4.0f * l(ix, iy) + l(ix - 1, iy) + l(ix + 1, iy) + l(ix, iy - 1) + l(ix, iy + 1)) /
                8.0f;
            float sum = 0.0f;
            for (std::int64_t dy = -6; dy <= 6; dy += 3) {
              for (std::int64_t dx = -6; dx <= 6; dx += 3) sum += l(ix + dx, iy + dy);
            }
            broad = sum / 25.0f;
          }
        }
        const Rgb acescg = fast ? linear_srgb_to_acescg({decode.linear[px[0]], decode.linear[px[1]],
                                                         decode.linear[px[2]]})
                                : srgb_to_acescg(encoded);
        const Rgb developed = develop_linear(acescg, sl, fine, broad, p);
        std::uint8_t* o = out + std::size_t{x} * 4;
        if (direct_encode) {
          const Rgb lin = acescg_to_linear_srgb(developed);
          o[0] = encode(lin[0]);
          o[1] = encode(lin[1]);
          o[2] = encode(lin[2]);
        } else {
          const Rgb result =
              develop_encoded(acescg_to_srgb(developed), x, y, width, height, p, curves);
          o[0] = quantize(result[0]);
          o[1] = quantize(result[1]);
          o[2] = quantize(result[2]);
        }
        o[3] = px[3];
      }
    }
  });
}

Result<ImageRgba8, EngineError> develop_image_cpu(
    const ImageRgba8& image, const contracts::PreviewAdjustments& adjustments) {
  const contracts::PreviewAdjustments a = adjustments.sanitized();
  ImageRgba8 img = ZAVREN_TRY(apply_optics_crop(image, a.optics));
  const CurveTable curves = build_curve_table(a.tone_curves);
  const color_mgmt::LabStats stats = colour_match_active(a.color_match)
                                         ? color_mgmt::compute_lab_stats(img)
                                         : color_mgmt::LabStats{};
  const GlobalDevelopParams params = make_global_develop_params(a, stats);
  std::vector<std::uint8_t> out(img.data().size(), 0);
  Rgba8View dst(out.data(), img.width(), img.height(), 4, std::size_t{img.width()} * 4);
  develop_global_cpu(contracts::view_of(std::as_const(img)), params, curves, dst);
  return ImageRgba8::from_raw(img.width(), img.height(), std::move(out));
}

}  // namespace zavren::preview_tone
