/*
 * Puts a new background behind a photo's subject: a backdrop is made at the photo's size, blurred,
 * graded and mixed with the photo through the subject matte. Wrong-sized mattes and depth maps are
 * sorted out first, since the compositing stage indexes both without checks. That stage finishes
 * the whole backdrop, then turns it into floats if there is blur, and then walks the image in
 * tiles, because a blurred pixel reads backdrop pixels far outside its own tile. The picture
 * decoded last from a user's file outlives the call and is shared between threads under a lock.
 */
#include "zavren/scene_rescue_ai/backdrop.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "background_rows.hpp"
#include "scene_stages.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/posture_clothes_ai/background_fill.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/scene_rescue_ai/night_deblur.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/scratch.hpp"

namespace zavren::scene_rescue_ai {

using contracts::AiSceneSettings;
using contracts::BgReplacePreset;
using contracts::ImageRgba8;
using support::parallel_rows;
using tool_common::Scratch;
using tool_common::smooth_unit;
using tool_common::trunc_byte;

namespace {

// The last decoded custom backdrop, reused while the file looks the same.
struct BackdropCache {
  // Guards the fields below, which describe one file together and must be read and replaced as a
  // group.
  std::mutex lock;
  std::string path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type mtime{};
  // Null until a first decode succeeds, so the lookup tests it before it trusts the other fields.
  // Shared ownership lets a caller go on using a picture after another file has taken its place
  // here.
  std::shared_ptr<const ImageRgba8> image;
};

// The function-local static is built on the first call, and the language makes that construction
// thread-safe. It holds a single entry, so two backdrops used in turn are decoded again each time.
BackdropCache& backdrop_cache() {
  static BackdropCache cache;
  return cache;
}

// A hash of the position alone, so a pixel gets the same grain whichever thread computes it. The
// products wrap modulo 2^32, which is defined for unsigned values; bits 16 to 23 are the result.
// Position (0, 0) gives 0.
std::uint32_t dither_byte(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t m = ((x * 5662641u) ^ (y * 13953839u)) * 15834977u;
  return (m >> 16) & 255u;
}

// Divisor that turns a pixel index into a 0..1 position. Sizes below 3 count as 2, so it is never
// zero; a width of 1000 gives positions 0 to 0.999.
float side2(std::uint32_t v) {
  return v < 3 ? 2.0f : static_cast<float>(v);
}

// An empty string counts as blank too, since all_of is true for an empty range.
bool is_blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// The decoded picture scaled to cover width × height and cut out at the centre.
std::vector<std::uint8_t> cover_crop(const ImageRgba8& src, std::uint32_t w, std::uint32_t h) {
  // The larger ratio makes both sides reach the target. A 4000 × 3000 picture for a 1000 × 1000
  // photo has ratios 0.25 and 0.333; 0.333 gives 1333 × 1000, and 166 columns are skipped on the
  // left. The source must have pixels, as its sides are divisors.
  const double scale =
      std::max(static_cast<double>(w) / src.width(), static_cast<double>(h) / src.height());
  auto sw = static_cast<std::uint64_t>(std::llround(src.width() * scale));
  auto sh = static_cast<std::uint64_t>(std::llround(src.height() * scale));
  // Keeps the unsigned subtractions for the offsets from wrapping should a rounded side fall below
  // the target.
  sw = std::max<std::uint64_t>(sw, w);
  sh = std::max<std::uint64_t>(sh, h);
  ImageRgba8 scaled;
  std::uint64_t ox = 0;
  std::uint64_t oy = 0;
  // Scaling first is allowed up to four times the photo's pixels. A 4000 × 100 picture for a 1000
  // × 1000 photo has scale 10 and would become 40000 × 1000, forty times the photo, so it takes
  // the other branch.
  if (sw * sh <= std::uint64_t{4} * w * h) {
    scaled = raw_io::resize_triangle(src, static_cast<std::uint32_t>(sw),
                                     static_cast<std::uint32_t>(sh));
    ox = (sw - w) / 2;
    oy = (sh - h) / 2;
  } else {
    // A picture far from the photo's shape would scale to a huge image; its centre is cut out
    // at the photo's shape first and then scaled to the photo's size.
    const auto cw =
        static_cast<std::uint32_t>(std::clamp<double>(std::llround(w / scale), 1.0, src.width()));
    // A very large scale can round the cut to 0, hence the lower bound of 1; the upper bound keeps
    // the cut inside the source.
    const auto ch =
        static_cast<std::uint32_t>(std::clamp<double>(std::llround(h / scale), 1.0, src.height()));
    // In the 4000 × 100 example the cut is 100 × 100, starting at column 1950 and row 0.
    const std::uint32_t cx = (src.width() - cw) / 2;
    const std::uint32_t cy = (src.height() - ch) / 2;
    std::vector<std::uint8_t> cut(std::size_t{cw} * ch * 4);
    for (std::uint32_t y = 0; y < ch; ++y) {
      std::copy_n(src.data().data() + (std::size_t{cy + y} * src.width() + cx) * 4,
                  std::size_t{cw} * 4, cut.data() + std::size_t{y} * cw * 4);
    }
    auto cut_image = ImageRgba8::from_raw(cw, ch, std::move(cut));
    if (!cut_image) return {};
    scaled = raw_io::resize_triangle(*cut_image, w, h);
  }
  // The row copies below read w × h pixels from the offset, so a smaller result of the resampler
  // has to be caught here. The empty vector tells the caller to fall back. After a centre cut both
  // offsets are still 0.
  if (scaled.width() < ox + w || scaled.height() < oy + h) return {};
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = scaled.data().data() + ((oy + y) * scaled.width() + ox) * 4;
    std::uint8_t* dst = out.data() + std::size_t{y} * w * 4;
    std::copy_n(row, std::size_t{w} * 4, dst);
    // The picture's own transparency is dropped, not blended: a see-through pixel shows its stored
    // colour.
    for (std::uint32_t x = 0; x < w; ++x) dst[x * 4 + 3] = 255;
  }
  return out;
}

// The clean plate into `out`: the photo's own background with the subject filled in when it
// will be blurred or smoothed, else the photo itself. `img` and `out` are packed RGBA views of
// one size, not overlapping.
void clean_plate(contracts::ConstRgba8View img, const AiSceneSettings& s,
                 std::span<const float> matte, contracts::Rgba8View out) {
  // Blur and smoothing would spread the subject's colours past its outline as a halo, so it is
  // filled in beforehand. Without them a plain copy will do, because the composite lays the
  // subject over itself.
  if (s.bokeh_strength > 0.5f || s.bg_backdrop_smooth > 0.5f) {
    posture_clothes_ai::fill_masked_background(img, matte, out);
    return;
  }
  tool_common::copy_pixels(img, out);
}

// The plate blended toward its box blur in place, more where the two are close.
void smooth_plate(contracts::Rgba8View plate, float smooth) {
  const std::uint32_t w = plate.width();
  const std::uint32_t h = plate.height();
  // The blur radius grows with the photo and the setting: a longer side of 2400 at smooth 50 gives
  // 2 × 18 × 0.5 = 18. Small results are raised to 3 and large ones cut to 32.
  const float scale = std::clamp(static_cast<float>(std::max(w, h)) / 1200.0f, 0.45f, 3.0f) *
                      18.0f * smooth / 100.0f;
  const int q = std::clamp(tool_common::round_int(scale), 3, 32);
  // The blur is a finished copy before the plate changes, so the rows can be rewritten in place
  // without feeding back into it. Its rows are packed, while the plate's follow its own stride.
  const Scratch<std::uint8_t> blurred = detail::box_blur_bytes(plate, q);
  const float amount = std::min(smooth / 100.0f, 1.0f);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = plate.data() + y * plate.stride();
      const std::uint8_t* blurred_row = blurred.data() + std::size_t{y} * w * 4;
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = row + std::size_t{x} * 4;
        float b[3];
        for (int c = 0; c < 3; ++c) b[c] = static_cast<float>(blurred_row[std::size_t{x} * 4 + c]);
        const float u = (std::fabs(static_cast<float>(p[0]) - b[0]) +
                         std::fabs(static_cast<float>(p[1]) - b[1]) +
                         std::fabs(static_cast<float>(p[2]) - b[2])) /
                        3.0f;
        // The weight falls as the pixel differs more from its blur, which evens out flat areas and
        // keeps edges. With amount 1, a mean difference of 0 gives 1.0, 64 gives about 0.35, and
        // large differences approach 0.25.
        const float wgt = (0.75f * std::exp(-u * u / 2048.0f) + 0.25f) * amount;
        for (int c = 0; c < 3; ++c) {
          p[c] = trunc_byte(b[c] * wgt + static_cast<float>(p[c]) * (1.0f - wgt));
        }
      }
    }
  });
}

