// Matte edge refinement: a grey-scale dilation or erosion over a square window, then two rounds
// of box means along rows and columns.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "pixel_math.hpp"
#include "refine_rows.hpp"
#include "zavren/backdrops/backdrops.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::backdrops {

using namespace detail;

namespace {

// The larger (grow) or smaller of two values; a NaN is passed over.
inline float pick(float best, float v, bool grow) {
  if (std::isnan(v)) return best;
  if (std::isnan(best)) return v;
  return grow ? std::max(best, v) : std::min(best, v);
}

}  // namespace

// Max or min over [x − r, x + r] along each row, cut to the row.
void detail::extreme_rows_plain(const float* in, float* out, std::uint32_t W, std::uint32_t,
                                std::uint32_t y0, std::uint32_t y1, int r, bool grow) {
  {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* s = in + std::size_t{y} * W;
      float* d = out + std::size_t{y} * W;
      for (std::int64_t x = 0; x < W; ++x) {
        const std::int64_t a = std::max<std::int64_t>(x - r, 0);
        const std::int64_t b = std::min<std::int64_t>(x + r, std::int64_t{W} - 1);
        float best = std::numeric_limits<float>::quiet_NaN();
        for (std::int64_t i = a; i <= b; ++i) best = pick(best, s[i], grow);
        d[x] = best;
      }
    }
  }
}

// The same along each column, row by row.
void detail::extreme_columns_plain(const float* in, float* out, std::uint32_t W, std::uint32_t H,
                                   std::uint32_t y0, std::uint32_t y1, int r, bool grow) {
  {
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t a = std::max<std::int64_t>(y - r, 0);
      const std::int64_t b = std::min<std::int64_t>(y + r, std::int64_t{H} - 1);
      float* d = out + static_cast<std::size_t>(y) * W;
      std::fill_n(d, W, std::numeric_limits<float>::quiet_NaN());
      for (std::int64_t i = a; i <= b; ++i) {
        const float* s = in + static_cast<std::size_t>(i) * W;
        for (std::uint32_t x = 0; x < W; ++x) d[x] = pick(d[x], s[x], grow);
      }
    }
  }
}

// Box means of radius r along each row: a sliding sum, divided by the values inside the row.
void detail::mean_rows_plain(const float* in, float* out, std::uint32_t W, std::uint32_t,
                             std::uint32_t y0, std::uint32_t y1, int r) {
  {
    const std::int64_t n = W;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* s = in + std::size_t{y} * W;
      float* d = out + std::size_t{y} * W;
      float sum = 0.0f;
      for (std::int64_t i = 0; i <= std::min<std::int64_t>(r, n - 1); ++i) sum += s[i];
      for (std::int64_t x = 0; x < n; ++x) {
        if (x > 0) {
          if (x + r < n) sum += s[x + r];
          if (x - r - 1 >= 0) sum -= s[x - r - 1];
        }
        const std::int64_t count =
            std::min<std::int64_t>(x + r, n - 1) - std::max<std::int64_t>(x - r, 0) + 1;
        d[x] = sum / static_cast<float>(count);
      }
    }
  }
}

namespace {

// The same along each column: one running sum per column, bands of columns walked row by row.
void mean_columns(const std::vector<float>& in, std::vector<float>& out, std::uint32_t W,
                  std::uint32_t H, int r) {
  const std::uint32_t band = 256;
  const std::uint32_t bands = (W + band - 1) / band;
  support::parallel_rows(
      bands,
      [&](std::uint32_t b0, std::uint32_t b1) {
        std::vector<float> sums(band);
        const std::int64_t n = H;
        for (std::uint32_t b = b0; b < b1; ++b) {
          const std::uint32_t x0 = b * band;
          const std::uint32_t w = std::min(band, W - x0);
          std::fill_n(sums.begin(), w, 0.0f);
          for (std::int64_t i = 0; i <= std::min<std::int64_t>(r, n - 1); ++i) {
            const float* s = in.data() + static_cast<std::size_t>(i) * W + x0;
            for (std::uint32_t x = 0; x < w; ++x) sums[x] += s[x];
          }
          for (std::int64_t y = 0; y < n; ++y) {
            if (y > 0) {
              if (y + r < n) {
                const float* s = in.data() + static_cast<std::size_t>(y + r) * W + x0;
                for (std::uint32_t x = 0; x < w; ++x) sums[x] += s[x];
              }
              if (y - r - 1 >= 0) {
                const float* s = in.data() + static_cast<std::size_t>(y - r - 1) * W + x0;
                for (std::uint32_t x = 0; x < w; ++x) sums[x] -= s[x];
              }
            }
            const auto count = static_cast<float>(std::min<std::int64_t>(y + r, n - 1) -
                                                  std::max<std::int64_t>(y - r, 0) + 1);
            float* d = out.data() + static_cast<std::size_t>(y) * W + x0;
            for (std::uint32_t x = 0; x < w; ++x) d[x] = sums[x] / count;
          }
        }
      },
      1);
}

}  // namespace

std::vector<float> refine_subject_matte(std::span<const float> matte, std::uint32_t width,
                                        std::uint32_t height, float shift, float feather) {
  std::vector<float> work(matte.begin(), matte.end());
  if (work.size() != std::size_t{width} * height || work.empty()) return work;
  std::vector<float> other(work.size());
  const float reach = round_half_away(std::abs(shift));
  const int rs = reach >= 1.0f ? static_cast<int>(std::min(reach, 8.0f)) : 0;  // NaN: none
  // The vector forms take the extremes with the processor's max and min, which differ from
  // pick() only where a value is not a number.
  const bool numbers =
      std::none_of(work.begin(), work.end(), [](float v) { return std::isnan(v); });
  const RefineForms& forms = numbers ? refine_forms() : kRefinePlain;
  const auto band = [&](auto pass) {
    support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) { pass(y0, y1); });
  };
  if (rs > 0) {
    const bool grow = shift >= 0.0f;
    band([&](std::uint32_t y0, std::uint32_t y1) {
      forms.extreme_rows(work.data(), other.data(), width, height, y0, y1, rs, grow);
    });
    band([&](std::uint32_t y0, std::uint32_t y1) {
      forms.extreme_columns(other.data(), work.data(), width, height, y0, y1, rs, grow);
    });
  }
  const float soft = round_half_away(feather);
  const int rf = soft >= 1.0f ? static_cast<int>(std::min(soft, 20.0f)) : 0;
  if (rf > 0) {
    for (int round = 0; round < 2; ++round) {
      band([&](std::uint32_t y0, std::uint32_t y1) {
        forms.mean_rows(work.data(), other.data(), width, height, y0, y1, rf);
      });
      mean_columns(other, work, width, height, rf);
    }
  }
  return work;
}

}  // namespace zavren::backdrops
