// Rasterising the selection shapes and combining the result with the current selection.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/contracts/numeric.hpp"
#include "zavren/selection_engine/selection_engine.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::selection_engine {

using contracts::ConstRgba8View;
using contracts::ImageRgba8;
using contracts::saturating_cast;

namespace {

constexpr std::uint8_t kFull = 255;
// A one-click object copies the subject matte when the matte at the click is at least this.
constexpr std::uint8_t kMatteHit = 120;

// The value clamped to lo..hi; NaN stays NaN.
float clamp_keep_nan(float v, float lo, float hi) {
  return v < lo ? lo : (hi < v ? hi : v);
}

// The value clamped to lo..hi; NaN becomes lo.
float clamp_or_low(float v, float lo, float hi) {
  return v >= lo ? std::min(v, hi) : lo;
}

// round(clamp(u, 0, 1) · (n - 1)) as an index below n (n at least 1); NaN gives 0.
std::uint32_t seed_index(float u, std::uint32_t n) {
  const float p = std::round(clamp_or_low(u, 0.0f, 1.0f) * static_cast<float>(n - 1));
  return std::min(saturating_cast<std::uint32_t>(p), n - 1);
}

// Fills columns [from, to) of row y, clipped to the image; `from` and `to` may lie anywhere.
void fill_span(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t y,
               std::int64_t from, std::int64_t to) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, width);
  if (from >= to) return;
  const std::size_t row = std::size_t{y} * width;
  std::fill(mask.begin() + static_cast<std::ptrdiff_t>(row + static_cast<std::size_t>(from)),
            mask.begin() + static_cast<std::ptrdiff_t>(row + static_cast<std::size_t>(to)), kFull);
}

void rasterize(const RectSelection& s, std::uint32_t w, std::uint32_t h,
               std::vector<std::uint8_t>& mask) {
  const float x0 = clamp_keep_nan(s.x0, 0.0f, 1.0f), x1 = clamp_keep_nan(s.x1, 0.0f, 1.0f);
  const float y0 = clamp_keep_nan(s.y0, 0.0f, 1.0f), y1 = clamp_keep_nan(s.y1, 0.0f, 1.0f);
  // fmin and fmax take the other corner when one is NaN.
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const auto col0 = saturating_cast<std::int64_t>(std::floor(std::fmin(x0, x1) * fw));
  const auto col1 = saturating_cast<std::int64_t>(std::ceil(std::fmax(x0, x1) * fw));
  const auto row0 = saturating_cast<std::int64_t>(std::floor(std::fmin(y0, y1) * fh));
  const auto row1 =
      std::min<std::int64_t>(saturating_cast<std::int64_t>(std::ceil(std::fmax(y0, y1) * fh)), h);
  for (std::int64_t y = std::max<std::int64_t>(row0, 0); y < row1; ++y) {
    fill_span(mask, w, static_cast<std::uint32_t>(y), col0, col1);
  }
}

void rasterize(const EllipseSelection& s, std::uint32_t w, std::uint32_t h,
               std::vector<std::uint8_t>& mask) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float a = std::fmax(std::fabs(s.rx), 0.0001f) * fw;
  const float b = std::fmax(std::fabs(s.ry), 0.0001f) * fh;
  const float cx = s.cx * fw, cy = s.cy * fh;
  support::parallel_rows(h, [&](std::uint32_t r0, std::uint32_t r1) {
    for (std::uint32_t y = r0; y < r1; ++y) {
      const float v = (static_cast<float>(y) - cy) / b;
      const float vv = v * v;
      if (!(vv <= 1.0f)) continue;
      std::uint8_t* row = mask.data() + std::size_t{y} * w;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float u = (static_cast<float>(x) - cx) / a;
        if (u * u + vv <= 1.0f) row[x] = kFull;
      }
    }
  });
}

// IEEE total order on floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

