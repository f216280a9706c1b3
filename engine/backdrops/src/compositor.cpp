// The backdrop compositor: the photo's subject over a picture or procedural backdrop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "backdrop_picture.hpp"
#include "compositor_rows.hpp"
#include "pixel_math.hpp"
#include "zavren/analysis/mask_pack.hpp"
#include "zavren/backdrops/backdrops.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace zavren::backdrops {

using namespace detail;

namespace {

// The channel sums are whole numbers of bytes, added per band and then over the bands: exact,
// so the mean is the same whatever the bands.
BackdropStats measure_backdrop(const ImageRgba8& backdrop) {
  const std::uint8_t* px = backdrop.data().data();
  const std::uint32_t w = backdrop.width();
  std::mutex lock;
  std::uint64_t totals[3] = {0, 0, 0};
  // Each band sums into its own locals and takes the lock once, at its end, so the threads don't
  // contend for every pixel.
  support::parallel_rows(backdrop.height(), [&](std::uint32_t y0, std::uint32_t y1) {
    std::uint64_t sums[3] = {0, 0, 0};
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      for (int c = 0; c < 3; ++c) sums[c] += px[i * 4 + c];
    }
    const std::lock_guard hold(lock);
    for (int c = 0; c < 3; ++c) totals[c] += sums[c];
  });
  const std::size_t count = std::size_t{w} * backdrop.height();
  // An empty backdrop divides by one and gets a mean of zero instead of a NaN.
  const double n = count == 0 ? 1.0 : static_cast<double>(count);
  BackdropStats s{};
  for (int c = 0; c < 3; ++c)
    s.m[c] = static_cast<float>(static_cast<double>(totals[c]) / 255.0 / n);
  const float lb = 0.299f * s.m[0] + 0.587f * s.m[1] + 0.114f * s.m[2];
  // The floor keeps the three divisions below finite on a black backdrop.
  s.o = std::max(lb, 0.08f);
  // The ratios say how far each channel leans from grey, bounded so that a strongly coloured
  // backdrop can't swamp the subject. A mean of (0.6, 0.4, 0.2) has luma 0.437 and gives 1.37,
  // 0.92 and 0.46, held to 1.28, 0.92 and 0.78 or 0.75 by channel: here (1.28, 0.92, 0.75).
  s.q[0] = clamp(s.m[0] / s.o, 0.75f, 1.28f);
  s.q[1] = clamp(s.m[1] / s.o, 0.78f, 1.22f);
  s.q[2] = clamp(s.m[2] / s.o, 0.75f, 1.28f);
  return s;
}

// Maps the first index to 0 and the last to exactly 1, so index 2 of 5 gives 0.5. A side of one
// pixel divides by 1 and gives 0.
float coord(std::uint32_t i, std::uint32_t n) {
  return static_cast<float>(i) / static_cast<float>(std::max(n - 1, 1u));
}

// The subject alpha of every pixel and the footprint the ground shadow lies under.
struct SubjectAlpha {
  std::vector<float> a;
  // Lowest row that counts as subject; it stays 0 when the matte has none, which later turns the
  // ground shadow off.
  std::uint32_t feet = 0;  // e
  std::uint32_t right = 0;
  std::uint32_t left = 0;
};

// The size test matters because subject_from_matte indexes the matte by its stated width and
// height without further checks. A pack that fails it gets the ellipse instead.
bool usable_matte(const analysis::AiVisionMaskPack* pack) {
  return pack != nullptr && pack->matte_w > 0 && pack->matte_h > 0 &&
         pack->subject_matte.size() == std::size_t{pack->matte_w} * pack->matte_h;
}

