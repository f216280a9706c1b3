#include "zavren/preview_tone/cpu_develop.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "zavren/color_mgmt/lab.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::preview_tone {

using contracts::ConstRgba8View;
using contracts::EngineError;
using contracts::ImageRgba8;
using contracts::Rgba8View;

namespace {

// Encoded 0..1 → byte, halves away from zero; NaN gives 0. Rounded as floats and converted
// once at the end, so loops over it vectorize.
std::uint8_t quantize(float encoded) {
  const float v = encoded > 0.0f ? (encoded < 1.0f ? encoded : 1.0f) * 255.0f : 0.0f;
  const float whole = floor_float(v);
  return static_cast<std::uint8_t>(
      static_cast<std::int32_t>(v - whole >= 0.5f ? whole + 1.0f : whole));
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

// Rec. 709 luma of each pixel's bytes, divided by 255 (the neighbourhood of step 7), for rows
// [first, last) of `src` into `plane`, one row of `src.width()` floats after another.
void luma_rows(ConstRgba8View src, std::uint32_t first, std::uint32_t last, float* plane) {
  const std::uint32_t w = src.width();
  for (std::uint32_t y = first; y < last; ++y) {
    const std::uint8_t* in = src.row(y).data();
    float* out = plane + std::size_t{y - first} * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = in + std::size_t{x} * 4;
      out[x] = contracts::luma_rec709(p[0], p[1], p[2]) / 255.0f;
    }
  }
}

// The broad neighbourhood's row sums (step 7) of rows [0, count) of a luma plane into `sums`
// (same layout): for columns 6 to w − 7, the five values 3 apart around the column, added left
// to right. The broad mean adds five of these, one per row 3 apart, top to bottom, so each
// luma value is added once per row instead of once per pixel that reads it.
void row_sums(const float* __restrict luma, std::uint32_t count, std::uint32_t w,
              float* __restrict sums) {
  if (w < 13) return;
  for (std::uint32_t y = 0; y < count; ++y) {
    const float* l = luma + std::size_t{y} * w;
    float* out = sums + std::size_t{y} * w;
    for (std::uint32_t x = 6; x + 6 < w; ++x) {
      out[x] = l[x - 6] + l[x - 3] + l[x] + l[x + 3] + l[x + 6];
    }
  }
}

// The luma rows a band of the develop reads: rows [first, first + count) of the source's luma,
// stored from `base` on, and their row sums from `sums` on.
struct LumaRows {
  const float* base = nullptr;
  const float* sums = nullptr;
  std::uint32_t first = 0;
  std::uint32_t width = 0;
  const float* row(std::uint32_t y) const { return base + std::size_t{y - first} * width; }
  const float* sums_row(std::uint32_t y) const { return sums + std::size_t{y - first} * width; }
};

// Steps 1 to 6 of one row of RGBA bytes into the planes r, g, b (linear ACEScg after contrast);
// e is scratch. Exactly develop_linear's steps 1 to 6 per pixel.
[[gnu::always_inline]] inline void linear_steps_row(const std::uint8_t* in, std::uint32_t w,
                                                    const GlobalDevelopParams& p,
                                                    const DecodeTable& decode, float* __restrict r,
                                                    float* __restrict g, float* __restrict b,
                                                    float* __restrict e) {
  for (std::uint32_t x = 0; x < w; ++x) {
    const std::uint8_t* px = in + std::size_t{x} * 4;
    const Rgb v =
        linear_srgb_to_acescg({decode.linear[px[0]], decode.linear[px[1]], decode.linear[px[2]]});
    r[x] = v[0];
    g[x] = v[1];
    b[x] = v[2];
  }
  const bool dehaze = std::abs(p.dehaze) > 1e-3f;
  for (std::uint32_t x = 0; x < w; ++x) {
    Rgb v = step_white_balance(step_exposure({r[x], g[x], b[x]}, p), p);
    if (dehaze) v = step_dehaze(v, p);
    r[x] = v[0];
    g[x] = v[1];
    b[x] = v[2];
  }
  if (p.zones) {
    for (std::uint32_t x = 0; x < w; ++x) e[x] = zone_ev({r[x], g[x], b[x]}, p);
    // A zone exposure this close to 0 leaves the value as it is (a gain of exactly 1).
    for (std::uint32_t x = 0; x < w; ++x) e[x] = std::abs(e[x]) > 1e-5f ? exp2_approx(e[x]) : 1.0f;
    for (std::uint32_t x = 0; x < w; ++x) {
      r[x] = r[x] * e[x];
      g[x] = g[x] * e[x];
      b[x] = b[x] * e[x];
    }
  }
  // Shoulder, then the contrast ratio to middle grey (0 where contrast_channel gives 0).
  auto ratio = [](float c) {
    const float s = shoulder(c);
    return s > 0.0f ? s / 0.18f : 0.0f;
  };
  for (std::uint32_t x = 0; x < w; ++x) {
    r[x] = ratio(r[x]);
    g[x] = ratio(g[x]);
    b[x] = ratio(b[x]);
  }
  const float k = p.contrast_power;
  if (k == 1.0f) {
    for (std::uint32_t x = 0; x < w; ++x) {
      r[x] = 0.18f * r[x];
      g[x] = 0.18f * g[x];
      b[x] = 0.18f * b[x];
    }
  } else {
    auto power = [k](float t) { return t > 0.0f ? 0.18f * pow_positive(t, k) : 0.0f; };
    for (std::uint32_t x = 0; x < w; ++x) {
      r[x] = power(r[x]);
      g[x] = power(g[x]);
      b[x] = power(b[x]);
    }
  }
}

// Step 7's source luma and neighbourhood means of columns 6 to w − 7 of a row at least 6 rows
// from the top and bottom: `luma_row` and `sums_row` are the row's starts in the luma plane and
// its row sums (row stride w).
[[gnu::always_inline]] inline void inner_neighbourhood_row(const std::uint8_t* __restrict in,
                                                           const float* __restrict luma_row,
                                                           const float* __restrict sums_row,
                                                           std::uint32_t w, float* __restrict s,
                                                           float* __restrict f,
                                                           float* __restrict n) {
  const std::ptrdiff_t row = w;
  for (std::uint32_t x = 6; x + 6 < w; ++x) {
    const std::uint8_t* px = in + std::size_t{x} * 4;
    s[x] = rec709_luma({px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f});
    const float* c = luma_row + x;
    f[x] = (4.0f * c[0] + c[-1] + c[1] + c[-row] + c[row]) / 8.0f;
    const float* r = sums_row + x;
    float sum = 0.0f;
    sum += r[-6 * row];
    sum += r[-3 * row];
    sum += r[0];
    sum += r[3 * row];
    sum += r[6 * row];
    n[x] = sum / 25.0f;
  }
}

// Steps 7 to 9 over a row's planes (linear ACEScg after contrast), then to linear sRGB: the
// steps of develop_linear_local, one pass each so that every loop is plain arithmetic.
[[gnu::always_inline]] inline void local_steps_row(const GlobalDevelopParams& p, std::uint32_t w,
                                                   const float* __restrict s,
                                                   const float* __restrict f,
                                                   const float* __restrict n, float* __restrict r,
                                                   float* __restrict g, float* __restrict b) {
  if (p.neighbourhood) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb v = step_clarity_texture({r[x], g[x], b[x]}, s[x], f[x], n[x], p);
      r[x] = v[0];
      g[x] = v[1];
      b[x] = v[2];
    }
  }
  if (p.wheels) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb v = step_color_wheels({r[x], g[x], b[x]}, p);
      r[x] = v[0];
      g[x] = v[1];
      b[x] = v[2];
    }
  }
  for (std::uint32_t x = 0; x < w; ++x) {
    const Rgb v = acescg_to_linear_srgb(step_vibrance_saturation({r[x], g[x], b[x]}, p));
    r[x] = v[0];
    g[x] = v[1];
    b[x] = v[2];
  }
}

