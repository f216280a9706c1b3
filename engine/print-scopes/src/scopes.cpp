/*
 * Samples an image on a coarse grid and turns the samples into a waveform picture, a vectorscope
 * picture and summary percentages. Each sample adds to per-cell hit counters and running totals in
 * one pass; the counters become pixels only after the pass, when they are scaled and capped. Both
 * pictures lay their hits over a drawn graticule, and the vectorscope's skin line uses the same
 * angle as the alignment statistic.
 */
#include "zavren/print_scopes/scopes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "zavren/contracts/luma.hpp"

namespace zavren::print_scopes {

namespace {

// 2 x (1 - 0.0722) and 2 x (1 - 0.2126), the Rec. 709 scales that keep cb and cr within -0.5 to
// 0.5.
constexpr float kCbDivisor = 1.8556f;
constexpr float kCrDivisor = 1.5748f;
constexpr float kCentre = 84.0f;
constexpr float kRing = 73.92f;
constexpr float kSkinAngleDeg = 123.0f;
constexpr float kSkinToleranceDeg = 14.0f;
constexpr float kDegrees = 57.29578f;

// Float to a non-negative index, truncating; negative values and NaN give 0.
std::uint32_t trunc_index(float v) {
  if (!(v > 0.0f)) return 0;
  // Converting a float the target type cannot hold is undefined in C++, so the bounds come before
  // the cast.
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Rounds halves away from zero and saturates to int; NaN gives 0.
std::int64_t round_saturated(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(r);
}

struct Planes {
  explicit Planes(std::size_t n) : r(n), g(n), b(n) {}
  std::vector<std::uint32_t> r, g, b;
};

struct Counts {
  std::uint64_t samples = 0;
  std::uint64_t clipped = 0;
  std::uint64_t crushed = 0;
  // Samples whose hue lies in the skin region; aligned counts a subset of them, so it can't exceed
  // this.
  std::uint64_t quadrant = 0;
  std::uint64_t aligned = 0;
  double luma_sum = 0.0;
};

void add_sample(const std::uint8_t* px, std::uint32_t x, std::uint32_t width, bool luma_mode,
                Planes& wave, Planes& vec, Counts& counts) {
  const float r = px[0] / 255.0f;
  const float g = px[1] / 255.0f;
  const float b = px[2] / 255.0f;
  const float y = contracts::luma_rec709(r, g, b);
  const float across = static_cast<float>(x) / static_cast<float>(std::max(width, 1u));

  if (luma_mode) {
    const std::uint32_t col = trunc_index(across * 239.0f);
    // Bright is at the top: luma 1 lands in row 0, 0.5 in row 67 and 0 in row 135.
    const std::uint32_t row = trunc_index(std::clamp((1.0f - y) * 135.0f, 0.0f, 135.0f));
    const std::size_t at = std::size_t{row} * kWaveformWidth + col;
    wave.r[at] += 3;
    wave.g[at] += 3;
    wave.b[at] += 2;
  } else {
    // c is at most 78, so the red, green and blue lanes starting at 0, 80 and 160 can't overlap.
    const std::uint32_t c = trunc_index(across * 78.0f);
    auto row_of = [](float v) { return std::min(trunc_index((1.0f - v) * 135.0f), 135u); };
    wave.r[std::size_t{row_of(r)} * kWaveformWidth + c] += 5;
    wave.g[std::size_t{row_of(g)} * kWaveformWidth + c + 80] += 5;
    wave.b[std::size_t{row_of(b)} * kWaveformWidth + c + 160] += 5;
  }

  const float cb = (b - y) / kCbDivisor;
  const float cr = (r - y) / kCrDivisor;
  // Grey lands on the centre; a cb or cr of 0.5 reaches the ring. Pure red has cr 0.5, so vy = 84
  // - 73.92, rounded to 10.
  const std::int64_t vx = round_saturated(kCentre + cb * 2.0f * kRing);
  const std::int64_t vy = round_saturated(kCentre - cr * 2.0f * kRing);
  // A negative coordinate would wrap to a huge unsigned index, so the range test must come first.
  if (vx >= 0 && vx < kVectorscopeSize && vy >= 0 && vy < kVectorscopeSize) {
    const std::size_t at = static_cast<std::size_t>(vy) * kVectorscopeSize + vx;
    // The 1 lets black samples leave a mark too; brighter channels add up to 7 and tint the spot.
    vec.r[at] += 1 + trunc_index(6.0f * r);
    vec.g[at] += 1 + trunc_index(6.0f * g);
    vec.b[at] += 1 + trunc_index(6.0f * b);
  }

  // Near-grey samples are left out because their hue angle is unstable. With cr positive the angle
  // stays between 0 and 180 degrees, so the subtraction needs no wrap-around; cb -0.1 and cr 0.15
  // give about 123.7, which is aligned.
  if (std::sqrt(cb * cb + cr * cr) > 0.04f && cr > 0.02f && cb < 0.02f) {
    ++counts.quadrant;
    if (std::fabs(std::atan2(cr, cb) * kDegrees - kSkinAngleDeg) <= kSkinToleranceDeg) {
      ++counts.aligned;
    }
  }
  if (y < 0.015f) ++counts.crushed;
  if (r > 0.985f || g > 0.985f || b > 0.985f) ++counts.clipped;
  counts.luma_sum += y;
  ++counts.samples;
}

std::uint8_t level(std::uint32_t count, std::uint32_t gain, std::uint32_t cap, std::uint32_t base) {
  // The product is 64-bit so a large count can't wrap. Ten hits at gain 26 give 260, capped to
  // 245, then 252 on a base of 7.
  const std::uint64_t lit = std::min<std::uint64_t>(std::uint64_t{gain} * count, cap);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(lit + base, 255));
}

contracts::ImageRgba8 waveform_image(const Planes& wave) {
  std::vector<std::uint8_t> px(std::size_t{kWaveformWidth} * kWaveformHeight * 4);
  for (std::uint32_t y = 0; y < kWaveformHeight; ++y) {
    const bool graticule = y == 0 || y == 34 || y == 68 || y == 102 || y == 135;
    const std::uint32_t base = graticule ? 28 : 7;
    for (std::uint32_t x = 0; x < kWaveformWidth; ++x) {
      const std::size_t at = std::size_t{y} * kWaveformWidth + x;
      std::uint8_t* o = px.data() + at * 4;
      o[0] = level(wave.r[at], 26, 245, base);
      o[1] = level(wave.g[at], 26, 245, base);
      o[2] = level(wave.b[at], 26, 245, base);
      o[3] = 255;
    }
  }
  return std::move(contracts::ImageRgba8::from_raw(kWaveformWidth, kWaveformHeight, std::move(px)))
      .value();
}

contracts::ImageRgba8 vectorscope_image(const Planes& vec) {
  std::vector<std::uint8_t> px(std::size_t{kVectorscopeSize} * kVectorscopeSize * 4);
  for (std::uint32_t y = 0; y < kVectorscopeSize; ++y) {
    for (std::uint32_t x = 0; x < kVectorscopeSize; ++x) {
      const float dx = static_cast<float>(x) - kCentre;
      const float dy = static_cast<float>(y) - kCentre;
      const float d = std::sqrt(dx * dx + dy * dy);
      const bool graticule = (d < kRing && (std::fabs(dx) < 0.6f || std::fabs(dy) < 0.6f)) ||
                             std::fabs(d - kRing) < 0.9f || std::fabs(d - 36.96f) < 0.7f;
      // a is the distance along the 123 degree direction and p the distance from that line; the
      // sine is negated because rows grow downwards.
      const float a = -0.5446390509605408f * dx - 0.838670551776886f * dy;
      const float p = std::fabs(-0.838670551776886f * dx + 0.5446390509605408f * dy);
      const bool skin_line = a > 0.0f && a < kRing && p < 1.0f;
      std::uint32_t base[3] = {7, 7, 7};
      if (skin_line) {
        base[0] = 216;
        base[1] = 174;
        base[2] = 99;
      } else if (graticule) {
        base[0] = base[1] = base[2] = 34;
      }
      const std::size_t at = std::size_t{y} * kVectorscopeSize + x;
      std::uint8_t* o = px.data() + at * 4;
      o[0] = level(vec.r[at], 24, 240, base[0]);
      o[1] = level(vec.g[at], 24, 240, base[1]);
      o[2] = level(vec.b[at], 24, 240, base[2]);
      o[3] = 255;
    }
  }
  return std::move(
             contracts::ImageRgba8::from_raw(kVectorscopeSize, kVectorscopeSize, std::move(px)))
      .value();
}

}  // namespace

ScopeBuffers build_scope_buffers(const contracts::ImageRgba8& image, bool luma_mode) {
  Planes wave(std::size_t{kWaveformWidth} * kWaveformHeight);
  Planes vec(std::size_t{kVectorscopeSize} * kVectorscopeSize);
  Counts counts;

  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  if (width > 0 && height > 0) {
    // Whole-number steps: a width of 1920 gives step 8 and 240 columns, but 479 gives step 1 and
    // all 479.
    const std::uint32_t sx = std::max(1u, width / 240);
    const std::uint32_t sy = std::max(1u, height / 180);
    const std::uint8_t* data = image.data().data();
    for (std::uint32_t y = 0; y < height; y += sy) {
      const std::uint8_t* row = data + std::size_t{y} * width * 4;
      for (std::uint32_t x = 0; x < width; x += sx) {
        add_sample(row + std::size_t{x} * 4, x, width, luma_mode, wave, vec, counts);
      }
    }
  }

  // An empty image divides by 1 and reports zeros, while alignment without a single skin sample
  // reports 100.
  const double n = static_cast<double>(std::max<std::uint64_t>(counts.samples, 1));
  ScopeStats stats;
  stats.avg_ire = static_cast<float>(counts.luma_sum / n * 100.0);
  stats.clipped_highlights_pct =
      static_cast<float>(static_cast<double>(counts.clipped) / n * 100.0);
  stats.crushed_blacks_pct = static_cast<float>(static_cast<double>(counts.crushed) / n * 100.0);
  stats.skin_line_alignment_pct =
      counts.quadrant == 0 ? 100.0f
                           : static_cast<float>(static_cast<double>(counts.aligned) /
                                                static_cast<double>(counts.quadrant) * 100.0);
  return ScopeBuffers{waveform_image(wave), vectorscope_image(vec), stats};
}

}  // namespace zavren::print_scopes