// Stretches the matte over the photo by nearest sample, then searches the result for the feet and
// for the columns they span.
SubjectAlpha subject_from_matte(const analysis::AiVisionMaskPack& pack, std::uint32_t W,
                                std::uint32_t H) {
  SubjectAlpha s;
  s.a.resize(std::size_t{W} * H);
  const std::uint32_t mw = pack.matte_w;
  const std::uint32_t mh = pack.matte_h;
  std::vector<std::uint32_t> columns(W);
  // The source column is the same for every row, so it is worked out once. With W = 4000 and a
  // matte 1000 wide, x = 2000 gives 2000 / 3999 × 999 = 499.6, so column 500.
  for (std::uint32_t x = 0; x < W; ++x) {
    columns[x] = static_cast<std::uint32_t>(std::round(coord(x, W) * static_cast<float>(mw - 1)));
  }
  support::parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const auto my =
          static_cast<std::uint32_t>(std::round(coord(y, H) * static_cast<float>(mh - 1)));
      const std::uint8_t* m = pack.subject_matte.data() + std::size_t{my} * mw;
      float* d = s.a.data() + std::size_t{y} * W;
      for (std::uint32_t x = 0; x < W; ++x) d[x] = static_cast<float>(m[columns[x]]) / 255.0f;
    }
  });
  // Walks up from the bottom and stops at the first row holding a firmly opaque pixel. The test
  // comes before the decrement takes effect, so the unsigned counter ends cleanly after row 0.
  for (std::uint32_t y = H; y-- > 0;) {
    const float* row = s.a.data() + std::size_t{y} * W;
    if (std::any_of(row, row + W, [](float v) { return v > 0.65f; })) {
      s.feet = y;
      break;
    }
  }
  // Only a band just above the feet sets the shadow's width, so outstretched arms higher up don't
  // widen it. With H = 2400 and feet at 2000, rows 1900 to 2000 are searched.
  const std::uint32_t b = std::max(H / 24, 4u);
  const std::uint32_t top = s.feet > b ? s.feet - b : 0;
  bool found = false;
  std::uint32_t right = 0;
  std::uint32_t left = W;
  for (std::uint32_t y = top; y <= std::min(s.feet, H - 1); ++y) {
    const float* row = s.a.data() + std::size_t{y} * W;
    for (std::uint32_t x = 0; x < W; ++x) {
      if (row[x] > 0.55f) {
        found = true;
        right = std::max(right, x);
        left = std::min(left, x);
      }
    }
  }
  // With no column found the pair is (0, W): the spread then comes out as zero and the centre as
  // the middle of the photo.
  s.right = found ? right : 0;
  s.left = found ? left : W;
  return s;
}

SubjectAlpha subject_from_ellipse(std::uint32_t W, std::uint32_t H) {
  SubjectAlpha s;
  s.a.resize(std::size_t{W} * H);
  support::parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float q = (coord(y, H) - 0.56f) / 0.44f;
      float* d = s.a.data() + std::size_t{y} * W;
      for (std::uint32_t x = 0; x < W; ++x) {
        const float p = (coord(x, W) - 0.5f) / 0.34f;
        d[x] = 1.0f - clamp((std::sqrt(p * p + q * q) - 0.72f) / 0.28f, 0.0f, 1.0f);
      }
    }
  });
  // The footprint is fixed to suit the ellipse: for a 1000 × 1000 photo the feet are at row 920
  // and the columns run from 320 to 680.
  s.feet = static_cast<std::uint32_t>(0.92f * static_cast<float>(H));
  s.right = static_cast<std::uint32_t>(0.68f * static_cast<float>(W));
  s.left = static_cast<std::uint32_t>(0.32f * static_cast<float>(W));
  return s;
}

// The mean luma of the subject on every fourth pixel, 0.52 when too few are subject.
float subject_luma(const ImageRgba8& photo, const std::vector<float>& k) {
  double sum = 0.0;
  std::size_t count = 0;
  const std::uint8_t* px = photo.data().data();
  // The step runs over the flat pixel index, not within each row, so the sampled columns shift
  // from row to row unless the width is a multiple of four.
  for (std::size_t i = 0; i < k.size(); i += 4) {
    if (!(k[i] > 0.7f)) continue;
    const std::uint8_t* p = px + i * 4;
    sum += static_cast<double>((0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f);
    ++count;
  }
  // At least 17 samples are needed before the measured mean is trusted over the neutral value.
  return count > 16 ? static_cast<float>(sum / static_cast<double>(count)) : 0.52f;
}

}  // namespace

