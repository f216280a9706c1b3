#include "zavren/tool_common/box_pass.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "box_pass_forms.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::tool_common {

namespace {

// A work item is a block of columns over a segment of rows. Each segment starts its sums afresh
// from its own window, and the blocks and segments are fixed by the plane's size alone, so the
// values do not depend on how the items are spread over threads.
constexpr std::size_t kBlock = 64;      // columns per work item
constexpr std::int64_t kSegment = 256;  // rows per work item

// G rows of CH interleaved channels, `ss` and `ds` samples apart in src and dst, each (row,
// channel) with its own running sum.
template <int CH, int G>
void rows_together(const float* s, std::size_t ss, float* d, std::size_t ds, std::uint32_t w, int r,
                   float norm) {
  const std::int64_t last = std::int64_t{w} - 1;
  float sum[G][CH] = {};
  for (std::int64_t k = -r; k <= r; ++k) {
    const std::size_t at = static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, last)) * CH;
    for (int j = 0; j < G; ++j) {
      for (int c = 0; c < CH; ++c) sum[j][c] += s[j * ss + at + c];
    }
  }
  for (std::int64_t x = 0; x <= last; ++x) {
    const std::size_t add = static_cast<std::size_t>(std::min<std::int64_t>(x + r + 1, last)) * CH;
    const std::size_t sub = static_cast<std::size_t>(std::max<std::int64_t>(x - r, 0)) * CH;
    const std::size_t at = static_cast<std::size_t>(x) * CH;
    for (int j = 0; j < G; ++j) {
      for (int c = 0; c < CH; ++c) {
        d[j * ds + at + c] = sum[j][c] / norm;
        sum[j][c] += s[j * ss + add + c] - s[j * ss + sub + c];
      }
    }
  }
}

// One row of each view alone.
void one_row(const float* s, float* d, std::size_t ch, std::uint32_t w, int r, float norm) {
  switch (ch) {
    case 1:
      rows_together<1, 1>(s, 0, d, 0, w, r, norm);
      break;
    case 2:
      rows_together<2, 1>(s, 0, d, 0, w, r, norm);
      break;
    case 3:
      rows_together<3, 1>(s, 0, d, 0, w, r, norm);
      break;
    default:
      rows_together<4, 1>(s, 0, d, 0, w, r, norm);
      break;
  }
}

// Views of another size are a bounds failure, not a silent clip.
void check_same_size(const contracts::ImageView<const float>& src,
                     const contracts::ImageView<float>& dst, const char* what) {
  if (src.width() != dst.width() || src.height() != dst.height() ||
      src.channels() != dst.channels()) {
    contracts::detail::view_bounds_failure(what);
  }
}

}  // namespace

namespace detail {

// One work item of box_mean_columns_part: columns c0..c0+n-1 (n <= kBlock) over rows y0..y1,
// with `sum` the item's running sums; the reference of the vector forms.
void column_item_plain(const float* src, std::size_t ss, float* dst, std::size_t ds, std::size_t c0,
                       std::size_t n, std::int64_t y0, std::int64_t y1, std::int64_t last, int r,
                       BoxEdge edge, double* __restrict sum) {
  auto row = [&](std::int64_t y) { return src + static_cast<std::size_t>(y) * ss + c0; };
  std::fill_n(sum, n, 0.0);
  if (edge == BoxEdge::Repeat) {
    const double inv = 1.0 / static_cast<double>(2 * r + 1);
    for (std::int64_t k = y0 - r; k <= y0 + r; ++k) {
      const float* s = row(std::clamp<std::int64_t>(k, 0, last));
      for (std::size_t i = 0; i < n; ++i) sum[i] += s[i];
    }
    for (std::int64_t y = y0; y <= y1; ++y) {
      float* d = dst + static_cast<std::size_t>(y) * ds + c0;
      for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<float>(sum[i] * inv);
      if (y == y1) break;
      const float* add = row(std::min<std::int64_t>(y + r + 1, last));
      const float* sub = row(std::max<std::int64_t>(y - r, 0));
      for (std::size_t i = 0; i < n; ++i) sum[i] += static_cast<double>(add[i]) - sub[i];
    }
    return;
  }
  const std::int64_t top = std::max<std::int64_t>(y0 - r, 0);
  const std::int64_t bottom = std::min<std::int64_t>(y0 + r, last);
  std::int64_t count = bottom - top + 1;
  for (std::int64_t k = top; k <= bottom; ++k) {
    const float* s = row(k);
    for (std::size_t i = 0; i < n; ++i) sum[i] += s[i];
  }
  for (std::int64_t y = y0; y <= y1; ++y) {
    float* d = dst + static_cast<std::size_t>(y) * ds + c0;
    const double inv = 1.0 / static_cast<double>(count);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<float>(sum[i] * inv);
    if (y == y1) break;
    if (y + r + 1 <= last) {
      const float* s = row(y + r + 1);
      for (std::size_t i = 0; i < n; ++i) sum[i] += s[i];
      ++count;
    }
    if (y - r >= 0) {
      const float* s = row(y - r);
      for (std::size_t i = 0; i < n; ++i) sum[i] -= s[i];
      --count;
    }
  }
}

}  // namespace detail

