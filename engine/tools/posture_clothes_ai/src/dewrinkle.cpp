#include "zavren/posture_clothes_ai/dewrinkle.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

#include "dewrinkle_rows.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/posture_clothes_ai/posture_sculpt.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/box_pass.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/pixel_math.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::posture_clothes_ai {

using contracts::ImageRgba8;
using detail::ClothingRow;
using support::parallel_rows;
using tool_common::Scratch;
using tool_common::smooth_unit;

std::vector<float> box_blur_rgb(contracts::ConstRgbF32View rgb, int radius) {
  if (rgb.channels() != 3) contracts::detail::view_bounds_failure("box_blur_rgb: not RGB");
  const std::uint32_t w = rgb.width();
  const std::uint32_t h = rgb.height();
  const std::size_t n = std::size_t{w} * h * 3;
  if (radius <= 0 || rgb.empty()) {
    std::vector<float> copy(n);
    tool_common::copy_pixels(rgb, tool_common::packed_view(copy.data(), w, h, 3));
    return copy;
  }
  std::vector<float> tmp = tool_common::large_buffer<float>(n);
  tool_common::box_mean_rows(rgb, tool_common::packed_view(tmp.data(), w, h, 3), radius);
  std::vector<float> out = tool_common::large_buffer<float>(n);
  tool_common::box_mean_columns(tool_common::packed_view(tmp.data(), w, h, 3),
                                tool_common::packed_view(out.data(), w, h, 3), radius,
                                tool_common::BoxEdge::Repeat);
  return out;
}

namespace {

// A bilinear sample's two cells and weight along one side of a grid.
using Tap = tool_common::GridTap;

// byte / 255 for every byte.
const std::array<float, 256>& unit_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = static_cast<float>(b) / 255.0f;
    return t;
  }();
  return table;
}

}  // namespace

void resample_mask_bilinear(contracts::ConstPlane8View mask, contracts::PlaneF32View out) {
  if (mask.channels() > 1 || out.channels() != 1) {
    contracts::detail::view_bounds_failure("resample_mask_bilinear: not a plane");
  }
  const std::uint32_t w = out.width();
  const std::uint32_t h = out.height();
  if (w == 0 || h == 0) return;
  if (mask.empty()) {
    for (std::uint32_t y = 0; y < h; ++y) std::fill_n(out.row(y).data(), w, 0.0f);
    return;
  }
  const std::uint32_t mask_w = mask.width();
  const std::uint32_t mask_h = mask.height();
  // The same arithmetic as sample_mask_bilinear, with each column's and each row's corner
  // positions and weights formed once; byte / 255 from a table of the same quotients.
  const std::array<float, 256>& unit = unit_table();
  const float fw = static_cast<float>(std::max<std::uint32_t>(w - 1, 1));
  const float fh = static_cast<float>(std::max<std::uint32_t>(h - 1, 1));
  std::vector<Tap> cols(w);
  for (std::uint32_t x = 0; x < w; ++x)
    cols[x] = tool_common::grid_tap(static_cast<float>(x) / fw, mask_w);
  // The vector forms take the columns up to the last whole vector (masks of up to 2^31 cells,
  // whose indices fit their lanes).
  const bool vectors =
      tool_common::vector_path_allows(tool_common::VectorPath::Avx2) && mask_w < (1u << 31);
  std::vector<std::int32_t> col0(vectors ? w : 0), col1(vectors ? w : 0);
  std::vector<float> col_t(vectors ? w : 0);
  for (std::uint32_t x = 0; x < col0.size(); ++x) {
    col0[x] = static_cast<std::int32_t>(cols[x].i0);
    col1[x] = static_cast<std::int32_t>(cols[x].i1);
    col_t[x] = cols[x].t;
  }
  const detail::DewrinkleRows& forms = detail::dewrinkle_rows();
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    const std::uint32_t x_end = vectors ? forms.resample_rows(mask, w, fh, col0.data(), col1.data(),
                                                              col_t.data(), unit, y0, y1, out)
                                        : 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const Tap row = tool_common::grid_tap(static_cast<float>(y) / fh, mask_h);
      const std::uint8_t* r0 = mask.row(row.i0).data();
      const std::uint8_t* r1 = mask.row(row.i1).data();
      const float ty = row.t;
      float* dst = out.row(y).data();
      for (std::uint32_t x = x_end; x < w; ++x) {
        const Tap c = cols[x];
        const float tx = c.t;
        dst[x] = unit[r0[c.i0]] * (1 - tx) * (1 - ty) + unit[r0[c.i1]] * tx * (1 - ty) +
                 unit[r1[c.i0]] * (1 - tx) * ty + unit[r1[c.i1]] * tx * ty;
      }
    }
  });
}