struct Disc {
  // The centre is a fraction of the width and of the height, the radius a fraction of the height
  // alone; weight scales the light the disc adds.
  float cx, cy, r, weight;
};
constexpr Disc kGoldenDiscs[] = {
    {0.16f, 0.24f, 0.075f, 0.85f}, {0.28f, 0.16f, 0.055f, 0.65f}, {0.78f, 0.22f, 0.088f, 0.90f},
    {0.86f, 0.38f, 0.062f, 0.72f}, {0.12f, 0.55f, 0.065f, 0.60f}, {0.72f, 0.60f, 0.058f, 0.55f},
    {0.42f, 0.14f, 0.048f, 0.50f},
};

// Offsets of the lens kernel: 28 points on a golden-angle spiral inside the unit disc.
struct BokehKernel {
  // The offsets lie in the unit disc and are multiplied by a pixel's blur radius, so one table
  // serves all radii.
  float ox[28];
  float oy[28];
  BokehKernel() {
    const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
    for (int k = 0; k < 28; ++k) {
      // The square root gives the samples equal shares of the disc's area; without it they would
      // crowd the middle. The radii run from 0.134 for k = 0 to 0.991 for k = 27.
      const double r = std::sqrt((k + 0.5) / 28.0);
      ox[k] = static_cast<float>(std::cos(k * golden) * r);
      oy[k] = static_cast<float>(std::sin(k * golden) * r);
    }
  }
};

