/*
 * Fits a picture to a wanted size and blurs it. The fit returns a new image, while the blur works
 * in place; both leave alpha at 255. The blur keeps running sums, so its cost per pixel does not
 * grow with the radius. Its row pass fills a scratch buffer that the column pass reads while
 * writing back to the image, so the first must be complete before the second starts.
 */
#include "backdrop_picture.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::backdrops {

using contracts::ImageRgba8;

ImageRgba8 cover_and_cut(const ImageRgba8& picture, std::uint32_t W, std::uint32_t H) {
  // The centred window of the picture with the photo's aspect is cut first and only that window
  // is scaled: scaling the whole picture to cover would make a long strip (65535 × 1 over a
  // landscape photo) billions of pixels before the cut.
  const std::uint32_t pw = picture.width();
  const std::uint32_t ph = picture.height();
  // Rounds a side and keeps it within the picture and at least 1: a 65535 × 1 strip over 1000 ×
  // 3000 wants a width of 0.33, which becomes 1. The picture and the target must both have pixels.
  auto clamp_side = [](double n, std::uint32_t most) {
    return static_cast<std::uint32_t>(std::clamp(std::round(n), 1.0, static_cast<double>(most)));
  };
  // Compares the aspects without division, in 64 bits so the products cannot wrap. Example: 6000 ×
  // 3000 over 1500 × 1000 is wider, so the window is 4500 × 3000 and starts at column 750.
  const bool wider = std::uint64_t{pw} * H > std::uint64_t{ph} * W;
  const std::uint32_t cw = wider ? clamp_side(static_cast<double>(ph) * W / H, pw) : pw;
  const std::uint32_t ch = wider ? ph : clamp_side(static_cast<double>(pw) * H / W, ph);
  const std::uint32_t ox = (pw - cw) / 2;
  const std::uint32_t oy = (ph - ch) / 2;
  std::vector<std::uint8_t> window(std::size_t{cw} * ch * 4);
  for (std::uint32_t y = 0; y < ch; ++y) {
    const std::uint8_t* s = picture.data().data() + (std::size_t{y + oy} * pw + ox) * 4;
    std::copy_n(s, std::size_t{cw} * 4, window.data() + std::size_t{y} * cw * 4);
  }
  // The dereference relies on window holding exactly cw × ch × 4 bytes.
  ImageRgba8 out = *ImageRgba8::from_raw(cw, ch, std::move(window));
  if (cw != W || ch != H) out = raw_io::resize_lanczos3(out, W, H);
  std::span<std::uint8_t> px = out.pixels();
  // Done after scaling, which would otherwise carry the picture's transparency into the result.
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return out;
}

void box_blur_rgb(ImageRgba8& image, int r) {
  if (r <= 0 || image.empty()) return;
  const std::int64_t W = image.width();
  const std::int64_t H = image.height();
  std::span<std::uint8_t> px = image.pixels();
  std::vector<std::uint8_t> rows(px.size());
  support::parallel_rows(static_cast<std::uint32_t>(H), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::uint8_t* s = px.data() + y * W * 4;
      std::uint8_t* d = rows.data() + y * W * 4;
      std::uint32_t sum[3] = {0, 0, 0};
      // The sum for x = 0: pixels 0 to r, or to the end of a shorter row.
      for (std::int64_t i = 0; i <= std::min<std::int64_t>(r, W - 1); ++i) {
        for (int c = 0; c < 3; ++c) sum[c] += s[i * 4 + c];
      }
      for (std::int64_t x = 0; x < W; ++x) {
        if (x > 0) {
          if (x + r < W) {
            for (int c = 0; c < 3; ++c) sum[c] += s[(x + r) * 4 + c];
          }
          if (x - r - 1 >= 0) {
            for (int c = 0; c < 3; ++c) sum[c] -= s[(x - r - 1) * 4 + c];
          }
        }
        // The count of pixels really inside the row: with W = 5 and r = 2 it is 3, 4, 5, 4, 3.
        // Dividing by the full 2r + 1 would darken the borders.
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(x + r, W - 1) -
                                                  std::max<std::int64_t>(x - r, 0) + 1);
        for (int c = 0; c < 3; ++c) d[x * 4 + c] = static_cast<std::uint8_t>(sum[c] / n);
        d[x * 4 + 3] = 255;
      }
    }
  });
  // Columns: one running sum per channel of each column, rows walked in order per band.
  const std::int64_t band = 256;
  // Rounded up so the last narrow band is covered: W = 600 gives bands of 256, 256 and 88 columns.
  // Bands write separate columns, so they can run in parallel.
  const auto bands = static_cast<std::uint32_t>((W + band - 1) / band);
  support::parallel_rows(
      bands,
      [&](std::uint32_t b0, std::uint32_t b1) {
        std::vector<std::uint32_t> sums(static_cast<std::size_t>(band) * 3);
        for (std::uint32_t b = b0; b < b1; ++b) {
          const std::int64_t x0 = b * band;
          const std::int64_t w = std::min(band, W - x0);
          // The sums are reused from band to band and must start again from zero.
          std::fill(sums.begin(), sums.end(), 0u);
          auto add = [&](std::int64_t y, int sign) {
            const std::uint8_t* s = rows.data() + (y * W + x0) * 4;
            for (std::int64_t x = 0; x < w; ++x) {
              for (int c = 0; c < 3; ++c) {
                // A sign of -1 becomes 2^32 - 1, and unsigned wrap-around turns the addition into
                // a subtraction: 10 plus 3 × (2^32 - 1) gives 7. The true sum is never negative,
                // so the result is exact.
                sums[static_cast<std::size_t>(x * 3 + c)] +=
                    static_cast<std::uint32_t>(sign) * s[x * 4 + c];
              }
            }
          };
          for (std::int64_t i = 0; i <= std::min<std::int64_t>(r, H - 1); ++i) add(i, 1);
          for (std::int64_t y = 0; y < H; ++y) {
            if (y > 0) {
              if (y + r < H) add(y + r, 1);
              if (y - r - 1 >= 0) add(y - r - 1, -1);
            }
            const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(y + r, H - 1) -
                                                      std::max<std::int64_t>(y - r, 0) + 1);
            std::uint8_t* d = px.data() + (y * W + x0) * 4;
            for (std::int64_t x = 0; x < w; ++x) {
              for (int c = 0; c < 3; ++c) {
                d[x * 4 + c] =
                    static_cast<std::uint8_t>(sums[static_cast<std::size_t>(x * 3 + c)] / n);
              }
              d[x * 4 + 3] = 255;
            }
          }
        }
      },
      1);
}

}  // namespace zavren::backdrops