namespace detail {

ClothingMaskRows::ClothingMaskRows(std::uint32_t w, std::uint32_t h,
                                   const analysis::AiVisionMaskPack* pack, float chin_row)
    : w_(w), h_(h), pack_(pack), chin_row_(chin_row) {
  fw_ = static_cast<float>(std::max<std::uint32_t>(w > 0 ? w - 1 : 0, 1));
  fh_ = static_cast<float>(std::max<std::uint32_t>(h > 0 ? h - 1 : 0, 1));
  parsing_ok_ = pack != nullptr && pack->parsing_w != 0 && pack->parsing_h != 0 &&
                pack->parsing_classes.size() >= std::uint64_t{pack->parsing_w} * pack->parsing_h;
  matte_ok_ = pack != nullptr && pack->matte_w != 0 && pack->matte_h != 0;
  // sample_mask_bilinear reads 0 from a matte with fewer bytes than cells.
  matte_bytes_ =
      matte_ok_ && pack->subject_matte.size() >= std::size_t{pack->matte_w} * pack->matte_h;
  // What depends on the column alone, formed once: the parsing map's column and the matte's
  // taps, with the values the per-pixel expressions give.
  parsing_col_.resize(parsing_ok_ ? w : 0);
  tap0_.resize(matte_bytes_ ? w : 0);
  tap1_.resize(matte_bytes_ ? w : 0);
  tap_t_.resize(matte_bytes_ ? w : 0);
  for (std::uint32_t x = 0; x < w; ++x) {
    const float u = static_cast<float>(x) / fw_;
    if (parsing_ok_) {
      parsing_col_[x] = std::min<std::uint32_t>(
          static_cast<std::uint32_t>(
              std::round(static_cast<float>(pack->parsing_w - 1) * std::min(u, 1.0f))),
          pack->parsing_w - 1);
    }
    if (matte_bytes_) {
      const Tap c = tool_common::grid_tap(u, pack->matte_w);
      tap0_[x] = static_cast<std::int32_t>(c.i0);
      tap1_[x] = static_cast<std::int32_t>(c.i1);
      tap_t_[x] = c.t;
    }
  }
  // With an analysis, the columns up to the last whole vector go a vector at a time.
  vectors_ = pack != nullptr && (!matte_bytes_ || pack->matte_w < (1u << 31));
}

void ClothingMaskRows::row(const std::uint8_t* image, std::uint32_t y, float* dst,
                           std::int64_t& first, std::int64_t& last) const {
  const std::uint32_t w = w_;
  const std::uint32_t h = h_;
  const analysis::AiVisionMaskPack* pack = pack_;
  const float chin_row = chin_row_;
  const std::array<float, 256>& unit = unit_table();
  thread_local std::vector<float> matte0, matte1;
  const std::uint8_t* px = image + std::size_t{y} * w * 4;
  const float v = static_cast<float>(y) / fh_;
  const float fy = static_cast<float>(y);
  const std::uint8_t* parsing_row = nullptr;
  if (parsing_ok_) {
    const auto row = std::min<std::uint32_t>(
        static_cast<std::uint32_t>(
            std::round(static_cast<float>(pack->parsing_h - 1) * std::min(v, 1.0f))),
        pack->parsing_h - 1);
    parsing_row = pack->parsing_classes.data() + std::size_t{row} * pack->parsing_w;
  }
  const bool below_chin = fy > chin_row;
  Tap mrow{0, 0, 0.0f};
  const std::uint8_t* m0 = nullptr;
  const std::uint8_t* m1 = nullptr;
  if (matte_bytes_ && below_chin) {
    mrow = tool_common::grid_tap(v, pack->matte_h);
    m0 = pack->subject_matte.data() + std::size_t{mrow.i0} * pack->matte_w;
    m1 = pack->subject_matte.data() + std::size_t{mrow.i1} * pack->matte_w;
  }
  const float chin_ramp_pack =
      smooth_unit((fy - chin_row) / std::max(0.06f * static_cast<float>(h), 0.000001f));
  const float chin_ramp_plain =
      smooth_unit((fy - chin_row) / std::max(0.08f * static_cast<float>(h), 0.000001f));
  first = -1;
  last = -1;
  std::uint32_t x_end = 0;
  if (vectors_) {
    ClothingRow row{px,
                    parsing_row,
                    parsing_col_.data(),
                    below_chin && matte_ok_,
                    nullptr,
                    nullptr,
                    tap0_.data(),
                    tap1_.data(),
                    tap_t_.data(),
                    mrow.t,
                    chin_ramp_pack};
    if (m0 != nullptr) {
      matte0.resize(pack->matte_w);
      matte1.resize(pack->matte_w);
      for (std::uint32_t j = 0; j < pack->matte_w; ++j) {
        matte0[j] = unit[m0[j]];
        matte1[j] = unit[m1[j]];
      }
      row.matte0 = matte0.data();
      row.matte1 = matte1.data();
    }
    x_end = dewrinkle_rows().clothing_row(row, w, dst, first, last);
  }
  for (std::uint32_t x = x_end; x < w; ++x) {
    const float R = px[x * 4], G = px[x * 4 + 1], B = px[x * 4 + 2];
    const float Y = contracts::luma_rec601(R, G, B);
    const float cb = 128.0f - 0.168736f * R - 0.331264f * G + 0.5f * B;
    const float cr = 128.0f + 0.5f * R - 0.418688f * G - 0.081312f * B;
    if (cb >= 76.0f && cb <= 128.0f && cr >= 132.0f && cr <= 176.0f && Y > 55.0f) {
      dst[x] = 0.0f;
      continue;
    }
    float value = 0.0f;
    if (pack != nullptr) {
      const std::uint8_t k = parsing_ok_ ? parsing_row[parsing_col_[x]] : 0;
      if (k == 16) {
        value = 1.0f;
      } else if ((k >= 1 && k <= 15) || k == 17 || k == 18) {
        value = 0.0f;
      } else if (below_chin && matte_ok_) {
        float m = 0.0f;
        if (matte_bytes_) {
          const Tap c{static_cast<std::uint32_t>(tap0_[x]), static_cast<std::uint32_t>(tap1_[x]),
                      tap_t_[x]};
          const float tx = c.t;
          const float ty = mrow.t;
          m = unit[m0[c.i0]] * (1 - tx) * (1 - ty) + unit[m0[c.i1]] * tx * (1 - ty) +
              unit[m1[c.i0]] * (1 - tx) * ty + unit[m1[c.i1]] * tx * ty;
        }
        value = smooth_unit((m - 0.52f) / 0.33f) * chin_ramp_pack;
      }
    } else if (below_chin) {
      const float u = static_cast<float>(x) / fw_;
      value = chin_ramp_plain * (1.0f - std::min(std::fabs(u - 0.5f) * 2.2f, 1.0f));
    }
    dst[x] = value;
    if (value > 0.005f) {
      if (first < 0) first = x;
      last = x;
    }
  }
}

}  // namespace detail