// The lens blur at (x, y): the backdrop (R, G, B, luma per pixel) sampled bilinearly at the 28
// kernel offsets scaled by `radius`, each sample weighed by specular × luma³ + 1, their weighted
// sums formed in kernel order. The plain reference of the vector forms (background_vector.cpp).
void bokeh_gather(const float* __restrict rgby, std::uint32_t w, std::uint32_t h, float x, float y,
                  float radius, const float* __restrict ox, const float* __restrict oy,
                  float specular, float* __restrict bg) {
  // Sample positions are clamped to the last column and row, which repeats the edge pixels. Width
  // and height must be at least 1, or the unsigned subtraction wraps.
  const float wmax = static_cast<float>(w - 1);
  const float hmax = static_cast<float>(h - 1);
  const auto wi = static_cast<int>(w);
  const auto hi = static_cast<int>(h);
  float sr[28], sg[28], sb[28], sw[28];
  for (int k = 0; k < 28; ++k) {
    const float sx = std::clamp(x + ox[k] * radius, 0.0f, wmax);
    const float sy = std::clamp(y + oy[k] * radius, 0.0f, hmax);
    // Signed 32-bit arithmetic (the positions are at least 0 and the caller keeps the image
    // under 2^29 pixels here): it has vector instructions, unsigned conversions do not.
    const int ix = static_cast<int>(sx);
    const int iy = static_cast<int>(sy);
    // On the last column the right neighbour becomes the column itself, so the read stays inside
    // the row; tx is 0 there, so the result is unaffected.
    const int ix1 = std::min(ix + 1, wi - 1);
    const int iy1 = std::min(iy + 1, hi - 1);
    const float tx = sx - static_cast<float>(ix);
    const float ty = sy - static_cast<float>(iy);
    const float w00 = (1 - tx) * (1 - ty), w01 = tx * (1 - ty);
    const float w10 = (1 - tx) * ty, w11 = tx * ty;
    // Offsets count floats, four per pixel. With at most 2^29 - 1 pixels the highest index is 2^31
    // - 5, which still fits a signed 32-bit integer.
    const int i00 = (iy * wi + ix) * 4;
    const int i01 = (iy * wi + ix1) * 4;
    const int i10 = (iy1 * wi + ix) * 4;
    const int i11 = (iy1 * wi + ix1) * 4;
    auto corner_mix = [&](int c) {
      return rgby[i00 + c] * w00 + rgby[i01 + c] * w01 + rgby[i10 + c] * w10 + rgby[i11 + c] * w11;
    };
    const float lum = corner_mix(3);
    // Bright samples count for more, which makes highlights stand out as discs. With specular 2.8
    // a luma of 1 weighs 3.8, 0.5 weighs 1.35 and black weighs 1. The added 1 keeps the divisor
    // well above zero when specular is not negative.
    const float wk = specular * lum * lum * lum + 1.0f;
    sr[k] = corner_mix(0) * wk;
    sg[k] = corner_mix(1) * wk;
    sb[k] = corner_mix(2) * wk;
    sw[k] = wk;
  }
  // Float sums depend on their order, so the samples are added in a separate loop from k = 0
  // upwards; another order could change the last bits and then a byte.
  float acc[3] = {0.0f, 0.0f, 0.0f};
  float wsum = 0.0f;
  for (int k = 0; k < 28; ++k) {
    acc[0] += sr[k];
    acc[1] += sg[k];
    acc[2] += sb[k];
    wsum += sw[k];
  }
  for (int ch = 0; ch < 3; ++ch) bg[ch] = acc[ch] / wsum;
}

