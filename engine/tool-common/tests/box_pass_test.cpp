#include "zavren/tool_common/box_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::tool_common {
namespace {

// A packed plane of h rows of `row_len` floats, seen as one channel.
contracts::ImageView<float> rows_of(std::vector<float>& v, std::size_t row_len, std::uint32_t h) {
  return packed_view(std::span<float>(v), static_cast<std::uint32_t>(row_len), h, 1);
}

// The window mean written out directly.
std::vector<float> reference(const std::vector<float>& src, std::size_t row_len, std::uint32_t h,
                             int r, BoxEdge edge) {
  std::vector<float> out(src.size());
  const std::int64_t last = std::int64_t{h} - 1;
  for (std::int64_t y = 0; y <= last; ++y) {
    for (std::size_t i = 0; i < row_len; ++i) {
      double sum = 0.0;
      int count = 0;
      for (std::int64_t k = y - r; k <= y + r; ++k) {
        if (edge == BoxEdge::Cut && (k < 0 || k > last)) continue;
        sum += src[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, last)) * row_len + i];
        ++count;
      }
      out[static_cast<std::size_t>(y) * row_len + i] = static_cast<float>(sum / count);
    }
  }
  return out;
}

TEST(BoxMeanColumns, MatchesTheWindowMeanForEveryEdgeRuleAndSize) {
  struct Case {
    std::size_t row_len;
    std::uint32_t h;
    int r;
  };
  for (const Case c : {Case{1, 1, 3}, Case{3, 2, 1}, Case{70, 9, 40}, Case{130, 600, 7},
                       Case{65, 513, 300}, Case{5, 300, 0}}) {
    std::vector<float> src(c.row_len * c.h);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>((i * 7919) % 1000);
    for (BoxEdge edge : {BoxEdge::Repeat, BoxEdge::Cut}) {
      std::vector<float> out(src.size(), -1.0f);
      box_mean_columns(rows_of(src, c.row_len, c.h), rows_of(out, c.row_len, c.h), c.r, edge);
      const auto want = c.r <= 0 ? src : reference(src, c.row_len, c.h, c.r, edge);
      for (std::size_t i = 0; i < src.size(); ++i) {
        ASSERT_NEAR(out[i], want[i], 1e-3f) << c.row_len << "x" << c.h << " r" << c.r << " @" << i;
      }
      support::set_parallel_enabled(false);
      std::vector<float> serial(src.size());
      box_mean_columns(rows_of(src, c.row_len, c.h), rows_of(serial, c.row_len, c.h), c.r, edge);
      support::set_parallel_enabled(true);
      EXPECT_EQ(serial, out);
    }
  }
  // Nothing to do for an empty plane.
  box_mean_columns({}, {}, 5, BoxEdge::Cut);
}

TEST(BoxMeanColumns, PartOfThePlaneGivesTheWholePlanesValuesFromTheRowsItReads) {
  const std::size_t row_len = 150;
  const std::uint32_t h = 700;  // three row segments
  std::vector<float> src(row_len * h);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>((i * 7919) % 1000) / 7;
  struct Part {
    int r;
    std::size_t c0, c1;
    std::uint32_t y0, y1;
  };
  for (const Part p :
       {Part{3, 0, 149, 0, 699}, Part{9, 70, 80, 300, 310}, Part{40, 130, 149, 600, 699},
        Part{0, 5, 6, 255, 256}, Part{17, 0, 10, 0, 0}}) {
    for (BoxEdge edge : {BoxEdge::Repeat, BoxEdge::Cut}) {
      std::vector<float> whole(src.size());
      box_mean_columns(rows_of(src, row_len, h), rows_of(whole, row_len, h), p.r, edge);
      // Rows the part does not read hold values that would spoil any output reading them.
      const auto reads = box_mean_columns_reads(h, p.r, p.y0, p.y1);
      std::vector<float> fenced = src;
      for (std::uint32_t y = 0; y < h; ++y) {
        if (y >= reads[0] && y <= reads[1]) continue;
        std::fill_n(fenced.begin() + static_cast<std::ptrdiff_t>(y * row_len), row_len, NAN);
      }
      std::vector<float> part(src.size(), -1.0f);
      box_mean_columns_part(rows_of(fenced, row_len, h), rows_of(part, row_len, h), p.r, edge, p.c0,
                            p.c1, p.y0, p.y1);
      for (std::uint32_t y = p.y0; y <= p.y1; ++y) {
        for (std::size_t c = p.c0; c <= p.c1; ++c) {
          ASSERT_EQ(part[y * row_len + c], whole[y * row_len + c])
              << "r" << p.r << " " << y << "," << c;
        }
      }
      // Far-away outputs stay unwritten.
      if (p.y1 + 300 < h) {
        EXPECT_EQ(part[(h - 1) * row_len + p.c0], -1.0f);
      }
    }
  }
}

