/*
 * Carries a photo through the album rescue chain, each pass working on the pixels the previous one
 * left. rescue_album_photo turns the percent settings into 0..1 and skips the dust, colour and
 * detail passes at 1 % or less. Dust and detail share interior_pass, which compares each pixel
 * with its neighbours in a frozen copy and leaves a one-pixel border alone. Colour restoration
 * depends on histogram limits taken over the whole picture before any pixel changes.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "zavren/contracts/luma.hpp"
#include "zavren/photo_scanner_restore/photo_scanner_restore.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::photo_scanner_restore {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

constexpr std::uint32_t kLargestDoubledSide = 2048;

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f)));
}

// Each interior pixel of `image`, read from a copy, through `per_channel(copy row pointers...)`.
template <class Fn>
void interior_pass(ImageRgba8& image, Fn&& per_channel) {
  // Neighbours must keep their old values: reading from the image being written would make the
  // result depend on row order and on how the pool splits the rows.
  const ImageRgba8 copy = image;
  const std::uint32_t w = image.width(), h = image.height();
  const std::size_t stride = std::size_t{w} * 4;
  std::uint8_t* out = image.pixels().data();
  const std::uint8_t* in = copy.data().data();
  // Needs h of at least 2, as the subtraction is unsigned; rescue_album_photo calls this only
  // above 4 pixels a side. Row 0 of the split is picture row 1, so h = 10 covers rows 1 to 8.
  support::parallel_rows(h - 2, [&](std::uint32_t r0, std::uint32_t r1) {
    for (std::uint32_t y = r0 + 1; y < r1 + 1; ++y) {
      for (std::uint32_t x = 1; x + 1 < w; ++x) {
        for (std::size_t c = 0; c < 3; ++c) {
          const std::size_t i = y * stride + x * 4 + c;
          out[i] = per_channel(in, i, stride);
        }
      }
    }
  });
}

// A channel value that strays more than 16 from its 3 × 3 median is pulled towards it.
void remove_dust(ImageRgba8& image, float d) {
  interior_pass(image, [d](const std::uint8_t* in, std::size_t i, std::size_t stride) {
    std::array<std::uint8_t, 9> v{in[i - stride - 4], in[i - stride], in[i - stride + 4],
                                  in[i - 4],          in[i],          in[i + 4],
                                  in[i + stride - 4], in[i + stride], in[i + stride + 4]};
    // Only the fifth smallest of the nine has to be in place, and that is the median.
    std::nth_element(v.begin(), v.begin() + 4, v.end());
    const float m = v[4];
    const float c = in[i];
    const float dev = std::fabs(c - m);
    if (dev <= 16.0f) return in[i];
    // The pull starts at zero and reaches d at a deviation of 52, so nothing jumps at the
    // threshold: c = 134 over a median of 100 gives t = 0.5 for d = 1, and the result is 117.
    const float t = std::clamp((dev - 16.0f) / 36.0f, 0.0f, 1.0f) * d;
    return to_byte(c + t * (m - c));
  });
}

void sharpen_detail(ImageRgba8& image, float strength) {
  interior_pass(image, [strength](const std::uint8_t* in, std::size_t i, std::size_t stride) {
    const float c = in[i];
    const float around =
        (static_cast<float>(in[i - 4]) + in[i + 4] + in[i - stride] + in[i + stride]) / 4.0f;
    // The cap limits halos along strong edges: at strength 0.9 no value moves by more than 19.8
    // levels.
    const float detail = std::clamp(c - around, -22.0f, 22.0f);
    return to_byte(c + detail * strength);
  });
}

// The 1.5 % and 98.5 % points of each channel, or 0 and 255 for a nearly flat channel.
std::array<std::pair<float, float>, 3> channel_stretch(const ImageRgba8& image) {
  std::array<std::array<std::uint32_t, 256>, 3> hist{};
  const std::size_t n = std::size_t{image.width()} * image.height();
  const std::uint8_t* p = image.data().data();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) ++hist[c][p[i * 4 + c]];
  }
  // Under 67 pixels this count is 0, so the scan below accepts bin 0 at once and the low point is
  // 0.
  const float lo_count = std::floor(0.015f * static_cast<float>(n));
  const float hi_count = std::floor(0.985f * static_cast<float>(n));
  std::array<std::pair<float, float>, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    int lo = -1, hi = -1;
    std::uint64_t running = 0;
    for (int b = 0; b < 256; ++b) {
      running += hist[c][static_cast<std::size_t>(b)];
      if (lo < 0 && static_cast<float>(running) >= lo_count) lo = b;
      if (hi < 0 && static_cast<float>(running) >= hi_count) hi = b;
    }
    if (lo < 0) lo = 0;
    if (hi < 0) hi = 255;
    // Stretching a span of 20 levels to 255 would magnify noise almost 13 times. The full range
    // also keeps hi - lo from being zero where restore_colour divides by it.
    if (hi - lo < 32) lo = 0, hi = 255;
    out[c] = {static_cast<float>(lo), static_cast<float>(hi)};
  }
  return out;
}

// Faded dyes stretched back per channel and the saturation raised, or a warm toning for
// black-and-white prints.
void restore_colour(ImageRgba8& image, float k, bool warm_tone) {
  const auto stretch = channel_stretch(image);
  const std::uint32_t w = image.width();
  std::uint8_t* px = image.pixels().data();
  support::parallel_rows(image.height(), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = px + (std::size_t{y} * w + x) * 4;
        float v[3];
        for (std::size_t c = 0; c < 3; ++c) {
          const float value = p[c];
          const auto [lo, hi] = stretch[c];
          const float stretched = std::clamp((value - lo) / (hi - lo) * 255.0f, 0.0f, 255.0f);
          // Moves the value at most 78 % of the way to its stretched level: with limits 60 and
          // 200, a 200 stretches to 255 and becomes about 243 at k = 1.
          v[c] = ((stretched - value) * 0.78f * k + value) / 255.0f;
        }
        const float luma = contracts::luma_rec601(v[0], v[1], v[2]);
        if (warm_tone) {
          // Toning discards the pixel's own colour: a luma of 0.5 becomes 0.58, 0.505 and 0.44.
          v[0] = std::clamp(1.08f * luma + 0.04f, 0.0f, 1.0f);
          v[1] = std::clamp(0.99f * luma + 0.01f, 0.0f, 1.0f);
          v[2] = std::clamp(0.88f * luma, 0.0f, 1.0f);
        } else {
          const float m = 1.0f + 0.14f * k;
          for (float& c : v) c = std::clamp((c - luma) * m + luma, 0.0f, 1.0f);
        }
        for (std::size_t c = 0; c < 3; ++c) p[c] = to_byte(v[c] * 255.0f);
      }
    }
  });
}

}  // namespace

ImageRgba8 rotate_by_quarter_turns(const ImageRgba8& image, std::int32_t degrees) {
  // The second remainder brings negative angles into range: -90 becomes 270, which is three
  // quarter turns.
  const std::int32_t a = ((degrees % 360) + 360) % 360;
  const std::int32_t q = a / 90;
  const std::uint32_t w = image.width(), h = image.height();
  if (q == 0 || w == 0 || h == 0) return image;
  const bool swap = q != 2;
  const std::uint32_t ow = swap ? h : w;
  std::vector<std::uint8_t> out(image.data().size());
  const std::uint8_t* in = image.data().data();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t tx = 0, ty = 0;
      if (q == 1) {
        tx = h - 1 - y, ty = x;
      } else if (q == 2) {
        tx = w - 1 - x, ty = h - 1 - y;
      } else {
        tx = y, ty = w - 1 - x;
      }
      std::copy_n(in + (std::size_t{y} * w + x) * 4, 4,
                  out.data() + (std::size_t{ty} * ow + tx) * 4);
    }
  }
  return std::move(ImageRgba8::from_raw(ow, swap ? w : h, std::move(out))).value();
}

Result<ImageRgba8, EngineError> rescue_album_photo(const ImageRgba8& source,
                                                   const AlbumRestoreSettings& s) {
  // The corners are given in the source's coordinates, so straightening has to come before the
  // turn.
  ImageRgba8 image = s.apply_dewarp ? ZAVREN_TRY(rectify_print_quad(source, s.corners)) : source;
  if (s.rotate_deg % 360 != 0) image = rotate_by_quarter_turns(image, s.rotate_deg);
  image =
      remove_glare_and_flat_field(image, s.glare_remove, s.glare_sensitivity, s.flat_field_level);
  // Taken after straightening and turning, because both can change the sides.
  const bool interior = image.width() > 4 && image.height() > 4;
  const float d = std::clamp(s.dust_scratch_remove / 100.0f, 0.0f, 1.0f);
  // Dust goes before the colour stretch and the sharpening, which would both raise the contrast of
  // specks.
  if (interior && d > 0.01f) remove_dust(image, d);
  const float k = std::clamp(s.chemical_color_restore / 100.0f, 0.0f, 1.0f);
  if (k > 0.01f) restore_colour(image, k, s.colorize_bw);
  const float v = std::clamp(s.detail_restore / 100.0f, 0.0f, 1.0f);
  if (interior && v > 0.01f) {
    // Higher fidelity sharpens less: the factor falls from 1.11 at 40 % or below to 0.9 at 100 %.
    const float fidelity = std::clamp(s.identity_fidelity / 100.0f, 0.4f, 1.0f);
    sharpen_detail(image, v * (1.25f - 0.35f * fidelity));
  }
  // A picture with either side above 2048 is returned at its present size, without an error.
  if (s.upscale2x && !image.empty() && image.width() <= kLargestDoubledSide &&
      image.height() <= kLargestDoubledSide) {
    if (image.data().size() < std::size_t{image.width()} * image.height() * 4) {
      return Err(EngineError::ImageDecode("Invalid restore buffer"));
    }
    image = raw_io::resize_lanczos3(image, image.width() * 2, image.height() * 2);
  }
  return image;
}

}  // namespace zavren::photo_scanner_restore
