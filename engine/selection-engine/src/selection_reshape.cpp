// Reshaping an existing selection mask: invert, feather, grow and shrink, edge refinement.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "zavren/contracts/image_view.hpp"
#include "zavren/selection_engine/selection_engine.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::selection_engine {

using contracts::ImageRgba8;

namespace {

constexpr std::uint64_t kMaxFeather = 48;
// Also the largest radius for which refine_selection_edge can use the grow and shrink passes as a
// shortcut; its rounding estimate is made for the 49 × 49 window this gives.
constexpr std::int64_t kMaxGrow = 24;
// Keeps the window arithmetic of the edge refinement inside 64 bits; callers pass at most 8.
constexpr std::uint64_t kMaxRefine = std::uint64_t{1} << 20;

std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> mask) {
  return {mask.begin(), mask.end()};
}

// Clamped to 0..255 and rounded half away from zero.
std::uint8_t to_byte(float v) {
  // Written as a negated comparison so that NaN also ends here; converting NaN to an integer would
  // be undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::round(v));
}

}  // namespace

// Inverting twice restores the mask exactly: 200 becomes 55, then 200 again.
std::vector<std::uint8_t> invert_selection_mask(std::span<const std::uint8_t> mask) {
  std::vector<std::uint8_t> out(mask.size());
  std::transform(mask.begin(), mask.end(), out.begin(),
                 [](std::uint8_t v) { return static_cast<std::uint8_t>(255 - v); });
  return out;
}

// The window is cut off at the picture's border and the mean divides by the pixels really inside
// it, so borders do not darken. With radius 1 the row 0, 0, 255, 255 becomes 0, 85, 170, 255. The
// first pass keeps floats, so rounding to bytes happens once, at the end.
std::vector<std::uint8_t> feather_selection_mask(std::span<const std::uint8_t> mask,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint64_t radius) {
  // Past this check width and height are both at least 1, which keeps w - 1 and h - 1 valid as
  // last indices.
  if (radius == 0 || mask.size() != mask_length(width, height) || mask.empty()) {
    return copy_of(mask);
  }
  const auto r = static_cast<std::int64_t>(std::min(radius, kMaxFeather));
  const std::int64_t w = width, h = height;
  // Horizontal means: sums of bytes are exact, so a running sum gives the direct sum's value.
  std::vector<float> across(mask.size());
  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* in = mask.data() + std::size_t{y} * width;
      float* out = across.data() + std::size_t{y} * width;
      std::int64_t sum = 0;
      // Loads the window of x = 0, stopping at the row's end when the row is shorter than the
      // radius.
      for (std::int64_t x = 0; x <= std::min(r, w - 1); ++x) sum += in[x];
      for (std::int64_t x = 0; x < w; ++x) {
        const std::int64_t lo = std::max<std::int64_t>(x - r, 0);
        const std::int64_t hi = std::min(x + r, w - 1);
        out[x] = static_cast<float>(sum) / static_cast<float>(hi - lo + 1);
        // Slides the window from x to x + 1: with r = 1 and x = 2, in[4] enters and in[1] leaves.
        // The bounds tests mirror lo and hi, so sum always covers exactly the pixels that are
        // counted.
        if (x + r + 1 < w) sum += in[x + r + 1];
        if (x - r >= 0) sum -= in[x - r];
      }
    }
  });
  // Vertical means of the float rows, summed in row order for every output row.
  std::vector<std::uint8_t> out(mask.size());
  // Needs the horizontal pass complete, since a band reads up to r rows beyond its own. Summing
  // afresh for each row, instead of sliding, keeps float rounding independent of where a band
  // starts.
  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    // Local to the band, so threads never share it; it is cleared for every row.
    std::vector<float> acc(width);
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t lo = std::max<std::int64_t>(y - r, 0);
      const std::int64_t hi = std::min(y + r, h - 1);
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (std::int64_t q = lo; q <= hi; ++q) {
        const float* in = across.data() + static_cast<std::size_t>(q) * width;
        for (std::uint32_t x = 0; x < width; ++x) acc[x] += in[x];
      }
      const auto count = static_cast<float>(hi - lo + 1);
      std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * width;
      for (std::uint32_t x = 0; x < width; ++x) row[x] = to_byte(acc[x] / count);
    }
  });
  return out;
}