namespace {

// build_clothing_mask of the packed RGBA view `rgba` into `mask` (a plane of its size; other
// views are a bounds failure). With `row_first` and `row_last` (one value per row each), each
// row's first and last column with a value above 0.005, or -1 for both when it has none, and
// only those columns of `mask` are written.
void clothing_mask_into(contracts::ConstRgba8View rgba, const analysis::AiVisionMaskPack* pack,
                        float chin_row, contracts::PlaneF32View mask,
                        std::int64_t* row_first = nullptr, std::int64_t* row_last = nullptr) {
  const std::uint32_t w = rgba.width();
  const std::uint32_t h = rgba.height();
  if (!rgba.packed() || rgba.channels() != 4 || mask.channels() != 1 || mask.width() != w ||
      mask.height() != h) {
    contracts::detail::view_bounds_failure("the clothing mask's views");
  }
  const std::uint8_t* px = rgba.data();
  const detail::ClothingMaskRows rows(w, h, pack, chin_row);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    // With the extents asked for, a row is formed here and only its part from the first to the
    // last column above 0.005 is stored (the caller reads no other).
    std::vector<float> formed(row_first != nullptr ? w : 0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::int64_t first = -1, last = -1;
      float* const mask_row = mask.data() + y * mask.stride();
      float* const dst = row_first != nullptr ? formed.data() : mask_row;
      rows.row(px, y, dst, first, last);
      if (row_first != nullptr) {
        if (first >= 0) std::copy(dst + first, dst + last + 1, mask_row + first);
        row_first[y] = first;
        row_last[y] = last;
      }
    }
  });
}