// Each column's running sum keeps its order on every vector path, so every path gives the
// plain values: rows of lengths around the four and eight doubles a vector holds, a part item
// at the end of a block, one long row, one long column and a 3000 x 2000 plane.
TEST(BoxMeanColumns, EveryVectorPathGivesThePlainValues) {
  struct Case {
    std::size_t row_len;
    std::uint32_t h;
    int r;
  };
  for (const Case c : {Case{1, 1, 3}, Case{3, 5, 2}, Case{4, 9, 4}, Case{5, 9, 1}, Case{7, 30, 6},
                       Case{8, 12, 3}, Case{9, 300, 9}, Case{15, 17, 40}, Case{16, 7, 2},
                       Case{17, 260, 5}, Case{63, 20, 3}, Case{65, 513, 30}, Case{131, 40, 7},
                       Case{3000, 1, 2}, Case{1, 3000, 11}, Case{3000, 2000, 9}}) {
    std::vector<float> src(c.row_len * c.h);
    for (std::size_t i = 0; i < src.size(); ++i) {
      src[i] = static_cast<float>((i * 7919) % 1000) / 3.0f;
    }
    for (BoxEdge edge : {BoxEdge::Repeat, BoxEdge::Cut}) {
      const std::string why = vector_forms_within_tolerance([&] {
        std::vector<float> out(src.size(), -1.0f);
        box_mean_columns(rows_of(src, c.row_len, c.h), rows_of(out, c.row_len, c.h), c.r, edge);
        return out;
      });
      EXPECT_EQ(why, "") << c.row_len << "x" << c.h << " r" << c.r;
      VectorPathGuard paths(VectorPath::Plain);
      std::vector<float> plain(src.size());
      box_mean_columns(rows_of(src, c.row_len, c.h), rows_of(plain, c.row_len, c.h), c.r, edge);
      for (VectorPath path : kVectorPaths) {
        if (path > processor_vector_path()) continue;
        paths.force(path);
        std::vector<float> out(src.size());
        box_mean_columns(rows_of(src, c.row_len, c.h), rows_of(out, c.row_len, c.h), c.r, edge);
        ASSERT_EQ(out, plain) << c.row_len << "x" << c.h << " r" << c.r << " "
                              << vector_path_name(path);
      }
    }
  }
}

TEST(BoxMeanRows, MatchesTheWindowMeanWithRepeatedEnds) {
  for (int channels : {1, 3, 4}) {
    for (auto [w, r] : {std::pair{1u, 2}, std::pair{5u, 1}, std::pair{40u, 3}, std::pair{9u, 20}}) {
      const std::uint32_t h = 11;  // whole groups of rows and a remainder
      std::vector<float> src(std::size_t{w} * h * channels);
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>((i * 31) % 97);
      std::vector<float> out(src.size(), -1.0f);
      const auto ch = static_cast<std::uint32_t>(channels);
      box_mean_rows(packed_view(std::span<const float>(src), w, h, ch),
                    packed_view(std::span<float>(out), w, h, ch), r);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
          for (int c = 0; c < channels; ++c) {
            double sum = 0.0;
            for (std::int64_t k = x - r; k <= x + r; ++k) {
              const std::int64_t xx = std::clamp<std::int64_t>(k, 0, std::int64_t{w} - 1);
              sum += src[(std::size_t{y} * w + static_cast<std::size_t>(xx)) * channels + c];
            }
            ASSERT_NEAR(out[(std::size_t{y} * w + static_cast<std::size_t>(x)) * channels + c],
                        sum / (2 * r + 1), 1e-3);
          }
        }
      }
    }
  }
}

// A region of a larger plane (rows with a gap between them) into a region of another gives the
// bytes of the same rows packed, and writes nothing outside the region.
TEST(BoxMeanRows, StridedViewsGiveThePackedBytes) {
  const contracts::Roi roi{3, 2, 21, 13};
  for (std::uint32_t channels : {1u, 2u, 3u, 4u}) {
    for (int r : {0, 1, 4, 30}) {
      const std::uint32_t big_w = 30;
      const std::uint32_t big_h = 19;
      std::vector<float> big(std::size_t{big_w} * big_h * channels);
      for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>((i * 37) % 101);
      const contracts::ImageView<const float> all(big.data(), big_w, big_h, channels,
                                                  std::size_t{big_w} * channels);
      const contracts::ImageView<const float> src = all.region(roi);

      std::vector<float> packed(std::size_t{roi.width} * roi.height * channels);
      for (std::uint32_t y = 0; y < roi.height; ++y) {
        std::copy(src.row(y).begin(), src.row(y).end(),
                  packed.begin() + static_cast<std::ptrdiff_t>(y * src.row(y).size()));
      }
      std::vector<float> expected(packed.size());
      box_mean_rows(packed_view(std::span<const float>(packed), roi.width, roi.height, channels),
                    packed_view(std::span<float>(expected), roi.width, roi.height, channels), r);

      std::vector<float> out(big.size(), -1.0f);
      const contracts::ImageView<float> dst =
          contracts::ImageView<float>(out.data(), big_w, big_h, channels,
                                      std::size_t{big_w} * channels)
              .region(roi);
      box_mean_rows(src, dst, r);
      std::size_t written = 0;
      for (std::uint32_t y = 0; y < roi.height; ++y) {
        const auto row = dst.row(y);
        ASSERT_TRUE(std::equal(row.begin(), row.end(),
                               expected.begin() + static_cast<std::ptrdiff_t>(y * row.size())))
            << channels << " channels, r " << r << ", row " << y;
        written += row.size();
      }
      EXPECT_EQ(out.size() - static_cast<std::size_t>(std::count(out.begin(), out.end(), -1.0f)),
                written)
          << channels << " channels, r " << r;
    }
  }
}

}  // namespace
}  // namespace zavren::tool_common