// The sRGB encode of a row's linear planes, in place.
[[gnu::always_inline]] inline void encode_row(std::uint32_t w, float* __restrict r,
                                              float* __restrict g, float* __restrict b) {
  for (std::uint32_t x = 0; x < w; ++x) {
    r[x] = srgb_encode(r[x]);
    g[x] = srgb_encode(g[x]);
    b[x] = srgb_encode(b[x]);
  }
}

// Steps 11 to 13 over a row's encoded planes; index and fraction are scratch.
[[gnu::always_inline]] inline void tone_row(const GlobalDevelopParams& p, const CurveTable& curves,
                                            std::uint32_t w, float* __restrict r,
                                            float* __restrict g, float* __restrict b,
                                            std::int32_t* __restrict index,
                                            float* __restrict fraction) {
  auto pass = [&](auto step) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb v = step(Rgb{r[x], g[x], b[x]});
      r[x] = v[0];
      g[x] = v[1];
      b[x] = v[2];
    }
  };
  if (p.black_and_white) pass([&](Rgb v) { return step_black_and_white(v, p); });
  if (p.curves) {
    // Each curve_lookup in two passes: the table position and fraction of every value (plain
    // arithmetic, in vectors), then the loads and the blend (the table index varies per value).
    // The same float operations as curve_lookup, so the same values.
    const float* table = curves[0].data();
    auto lookup = [&](int k, float* v) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const float xf = clamp01(v[x]) * 255.0f;
        const std::int32_t whole = static_cast<std::int32_t>(xf);  // 0..255
        index[x] = whole < 255 ? whole : 255;
        fraction[x] = xf - static_cast<float>(index[x]);
      }
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::int32_t i0 = index[x];
        const std::int32_t i1 = i0 < 255 ? i0 + 1 : 255;
        const float f = fraction[x];
        v[x] = f * table[i1 * 4 + k] + (1.0f - f) * table[i0 * 4 + k];
      }
    };
    float* const planes[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
      if (!p.curve_diagonal[0]) lookup(0, planes[c]);
      if (!p.curve_diagonal[c + 1]) lookup(c + 1, planes[c]);
    }
  }
  if (p.colour_match) pass([&](Rgb v) { return step_color_match(v, p); });
}