// Widths whose running totals of bytes along a row stay below 2^24 (exact in float).
constexpr std::uint32_t kByteRowsMaxWidth = (1u << 24) / 255u - 1u;

// box_mean_rows (3 channels, radius r) of one row of RGBA bytes given as the running totals
// q[3k + c] = the sum of channel c over pixels 0 .. k - 1 (3w + 3 values), into the pixels
// [x0, x1) of d (3w values). A window's sum of whole bytes is a whole number below 2^24 and
// box_mean_rows' running float sum holds it exactly at every step; here it is the difference of
// two totals (also exact), with the end pixels counted again for the positions beyond the row,
// divided by 2r + 1 as there, so the values are the same (and any part of the row can be formed
// alone).
void byte_row_means(const std::uint8_t* row, const float* q, std::uint32_t w, int r,
                    std::int64_t x0, std::int64_t x1, float* d) {
  const float norm = static_cast<float>(2 * r + 1);
  const auto rr = static_cast<std::int64_t>(r);
  const std::int64_t last = std::int64_t{w} - 1;
  auto edge = [&](std::int64_t x) {
    const std::int64_t lo = std::max<std::int64_t>(x - rr, 0);
    const std::int64_t hi = std::min<std::int64_t>(x + rr, last);
    const auto before = static_cast<float>(std::max<std::int64_t>(rr - x, 0));
    const auto after = static_cast<float>(std::max<std::int64_t>(x + rr - last, 0));
    for (int c = 0; c < 3; ++c) {
      const float sum = q[static_cast<std::size_t>(3 * hi + 3 + c)] -
                        q[static_cast<std::size_t>(3 * lo + c)] + before * row[c] +
                        after * row[static_cast<std::size_t>(last) * 4 + c];
      d[static_cast<std::size_t>(3 * x + c)] = sum / norm;
    }
  };
  // Positions whose window lies inside the row: x in [r, w - 1 - r], within [x0, x1).
  const std::int64_t in0 = std::clamp<std::int64_t>(rr, x0, x1);
  const std::int64_t in1 = std::clamp<std::int64_t>(last - rr + 1, in0, x1);
  for (std::int64_t x = x0; x < in0; ++x) edge(x);
  if (in1 > in0) {
    const auto i0 = static_cast<std::size_t>(3 * in0);
    const auto i1 = static_cast<std::size_t>(3 * in1);
    const auto reach = static_cast<std::size_t>(3 * rr + 3);
    const auto back = static_cast<std::size_t>(3 * rr);
    for (std::size_t i = i0; i < i1; ++i) d[i] = (q[i + reach] - q[i - back]) / norm;
  }
  for (std::int64_t x = in1; x < x1; ++x) edge(x);
}