// The order of the steps matters: the shadow darkens B first, so the rim light, the edge mix and
// the final blend all take the shadowed backdrop, and the subject is harmonised before backdrop
// light is laid on it. The vector form must keep the same order and thresholds.
void detail::composite_backdrop_row_plain(const Composite& c, std::uint32_t y, std::uint8_t* out) {
  const float v = coord(y, c.H);
  // Only part of the exposure gain is applied: gn = 1.32 at hm = 0.5 gives 0.32 × 0.5 × 0.85 + 1 =
  // 1.136.
  const float X = (c.gn - 1.0f) * c.hm * 0.85f + 1.0f;
  for (std::uint32_t x = 0; x < c.W; ++x) {
    const float u = coord(x, c.W);
    const std::size_t i = std::size_t{y} * c.W + x;
    // Placement: scale about the middle, offset, quarter turn, mirror.
    const float px = (u - 0.5f - c.off_x) / c.sc;
    // The mapping runs from the output pixel back to the backdrop, hence the division: at scale 2
    // without offset, u = 0.75 reads from 0.625, so the middle half fills the frame.
    const float py = (v - 0.5f - c.off_y) / c.sc;
    float sx = px + 0.5f;
    float sy = py + 0.5f;
    // Only exact quarter turns are handled; another angle, such as 45, leaves the backdrop
    // upright.
    if (c.turn == 90) {
      sx = py + 0.5f;
      sy = 0.5f - px;
    } else if (c.turn == 180) {
      sx = 0.5f - px;
      sy = 0.5f - py;
    } else if (c.turn == 270) {
      sx = 0.5f - py;
      sy = px + 0.5f;
    }
    if (c.flip) sx = 1.0f - sx;
    // Clamping repeats the border pixels where the placement reaches outside the backdrop, as it
    // does at scales below 1.
    const auto bx =
        static_cast<std::uint32_t>(std::round(clamp(sx, 0.0f, 1.0f) * static_cast<float>(c.W - 1)));
    const auto by =
        static_cast<std::uint32_t>(std::round(clamp(sy, 0.0f, 1.0f) * static_cast<float>(c.H - 1)));
    const std::uint8_t* bp = c.backdrop + (std::size_t{by} * c.W + bx) * 4;
    float B[3] = {bp[0] / 255.0f, bp[1] / 255.0f, bp[2] / 255.0f};
    const float K = c.k[i];
    const std::uint8_t* sp = c.photo + i * 4;
    float S[3] = {sp[0] / 255.0f, sp[1] / 255.0f, sp[2] / 255.0f};

    if (c.shadow) {
      const float du = (u - c.cx) / c.rx;
      const float dv = (v - c.fy) / 0.045f;
      const float d = du * du + dv * dv;
      // At this cut the exponential is down to exp(−3.5) ≈ 0.03, so the shadow ends with a step of
      // at most 1.6 percent.
      if (d < 2.5f) {
        // The factor 1 − K spares the backdrop behind the opaque subject. At the centre, with K =
        // 0 and gs = 1, 48 percent of the light is kept.
        const float keep = 1.0f - (1.0f - K) * c.gs * std::exp(-1.4f * d) * 0.52f;
        for (float& b : B) b *= keep;
      }
    }
    if (K > 0.02f && c.hm > 0.01f) {
      const float l = 0.299f * S[0] + 0.587f * S[1] + 0.114f * S[2];
      // Dark subject pixels take more of the backdrop's mean colour than bright ones.
      const float w = clamp(1.0f - l, 0.15f, 0.9f);
      for (int ch = 0; ch < 3; ++ch) {
        float t = ((c.stats.q[ch] - 1.0f) * c.hm * 0.48f + 1.0f) * (S[ch] * X);
        t = t + (c.stats.m[ch] - t) * c.hm * w * 0.14f;
        S[ch] = clamp(t, 0.0f, 1.0f);
      }
    }
    if (K > 0.12f && c.rw > 0.05f && c.rim != nullptr) {
      // The rim weight is how far the matte exceeds its shifted copy, so it is zero wherever the
      // two agree.
      float r = clamp(K - c.rim[i], 0.0f, 1.0f);
      if (r > 0.02f) {
        r = r * c.rw * 0.52f;
        const float z = 1.0f - 0.55f * r;
        for (int ch = 0; ch < 3; ++ch) {
          S[ch] = clamp(std::min(1.25f * B[ch], 1.0f) * r + S[ch] * z, 0.0f, 1.0f);
        }
      }
    }
    // The parabola peaks at 1 for K = 0.5 and vanishes at 0 and 1, which confines the mix to
    // half-transparent edges. K = 0.9 still gives 0.36.
    float e = clamp(4.0f * K * (1.0f - K), 0.0f, 1.0f);
    if (e > 0.02f) {
      e = e * (c.rw * 0.22f + c.dc * 0.42f);
      for (int ch = 0; ch < 3; ++ch) S[ch] = S[ch] * (1.0f - e) + B[ch] * e;
    }
    std::uint8_t* o = out + std::size_t{x} * 4;
    for (int ch = 0; ch < 3; ++ch) o[ch] = unit_to_byte(B[ch] * (1.0f - K) + S[ch] * K);
    o[3] = 255;
  }
}