void box_mean_columns(contracts::ImageView<const float> src, contracts::ImageView<float> dst, int r,
                      BoxEdge edge) {
  check_same_size(src, dst, "box_mean_columns: a view of another size");
  const std::size_t row_len = std::size_t{src.width()} * src.channels();
  const std::uint32_t h = src.height();
  if (row_len == 0 || h == 0) return;
  box_mean_columns_part(src, dst, r, edge, 0, row_len - 1, 0, h - 1);
}

std::array<std::uint32_t, 2> box_mean_columns_reads(std::uint32_t h, int r, std::uint32_t y_first,
                                                    std::uint32_t y_last) {
  const std::int64_t last = std::int64_t{h} - 1;
  const std::int64_t top = std::int64_t{y_first} / kSegment * kSegment;
  const std::int64_t bottom = std::min<std::int64_t>((y_last / kSegment + 1) * kSegment - 1, last);
  const std::int64_t reach = std::max(r, 0);
  return {static_cast<std::uint32_t>(std::clamp<std::int64_t>(top - reach, 0, last)),
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(bottom + reach, 0, last))};
}

void box_mean_columns_part(contracts::ImageView<const float> src, contracts::ImageView<float> dst,
                           int r, BoxEdge edge, std::size_t c_first, std::size_t c_last,
                           std::uint32_t y_first, std::uint32_t y_last) {
  check_same_size(src, dst, "box_mean_columns_part: a view of another size");
  const std::size_t row_len = std::size_t{src.width()} * src.channels();
  const std::uint32_t h = src.height();
  const std::size_t ss = src.stride();
  const std::size_t ds = dst.stride();
  if (row_len == 0 || h == 0 || c_first > c_last || y_first > y_last) return;
  c_last = std::min(c_last, row_len - 1);
  y_last = std::min(y_last, h - 1);
  if (r <= 0) {
    const auto [top, bottom] = box_mean_columns_reads(h, r, y_first, y_last);
    for (std::uint32_t y = top; y <= bottom; ++y) {
      std::copy_n(src.data() + y * ss, row_len, dst.data() + y * ds);
    }
    return;
  }
  const std::int64_t last = std::int64_t{h} - 1;
  const auto blocks = static_cast<std::uint32_t>((row_len + kBlock - 1) / kBlock);
  // The items are those of the whole plane; only the blocks and segments asked for run.
  const auto block0 = static_cast<std::uint32_t>(c_first / kBlock);
  const auto part_blocks = static_cast<std::uint32_t>(c_last / kBlock) - block0 + 1;
  const auto segment0 = static_cast<std::uint32_t>(y_first / kSegment);
  const auto part_segments = static_cast<std::uint32_t>(y_last / kSegment) - segment0 + 1;
  const detail::ColumnItemForm column_item = detail::column_item_form();
  support::parallel_rows(
      part_blocks * part_segments,
      [&](std::uint32_t i0, std::uint32_t i1) {
        std::vector<double> sum(kBlock);
        for (std::uint32_t part_item = i0; part_item < i1; ++part_item) {
          const std::uint32_t item =
              (segment0 + part_item / part_blocks) * blocks + block0 + part_item % part_blocks;
          const std::size_t c0 = std::size_t{item % blocks} * kBlock;
          const std::size_t n = std::min(kBlock, row_len - c0);
          const std::int64_t y0 = std::int64_t{item / blocks} * kSegment;
          const std::int64_t y1 = std::min<std::int64_t>(y0 + kSegment, h) - 1;  // last row
          column_item(src.data(), ss, dst.data(), ds, c0, n, y0, y1, last, r, edge, sum.data());
        }
      },
      1);
}

void box_mean_rows(contracts::ImageView<const float> src, contracts::ImageView<float> dst, int r) {
  check_same_size(src, dst, "box_mean_rows: a view of another size");
  if (src.channels() < 1 || src.channels() > 4) {
    contracts::detail::view_bounds_failure("box_mean_rows: a view of another size");
  }
  const std::uint32_t w = src.width();
  const std::uint32_t h = src.height();
  const std::size_t ch = src.channels();
  if (w == 0 || h == 0) return;
  const std::size_t ss = src.stride();
  const std::size_t ds = dst.stride();
  if (r <= 0) {
    for (std::uint32_t y = 0; y < h; ++y) {
      std::copy_n(src.data() + y * ss, std::size_t{w} * ch, dst.data() + y * ds);
    }
    return;
  }
  const float norm = static_cast<float>(2 * r + 1);
  // A running sum is a chain of dependent additions; several rows move on together so their
  // chains overlap. Each row's sums are still formed in its own order, as one row alone would.
  const std::size_t group = std::max<std::size_t>(1, 8 / ch);
  support::parallel_rows(
      h,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1;) {
          const std::size_t rows = std::min<std::size_t>(group, y1 - y);
          const float* s = src.data() + y * ss;
          float* d = dst.data() + y * ds;
          if (rows == group && ch == 1) {
            rows_together<1, 8>(s, ss, d, ds, w, r, norm);
          } else if (rows == group && ch == 2) {
            rows_together<2, 4>(s, ss, d, ds, w, r, norm);
          } else if (rows == group && ch == 3) {
            rows_together<3, 2>(s, ss, d, ds, w, r, norm);
          } else if (rows == group && ch == 4) {
            rows_together<4, 2>(s, ss, d, ds, w, r, norm);
          } else {
            for (std::size_t j = 0; j < rows; ++j) one_row(s + j * ss, d + j * ds, ch, w, r, norm);
          }
          y += static_cast<std::uint32_t>(rows);
        }
      },
      4);
}

}  // namespace zavren::tool_common