// A horizontal mean pass of the bytes: its radius, the rows [rows[0], rows[1]] and pixels
// [x0, x1) it forms and the plane (w × 3 floats per row) it writes.
struct ByteMeans {
  int r;
  std::array<std::uint32_t, 2> rows;
  std::int64_t x0;
  std::int64_t x1;
  float* dst;
};

// Both passes of the image's RGB bytes, each value as box_mean_rows gives it for the bytes as
// floats. w must not exceed kByteRowsMaxWidth.
void byte_box_rows(const std::uint8_t* px, std::uint32_t w, const ByteMeans& a,
                   const ByteMeans& b) {
  const std::uint32_t first = std::min(a.rows[0], b.rows[0]);
  const std::uint32_t last = std::max(a.rows[1], b.rows[1]);
  const std::size_t row_len = std::size_t{w} * 3;
  const auto totals = static_cast<std::size_t>(std::min<std::int64_t>(
      std::max(a.x1 + a.r, b.x1 + b.r), w));  // the pixels the totals must cover
  parallel_rows(last - first + 1, [&](std::uint32_t r0, std::uint32_t r1) {
    std::vector<float> q(row_len + 3);
    for (std::uint32_t y = first + r0; y < first + r1; ++y) {
      const std::uint8_t* row = px + std::size_t{y} * w * 4;
      q[0] = q[1] = q[2] = 0.0f;
      for (std::size_t x = 0; x < totals; ++x) {
        for (std::size_t c = 0; c < 3; ++c) q[3 * x + 3 + c] = q[3 * x + c] + row[4 * x + c];
      }
      for (const ByteMeans* m : {&a, &b}) {
        if (y < m->rows[0] || y > m->rows[1]) continue;
        byte_row_means(row, q.data(), w, m->r, m->x0, m->x1, m->dst + std::size_t{y} * row_len);
      }
    }
  });
}

// G rows of float_row_means moving on together (their chains of additions overlap); each row's
// sums are formed in its own order, as one row alone would.
template <int G>
void float_rows_together(const float* src, float* dst, std::size_t row_len, std::int64_t last,
                         std::int64_t x_store, std::int64_t x_last, int r, float norm) {
  float sum[G][3] = {};
  for (std::int64_t k = -r; k <= r; ++k) {
    const std::size_t at = static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, last)) * 3;
    for (int j = 0; j < G; ++j) {
      for (int c = 0; c < 3; ++c) sum[j][c] += src[j * row_len + at + c];
    }
  }
  for (std::int64_t x = 0;; ++x) {
    if (x >= x_store) {
      const std::size_t at = static_cast<std::size_t>(x) * 3;
      for (int j = 0; j < G; ++j) {
        for (int c = 0; c < 3; ++c) dst[j * row_len + at + c] = sum[j][c] / norm;
      }
    }
    if (x == x_last) break;
    const std::size_t add = static_cast<std::size_t>(std::min<std::int64_t>(x + r + 1, last)) * 3;
    const std::size_t sub = static_cast<std::size_t>(std::max<std::int64_t>(x - r, 0)) * 3;
    for (int j = 0; j < G; ++j) {
      for (int c = 0; c < 3; ++c)
        sum[j][c] += src[j * row_len + add + c] - src[j * row_len + sub + c];
    }
  }
}