namespace {

// The remainder keeps the sign of the dividend, so −90 needs the added 360 to become 270; 450
// becomes 90.
int reduced_turn(std::int32_t degrees) {
  int n = degrees % 360;
  if (n < 0) n += 360;
  return n;
}

}  // namespace

// Wider apertures blur more: f/1.4 gives a radius of round(5.88) = 6, f/2.8 gives 4, and from
// f/5.6 upwards it is 0.
int aperture_blur_radius(float virtual_aperture_f) {
  const float f = clamp(virtual_aperture_f, 1.4f, 11.0f);
  return std::max(static_cast<int>(std::round((5.6f - f) * 1.4f)), 0);
}

// The custom style without a path is no error: it falls through to the procedural painter. A path
// that can't be decoded is an error, with no fallback.
Result<ImageRgba8, EngineError> compose_backdrop(const ImageRgba8& photo,
                                                 const analysis::AiVisionMaskPack* pack,
                                                 const BackdropComposeSettings& settings) {
  if (settings.style == ProceduralBackdropStyle::CustomImageFile && settings.custom_path) {
    if (photo.width() == 0 || photo.height() == 0) {
      return Err(EngineError::InvalidParameter("Backdrop photo has no pixels"));
    }
    auto decoded = raw_io::decode_image_file(raw_io::path_from_text(*settings.custom_path));
    if (!decoded) {
      return Err(EngineError::Io("Failed opening custom backdrop " + *settings.custom_path + ": " +
                                 decoded.error().text()));
    }
    if (decoded->image.width() == 0 || decoded->image.height() == 0) {
      return Err(EngineError::Io("Failed opening custom backdrop " + *settings.custom_path +
                                 ": the picture has no pixels"));
    }
    const ImageRgba8 picture = cover_and_cut(decoded->image, photo.width(), photo.height());
    return compose_backdrop_with_image(photo, &picture, pack, settings);
  }
  return compose_backdrop_with_image(photo, nullptr, pack, settings);
}