// bokeh_gather for images of 2^29 pixels and more (64-bit offsets, the same arithmetic).
void bokeh_gather_wide(const float* __restrict rgby, std::uint32_t w, std::uint32_t h, float x,
                       float y, float radius, const float* __restrict ox,
                       const float* __restrict oy, float specular, float* __restrict bg) {
  // Sampling and weighting must stay in step with bokeh_gather, or the look would change with the
  // size of the image.
  const float wmax = static_cast<float>(w - 1);
  const float hmax = static_cast<float>(h - 1);
  const auto wi = static_cast<std::int64_t>(w);
  const auto hi = static_cast<std::int64_t>(h);
  float sr[28], sg[28], sb[28], sw[28];
  for (int k = 0; k < 28; ++k) {
    const float sx = std::clamp(x + ox[k] * radius, 0.0f, wmax);
    const float sy = std::clamp(y + oy[k] * radius, 0.0f, hmax);
    const auto ix = static_cast<std::int64_t>(sx);
    const auto iy = static_cast<std::int64_t>(sy);
    const std::int64_t ix1 = std::min(ix + 1, wi - 1);
    const std::int64_t iy1 = std::min(iy + 1, hi - 1);
    const float tx = sx - static_cast<float>(ix);
    const float ty = sy - static_cast<float>(iy);
    const float w00 = (1 - tx) * (1 - ty), w01 = tx * (1 - ty);
    const float w10 = (1 - tx) * ty, w11 = tx * ty;
    // A 30000 × 20000 image has 600 million pixels and so 2.4 billion floats, more than a signed
    // 32-bit index can reach.
    const std::size_t i00 = (static_cast<std::size_t>(iy) * w + static_cast<std::size_t>(ix)) * 4;
    const std::size_t i01 = (static_cast<std::size_t>(iy) * w + static_cast<std::size_t>(ix1)) * 4;
    const std::size_t i10 = (static_cast<std::size_t>(iy1) * w + static_cast<std::size_t>(ix)) * 4;
    const std::size_t i11 = (static_cast<std::size_t>(iy1) * w + static_cast<std::size_t>(ix1)) * 4;
    auto corner_mix = [&](std::size_t c) {
      return rgby[i00 + c] * w00 + rgby[i01 + c] * w01 + rgby[i10 + c] * w10 + rgby[i11 + c] * w11;
    };
    const float lum = corner_mix(3);
    const float wk = specular * lum * lum * lum + 1.0f;
    sr[k] = corner_mix(0) * wk;
    sg[k] = corner_mix(1) * wk;
    sb[k] = corner_mix(2) * wk;
    sw[k] = wk;
  }
  float acc[3] = {0.0f, 0.0f, 0.0f};
  float wsum = 0.0f;
  for (int k = 0; k < 28; ++k) {
    acc[0] += sr[k];
    acc[1] += sg[k];
    acc[2] += sb[k];
    wsum += sw[k];
  }
  for (int ch = 0; ch < 3; ++ch) bg[ch] = acc[ch] / wsum;
}

}  // namespace

// The lock is held for the lookup and for the store but not during the decode, so a slow file does
// not hold up other threads. Two threads may therefore decode the same file at once, and the later
// store stays. A failure returns null and leaves the cached entry as it was.
std::shared_ptr<const ImageRgba8> load_custom_backdrop(const std::string& path) {
  // A NUL inside the text would end the name early for system calls that take C strings, and
  // another file could be opened than the one named.
  if (is_blank(path) || path.find('\0') != std::string::npos) return nullptr;
  std::error_code ec;
  const std::filesystem::path p(raw_io::path_from_text(path));
  // status follows symbolic links, so a link to a regular file passes, while directories, pipes
  // and devices are turned away before their size is asked for or they are opened.
  const auto st = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return nullptr;
  const std::uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec || size > kMaxBackdropFileBytes) return nullptr;
  // The size and time are taken before the decode. If the file is rewritten meanwhile, the picture
  // is stored under the old values, and the next call that sees new ones decodes again.
  const auto mtime = std::filesystem::last_write_time(p, ec);
  if (ec) return nullptr;
  BackdropCache& cache = backdrop_cache();
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    // Paths are compared as text, so another spelling of the same file is a miss.
    if (cache.image && cache.path == path && cache.size == size && cache.mtime == mtime) {
      return cache.image;
    }
  }
  // The byte limit is passed on because the file can grow after the check above; the pixel limit
  // covers small files that unpack to a huge picture.
  raw_io::DecodeLimits limits;
  limits.max_file_bytes = kMaxBackdropFileBytes;
  limits.max_pixels = kMaxBackdropPixels;
  auto decoded = raw_io::decode_image_file(p, limits);
  if (!decoded || decoded->image.empty()) return nullptr;
  auto image = std::make_shared<const ImageRgba8>(std::move(decoded->image));
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.path = path;
  cache.size = size;
  cache.mtime = mtime;
  cache.image = image;
  return image;
}

float bokeh_max_radius(std::uint32_t w, std::uint32_t h, float strength) {
  // A longer side of 2200 at strength 50 gives 24 × 0.5 × 2 = 24 pixels. The size factor stops
  // growing at 3850 pixels, so full strength reaches at most 84.
  return 24.0f * strength / 100.0f *
         std::clamp(static_cast<float>(std::max(w, h)) / 1100.0f, 0.45f, 3.5f);
}

// Depths below the focus blur about three times as fast as those above it. With focus 0.7, depth
// 0.3 gives 0.4 × 1.45 × 1.25 + 0.22 = 0.945 of dmax, and depth 1.0 gives about 0.39. Background
// right at the focus still gets 0.22.
float bokeh_radius_at_depth(float dmax, float depth, float focus) {
  const float e =
      (std::max(depth - focus, 0.0f) * 0.45f + std::max(focus - depth, 0.0f) * 1.45f) * 1.25f +
      0.22f;
  return dmax * std::min(1.0f, std::max(e, 0.18f));
}