// Step 10 over a row's planes: to HSV and back as vector passes, and the band shifts summed
// into r, g and b one active band at a time. Per pixel the bands are added in hsl_shift's
// order; a pixel outside a band adds a weight of 0, which leaves the sums as they are (they
// start at +0). h, s and l are scratch planes.
[[gnu::always_inline]] inline void hsl_row(const GlobalDevelopParams& p, std::uint32_t w,
                                           float* __restrict r, float* __restrict g,
                                           float* __restrict b, float* __restrict h,
                                           float* __restrict s, float* __restrict l) {
  for (std::uint32_t x = 0; x < w; ++x) {
    const Rgb hsv = rgb_to_hsv({r[x], g[x], b[x]});
    h[x] = hsv[0];
    s[x] = hsv[1];
    l[x] = hsv[2];
  }
  std::fill(r, r + w, 0.0f);
  std::fill(g, g + w, 0.0f);
  std::fill(b, b + w, 0.0f);
  for (int band = 0; band < 8; ++band) {
    const auto& sliders = p.hsl[band];
    if (sliders[0] == 0.0f && sliders[1] == 0.0f && sliders[2] == 0.0f) continue;
    const float centre = kHslCentres[band];
    const float half_width = kHslHalfWidths[band];
    const float hue_gain = (sliders[0] / 100.0f) * 28.0f;
    const float saturation_gain = sliders[1] / 100.0f;
    const float luminance_gain = (sliders[2] / 100.0f) * 0.35f;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dist = hue_distance(h[x], centre);
      const float u = dist / half_width;
      const float weight = dist < half_width ? 0.5f * (1.0f + cos_pi(u)) : 0.0f;
      r[x] += hue_gain * weight;
      g[x] += saturation_gain * weight;
      b[x] += luminance_gain * weight;
    }
  }
  for (std::uint32_t x = 0; x < w; ++x) {
    const Rgb v = hsl_apply({h[x], s[x], l[x]}, {r[x], g[x], b[x]});
    r[x] = v[0];
    g[x] = v[1];
    b[x] = v[2];
  }
}

// Steps 14 and 15 over a row's planes; `vx` holds the columns' vignette coordinates (null when
// the vignette is off).
[[gnu::always_inline]] inline void finish_row(std::uint32_t y, std::uint32_t w, float ny,
                                              const float* __restrict vx,
                                              const GlobalDevelopParams& p, float* __restrict r,
                                              float* __restrict g, float* __restrict b) {
  if (vx != nullptr) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb v = step_vignette_at({r[x], g[x], b[x]}, vx[x], ny, p);
      r[x] = v[0];
      g[x] = v[1];
      b[x] = v[2];
    }
  }
  if (p.grain > 1e-3f) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb v = step_grain({r[x], g[x], b[x]}, x, y, p);
      r[x] = v[0];
      g[x] = v[1];
      b[x] = v[2];
    }
  }
}