// A null picture selects the procedural backdrop. The picture itself is never changed, since the
// blur works on a copy or on a fresh cut.
Result<ImageRgba8, EngineError> compose_backdrop_with_image(
    const ImageRgba8& photo, const ImageRgba8* picture, const analysis::AiVisionMaskPack* pack,
    const BackdropComposeSettings& settings) {
  const std::uint32_t W = photo.width();
  const std::uint32_t H = photo.height();
  if (W == 0 || H == 0) return Err(EngineError::InvalidParameter("Backdrop photo has no pixels"));

  // The backdrop at the photo's size; a picture is blurred by the virtual aperture.
  ImageRgba8 backdrop;
  if (picture != nullptr) {
    if (picture->width() == W && picture->height() == H) {
      backdrop = *picture;
    } else {
      const std::uint64_t need = std::uint64_t{picture->width()} * picture->height() * 4;
      if (picture->width() == 0 || picture->height() == 0 || picture->data().size() < need) {
        return Err(EngineError::InvalidParameter("Invalid backdrop buffer"));
      }
      backdrop = cover_and_cut(*picture, W, H);
    }
    // The procedural branch skips this because its painter already works the aperture into the
    // painting.
    box_blur_rgb(backdrop, aperture_blur_radius(settings.virtual_aperture_f));
  } else {
    backdrop = render_procedural_backdrop(W, H, settings);
  }
  // Measured after the blur, so the statistics describe the pixels that are composited.
  const BackdropStats stats = measure_backdrop(backdrop);

  // The subject, its refined edge, its light.
  SubjectAlpha subject =
      usable_matte(pack) ? subject_from_matte(*pack, W, H) : subject_from_ellipse(W, H);
  const std::vector<float> k =
      refine_subject_matte(subject.a, W, H, settings.edge_shift_px, settings.edge_feather_px);
  // From here on only the footprint of `subject` is read; the alpha in use is `k`.
  subject.a = {};
  const float ls = subject_luma(photo, k);
  // The target leans towards the backdrop but keeps 55 percent of the subject's own light.
  // Backdrop luma 0.5 and subject luma 0.4 give 0.45 × 0.68 + 0.55 × 0.4 = 0.526, a gain of 1.315.
  const float t = clamp(0.45f * std::min(stats.o + 0.18f, 0.85f) + 0.55f * ls, 0.18f, 0.85f);
  const float gn = clamp(t / std::max(ls, 0.12f), 0.58f, 1.32f);

  Composite c{};
  c.photo = photo.data().data();
  c.backdrop = backdrop.data().data();
  c.k = k.data();
  c.W = W;
  c.H = H;
  c.stats = stats;
  c.dc = clamp(settings.edge_decontaminate / 100.0f, 0.0f, 1.0f);
  c.hm = clamp(settings.harmonize_light / 100.0f, 0.0f, 1.0f);
  c.rw = clamp(settings.rim_light_wrap / 100.0f, 0.0f, 1.0f);
  c.gs = clamp(settings.ground_shadow / 100.0f, 0.0f, 1.0f);
  c.sc = clamp(settings.bg_scale, 0.5f, 2.5f);
  // A NaN passes through clamp, and this negated comparison is what catches it before the rows
  // divide by the scale.
  if (!(c.sc >= 0.5f)) c.sc = 1.0f;  // NaN
  c.gn = gn;
  c.off_x = std::isfinite(settings.bg_offset_x) ? settings.bg_offset_x : 0.0f;
  c.off_y = std::isfinite(settings.bg_offset_y) ? settings.bg_offset_y : 0.0f;
  c.turn = reduced_turn(settings.bg_rotation_deg);
  c.flip = settings.bg_flip_h;
  // Feet in the upper 55 percent of the photo cast no shadow: with H = 1000 they must lie below
  // row 550.
  c.shadow = c.gs > 0.01f && subject.feet > 55u * H / 100u;
  c.fy = clamp(static_cast<float>(subject.feet) / static_cast<float>(std::max(H, 1u)), 0.4f, 0.98f);
  c.cx = static_cast<float>(subject.right + subject.left) * 0.5f / static_cast<float>(W);
  // The guard stops the unsigned difference from wrapping when no columns were found.
  const std::uint32_t spread = subject.right > subject.left ? subject.right - subject.left : 0;
  // The floor keeps the shadow's radius from reaching zero, which the rows divide by.
  c.rx = std::max(0.55f * static_cast<float>(spread) / static_cast<float>(W), 0.08f);

  // Declared outside the branch because `c` keeps a bare pointer into it until the last row is
  // done; the same holds for `k` and `backdrop`.
  std::vector<float> rim;
  if (c.rw > 0.05f) {
    // The reach grows with the shorter side: 600 pixels give round(5.1) = 5. The cap of 8 below
    // bounds the shift on large photos.
    const float reach =
        clamp(std::round(0.0085f * static_cast<float>(std::min(W, H))), 3.0f, 12.0f);
    rim = refine_subject_matte(k, W, H, -std::min(reach, 8.0f), 4.0f);
    c.rim = rim.data();
  }

  std::vector<std::uint8_t> out = support::take_pixel_bytes(std::size_t{W} * H * 4);
  // The vector form gathers the backdrop by 32-bit pixel indices.
  const CompositeRowForm composite_row =
      std::uint64_t{W} * H <= std::numeric_limits<std::int32_t>::max()
          ? composite_row_form()
          : composite_backdrop_row_plain;
  // Rows can run in any order, since each reads only shared constant data and writes its own slice
  // of `out`.
  support::parallel_rows(
      H,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          composite_row(c, y, out.data() + std::size_t{y} * W * 4);
        }
      },
      4);
  return ImageRgba8::from_raw(W, H, std::move(out));
}

}  // namespace zavren::backdrops