// With amount 1 the row 0, 0, 255, 0, 0 grows to 0, 255, 255, 255, 0; with -1 it shrinks to all 0.
// Pixels outside the picture are ignored, not taken as unselected, so a fully selected mask does
// not shrink in from the border.
std::vector<std::uint8_t> expand_contract_selection_mask(std::span<const std::uint8_t> mask,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::int32_t amount) {
  if (amount == 0 || mask.size() != mask_length(width, height) || mask.empty()) {
    return copy_of(mask);
  }
  // Widened before abs, because the magnitude of the lowest 32-bit value does not fit in 32 bits.
  const std::int64_t r = std::min<std::int64_t>(std::abs(std::int64_t{amount}), kMaxGrow);
  const bool grow = amount > 0;
  const auto pick = [grow](std::uint8_t a, std::uint8_t b) {
    return grow ? std::max(a, b) : std::min(a, b);
  };
  const std::int64_t w = width, h = height;
  // The square window's maximum (or minimum) is the row window's taken over the column window.
  std::vector<std::uint8_t> across(mask.size());
  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* in = mask.data() + std::size_t{y} * width;
      std::uint8_t* out = across.data() + std::size_t{y} * width;
      for (std::int64_t x = 0; x < w; ++x) {
        // The pixel lies in its own window, so it is a neutral start for both maximum and minimum;
        // a fixed 0 would spoil the minimum.
        std::uint8_t v = in[x];
        for (std::int64_t q = std::max<std::int64_t>(x - r, 0); q <= std::min(x + r, w - 1); ++q) {
          v = pick(v, in[q]);
        }
        out[x] = v;
      }
    }
  });
  std::vector<std::uint8_t> out(mask.size());
  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * width;
      // The row's own values seed the column pass for the same reason.
      std::copy_n(across.data() + static_cast<std::size_t>(y) * width, width, row);
      for (std::int64_t q = std::max<std::int64_t>(y - r, 0); q <= std::min(y + r, h - 1); ++q) {
        const std::uint8_t* in = across.data() + static_cast<std::size_t>(q) * width;
        for (std::uint32_t x = 0; x < width; ++x) row[x] = pick(row[x], in[x]);
      }
    }
  });
  return out;
}

// Colours come from the photo and the averaged values from the mask, so the selection edge moves
// towards colour edges. Samples are read from the input mask and never from out, which makes the
// result independent of pixel order.
std::vector<std::uint8_t> refine_selection_edge(const ImageRgba8& source,
                                                std::span<const std::uint8_t> mask,
                                                std::uint64_t radius) {
  const std::uint32_t width = source.width(), height = source.height();
  if (radius == 0 || mask.size() != mask_length(width, height) || mask.empty()) {
    return copy_of(mask);
  }
  const auto r = static_cast<std::int64_t>(std::min(radius, kMaxRefine));
  const std::int64_t w = width, h = height;
  const contracts::ConstRgba8View px = contracts::view_of(source);
  // Where the whole window holds one value the weighted mean is that value within far less than
  // half a level (the sums' rounding is below 0.05 levels even for 49 × 49 windows), so only the
  // pixels near the mask's edges need their weights. The window's minimum and maximum come from
  // the grow and shrink passes.
  std::vector<std::uint8_t> lowest, highest;
  // Beyond kMaxGrow those passes would cap the radius and inspect only part of the window. Both
  // vectors then stay empty, and the loop below weighs every pixel.
  if (r <= kMaxGrow) {
    lowest = expand_contract_selection_mask(mask, width, height, -static_cast<std::int32_t>(r));
    highest = expand_contract_selection_mask(mask, width, height, static_cast<std::int32_t>(r));
  }
  std::array<float, 256> unit{};
  for (int v = 0; v < 256; ++v) unit[static_cast<std::size_t>(v)] = static_cast<float>(v) / 255.0f;
  std::vector<std::uint8_t> out(mask.size());
  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
        if (!highest.empty() && highest[i] == lowest[i]) {
          out[i] = highest[i];
          continue;
        }
        const auto p = px.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        const float rp = unit[p[0]], gp = unit[p[1]], bp = unit[p[2]];
        float sum_w = 0.0f, sum_wm = 0.0f;
        for (std::int64_t dy = -r; dy <= r; ++dy) {
          // Positions outside the picture repeat the border pixel, so it counts more than once: at
          // x = 0 with r = 2, column 0 is read three times. This adds no new values to the window,
          // so the minimum and maximum taken above still hold.
          const auto qy = static_cast<std::uint32_t>(std::clamp<std::int64_t>(y + dy, 0, h - 1));
          const std::uint8_t* mrow = mask.data() + std::size_t{qy} * width;
          const std::span<const std::uint8_t> prow = px.row(qy);
          for (std::int64_t dx = -r; dx <= r; ++dx) {
            const auto qx = static_cast<std::size_t>(std::clamp<std::int64_t>(x + dx, 0, w - 1));
            const std::uint8_t* q = prow.data() + qx * 4;
            const float dr = unit[q[0]] - rp, dg = unit[q[1]] - gp, db = unit[q[2]] - bp;
            // Equal colours weigh 1. A difference of 0.12 in one channel gives exp(-0.5), about
            // 0.61, and 0.5 gives about 0.0002, which all but removes the sample. Alpha is not
            // compared.
            const float wgt = std::exp(-(dr * dr + dg * dg + db * db) / 0.0288f);
            sum_w += wgt;
            sum_wm += wgt * static_cast<float>(mrow[qx]);
          }
        }
        // The pixel itself contributes weight 1, so the divisor is not close to zero. Two samples
        // of weight 1 at 255 and one of weight 0.6 at 0 give 510 / 2.6, stored as 196.
        out[i] = sum_w > 0.0001f ? to_byte(std::clamp(sum_wm / sum_w, 0.0f, 255.0f)) : mask[i];
      }
    }
  });
  return out;
}

}  // namespace zavren::selection_engine