// The row's bytes from its encoded planes; alpha copied from the source row.
[[gnu::always_inline]] inline void quantize_row(const float* __restrict r,
                                                const float* __restrict g,
                                                const float* __restrict b, const std::uint8_t* in,
                                                std::uint8_t* out, std::uint32_t w) {
  for (std::uint32_t x = 0; x < w; ++x) {
    out[std::size_t{x} * 4] = quantize(r[x]);
    out[std::size_t{x} * 4 + 1] = quantize(g[x]);
    out[std::size_t{x} * 4 + 2] = quantize(b[x]);
    out[std::size_t{x} * 4 + 3] = in[std::size_t{x} * 4 + 3];
  }
}

// What every band of one develop shares.
struct DevelopJob {
  ConstRgba8View src;
  Rgba8View dst;
  const GlobalDevelopParams* params = nullptr;
  const CurveTable* curves = nullptr;
  // The luma plane of the whole source followed by its row sums, when the develop writes over
  // its source (a band could otherwise read rows another band has already developed); null when
  // each band computes the rows it reads.
  const float* whole_luma = nullptr;
  const float* vignette_x = nullptr;  // per column; null when the vignette is off
  bool fast = true;                   // the row passes (else the per-pixel reference)
  bool direct = false;                // the encoded steps are idle: straight to bytes
};

// The luma rows the band [y0, y1) reads: the whole plane's, or rows y0 − 6 to y1 + 6 (within the
// image) computed into `scratch`. Empty when clarity and texture are off.
LumaRows band_luma(const DevelopJob& job, std::uint32_t y0, std::uint32_t y1,
                   std::vector<float>& scratch) {
  const std::uint32_t w = job.src.width();
  if (!job.params->neighbourhood) return {};
  if (job.whole_luma != nullptr) {
    return {job.whole_luma, job.whole_luma + std::size_t{w} * job.src.height(), 0, w};
  }
  const std::uint32_t first = y0 >= 6 ? y0 - 6 : 0;
  const std::uint32_t last = job.src.height() - y1 > 6 ? y1 + 6 : job.src.height();
  const std::size_t plane = std::size_t{last - first} * w;
  scratch.resize(plane * 2);
  luma_rows(job.src, first, last, scratch.data());
  row_sums(scratch.data(), last - first, w, scratch.data() + plane);
  return {scratch.data(), scratch.data() + plane, first, w};
}

// The source luma of pixel (x, y) with its fine and broad neighbourhood means (step 7); all
// three are the source luma when clarity and texture are off.
std::array<float, 3> neighbourhood_at(const LumaRows& luma, std::uint32_t w, std::uint32_t h,
                                      bool active, const std::uint8_t* px, std::uint32_t x,
                                      std::uint32_t y) {
  const Rgb encoded = {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
  const float sl = rec709_luma(encoded);
  std::array<float, 3> n = {sl, sl, sl};
  if (!active) return n;
  const std::int64_t max_x = w - 1;
  const std::int64_t max_y = h - 1;
  const std::int64_t ix = x;
  const std::int64_t iy = y;
  if (ix >= 6 && iy >= 6 && ix + 6 <= max_x && iy + 6 <= max_y) {
    // Inside the border band no position needs clamping: the same reads in the same order,
    // straight from the rows.
    const float* c = luma.row(y) + x;
    const std::ptrdiff_t row = w;
    n[1] = (4.0f * c[0] + c[-1] + c[1] + c[-row] + c[row]) / 8.0f;
    float sum = 0.0f;
    for (std::ptrdiff_t dy = -6; dy <= 6; dy += 3) {
      const float* r = c + dy * row;
      sum += r[-6] + r[-3] + r[0] + r[3] + r[6];
    }
    n[2] = sum / 25.0f;
  } else {
    auto l = [&](std::int64_t lx, std::int64_t ly) {
      return luma.row(static_cast<std::uint32_t>(std::clamp<std::int64_t>(
          ly, 0, max_y)))[static_cast<std::size_t>(std::clamp<std::int64_t>(lx, 0, max_x))];
    };
    n[1] =
        (4.0f * l(ix, iy) + l(ix - 1, iy) + l(ix + 1, iy) + l(ix, iy - 1) + l(ix, iy + 1)) / 8.0f;
    // Each row's five values added left to right, then the five row sums top to bottom.
    float sum = 0.0f;
    for (std::int64_t dy = -6; dy <= 6; dy += 3) {
      sum += l(ix - 6, iy + dy) + l(ix - 3, iy + dy) + l(ix, iy + dy) + l(ix + 3, iy + dy) +
             l(ix + 6, iy + dy);
    }
    n[2] = sum / 25.0f;
  }
  return n;
}

// The reference: every pixel of rows [y0, y1) through develop_pixel's steps one at a time.
void reference_rows(const DevelopJob& job, std::uint32_t y0, std::uint32_t y1,
                    const LumaRows& luma) {
  const GlobalDevelopParams q = *job.params;
  const std::uint32_t w = job.src.width();
  const std::uint32_t h = job.src.height();
  const float* const vx = job.vignette_x;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* in = job.src.row(y).data();
    std::uint8_t* out = job.dst.row(y).data();
    const float ny = vx != nullptr ? vignette_coordinate(y, h) : 0.0f;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* px = in + std::size_t{x} * 4;
      const Rgb encoded = {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
      const auto [sl, fine, broad] = neighbourhood_at(luma, w, h, q.neighbourhood, px, x, y);
      const Rgb developed = develop_linear(srgb_to_acescg(encoded), sl, fine, broad, q);
      const float nx = vx != nullptr ? vx[x] : 0.0f;
      const Rgb result =
          develop_encoded_at(acescg_to_srgb(developed), x, y, nx, ny, q, *job.curves);
      std::uint8_t* o = out + std::size_t{x} * 4;
      o[0] = quantize(result[0]);
      o[1] = quantize(result[1]);
      o[2] = quantize(result[2]);
      o[3] = px[3];
    }
  }
}