// box_mean_rows (3 channels, radius r) of the rows [rows[0], rows[1]] of a plane of w × 3 floats
// per row, written for the pixels x_store .. x_last only: each row's running sums start at the
// row's left end and move on in box_mean_rows' order, so those values are the same; the pixels
// beyond x_last + r are not read.
void float_row_means(const float* src, float* dst, std::uint32_t w, std::uint32_t x_store,
                     std::uint32_t x_last, int r, std::array<std::uint32_t, 2> rows) {
  const float norm = static_cast<float>(2 * r + 1);
  const std::int64_t last = std::int64_t{w} - 1;
  const std::size_t row_len = std::size_t{w} * 3;
  parallel_rows(
      rows[1] - rows[0] + 1,
      [&](std::uint32_t r0, std::uint32_t r1) {
        std::uint32_t y = rows[0] + r0;
        for (; y + 4 <= rows[0] + r1; y += 4) {
          const std::size_t at = std::size_t{y} * row_len;
          float_rows_together<4>(src + at, dst + at, row_len, last, x_store, x_last, r, norm);
        }
        for (; y < rows[0] + r1; ++y) {
          const std::size_t at = std::size_t{y} * row_len;
          float_rows_together<1>(src + at, dst + at, row_len, last, x_store, x_last, r, norm);
        }
      },
      4);
}

// The de-wrinkle's blend of one pixel: the bands of fine and coarse (3 floats each) and the mask
// value m above 0.005 give the pixel's new colour; alpha becomes 255.
inline void blend_pixel(const std::uint8_t* p, const float* fine, const float* coarse, float m,
                        float a, float lace, std::uint8_t* o) {
  float e = 0.0f;
  for (int k = 0; k < 3; ++k) e += std::fabs(fine[k] - coarse[k]);
  e /= 3.0f;
  const float t = (0.35f + 0.65f * std::exp(-e * e / 3872.0f)) * m * a;
  const float f = 1.0f - 0.75f * t * (1.0f - lace);
  for (int k = 0; k < 3; ++k) {
    const float co = coarse[k];
    const float fi = fine[k];
    o[k] = tool_common::trunc_byte(co + (fi - co) * (1.0f - t) + (p[k] - fi) * f);
  }
  o[3] = 255;
}

// dewrinkle_clothing of the packed RGBA view `rgba` into `out` (a packed view of its size, not
// overlapping), with the settings already sanitised.
void dewrinkle_into(contracts::ConstRgba8View rgba, const contracts::AiPostureClothesSettings& c,
                    const analysis::AiVisionMaskPack* pack, float chin_row,
                    contracts::Rgba8View out) {
  const std::uint32_t w = rgba.width();
  const std::uint32_t h = rgba.height();
  Scratch<float> mask(std::size_t{w} * h);
  std::vector<std::int64_t> row_first(h), row_last(h);
  clothing_mask_into(rgba, pack, chin_row, tool_common::packed_plane(mask.span(), w, h),
                     row_first.data(), row_last.data());
  detail::dewrinkle_masked(rgba, c, mask.data(), row_first.data(), row_last.data(), out);
}

}  // namespace