void rasterize(const LassoSelection& s, std::uint32_t w, std::uint32_t h,
               std::vector<std::uint8_t>& mask) {
  const std::size_t n = s.points.size();
  if (n < 3) return;
  std::vector<std::array<float, 2>> pts(n);
  for (std::size_t i = 0; i < n; ++i) {
    pts[i] = {s.points[i][0] * static_cast<float>(w), s.points[i][1] * static_cast<float>(h)};
  }
  support::parallel_rows(h, [&](std::uint32_t r0, std::uint32_t r1) {
    std::vector<float> crossings;
    for (std::uint32_t y = r0; y < r1; ++y) {
      const float scan = static_cast<float>(y) + 0.5f;
      crossings.clear();
      for (std::size_t i = 0; i < n; ++i) {
        const auto [xi, yi] = pts[i];
        const auto [xj, yj] = pts[(i + 1) % n];
        if ((yi <= scan && scan < yj) || (yj <= scan && scan < yi)) {
          crossings.push_back(xi + (xj - xi) * ((scan - yi) / (yj - yi)));
        }
      }
      std::sort(crossings.begin(), crossings.end(),
                [](float p, float q) { return total_order_key(p) < total_order_key(q); });
      for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
        fill_span(mask, w, y, saturating_cast<std::int64_t>(std::floor(crossings[k])),
                  saturating_cast<std::int64_t>(std::ceil(crossings[k + 1])));
      }
    }
  });
}

void rasterize(const MagicWandSelection& s, const ImageRgba8& source,
               std::vector<std::uint8_t>& mask) {
  const std::uint32_t w = source.width(), h = source.height();
  const ConstRgba8View px = contracts::view_of(source);
  const auto seed = px.at(seed_index(s.nx, w), seed_index(s.ny, h));
  const int r0 = seed[0], g0 = seed[1], b0 = seed[2];
  const float t = clamp_or_low(s.tolerance, 2.0f, 180.0f);
  const float limit = 3.0f * t * t;
  const auto matches = [&](std::span<const std::uint8_t> p) {
    const int dr = p[0] - r0, dg = p[1] - g0, db = p[2] - b0;
    return static_cast<float>(dr * dr + dg * dg + db * db) <= limit;
  };
  // Which pixels match, row by row on the pool; without region growth that is the mask.
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = mask.data() + std::size_t{y} * w;
      for (std::uint32_t x = 0; x < w; ++x) row[x] = matches(px.at(x, y)) ? 1 : 0;
    }
  });
  if (!s.contiguous) {
    for (std::uint8_t& v : mask) v = v != 0 ? kFull : 0;
    return;
  }
  // Region growth from the seed, 4-connected: the matching pixels joined to the seed through
  // matching pixels (the seed always matches). Filled a run of a row at a time: each run found
  // is filled whole, then the rows above and below are searched along it for new runs.
  constexpr std::uint8_t kMatch = 1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;
  pending.emplace_back(seed_index(s.nx, w), seed_index(s.ny, h));
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    std::uint8_t* row = mask.data() + std::size_t{y} * w;
    if (row[x] != kMatch) continue;  // filled already, or not matching
    std::uint32_t left = x, right = x;
    while (left > 0 && row[left - 1] == kMatch) --left;
    while (right + 1 < w && row[right + 1] == kMatch) ++right;
    std::fill(row + left, row + right + 1, kFull);
    for (const std::int64_t ny : {std::int64_t{y} - 1, std::int64_t{y} + 1}) {
      if (ny < 0 || ny >= std::int64_t{h}) continue;
      const std::uint8_t* next = mask.data() + static_cast<std::size_t>(ny) * w;
      for (std::uint32_t nx = left; nx <= right; ++nx) {
        if (next[nx] == kMatch && (nx == left || next[nx - 1] != kMatch)) {
          pending.emplace_back(nx, static_cast<std::uint32_t>(ny));
        }
      }
    }
  }
  // Matching pixels the growth did not reach stay out.
  for (std::uint8_t& v : mask) v = v == kFull ? kFull : 0;
}

