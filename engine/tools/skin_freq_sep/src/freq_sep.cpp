#include "zavren/skin_freq_sep/freq_sep.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/skin_lab_newborn/skin_likelihood.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/box_pass.hpp"
#include "zavren/tool_common/large_buffer.hpp"

namespace zavren::skin_freq_sep {

using contracts::FreqSeparationSettings;
using contracts::ImageRgba8;
using support::parallel_rows;

namespace {

// Runs fn(i0, i1) over the w × h elements in row bands.
template <class F>
void parallel_elements(std::uint32_t w, std::uint32_t h, F&& fn) {
  parallel_rows(
      h, [&](std::uint32_t y0, std::uint32_t y1) { fn(std::size_t{y0} * w, std::size_t{y1} * w); });
}

}  // namespace

Plane box_filter(const Plane& plane, std::uint32_t w, std::uint32_t h, int r) {
  const std::int64_t wm = w == 0 ? 0 : std::int64_t{w} - 1;
  const std::int64_t hm = h == 0 ? 0 : std::int64_t{h} - 1;
  const std::int64_t e = std::min<std::int64_t>({std::max(r, 0), wm, hm});
  if (e == 0 || plane.size() < std::size_t{w} * h) return plane;
  const float norm = static_cast<float>(2 * e + 1);
  Plane tmp = tool_common::large_buffer<float>(plane.size());
  parallel_rows(
      h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          const float* src = plane.data() + std::size_t{y} * w;
          float* dst = tmp.data() + std::size_t{y} * w;
          float sum = static_cast<float>(e) * src[0];
          for (std::int64_t x = 0; x <= e; ++x) sum += src[std::min(x, wm)];
          for (std::int64_t x = 0; x < std::int64_t{w}; ++x) {
            dst[x] = sum / norm;
            sum += src[std::min(x + e + 1, wm)];
            sum -= src[std::max<std::int64_t>(x - e, 0)];
          }
        }
      },
      4);
  Plane out = tool_common::large_buffer<float>(plane.size());
  tool_common::box_mean_columns(tmp.data(), out.data(), w, h, static_cast<int>(e),
                                tool_common::BoxEdge::Cut);
  return out;
}

Plane guided_filter(const Plane& plane, std::uint32_t w, std::uint32_t h, int r, float eps) {
  Plane mean = box_filter(plane, w, h, r);
  Plane sq = tool_common::large_buffer<float>(plane.size());
  parallel_elements(w, h, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) sq[i] = plane[i] * plane[i];
  });
  Plane mean_sq = box_filter(sq, w, h, r);
  Plane a = tool_common::large_buffer<float>(plane.size());
  Plane b = tool_common::large_buffer<float>(plane.size());
  parallel_elements(w, h, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      const float var = std::max(mean_sq[i] - mean[i] * mean[i], 0.0f);
      a[i] = var / (var + eps);
      b[i] = mean[i] - a[i] * mean[i];
    }
  });
  Plane mean_a = box_filter(a, w, h, r);
  Plane mean_b = box_filter(b, w, h, r);
  Plane out = tool_common::large_buffer<float>(plane.size());
  parallel_elements(w, h, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      out[i] = std::clamp(mean_a[i] * plane[i] + mean_b[i], 0.0f, 1.0f);
    }
  });
  return out;
}

FreqSepRadii freq_sep_radii(std::uint32_t w, std::uint32_t h, float radius) {
  const float scale = std::clamp(static_cast<float>(std::max(w, h)) / 1400.0f, 0.5f, 4.0f);
  return FreqSepRadii{std::clamp(tool_common::round_int(radius * scale), 2, 24),
                      std::clamp(tool_common::round_int(radius * 2.1f * scale), 4, 38)};
}

tool_common::ImageResult apply_freq_sep_skin(const ImageRgba8& image,
                                             const FreqSeparationSettings& settings) {
  const FreqSeparationSettings c = settings.clamped();
  if (!c.enabled || (c.low_smooth <= 0.5f && std::fabs(c.texture_detail) <= 0.5f)) {
    return tool_common::copy_image(image);
  }
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  const std::uint8_t* in = image.data().data();

  Plane channel[3];
  for (Plane& p : channel) p = tool_common::large_buffer<float>(n);
  Plane mask = tool_common::large_buffer<float>(n, 1.0f);
  parallel_elements(w, h, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      for (int k = 0; k < 3; ++k) channel[k][i] = in[i * 4 + k] / 255.0f;
      if (c.skin_only) {
        mask[i] =
            skin_lab_newborn::chroma_skin_likelihood(channel[0][i], channel[1][i], channel[2][i]);
      }
    }
  });
  if (c.skin_only) mask = box_filter(mask, w, h, 3);
  const FreqSepRadii radii = freq_sep_radii(w, h, c.radius);
  const float ls = c.low_smooth / 100.0f;
  Plane base1[3];
  Plane base2[3];
  for (int k = 0; k < 3; ++k) {
    base1[k] = guided_filter(channel[k], w, h, radii.first, 0.008f);
    base2[k] = ls > 0.005f ? guided_filter(base1[k], w, h, radii.second, 0.022f) : base1[k];
  }
  const float gain_full = (c.pore_preserve / 100.0f) * (1.0f + 0.9f * c.texture_detail / 100.0f);

  std::vector<std::uint8_t> out = tool_common::large_copy(image.data());
  parallel_elements(w, h, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      const float m = mask[i];
      if (m < 0.0001f) continue;
      const float gain = 1.0f + (gain_full - 1.0f) * m;
      for (int k = 0; k < 3; ++k) {
        const float b1 = base1[k][i];
        const float low = b1 + (base2[k][i] - b1) * ls * m;
        const float result = low + (channel[k][i] - b1) * gain;
        out[i * 4 + k] = tool_common::round_byte(std::clamp(result, 0.0f, 1.0f) * 255.0f);
      }
    }
  });
  return tool_common::finish_image(w, h, std::move(out));
}

}  // namespace zavren::skin_freq_sep