void detail::dewrinkle_masked(contracts::ConstRgba8View rgba,
                              const contracts::AiPostureClothesSettings& c, const float* mask,
                              const std::int64_t* row_first, const std::int64_t* row_last,
                              contracts::Rgba8View plate) {
  contracts::require_packed_rgba_pair(rgba, plate, "the de-wrinkle's views");
  const std::uint8_t* px = rgba.data();
  std::uint8_t* out = plate.data();
  const std::uint32_t w = rgba.width();
  const std::uint32_t h = rgba.height();
  const float a = std::clamp(c.dewrinkle_clothes / 100.0f, 0.0f, 1.0f);
  const float lace = std::clamp(c.dewrinkle_preserve_lace / 100.0f, 0.0f, 1.0f);
  const std::size_t n = std::size_t{w} * h;
  const float sigma = std::clamp(static_cast<float>(std::max(w, h)) / 1200.0f, 0.45f, 3.0f);
  const int r1 = std::clamp(tool_common::round_int(16.0f * sigma), 8, 34);
  const int r2 = (2 * r1) / 3;
  const int r3 = std::clamp(tool_common::round_int(2.0f * sigma), 1, 4);
  // The rows and columns holding pixels the blend changes; the blurs are formed only where
  // those pixels read them (each value as the whole-image blur gives it).
  std::int64_t ya = -1, yb = -1, xa = w, xb = -1;
  for (std::uint32_t y = 0; y < h; ++y) {
    if (row_first[y] < 0) continue;
    if (ya < 0) ya = y;
    yb = y;
    xa = std::min(xa, row_first[y]);
    xb = std::max(xb, row_last[y]);
  }
  if (ya < 0) {
    if (px != out) std::copy_n(px, n * 4, out);
    return;
  }
  const auto y_first = static_cast<std::uint32_t>(ya);
  const auto y_last = static_cast<std::uint32_t>(yb);
  const std::size_t c_first = static_cast<std::size_t>(xa) * 3;
  const std::size_t c_last = static_cast<std::size_t>(xb) * 3 + 2;
  const std::size_t row_len = std::size_t{w} * 3;
  // Rows of the horizontal passes that the vertical passes read: of blur(I, r3) for the fine
  // band, of blur(b1, r2) for the coarse base (b1 = blur(I, r1) is needed there), and of
  // blur(I, r1) for those rows of b1.
  const auto fine_rows = tool_common::box_mean_columns_reads(h, r3, y_first, y_last);
  const auto b1_rows = tool_common::box_mean_columns_reads(h, r2, y_first, y_last);
  const auto base_rows = tool_common::box_mean_columns_reads(h, r1, b1_rows[0], b1_rows[1]);
  // The same blurs as box_blur_rgb: coarse = blur(blur(I, r1), r2), fine = blur(I, r3). The
  // horizontal passes of I go to tmp (r1) and coarse (r3, until the fine band's vertical pass
  // has read them).
  Scratch<float> tmp(n * 3);
  Scratch<float> fine(n * 3);
  Scratch<float> coarse(n * 3);
  // The vertical passes read whole blocks of 64 floats; the horizontal passes fill those blocks
  // so that nothing unwritten is read (a column's values depend on that column alone, so the
  // values used do not depend on the blocks). The coarse base's horizontal pass runs to the end
  // of the last block its vertical pass reads and needs b1 up to r2 pixels beyond (its running
  // sums start at the row's left end).
  const std::size_t block = 64;  // box_mean_columns_part's block of columns
  auto block_pixels = [&](std::size_t c0, std::size_t c1) {  // pixels of the blocks of c0..c1
    const std::size_t f0 = c0 / block * block;
    const std::size_t f1 = std::min((c1 / block + 1) * block, row_len);
    return std::array<std::int64_t, 2>{static_cast<std::int64_t>(f0 / 3),
                                       static_cast<std::int64_t>((f1 + 2) / 3)};
  };
  const auto coarse_px = block_pixels(c_first, c_last);
  const std::int64_t b1_last = std::min<std::int64_t>(coarse_px[1] - 1 + r2, std::int64_t{w} - 1);
  const std::size_t b1_floats = static_cast<std::size_t>(b1_last) * 3 + 2;
  if (w <= kByteRowsMaxWidth) {
    const auto base_px = block_pixels(0, b1_floats);
    const auto fine_px = block_pixels(c_first, c_last);
    byte_box_rows(px, w, ByteMeans{r1, base_rows, base_px[0], base_px[1], tmp.data()},
                  ByteMeans{r3, fine_rows, fine_px[0], fine_px[1], coarse.data()});
  } else {
    const std::uint32_t img_first = std::min(fine_rows[0], base_rows[0]);
    const std::uint32_t img_last = std::max(fine_rows[1], base_rows[1]);
    Scratch<float> img(n * 3);
    parallel_rows(img_last - img_first + 1, [&](std::uint32_t r0, std::uint32_t r1) {
      for (std::size_t i = std::size_t{img_first + r0} * w; i < std::size_t{img_first + r1} * w;
           ++i) {
        for (int k = 0; k < 3; ++k) img[i * 3 + k] = px[i * 4 + k];
      }
    });
    for (const auto& [r, span, dst] :
         {std::tuple{r1, base_rows, tmp.data()}, std::tuple{r3, fine_rows, coarse.data()}}) {
      const std::size_t at = std::size_t{span[0]} * row_len;
      const std::uint32_t rows = span[1] - span[0] + 1;
      tool_common::box_mean_rows(tool_common::packed_view(img.data() + at, w, rows, 3),
                                 tool_common::packed_view(dst + at, w, rows, 3), r);
    }
  }
  const auto repeat = tool_common::BoxEdge::Repeat;
  const auto tmp_view = tool_common::packed_view(tmp.data(), w, h, 3);
  const auto fine_view = tool_common::packed_view(fine.data(), w, h, 3);
  const auto coarse_view = tool_common::packed_view(coarse.data(), w, h, 3);
  tool_common::box_mean_columns_part(tmp_view, fine_view, r1, repeat, 0, b1_floats, b1_rows[0],
                                     b1_rows[1]);
  float_row_means(fine.data(), tmp.data(), w, static_cast<std::uint32_t>(coarse_px[0]),
                  static_cast<std::uint32_t>(coarse_px[1] - 1), r2, b1_rows);
  tool_common::box_mean_columns_part(coarse_view, fine_view, r3, repeat, c_first, c_last, y_first,
                                     y_last);
  tool_common::box_mean_columns_part(tmp_view, coarse_view, r2, repeat, c_first, c_last, y_first,
                                     y_last);
  tmp.reset();
  // Rows and parts of rows without a pixel above 0.005 in the mask keep their bytes (copied
  // unless the image is blended in place).
  const detail::DewrinkleRows& forms = detail::dewrinkle_rows();
  auto keep = [&](std::size_t first, std::size_t count) {
    if (px != out) std::copy_n(px + first * 4, count * 4, out + first * 4);
  };
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t row = std::size_t{y} * w;
      if (row_first[y] < 0) {
        keep(row, w);
        continue;
      }
      const auto x0 = static_cast<std::uint32_t>(row_first[y]);
      const auto x1 = static_cast<std::uint32_t>(row_last[y]) + 1;
      keep(row, x0);
      keep(row + x1, w - x1);
      std::uint32_t x =
          forms.blend_row(px + row * 4, fine.data() + row * 3, coarse.data() + row * 3, mask + row,
                          a, lace, x0, x1, out + row * 4);
      for (; x < x1; ++x) {
        const std::size_t i = row + x;
        const float m = mask[i];
        if (!(m > 0.005f)) {
          keep(i, 1);
          continue;
        }
        blend_pixel(px + i * 4, fine.data() + i * 3, coarse.data() + i * 3, m, a, lace,
                    out + i * 4);
      }
    }
  });
}