// The fast path over rows [y0, y1): a row at a time on planes of the three channels, one pass
// per stretch of plain arithmetic (which the compiler turns into vector code) and separate
// passes for the table lookups. Each value goes through the reference's own float operations in
// the reference's order, so the bytes are the same. Always inlined into the entry points below,
// one of which is compiled for wider vectors.
[[gnu::always_inline]] inline void fast_rows_body(const DevelopJob& job, std::uint32_t y0,
                                                  std::uint32_t y1, const LumaRows& luma) {
  // The band works on its own copies of everything the pixel loops read. The byte stores may
  // alias any memory reached through a reference, so with the originals the compiler would
  // reload the settings and redo their settings-only arithmetic (divisions included) at every
  // pixel; with local copies it keeps them in registers. The arithmetic is unchanged.
  const GlobalDevelopParams q = *job.params;
  const CurveTable& curves = *job.curves;
  const DecodeTable& decode = decode_table();
  const EncodeTable& encode = encode_table();
  const std::uint32_t w = job.src.width();
  const std::uint32_t h = job.src.height();
  const float* const vx = job.vignette_x;
  const bool vignette = vx != nullptr;
  const bool direct = job.direct;
  std::vector<float> planes(std::size_t{w} * 7);
  std::vector<std::int32_t> index(w);
  float* const pr = planes.data();
  float* const pg = pr + w;
  float* const pb = pg + w;
  float* const pe = pb + w;
  float* const ps = pe + w;
  float* const pf = ps + w;
  float* const pn = pf + w;
  const bool tone_steps = q.black_and_white || q.curves || q.colour_match;
  const bool finish_steps = vignette || q.grain > 1e-3f;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* in = job.src.row(y).data();
    std::uint8_t* out = job.dst.row(y).data();
    linear_steps_row(in, w, q, decode, pr, pg, pb, pe);
    if (q.neighbourhood) {
      // Rows and columns at least 6 from every edge read the rows without clamping (in the
      // same order as the clamped reads); the rest goes through neighbourhood_at.
      const bool inner_row = y >= 6 && std::int64_t{y} + 6 <= std::int64_t{h} - 1 && w >= 13;
      for (std::uint32_t x = 0; x < w; ++x) {
        if (inner_row && x == 6) {
          inner_neighbourhood_row(in, luma.row(y), luma.sums_row(y), w, ps, pf, pn);
          x = w - 7;
          continue;
        }
        const auto n = neighbourhood_at(luma, w, h, true, in + std::size_t{x} * 4, x, y);
        ps[x] = n[0];
        pf[x] = n[1];
        pn[x] = n[2];
      }
    } else {
      std::fill(ps, ps + w, 0.0f);
      std::fill(pf, pf + w, 0.0f);
      std::fill(pn, pn + w, 0.0f);
    }
    local_steps_row(q, w, ps, pf, pn, pr, pg, pb);
    if (direct) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* o = out + std::size_t{x} * 4;
        o[0] = encode(pr[x]);
        o[1] = encode(pg[x]);
        o[2] = encode(pb[x]);
        o[3] = in[std::size_t{x} * 4 + 3];
      }
      continue;
    }
    encode_row(w, pr, pg, pb);
    if (q.hsl_mixer) hsl_row(q, w, pr, pg, pb, pe, ps, pf);
    if (tone_steps) tone_row(q, curves, w, pr, pg, pb, index.data(), pe);
    if (finish_steps) {
      const float ny = vignette ? vignette_coordinate(y, h) : 0.0f;
      finish_row(y, w, ny, vx, q, pr, pg, pb);
    }
    quantize_row(pr, pg, pb, in, out, w);
  }
}

