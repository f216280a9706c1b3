// The background fill against a plain form of its steps: every pass over the whole image, one
// pixel at a time, no spans, no skipped rows. The kernel restricts its work to where the mask
// reaches and must give the same bytes.
#include "zavren/posture_clothes_ai/background_fill.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/pixel_math.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::posture_clothes_ai {
namespace {

using contracts::ImageRgba8;
using tool_common::VectorPath;
using namespace tool_common::testing;

// One pyramid level, row by row. The colour is stored already multiplied by alpha, so a reader
// divides by the fourth float to get the true colour. at() checks no bounds, so callers clamp
// their coordinates first.
struct Plane {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<float> px;  // R, G, B, alpha per pixel
  float* at(std::uint32_t x, std::uint32_t y) { return px.data() + (std::size_t{y} * w + x) * 4; }
};

// Builds the expected bytes in five steps: dilate the mask into a known weight k, fill holes
// through an image pyramid, fill them again along rows and along columns, then mix the three by
// weight. The planes are sized from mask.size() but indexed by w and h, so the mask must hold
// exactly w * h values.
std::vector<std::uint8_t> plain_fill(const ImageRgba8& img, const std::vector<float>& mask) {
  const std::uint32_t w = img.width();
  const std::uint32_t h = img.height();
  const std::uint8_t* px = img.data().data();
  // The dilation radius grows with the longer side between 2 and 8: 301 pixels give 1.16 and so 2,
  // 1100 give 4, and 2100 give 8, the widest.
  const int r =
      std::clamp(tool_common::round_int(static_cast<float>(std::max(w, h)) / 260.0f), 2, 8);
  // The coordinates are signed so that x - r or a walk past the left edge can go below zero and be
  // tested before it is used as an index.
  auto idx = [&](std::int64_t x, std::int64_t y) { return static_cast<std::size_t>(y * w + x); };

  // Dilation along rows, then columns, and the known weight.
  std::vector<float> rows(mask.size());
  std::vector<float> k(mask.size());
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      // Starting at 0 makes negative values count as unmasked. With m as the first argument,
      // std::max also keeps m when the other value is not a number, so such pixels are ignored,
      // while infinity passes through and ends as k = 0.
      float m = 0.0f;
      for (std::int64_t j = std::max<std::int64_t>(x - r, 0);
           j <= std::min<std::int64_t>(x + r, w - 1); ++j)
        m = std::max(m, mask[idx(j, y)]);
      rows[idx(x, y)] = m;
    }
  }
  // Taking the column maximum of the row maxima gives the maximum over a square of 2r + 1 pixels a
  // side, cut off at the image edges.
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      float m = 0.0f;
      for (std::int64_t j = std::max<std::int64_t>(y - r, 0);
           j <= std::min<std::int64_t>(y + r, h - 1); ++j)
        m = std::max(m, rows[idx(x, j)]);
      // k is 1 where no mask reaches and 0 from a dilated value of 0.16 upwards; 0.08 gives 0.5
      // and 0.01 gives 0.9375.
      k[idx(x, y)] = std::clamp((0.16f - m) / 0.16f, 0.0f, 1.0f);
    }
  }

  // Pyramid: push, then pull.
  std::vector<Plane> levels(1);
  levels[0] = {w, h, std::vector<float>(mask.size() * 4)};
  for (std::size_t i = 0; i < mask.size(); ++i) {
    for (int c = 0; c < 3; ++c) levels[0].px[i * 4 + c] = px[i * 4 + c] * k[i];
    levels[0].px[i * 4 + 3] = k[i];
  }
  // Both sides must be at least 9 for another halving, with seven levels at most. An 8 x 9 image
  // keeps its single level, while 2100 x 23 goes to 1050 x 12 and 525 x 6 and stops there.
  while (levels.size() < 7 && levels.back().w >= 9 && levels.back().h >= 9) {
    // This reference points into levels, so it must not be used after the push_back below, which
    // may move the vector's storage.
    Plane& fine = levels.back();
    Plane coarse{(fine.w + 1) / 2, (fine.h + 1) / 2, {}};
    coarse.px.assign(std::size_t{coarse.w} * coarse.h * 4, 0.0f);
    for (std::uint32_t j = 0; j < coarse.h; ++j) {
      for (std::uint32_t i = 0; i < coarse.w; ++i) {
        float sum[4] = {0, 0, 0, 0};
        // On an odd side the last row or column has no partner and is counted twice, so the sum
        // still has four parts: with 9 columns, i = 4 reads column 8 both times.
        for (std::uint32_t yy : {2 * j, std::min(2 * j + 1, fine.h - 1)}) {
          for (std::uint32_t xx : {2 * i, std::min(2 * i + 1, fine.w - 1)}) {
            for (int c = 0; c < 4; ++c) sum[c] += fine.at(xx, yy)[c];
          }
        }
        float* o = coarse.at(i, j);
        // The colour is averaged over the known share only. One known pixel of value 200 beside
        // three unknown ones gives a = 0.25 and stores 50, which divides back to 200. Blocks with
        // almost no coverage stay all zero, which marks them as empty for the pull.
        if (sum[3] > 0.00001f) {
          const float a = std::min(sum[3] * 0.25f, 1.0f);
          for (int c = 0; c < 3; ++c) o[c] = sum[c] / sum[3] * a;
          o[3] = a;
        }
      }
    }
    levels.push_back(std::move(coarse));
  }
  // Runs from the coarsest level to the finest, because each level must have its own holes filled
  // before the finer one samples it.
  for (std::size_t lv = levels.size() - 1; lv > 0; --lv) {
    Plane& coarse = levels[lv];
    Plane& fine = levels[lv - 1];
    for (std::uint32_t y = 0; y < fine.h; ++y) {
      for (std::uint32_t x = 0; x < fine.w; ++x) {
        float* p = fine.at(x, y);
        if (!(p[3] < 0.999f)) continue;
        // Aligns pixel centres between the levels: fine column 5 lands at 2.25, so it takes 0.75
        // of coarse column 2 and 0.25 of column 3. Column 0 would land at -0.25 and is clamped to
        // 0.
        const float cx = std::clamp((x + 0.5f) * 0.5f - 0.5f, 0.0f, coarse.w - 1.0f);
        const float cy = std::clamp((y + 0.5f) * 0.5f - 0.5f, 0.0f, coarse.h - 1.0f);
        const auto x0 = static_cast<std::uint32_t>(std::floor(cx));
        const auto y0 = static_cast<std::uint32_t>(std::floor(cy));
        const std::uint32_t x1 = std::min(x0 + 1, coarse.w - 1);
        const std::uint32_t y1 = std::min(y0 + 1, coarse.h - 1);
        const float tx = cx - x0;
        const float ty = cy - y0;
        const std::uint32_t nx[4] = {x0, x1, x0, x1};
        const std::uint32_t ny[4] = {y0, y0, y1, y1};
        const float nw[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
        float acc[3] = {0, 0, 0};
        float total = 0.0f;
        for (int n = 0; n < 4; ++n) {
          const float* q = coarse.at(nx[n], ny[n]);
          // Empty corners are left out and the result is divided by the weight that remains, so
          // they do not darken the fill.
          if (!(q[3] > 0.00001f)) continue;
          total += nw[n];
          for (int c = 0; c < 3; ++c) acc[c] += nw[n] * (q[c] / q[3]);
        }
        // p[c] already carries its alpha, so adding the fill times the missing share completes the
        // colour and alpha becomes 1. If all four corners are empty the pixel is left alone; under
        // a full mask the whole pyramid therefore stays zero and the result is black.
        if (total > 0.00001f) {
          for (int c = 0; c < 3; ++c) p[c] = p[c] + (acc[c] / total) * (1.0f - p[3]);
          p[3] = 1.0f;
        }
      }
    }
  }

  // Row and column fills of the pixels with k <= 0.85 from the nearest pixels with k > 0.85.
  std::vector<float> row_fill(mask.size() * 4, 0.0f);
  std::vector<float> col_fill(mask.size() * 4, 0.0f);
  // k above 0.85 means a dilated mask value below 0.024. Such pixels act as sources for the row
  // and column fills and get no fill of their own, so their entries stay zero.
  auto known = [&](std::int64_t x, std::int64_t y) { return k[idx(x, y)] > 0.85f; };
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      if (known(x, y)) continue;
      // The walks end at -1 or w when that side has no known pixel, and the branches below test
      // for exactly this. With neither side known, the colour and weight stay 0.
      std::int64_t l = x - 1, rr = x + 1;
      while (l >= 0 && !known(l, y)) --l;
      while (rr < w && !known(rr, y)) ++rr;
      float* o = row_fill.data() + idx(x, y) * 4;
      if (l >= 0 && rr < w) {
        const float dl = static_cast<float>(x - l), dr = static_cast<float>(rr - x);
        // The weight falls with the square of the distance: about 0.72 at 1 pixel and 0.13 at 10,
        // so the nearer side dominates the mix and a wide hole gets a weak row fill.
        const float wl = 1.0f / ((1.0f + 0.18f * dl) * (1.0f + 0.18f * dl));
        const float wr = 1.0f / ((1.0f + 0.18f * dr) * (1.0f + 0.18f * dr));
        for (int c = 0; c < 3; ++c) {
          o[c] = (wl * px[idx(l, y) * 4 + c] + wr * px[idx(rr, y) * 4 + c]) /
                 std::max(wl + wr, 0.000001f);
        }
        o[3] = std::min(wl + wr, 2.0f);
      } else if (l >= 0 || rr < w) {
        const std::int64_t s = l >= 0 ? l : rr;
        const float d = static_cast<float>(l >= 0 ? x - l : rr - x);
        for (int c = 0; c < 3; ++c) o[c] = px[idx(s, y) * 4 + c];
        o[3] = 1.0f / ((1.0f + 0.18f * d) * (1.0f + 0.18f * d));
      }
    }
  }
  // The same search along columns, with a slower falloff of 0.12 between two known pixels, so at
  // equal distances a column counts for more than a row.
  for (std::int64_t x = 0; x < w; ++x) {
    for (std::int64_t y = 0; y < h; ++y) {
      if (known(x, y)) continue;
      std::int64_t a = y - 1, b = y + 1;
      while (a >= 0 && !known(x, a)) --a;
      while (b < h && !known(x, b)) ++b;
      float* o = col_fill.data() + idx(x, y) * 4;
      if (a >= 0 && b < h) {
        const float da = static_cast<float>(y - a), db = static_cast<float>(b - y);
        const float wa = 1.0f / ((1.0f + 0.12f * da) * (1.0f + 0.12f * da));
        const float wb = 1.0f / ((1.0f + 0.12f * db) * (1.0f + 0.12f * db));
        float diff = 0.0f;
        for (int c = 0; c < 3; ++c) {
          const float above = px[idx(x, a) * 4 + c];
          const float below = px[idx(x, b) * 4 + c];
          o[c] = (wa * above + wb * below) / std::max(wa + wb, 0.000001f);
          diff += std::fabs(above - below);
        }
        // Ends that agree make the column more credible. Channel differences of 10, 20 and 20
        // average 16.7, below 18, and raise the weight by 1.4; a larger mean lowers it by 0.85.
        o[3] = std::min((wa + wb) * (diff / 3.0f < 18.0f ? 1.4f : 0.85f), 2.4f);
      } else if (a >= 0 || b < h) {
        const std::int64_t s = a >= 0 ? a : b;
        const float d = static_cast<float>(a >= 0 ? y - a : b - y);
        for (int c = 0; c < 3; ++c) o[c] = px[idx(x, s) * 4 + c];
        // With one end only there is no agreement to judge, so the weight starts lower and falls
        // faster: 5 pixels away it is 0.9 / 1.7², about 0.31.
        o[3] = 0.9f / ((1.0f + 0.14f * d) * (1.0f + 0.14f * d));
      }
    }
  }

  // Compose.
  std::vector<std::uint8_t> out(mask.size() * 4);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    out[i * 4 + 3] = 255;
    // Pixels the mask hardly reaches, up to a dilated value of about 0.0032, keep their exact
    // colour bytes instead of passing through float rounding. Alpha is 255 either way.
    if (k[i] >= 0.98f) {
      std::copy_n(px + i * 4, 3, out.data() + i * 4);
      continue;
    }
    const float* p = levels[0].px.data() + i * 4;
    const float* hr = row_fill.data() + i * 4;
    const float* vc = col_fill.data() + i * 4;
    // The pyramid has a fixed weight of 0.06, so it matters mostly far from known pixels. Where k
    // lies between 0.85 and 0.98 both directional weights are 0, and the fill is the pyramid
    // colour alone.
    const float div = std::max(vc[3] + hr[3] + 0.06f, 0.00001f);
    for (int c = 0; c < 3; ++c) {
      const float fill =
          (vc[c] * vc[3] + hr[c] * hr[3] + (p[c] / std::max(p[3], 0.0001f)) * 0.06f) / div;
      // The original keeps its share k, so the fill fades in across the soft edge of the dilated
      // mask.
      out[i * 4 + c] = tool_common::trunc_byte(fill * (1.0f - k[i]) + px[i * 4 + c] * k[i]);
    }
  }
  return out;
}