// Bands of the matte and depth are read in parallel, each keeping its subject pixels' depth and
// matte in order; the sums then take them one after another in that order, so the result is that of
// one loop over the pixels.
float subject_focus(std::span<const float> matte, std::span<const float> depth, float offset) {
  // A depth map of another length tells nothing of the subject's pixels: no subject found.
  const std::size_t n = depth.size() == matte.size() ? matte.size() : 0;
  // Rounded up, since pixel 0 of a last partial group counts: 10 pixels give 3 terms, at 0, 4 and
  // 8.
  const std::size_t terms = (n + 3) / 4;
  // Blocks of whole groups of four pixels, so every block's first pixel is one of the summed ones.
  constexpr std::size_t kBlockTerms = std::size_t{1} << 14;
  // The block size is fixed, not derived from the thread count.
  const std::size_t blocks = (terms + kBlockTerms - 1) / kBlockTerms;
  Scratch<float> kept(terms * 2);
  std::vector<std::size_t> kept_count(blocks, 0);
  parallel_rows(
      static_cast<std::uint32_t>(blocks),
      [&](std::uint32_t b0, std::uint32_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
          const std::size_t t0 = b * kBlockTerms;
          const std::size_t t1 = std::min(terms, t0 + kBlockTerms);
          // Each block writes from its own start, with room for two floats per term, so blocks
          // never touch each other's part even when all their pixels are kept.
          float* dst = kept.data() + t0 * 2;
          std::size_t k = 0;
          for (std::size_t t = t0; t < t1; ++t) {
            const float m = matte[t * 4];
            if (m > 0.65f) {
              dst[k * 2] = depth[t * 4];
              dst[k * 2 + 1] = m;
              ++k;
            }
          }
          kept_count[b] = k;
        }
      },
      1);
  // Doubles limit the rounding error over millions of terms. Each depth is weighted by its matte,
  // so firm subject pixels count slightly more than soft ones.
  double sum_dm = 0.0;
  double sum_m = 0.0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const float* src = kept.data() + b * kBlockTerms * 2;
    for (std::size_t k = 0; k < kept_count[b]; ++k) {
      const float m = src[k * 2 + 1];
      sum_dm += static_cast<double>(src[k * 2]) * m;
      sum_m += m;
    }
  }
  // For matte values up to 1 this takes at least eleven kept samples, and it also rules out a
  // division by zero. A mean depth of 0.6 with offset 15 gives 0.75.
  const float base = sum_m > 10.0 ? static_cast<float>(sum_dm / sum_m) : 0.72f;
  return std::clamp(base + offset / 100.0f, 0.05f, 0.98f);
}