// The subject matte resampled to the image by nearest neighbour, soft values kept.
void copy_matte(contracts::ConstPlane8View matte, std::uint32_t w, std::uint32_t h,
                std::vector<std::uint8_t>& mask) {
  const float sx = static_cast<float>(matte.width() - 1);
  const float sy = static_cast<float>(matte.height() - 1);
  const float dw = static_cast<float>(std::max<std::uint32_t>(w - 1, 1));
  const float dh = static_cast<float>(std::max<std::uint32_t>(h - 1, 1));
  std::vector<std::uint32_t> cols(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    cols[x] = std::min(saturating_cast<std::uint32_t>(std::round(static_cast<float>(x) / dw * sx)),
                       matte.width() - 1);
  }
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint32_t my =
          std::min(saturating_cast<std::uint32_t>(std::round(static_cast<float>(y) / dh * sy)),
                   matte.height() - 1);
      const std::uint8_t* src = matte.row(my).data();
      std::uint8_t* row = mask.data() + std::size_t{y} * w;
      for (std::uint32_t x = 0; x < w; ++x) row[x] = src[cols[x]];
    }
  });
}

std::vector<std::uint8_t> combine(std::vector<std::uint8_t> shape,
                                  std::optional<std::span<const std::uint8_t>> current,
                                  SelectionOp op) {
  // A current mask of another size belongs to another picture: it counts as no selection.
  if (op == SelectionOp::Replace || !current || current->size() != shape.size()) return shape;
  const std::span<const std::uint8_t> cur = *current;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    switch (op) {
      case SelectionOp::Add:
        shape[i] = std::max(cur[i], shape[i]);
        break;
      case SelectionOp::Subtract:
        shape[i] = cur[i] > shape[i] ? static_cast<std::uint8_t>(cur[i] - shape[i]) : 0;
        break;
      case SelectionOp::Intersect:
        shape[i] = std::min(cur[i], shape[i]);
        break;
      case SelectionOp::Replace:
        break;
    }
  }
  return shape;
}

}  // namespace

std::vector<std::uint8_t> build_selection_mask(const ImageRgba8& source,
                                               std::optional<std::span<const std::uint8_t>> current,
                                               const SelectionGeometry& geometry, SelectionOp op,
                                               const analysis::AiVisionMaskPack* subject) {
  const std::uint32_t w = source.width(), h = source.height();
  // The image exists, so its pixel count fits in memory already.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(mask_length(w, h)), 0);
  if (mask.empty() || std::holds_alternative<SelectClear>(geometry)) return mask;

  if (const auto* rect = std::get_if<RectSelection>(&geometry)) {
    rasterize(*rect, w, h, mask);
  } else if (const auto* ellipse = std::get_if<EllipseSelection>(&geometry)) {
    rasterize(*ellipse, w, h, mask);
  } else if (const auto* lasso = std::get_if<LassoSelection>(&geometry)) {
    rasterize(*lasso, w, h, mask);
  } else if (const auto* wand = std::get_if<MagicWandSelection>(&geometry)) {
    rasterize(*wand, source, mask);
  } else if (const auto* click = std::get_if<SmartObjectSelection>(&geometry)) {
    // The subject matte when the click lands on the subject; else a colour region grown from the
    // click and refined along its edges. A matte whose byte count is not its size counts as none.
    const auto matte = subject != nullptr ? subject->matte_map() : std::nullopt;
    const bool on_subject =
        matte && matte->view().at(seed_index(click->nx, matte->view().width()),
                                  seed_index(click->ny, matte->view().height()))[0] >= kMatteHit;
    if (on_subject) {
      copy_matte(matte->view(), w, h, mask);
    } else {
      const float sensitivity = clamp_or_low(click->sensitivity, 0.0f, 100.0f);
      const float tolerance = std::clamp(18.0f + 0.45f * sensitivity, 12.0f, 75.0f);
      const MagicWandSelection grow{click->nx, click->ny, tolerance, true};
      mask = refine_selection_edge(
          source, build_selection_mask(source, std::nullopt, grow, SelectionOp::Replace, nullptr),
          2);
    }
  } else if (std::holds_alternative<SelectAll>(geometry)) {
    std::fill(mask.begin(), mask.end(), kFull);
  }
  return combine(std::move(mask), current, op);
}

}  // namespace zavren::selection_engine