// Every vector path the processor has (the others fall back to narrower ones).
constexpr VectorPath kPaths[] = {VectorPath::Plain, VectorPath::Avx2, VectorPath::Avx512};

using MaskFn =
    std::function<float(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)>;

// Fills the mask row by row, the layout the fill indexes. The shape function also receives the
// image size, so one shape scales to every size tested.
std::vector<float> mask_of(std::uint32_t w, std::uint32_t h, const MaskFn& fn) {
  std::vector<float> m(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) m[std::size_t{y} * w + x] = fn(x, y, w, h);
  }
  return m;
}

// Centre and radii are fractions of the width and height, measured from pixel centres. At 0.9 of
// the radius the value is 0.5, and at 0.8 or less it is 1.
float ellipse(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, float cx,
              float cy, float rx, float ry) {
  const float dx = (static_cast<float>(x) + 0.5f - cx * w) / (rx * w);
  const float dy = (static_cast<float>(y) + 0.5f - cy * h) / (ry * h);
  // A soft edge: 1 inside, falling to 0 over the outer fifth of the radius.
  return std::clamp((1.0f - std::sqrt(dx * dx + dy * dy)) * 5.0f, 0.0f, 1.0f);
}

// For each size and mask, the plain form's bytes are compared exactly with a run without threads
// and then with a threaded run on each vector path.
TEST(BackgroundFill, RestrictedWorkGivesThePlainFormsBytes) {
  tool_common::VectorPathGuard paths;
  struct MaskCase {
    std::string name;
    MaskFn fn;
  };
  const std::vector<MaskCase> masks = {
      {"empty", [](auto, auto, auto, auto) { return 0.0f; }},
      {"full", [](auto, auto, auto, auto) { return 1.0f; }},
      {"one pixel", [](std::uint32_t x, std::uint32_t y, std::uint32_t w,
                       std::uint32_t h) { return x == w / 3 && y == h / 2 ? 1.0f : 0.0f; }},
      {"faint values below the known threshold",
       [](std::uint32_t x, std::uint32_t y, auto, auto) {
         // Gives k = 0.9375 where it spreads: still known to the row and column fills, yet under
         // 0.98, so these pixels go through the blend rather than the copy.
         return (x + y) % 5 == 0 ? 0.01f : 0.0f;
       }},
      {"short stroke",
       [](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
         // The stroke's centre line sinks from 0.2 to 0.25 of the height between a tenth and a
         // fifth of the width, and it fades out 0.04 of the height away from that line.
         const float t = std::clamp((static_cast<float>(x) / w - 0.1f) / 0.1f, 0.0f, 1.0f);
         const float d = std::fabs(static_cast<float>(y) / h - (0.2f + 0.05f * t));
         return x >= w / 10 && x <= w / 5 ? std::clamp(1.0f - d * 25.0f, 0.0f, 1.0f) : 0.0f;
       }},
      {"large soft ellipse",
       [](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
         return ellipse(x, y, w, h, 0.5f, 0.55f, 0.22f, 0.45f);
       }},
      {"ellipse over the corner",
       [](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
         return ellipse(x, y, w, h, 0.95f, 0.05f, 0.3f, 0.3f);
       }},
      {"bands touching every edge",
       [](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
         // Holes at the border leave the walks without a known pixel on one side, which exercises
         // the one-sided fills; along the last row no known pixel exists at all.
         return x < 2 || y + 1 == h || (x > w / 2 && x < w / 2 + 3) ? 1.0f : 0.0f;
       }},
      {"scattered dots and holes",
       [](std::uint32_t x, std::uint32_t y, auto, auto) {
         const std::uint32_t hash = ((x * 5662641u) ^ (y * 13953839u)) * 15834977u;
         return (hash >> 24) < 4 ? static_cast<float>(hash >> 28) / 15.0f : 0.0f;
       }},
      {"negative, infinite and not-a-number values",
       [](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
         // The kernel must treat these as the plain form does: not-a-number and negative values
         // count as unmasked, infinity as fully masked. The earlier tests win where the conditions
         // overlap.
         if (x == w / 2 && y == h / 2) return std::numeric_limits<float>::quiet_NaN();
         if (y == h / 4) return -1.0f;
         if (x == w / 5 && y == h / 5) return std::numeric_limits<float>::infinity();
         if (y == h / 3) {
           // A whole row of them, with a few values to keep among them.
           if (x % 3 == 0) return std::numeric_limits<float>::quiet_NaN();
           if (x % 3 == 1) return -0.5f;
           return x % 7 == 2 ? 0.3f : 0.0f;
         }
         return 0.0f;
       }},
  };
  // Sizes around the vector and block widths, below the pyramid's 9 pixels, odd, and long
  // enough for the widest dilation.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {
      {1, 1},   {7, 5},   {8, 9},   {9, 30},   {15, 12},   {16, 19},  {17, 33},
      {31, 14}, {65, 40}, {67, 45}, {130, 97}, {301, 211}, {2100, 23}};
  for (const auto& [w, h] : sizes) {
    const ImageRgba8 img = noisy_skin_image(w, h, w * 31 + h);
    for (const MaskCase& mc : masks) {
      SCOPED_TRACE(mc.name + " on " + std::to_string(w) + " x " + std::to_string(h));
      const std::vector<float> mask = mask_of(w, h, mc.fn);
      const std::vector<std::uint8_t> expected = plain_fill(img, mask);
      support::set_parallel_enabled(false);
      const auto serial = fill_masked_background(img, mask);
      support::set_parallel_enabled(true);
      ASSERT_EQ(serial, expected);
      for (VectorPath path : kPaths) {
        paths.force(path);
        const auto threaded = fill_masked_background(img, mask);
        // Set back before the assertion, which can leave the test, and so that the next mask's
        // serial run starts from this path.
        paths.force(VectorPath::Avx512);
        ASSERT_EQ(threaded, expected) << "vector path " << static_cast<int>(path);
      }
    }
  }
}