namespace {

// The backdrop of build_backdrop of the RGBA view `img` written into `out` (packed RGBA views of
// one size, not overlapping; other views are a bounds failure).
void build_backdrop_into(contracts::ConstRgba8View img, const AiSceneSettings& s,
                         std::span<const float> matte, contracts::Rgba8View out) {
  contracts::require_packed_rgba_pair(img, out, "the backdrop's views");
  const std::uint32_t w = img.width();
  const std::uint32_t h = img.height();
  const std::size_t n = std::size_t{w} * h;
  const BgReplacePreset preset = s.bg_replace_preset;
  if (preset == BgReplacePreset::None) {
    clean_plate(img, s, matte, out);
    if (s.bg_backdrop_smooth > 0.5f) smooth_plate(out, s.bg_backdrop_smooth);
    return;
  }
  if (preset == BgReplacePreset::CustomImage) {
    if (s.bg_replace_custom_path) {
      // The shared pointer keeps the picture alive during the crop even if another thread replaces
      // the cache entry.
      if (auto picture = load_custom_backdrop(*s.bg_replace_custom_path)) {
        const std::vector<std::uint8_t> cut = cover_crop(*picture, w, h);
        // An empty result from cover_crop fails this test and falls through to the photo's own
        // background.
        if (cut.size() == n * 4) {
          tool_common::copy_pixels(tool_common::packed_view(std::span(cut), w, h, 4), out);
          return;
        }
      }
    }
    clean_plate(img, s, matte, out);
    return;
  }
  const float W2 = side2(w);
  const float H2 = side2(h);
  parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = out.data() + y * out.stride();
      const float d = static_cast<float>(y) / H2;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float u = static_cast<float>(x) / W2;
        float rgb[3] = {0.0f, 0.0f, 0.0f};
        switch (preset) {
          case BgReplacePreset::PureWhite:
            rgb[0] = rgb[1] = rgb[2] = 255.0f;
            break;
          case BgReplacePreset::SolidColor: {
            // The light is centred halfway across and 42 percent down, where the gain is highest
            // at 1.04. It falls outwards; the bottom corners lie at a rho of about 1.03, short of
            // the 1.35 at which the full 0.14 is taken off.
            const float a = (u - 0.5f) * 1.4f;
            const float b = (d - 0.42f) * 1.3f;
            const float rho = std::sqrt(a * a + b * b);
            const float gain =
                1.04f - 0.14f * smooth_unit(std::min(std::min(rho, 1.4f) / 1.35f, 1.0f));
            for (int c = 0; c < 3; ++c) rgb[c] = s.bg_replace_custom_rgb[c] * gain;
            break;
          }
          case BgReplacePreset::StudioCarbon:
          case BgReplacePreset::StudioWarmCream:
          case BgReplacePreset::StudioMistyGrey:
          case BgReplacePreset::GoldenBokeh: {
            const float a = (u - 0.5f) * 1.45f;
            const float b = (d - 0.42f) * 1.35f;
            const float rho2 = std::min(std::sqrt(a * a + b * b), 1.4f);
            // A pool of light, strongest at the same centre and fading outwards. The cap at 1
            // holds the base of the power at zero or above, as a negative base with a fractional
            // exponent gives NaN.
            const float v = std::pow(1.0f - smooth_unit(std::min(rho2 / 1.22f, 1.0f)), 1.35f);
            // Between -2.25 and +2.25, enough to break up visible steps in the slow gradients. The
            // channels share one value, so the grain carries no colour.
            const float noise = (static_cast<float>(dither_byte(x, y)) / 255.0f - 0.5f) * 4.5f;
            if (preset == BgReplacePreset::StudioCarbon) {
              rgb[0] = rgb[1] = rgb[2] = 18.0f + 34.0f * v + noise;
            } else if (preset == BgReplacePreset::StudioWarmCream) {
              rgb[0] = 216.0f + 26.0f * v - 18.0f * rho2 + noise;
              rgb[1] = 205.0f + 24.0f * v - 20.0f * rho2 + noise;
              rgb[2] = 188.0f + 20.0f * v - 22.0f * rho2 + noise;
            } else if (preset == BgReplacePreset::StudioMistyGrey) {
              rgb[0] = 92.0f + 58.0f * v - 18.0f * rho2 + noise;
              rgb[1] = 95.0f + 58.0f * v - 18.0f * rho2 + noise;
              rgb[2] = 99.0f + 58.0f * v - 18.0f * rho2 + noise;
            } else {
              rgb[0] = 74.0f + 86.0f * (1.0f - d) + 45.0f * v;
              rgb[1] = 50.0f + 62.0f * (1.0f - d) + 32.0f * v;
              rgb[2] = 32.0f + 28.0f * (1.0f - d) + 14.0f * v;
              for (const Disc& disc : kGoldenDiscs) {
                // Horizontal distance is converted to units of the height, or the discs would
                // become ellipses. In a 1500 × 1000 photo 0.1 of the width counts as 0.15.
                const float du = (u - disc.cx) * W2 / H2;
                const float dd = d - disc.cy;
                const float delta = std::sqrt(du * du + dd * dd);
                // The disc is flat up to 0.65 of its radius and fades out over the rest: one of
                // radius 0.088 starts to fade at about 0.057. Overlapping discs add up.
                const float k =
                    disc.weight * (1.0f - smooth_unit((delta - 0.65f * disc.r) / (0.35f * disc.r)));
                rgb[0] += k * 92.0f;
                rgb[1] += k * 72.0f;
                rgb[2] += k * 34.0f;
              }
              for (float& c : rgb) c += noise;
            }
            break;
          }
          // None and CustomImage have returned before the loop. Another preset without a case here
          // keeps the zeros and comes out black.
          default:  // pure black
            break;
        }
        std::uint8_t* p = row + std::size_t{x} * 4;
        for (int c = 0; c < 3; ++c) p[c] = trunc_byte(rgb[c]);
        p[3] = 255;
      }
    }
  });
}

}  // namespace

std::vector<std::uint8_t> build_backdrop(const ImageRgba8& image, const AiSceneSettings& s,
                                         std::span<const float> matte) {
  const std::size_t n = std::size_t{image.width()} * image.height();
  if (n == 0) return {};
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(n * 4);
  build_backdrop_into(contracts::view_of(image), s, matte,
                      tool_common::packed_view(std::span(out), image.width(), image.height(), 4));
  return out;
}