std::vector<float> build_clothing_mask(const ImageRgba8& image,
                                       const analysis::AiVisionMaskPack* pack, float chin_row) {
  std::vector<float> mask = tool_common::large_buffer<float>(image.data().size() / 4);
  clothing_mask_into(contracts::view_of(image), pack, chin_row,
                     tool_common::packed_plane(std::span(mask), image.width(), image.height()));
  return mask;
}

void dewrinkle_clothing(contracts::ConstRgba8View rgba,
                        const contracts::AiPostureClothesSettings& settings,
                        const analysis::AiVisionMaskPack* pack, float chin_row,
                        contracts::Rgba8View out) {
  contracts::require_packed_rgba_pair(rgba, out, "the de-wrinkle's views");
  if (rgba.empty()) return;
  dewrinkle_into(rgba, settings.sanitized(), pack, chin_row, out);
}

tool_common::ImageResult dewrinkle_clothing(const ImageRgba8& image,
                                            const contracts::AiPostureClothesSettings& settings,
                                            const analysis::AiVisionMaskPack* pack,
                                            float chin_row) {
  if (image.empty()) return tool_common::copy_image(image);
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(image.data().size());
  dewrinkle_into(contracts::view_of(image), settings.sanitized(), pack, chin_row,
                 tool_common::packed_view(std::span(out), w, h, 4));
  return tool_common::finish_image(w, h, std::move(out));
}

}  // namespace zavren::posture_clothes_ai