// Halving 1100 x 700 reaches 18 x 11 at the seventh level, so here the limit on the number of
// levels ends the pyramid rather than the size of its sides.
TEST(BackgroundFill, PreviewSizedMasksGiveThePlainFormsBytes) {
  tool_common::VectorPathGuard paths;
  // Long rows (several column blocks and pyramid levels), a stroke and a person-like matte.
  const std::uint32_t w = 1100;
  const std::uint32_t h = 700;
  const ImageRgba8 img = noisy_skin_image(w, h);
  const std::vector<std::vector<float>> masks = {
      mask_of(w, h,
              [](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
                return ellipse(x, y, w, h, 0.15f, 0.22f, 0.06f, 0.02f);
              }),
      mask_of(w, h, [](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        return std::max(ellipse(x, y, w, h, 0.5f, 0.6f, 0.2f, 0.45f),
                        ellipse(x, y, w, h, 0.5f, 0.2f, 0.08f, 0.12f));
      })};
  for (const auto& mask : masks) {
    const std::vector<std::uint8_t> expected = plain_fill(img, mask);
    for (VectorPath path : kPaths) {
      paths.force(path);
      // An expectation rather than an assertion, so a mismatch on one path does not hide the
      // results of the others.
      EXPECT_EQ(fill_masked_background(img, mask), expected) << static_cast<int>(path);
    }
    paths.force(VectorPath::Avx512);
  }
}

// plain_fill takes no part here: the helper runs the fill itself through the callback and returns
// a text, which must be empty. At 1 x 1 the ellipse covers the only pixel fully, so nothing known
// is left to fill from.
TEST(BackgroundFill, VectorFormsStayWithinTheToleranceOverEdgeSizes) {
  // A soft ellipse with a stroke on a single pixel, odd widths that end inside a vector, one
  // long row, one long column and a large frame.
  const MaskFn marks = [](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    return std::max(ellipse(x, y, w, h, 0.5f, 0.55f, 0.3f, 0.4f),
                    ellipse(x, y, w, h, 0.2f, 0.2f, 0.08f, 0.03f));
  };
  for (const auto& [w, h] : {std::pair{1u, 1u},
                             {3u, 5u},
                             {23u, 19u},
                             {45u, 37u},
                             {3000u, 1u},
                             {1u, 3000u},
                             {3000u, 2000u}}) {
    const ImageRgba8 img = noisy_skin_image(w, h, w + h);
    const std::vector<float> mask = mask_of(w, h, marks);
    EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                  [&] { return fill_masked_background(img, mask); }),
              "")
        << w << "x" << h;
  }
}

}  // namespace
}  // namespace zavren::posture_clothes_ai