// The matte must hold one value per pixel, and so must the depth map if there is one;
// replace_background sees to both. The plate must not overlap the photo, which is still read while
// the plate is written.
void detail::replace_background_into(contracts::ConstRgba8View fg, const AiSceneSettings& s,
                                     std::span<const float> matte,
                                     std::optional<std::span<const float>> depth,
                                     contracts::Rgba8View plate) {
  contracts::require_packed_rgba_pair(fg, plate, "the background replacement's views");
  const std::uint8_t* fg_px = fg.data();
  std::uint8_t* out = plate.data();
  const std::uint32_t w = fg.width();
  const std::uint32_t h = fg.height();
  const std::size_t n = std::size_t{w} * h;
  // Kept apart from the output because the blur of one pixel reads backdrop pixels where other
  // threads may already be writing results.
  Scratch<std::uint8_t> backdrop(n * 4);
  build_backdrop_into(fg, s, matte, tool_common::packed_view(backdrop.data(), w, h, 4));
  const bool preset_chosen = s.bg_replace_preset != BgReplacePreset::None;
  const float dmax = bokeh_max_radius(w, h, s.bokeh_strength);
  const float specular = s.bokeh_specular / 100.0f * 2.8f;
  // Exposure is in stops: +1 doubles the byte values and -1 halves them.
  const float gain = std::exp2(s.bg_exposure);
  const float warm = s.bg_warmth / 100.0f;
  const float sat = 1.0f + s.bg_saturation / 100.0f;
  const float f = std::clamp(s.bg_replace_feather / 100.0f, 0.0f, 1.0f);
  // Settings this close to zero skip the grade, so an ungraded, unblurred backdrop reaches the mix
  // with its exact bytes.
  const bool grade = std::fabs(s.bg_exposure) > 0.02f || std::fabs(s.bg_warmth) > 0.5f ||
                     std::fabs(s.bg_saturation) > 0.5f;

  const float focus = depth ? subject_focus(matte, *depth, s.focus_depth_offset) : 0.0f;

  static const BokehKernel kernel;
  // The vector forms, for images under 2^29 pixels (whose corner indices fit 32-bit lanes).
  const detail::BackgroundRows* forms =
      n < (std::size_t{1} << 29) ? detail::background_rows() : nullptr;
  // The backdrop as floats R, G, B and luma (0..1) per pixel for the bokeh's samples: one
  // sixteen-byte read per corner of a sample. Eight more floats after the last pixel: the vector
  // forms read the texel after a left corner for its right corner, with weight 0 on the last
  // column.
  Scratch<float> rgby;
  // The job's flag and the pixel loop use the same 0.35 limit. The three must agree, or the blur
  // would sample a buffer that was never filled.
  if (dmax > 0.35f) {
    rgby = Scratch<float>(n * 4 + 8);
    std::fill_n(rgby.data() + n * 4, 8, 0.0f);
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      if (forms != nullptr) {
        forms->backdrop_floats(backdrop.data(), rgby.data(), std::size_t{y0} * w,
                               std::size_t{y1} * w);
        return;
      }
      for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
        const std::uint8_t* p = backdrop.data() + i * 4;
        float* q = rgby.data() + i * 4;
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        // Luma is taken before the grade, so changing the exposure does not change which
        // highlights dominate the blur.
        q[3] = contracts::luma_rec601(p[0], p[1], p[2]) / 255.0f;
      }
    });
  }
  // The matte range that becomes the soft edge, wider with more feather: 0.14 to 0.84 at feather
  // 0, 0.09 to 0.90 at 50 and 0.04 to 0.96 at 100.
  const float lo = 0.1f * (1.0f - f) + 0.04f;
  const float hi = std::max(lo + 0.05f, 0.96f - 0.12f * (1.0f - f));
  // Filled by position, so the order must match the fields of BackgroundJob. The flags and factors
  // repeat those of the plain loop below; a change to one needs the same change in the other. The
  // pointers refer to buffers of this call.
  const detail::BackgroundJob job{fg_px,
                                  backdrop.data(),
                                  rgby.data(),
                                  matte.data(),
                                  depth ? depth->data() : nullptr,
                                  out,
                                  w,
                                  h,
                                  dmax > 0.35f,
                                  dmax,
                                  focus,
                                  specular,
                                  kernel.ox,
                                  kernel.oy,
                                  grade,
                                  gain,
                                  std::fabs(warm) > 0.005f,
                                  1.0f + 0.14f * warm,
                                  1.0f - 0.14f * warm,
                                  std::fabs(sat - 1.0f) > 0.005f,
                                  sat,
                                  preset_chosen,
                                  lo,
                                  std::max(hi - lo, 0.000001f),
                                  f};
  // The image is walked in tiles of kTileRows rows by kBlockColumns columns, each tile a row at
  // a time: the bokeh's samples of a tile come from a window of the float backdrop (the tile
  // plus the radius on every side) that stays in the core's cache from one row to the next,
  // where whole rows would pull the full width through it for every row, and tiles of many rows
  // read the rows above and below them fewer times over. The tiles of a band lie next to each
  // other in the order of the work items, so a core's run of items shares the windows' edges.
  // Every pixel is computed as before, so the order changes no byte.
  constexpr std::uint32_t kTileRows = 64;
  constexpr std::uint32_t kBlockColumns = detail::kBlockColumns;
  const std::uint32_t tiles_across = (w + kBlockColumns - 1) / kBlockColumns;
  // Rounded up so that a partial last band is covered: 1000 rows make 16 bands, the last with 40
  // rows.
  const std::uint32_t tiles_down = (h + kTileRows - 1) / kTileRows;
  const auto walk_tiles = [&](std::uint32_t t0, std::uint32_t t1) {
    for (std::uint32_t tile = t0; tile < t1; ++tile) {
      // Tiles are numbered left to right, then down. With 5 across, tile 7 is column 2 of band 1
      // and starts at row 64.
      const std::uint32_t x0 = (tile % tiles_across) * kBlockColumns;
      const std::uint32_t x1 = std::min(w, x0 + kBlockColumns);
      const std::uint32_t y0 = (tile / tiles_across) * kTileRows;
      const std::uint32_t y1 = std::min(h, y0 + kTileRows);
      for (std::uint32_t y = y0; y < y1; ++y) {
        if (forms != nullptr) {
          forms->background_block(job, y, x0, x1);
          continue;
        }
        for (std::uint32_t x = x0; x < x1; ++x) {
          const std::size_t i = std::size_t{y} * w + x;
          std::uint8_t* o = out + i * 4;
          const std::uint8_t* fp = fg_px + i * 4;
          // Set first, because the subject shortcut below leaves the iteration early.
          o[3] = 255;
          float m = matte[i];
          // Pixels this firmly in the subject keep their exact colours and skip the costly blur.
          if (m >= 0.992f) {
            std::copy_n(fp, 3, o);
            continue;
          }
          float bg[3];
          float radius = dmax;
          bool blurred = false;
          if (radius > 0.35f) {
            if (depth) radius = bokeh_radius_at_depth(radius, (*depth)[i], focus);
            // A radius this small would hardly show, so the pixel takes its backdrop bytes
            // directly. With dmax 2, background at the focus depth gets 0.44 and stays sharp.
            if (radius > 0.6f) {
              blurred = true;
              if (n < (std::size_t{1} << 29)) {
                bokeh_gather(rgby.data(), w, h, static_cast<float>(x), static_cast<float>(y),
                             radius, kernel.ox, kernel.oy, specular, bg);
              } else {
                bokeh_gather_wide(rgby.data(), w, h, static_cast<float>(x), static_cast<float>(y),
                                  radius, kernel.ox, kernel.oy, specular, bg);
              }
            }
          }
          if (!blurred) {
            for (int ch = 0; ch < 3; ++ch) bg[ch] = backdrop[i * 4 + ch];
          }
          // Exposure, warmth and saturation run in this order without clamping in between, so a
          // channel above 255 still counts in full for the luma.
          if (grade) {
            for (float& c : bg) c *= gain;
            if (std::fabs(warm) > 0.005f) {
              bg[0] *= 1.0f + 0.14f * warm;
              bg[2] *= 1.0f - 0.14f * warm;
            }
            if (std::fabs(sat - 1.0f) > 0.005f) {
              const float L = contracts::luma_rec601(bg[0], bg[1], bg[2]);
              // Moves the channel away from or towards its luma: with luma 100, a value of 150
              // becomes 200 at sat 2 and 100 at sat 0.
              for (float& c : bg) c = L + (c - L) * sat;
            }
            // Clamped before the mix, or an overbright backdrop would shine through soft edges:
            // 300 at half matte would add 150 instead of 127.5.
            for (float& c : bg) c = std::clamp(c, 0.0f, 255.0f);
          }
          float fg[3] = {static_cast<float>(fp[0]), static_cast<float>(fp[1]),
                         static_cast<float>(fp[2])};
          if (preset_chosen) {
            // Stretches the range from lo to hi over 0..1, so faint matte haze turns into pure
            // background and nearly solid matte into pure subject. At feather 50 a matte of 0.495
            // lands in the middle.
            m = smooth_unit((m - lo) / std::max(hi - lo, 0.000001f));
            if (m > 0.05f && m < 0.88f) {
              // Tints the edge of the subject with the new backdrop to mask traces of the old one.
              // The share shrinks as the matte grows: at full feather, m = 0.5 gives 0.14.
              const float t = (1.0f - m) * 0.28f * f;
              for (int ch = 0; ch < 3; ++ch) fg[ch] = fg[ch] * (1.0f - t) + bg[ch] * t;
            }
          }
          for (int ch = 0; ch < 3; ++ch) o[ch] = trunc_byte(bg[ch] * (1.0f - m) + fg[ch] * m);
        }
      }
    }
  };
  // Tiles write separate pixels and read buffers that are already complete, so they may run in any
  // order.
  parallel_rows(tiles_across * tiles_down, walk_tiles, 1);
}

tool_common::ImageResult replace_background(const ImageRgba8& image, const AiSceneSettings& s,
                                            std::span<const float> matte_in,
                                            std::optional<std::span<const float>> depth_in) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  // Without pixels there are no edges to clamp to, so the empty image is handed back before the
  // blur code is reached.
  if (n == 0) return tool_common::copy_image(image);
  // This vector owns the zeros the span below may point to, so it has to live until the composite
  // is done.
  const std::vector<float> no_matte =
      matte_in.size() == n ? std::vector<float>{} : std::vector<float>(n, 0.0f);
  const std::span<const float> matte = matte_in.size() == n ? matte_in : no_matte;
  std::optional<std::span<const float>> depth;
  // A rejected depth map leaves the optional empty, and the blur then uses the full radius
  // everywhere in the background.
  if (depth_in && depth_in->size() == n) depth = depth_in;
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(n * 4);
  detail::replace_background_into(contracts::view_of(image), s, matte, depth,
                                  tool_common::packed_view(out.data(), w, h, 4));
  return tool_common::finish_image(w, h, std::move(out));
}

}  // namespace zavren::scene_rescue_ai