void fast_rows(const DevelopJob& job, std::uint32_t y0, std::uint32_t y1, const LumaRows& luma) {
  fast_rows_body(job, y0, y1, luma);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same passes in 256-bit vectors on processors with AVX2 and in 512-bit ones on processors
// with AVX-512. Fused multiply-add stays off (the build disables contraction), so every float
// operation and its rounding are those of the baseline build: the bytes are identical.
[[gnu::target("avx2")]] void fast_rows_avx2(const DevelopJob& job, std::uint32_t y0,
                                            std::uint32_t y1, const LumaRows& luma) {
  fast_rows_body(job, y0, y1, luma);
}

[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void fast_rows_avx512(const DevelopJob& job,
                                                                            std::uint32_t y0,
                                                                            std::uint32_t y1,
                                                                            const LumaRows& luma) {
  fast_rows_body(job, y0, y1, luma);
}
#endif

void develop_rows(const DevelopJob& job, std::uint32_t y0, std::uint32_t y1) {
  std::vector<float> scratch;
  const LumaRows luma = band_luma(job, y0, y1, scratch);
  if (!job.fast) {
    reference_rows(job, y0, y1, luma);
    return;
  }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  const tool_common::VectorPath path = tool_common::vector_path();
  if (path == tool_common::VectorPath::Avx512) {
    fast_rows_avx512(job, y0, y1, luma);
    return;
  }
  if (path == tool_common::VectorPath::Avx2) {
    fast_rows_avx2(job, y0, y1, luma);
    return;
  }
#endif
  fast_rows(job, y0, y1, luma);
}

// Whether the pixels of two views share memory.
bool overlap(ConstRgba8View a, Rgba8View b) {
  const auto begin = [](auto v) { return reinterpret_cast<std::uintptr_t>(v.data()); };
  const auto end = [](auto v) {
    return reinterpret_cast<std::uintptr_t>(v.row(v.height() - 1).data() + v.width() * 4);
  };
  return begin(a) < end(b) && begin(b) < end(a);
}

}  // namespace

void develop_global_cpu(ConstRgba8View src, const GlobalDevelopParams& p, const CurveTable& curves,
                        Rgba8View dst) {
  const std::uint32_t width = src.width();
  const std::uint32_t height = src.height();
  if (width == 0 || height == 0) return;
  DevelopJob job;
  job.src = src;
  job.dst = dst;
  job.params = &p;
  job.curves = &curves;
  job.fast = !tool_common::plain_forms_forced();
  job.direct = job.fast && encoded_steps_idle(p);
  // Written in place, the luma plane is computed in full before any band writes. Left
  // uninitialised by the allocation: the bands write every value that is read, each row from its
  // own thread.
  std::unique_ptr<float[]> whole_luma;
  if (p.neighbourhood && overlap(src, dst)) {
    // The luma plane, then its row sums.
    const std::size_t plane = std::size_t{width} * height;
    whole_luma.reset(new float[plane * 2]);
    support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
      float* luma = whole_luma.get() + std::size_t{y0} * width;
      luma_rows(src, y0, y1, luma);
      row_sums(luma, y1 - y0, width, luma + plane);
    });
    job.whole_luma = whole_luma.get();
  }
  // The horizontal vignette coordinate of every column, once per call (same arithmetic as
  // step_vignette, so the same floats).
  std::vector<float> vignette_x;
  if (vignette_active(p)) {
    vignette_x.resize(width);
    for (std::uint32_t x = 0; x < width; ++x) vignette_x[x] = vignette_coordinate(x, width);
    job.vignette_x = vignette_x.data();
  }
  // Bands of at least 16 rows, so that the 12 extra luma rows each band computes stay a small
  // share of its work.
  support::parallel_rows(
      height, [&](std::uint32_t y0, std::uint32_t y1) { develop_rows(job, y0, y1); }, 16);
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
  // `img` is this call's own copy: developed in place (no second full-size buffer to allocate
  // and clear).
  const Rgba8View view = contracts::view_of(img);
  develop_global_cpu(ConstRgba8View(view), params, curves, view);
  return img;
}

}  // namespace zavren::preview_tone
