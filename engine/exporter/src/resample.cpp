/*
 * Resizes an RGBA image in two passes, first along the rows and then along the columns, which
 * costs far less than a two-dimensional kernel. make_taps works out beforehand, for one axis,
 * which source pixels feed each output position and with what weights. The horizontal pass keeps
 * its results as floats, so rounding and clamping happen once, at the end of the vertical pass,
 * which must wait until the horizontal one is complete.
 */
#include "resample.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/support/parallel.hpp"

namespace zavren::exporter::detail {

namespace {

double lanczos3(double x) {
  x = std::abs(x);
  // The formula would be 0/0 at zero, where its limit is 1.
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For every output position along one axis: the first source index and the normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `width` per output position
  std::uint32_t width = 0;
};

// When shrinking, the kernel is stretched by the scale so that all source pixels under an output
// pixel contribute: 1000 to 250 gives scale 4, support 12 and width 25. When enlarging, the
// support stays at 3 and the width at 7.
Taps make_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double support_scale = std::max(scale, 1.0);
  const double support = 3.0 * support_scale;
  Taps t;
  t.width = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(std::size_t{out} * t.width, 0.0f);
  for (std::uint32_t o = 0; o < out; ++o) {
    // Pixel centres lie at half positions: going from 4 to 2, output 0 is centred at 1.0, between
    // source pixels 0 and 1.
    const double centre = (o + 0.5) * scale;
    const std::int64_t lo =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0);
    const std::int64_t hi = std::min<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(centre + support)), static_cast<std::int64_t>(in));
    double sum = 0;
    std::uint32_t n = 0;
    float* w = t.weights.data() + std::size_t{o} * t.width;
    for (std::int64_t i = lo; i < hi && n < t.width; ++i, ++n) {
      const double v = lanczos3((i + 0.5 - centre) / support_scale);
      w[n] = static_cast<float>(v);
      sum += v;
    }
    // Makes the weights add up to 1, so that windows cut off at the image edge do not darken it.
    if (sum != 0) {
      for (std::uint32_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    }
    t.first[o] = static_cast<std::uint32_t>(lo);
    t.count[o] = n;
  }
  return t;
}

// The kernel's negative lobes can push a sum below 0 or above 255, hence the clamp before the
// cast. NaN fails the comparison and becomes 0.
std::uint8_t to_byte(float v) {
  const float c = v > 0.0f ? std::min(v, 255.0f) : 0.0f;
  return static_cast<std::uint8_t>(c + 0.5f);
}

}  // namespace

std::vector<std::uint8_t> resize_lanczos3(const std::uint8_t* src, std::uint32_t w, std::uint32_t h,
                                          std::uint32_t nw, std::uint32_t nh) {
  const Taps tx = make_taps(w, nw);
  const Taps ty = make_taps(h, nh);
  // Horizontal pass into floats (h × nw), then vertical into bytes (nh × nw).
  std::vector<float> mid(std::size_t{h} * nw * 4);
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = src + std::size_t{y} * w * 4;
      float* out = mid.data() + std::size_t{y} * nw * 4;
      for (std::uint32_t x = 0; x < nw; ++x) {
        const float* wt = tx.weights.data() + std::size_t{x} * tx.width;
        const std::uint8_t* p = row + std::size_t{tx.first[x]} * 4;
        float acc[4] = {0, 0, 0, 0};
        for (std::uint32_t k = 0; k < tx.count[x]; ++k) {
          for (int c = 0; c < 4; ++c) acc[c] += wt[k] * p[k * 4 + c];
        }
        for (int c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
      }
    }
  });
  std::vector<std::uint8_t> dst(std::size_t{nh} * nw * 4);
  support::parallel_rows(nh, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> acc(std::size_t{nw} * 4);
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      const float* wt = ty.weights.data() + std::size_t{y} * ty.width;
      for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
        const float* row = mid.data() + std::size_t{ty.first[y] + k} * nw * 4;
        const float weight = wt[k];
        for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += weight * row[i];
      }
      std::uint8_t* out = dst.data() + std::size_t{y} * nw * 4;
      for (std::size_t i = 0; i < acc.size(); ++i) out[i] = to_byte(acc[i]);
    }
  });
  return dst;
}

}  // namespace zavren::exporter::detail
