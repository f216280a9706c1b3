#include "zavren/portrait_ai/portrait_pass.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/contracts/image_view.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"

namespace zavren::portrait_ai {

using contracts::AiPortraitSettings;
using contracts::ImageRgba8;
using tool_common::round_int;
using tool_common::smoothstep;

namespace {

float luma(const RgbColor& c) {
  return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}
LabColor lab(const RgbColor& c) {
  return srgb_to_lab(c.r, c.g, c.b);
}
LabColor lab(const float* c) {
  return srgb_to_lab(c[0], c[1], c[2]);
}
RgbColor rgb(float l, float a, float b) {
  return lab_to_srgb(l, a, b);
}
RgbColor at(const std::vector<float>& img, std::size_t i) {
  return RgbColor{img[i * 3], img[i * 3 + 1], img[i * 3 + 2]};
}
RgbColor clamp01(RgbColor c) {
  return RgbColor{std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f),
                  std::clamp(c.b, 0.0f, 1.0f)};
}
float saturation(const RgbColor& c) {
  const float mx = std::max({c.r, c.g, c.b});
  const float mn = std::min({c.r, c.g, c.b});
  return mx > 0.0001f ? (mx - mn) / mx : 0.0f;
}

struct Amounts {
  float blemish, smooth, pores, dodge, circles, unify, redness, shine, glare;
  float veins, brighten, sharpen, teeth, lip, makeup, flyaway, catchlight;
  bool protect_freckles;
};

// Everything the per-pixel chain reads; nobody writes any of it during the chain.
struct Chain {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  const std::vector<float>* source = nullptr;
  const PortraitMaskSet* m = nullptr;
  const std::vector<IrisRecord>* irises = nullptr;
  // The working images cover `roi` only (row-major within it): every pixel outside it has all
  // masks at 0 and lies outside the matte's soft edge, so no correction can reach it.
  contracts::Roi roi;
  std::vector<float> blemish_blur, smooth_base, large_blur, small_blur, eye_blur, flyaway_blur;
  SkinReference ref;
  std::vector<float> inpainted;  // three floats per pixel, empty when absent
  std::optional<provider_onnx_local::MapGrid> matte;
  bool analysis = false;
  Amounts k{};

  const IrisRecord* nearest(std::uint32_t x, std::uint32_t y) const {
    const IrisRecord* best = nullptr;
    float best_d = 0.0f;
    for (const IrisRecord& r : *irises) {
      const float dx = static_cast<float>(x) - r.x;
      const float dy = static_cast<float>(y) - r.y;
      const float d = dx * dx + dy * dy;
      if (best == nullptr || d < best_d) {
        best = &r;
        best_d = d;
      }
    }
    return best;
  }

  RgbColor run(std::uint32_t x, std::uint32_t y) const;
};

RgbColor mix(const RgbColor& a, const RgbColor& b, float t) {
  return RgbColor{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

RgbColor Chain::run(std::uint32_t x, std::uint32_t y) const {
  const std::size_t i = std::size_t{y} * w + x;
  const std::size_t wi = std::size_t{y - roi.y} * roi.width + (x - roi.x);
  const RgbColor s = at(*source, i);
  RgbColor cur = s;
  const float S = m->skin[i], N = m->neck[i], E = m->eyes[i], M = m->mouth[i];
  const float Lp = m->lips[i], U = m->under_eye[i], G = m->glasses[i], Ch = m->cheeks[i];
  const float u = std::clamp(S + 0.85f * N, 0.0f, 1.0f);
  const IrisRecord* rec = irises->empty() ? nullptr : nearest(x, y);

  // 1. Blemish removal.
  if (Lp < 0.15f && E < 0.15f && S > 0.05f && !blemish_blur.empty()) {
    const RgbColor bb = at(blemish_blur, wi);
    const LabColor ls = lab(s);
    const LabColor lb = lab(bb);
    const float brighter = std::max(ls.l - lb.l, 0.0f) / 100.0f;
    const float redder = std::max(ls.a - lb.a, 0.0f) / 30.0f;
    const float darker = std::max(lb.l - ls.l, 0.0f) / 100.0f;
    const float spot = k.protect_freckles
                           ? std::max(std::min(1.0f, 2.2f * brighter + 2.6f * redder),
                                      0.88f * std::clamp((darker - 0.095f) * 5.2f, 0.0f, 1.0f))
                           : std::min(1.0f, 2.4f * brighter + 2.8f * redder + 6.5f * darker);
    const float v = std::clamp(spot * k.blemish * S * 0.94f, 0.0f, 0.94f);
    if (v > 0.01f) {
      cur = RgbColor{s.r + v * (bb.r + 0.16f * (s.r - bb.r) - s.r),
                     s.g + v * (bb.g + 0.16f * (s.g - bb.g) - s.g),
                     s.b + v * (bb.b + 0.16f * (s.b - bb.b) - s.b)};
    }
  }
  // 2. Skin smoothing.
  if (Lp < 0.12f && E < 0.12f && u > 0.02f && k.smooth > 0.005f && !smooth_base.empty()) {
    const RgbColor base = at(smooth_base, wi);
    const float kk = 0.2f + 0.8f * k.pores;
    const RgbColor target = clamp01(RgbColor{
        base.r + kk * (s.r - base.r), base.g + kk * (s.g - base.g), base.b + kk * (s.b - base.b)});
    cur = mix(cur, target, std::min(0.88f, k.smooth * u * 0.88f));
  }
  // 3. Automatic dodge and burn.
  if (E < 0.15f && S > 0.05f && k.dodge > 0.005f && !large_blur.empty()) {
    const float d = std::clamp(luma(at(large_blur, wi)) - luma(cur), -0.16f, 0.2f);
    const float v = k.dodge * d * S * (d > 0.0f ? 0.56f : 0.26f);
    cur = clamp01(RgbColor{cur.r + v, cur.g + 0.98f * v, cur.b + 0.95f * v});
  }
  // 4. Dark circles.
  if (E < 0.18f && U > 0.02f && k.circles > 0.005f && !small_blur.empty()) {
    const RgbColor sb = at(small_blur, wi);
    const LabColor lo = lab(sb);
    LabColor lr = large_blur.empty() ? lo : lab(at(large_blur, wi));
    if (rec != nullptr && rec->sampled) {
      lr.l = std::max(lr.l, std::min(rec->skin_l, lr.l + 14.0f));
      lr.a = lr.a + (rec->skin_a - lr.a) * 0.45f;
      lr.b = lr.b + (rec->skin_b - lr.b) * 0.5f;
    }
    const float blue = std::max(0.0f, lr.b - lo.b - 1.2f);
    const float dark = std::clamp(lr.l - lo.l, 0.0f, 32.0f);
    const float mm =
        std::clamp(U * k.circles * smoothstep(1.2f, 5.8f, 0.75f * blue + dark), 0.0f, 1.0f);
    if (mm > 0.005f) {
      const float l2 = std::min({lo.l + 0.86f * dark * mm, lr.l + 0.5f, 94.0f});
      const float b2 = blue > 0.0f ? lo.b + (lr.b - lo.b) * std::min(0.82f, 0.82f * mm) : lo.b;
      const float a2 = (std::fabs(lo.a - lr.a) > 1.5f && blue > 0.8f)
                           ? lo.a + (lr.a - lo.a) * std::min(0.48f, 0.48f * mm)
                           : lo.a;
      const RgbColor c = rgb(l2, a2, b2);
      const float kk = 0.94f - 0.06f * mm;
      cur = clamp01(RgbColor{c.r + kk * (cur.r - sb.r), c.g + kk * (cur.g - sb.g),
                             c.b + kk * (cur.b - sb.b)});
    }
  }
  // 5. Face and neck unification.
  if (k.unify > 0.005f && N > 0.05f && ref.neck_valid) {
    const LabColor c = lab(cur);
    const float t = N * k.unify * 0.85f;
    cur = rgb(c.l + 0.42f * std::clamp(ref.face.l - ref.neck.l, -12.0f, 12.0f) * t,
              c.a + 0.8f * std::clamp(ref.face.a - ref.neck.a, -14.0f, 14.0f) * t,
              c.b + 0.8f * std::clamp(ref.face.b - ref.neck.b, -16.0f, 16.0f) * t);
  }
  // 6. Redness.
  if (Lp < 0.15f && u > 0.04f && k.redness > 0.005f) {
    const LabColor c = lab(cur);
    const float e = std::max(c.a - 10.0f, 0.0f);
    if (e > 0.1f) {
      const float wv = k.redness * e * u * 0.68f;
      cur = rgb(c.l + 0.14f * wv, c.a - wv, c.b + 0.22f * wv);
    }
  }
  // 7. Shine.
  if (E < 0.15f && S > 0.05f && k.shine > 0.005f && !smooth_base.empty()) {
    const LabColor c = lab(cur);
    const float chroma = std::sqrt(c.a * c.a + c.b * c.b);
    const float wv = std::clamp(k.shine * smoothstep(64.0f, 88.0f, c.l) *
                                    (1.0f - smoothstep(14.0f, 28.0f, chroma)) * S * 0.88f,
                                0.0f, 0.88f);
    if (wv > 0.01f) {
      const LabColor b = lab(at(smooth_base, wi));
      const float lt = std::min(b.l, ref.face.l + 10.0f) + 4.0f;
      cur = rgb(c.l + (std::min(c.l, lt) - c.l) * 0.78f * wv,
                c.a + (std::max({c.a, 0.92f * ref.face.a, b.a}) - c.a) * 0.85f * wv,
                c.b + (std::max({c.b, 0.92f * ref.face.b, b.b}) - c.b) * 0.85f * wv);
    }
  }
  // 8. Eyeglass glare.
  if (k.glare > 0.005f && G > 0.04f) {
    float yv = luma(cur);
    const float q = smoothstep(0.14f, 0.30f, yv);
    if (q > 0.01f) {
      const LabColor c = lab(cur);
      const float sat = saturation(cur);
      const float green = std::min(1.0f, std::max(2.5f - c.a, 0.0f) / 22.0f);
      const float bluish = std::min(1.0f, std::max(ref.face.b - c.b - 6.0f, 0.0f) / 26.0f);
      const float cast = std::clamp(
          std::max(green, smoothstep(32.0f, 62.0f, c.l) * bluish * 0.85f) * G * k.glare * q, 0.0f,
          0.95f);
      if (cast > 0.01f) {
        cur = rgb(std::max(16.0f, c.l - 9.0f * cast),
                  c.a + (std::max(ref.face.a, 6.0f) - c.a) * 0.88f * cast,
                  c.b + (std::max(ref.face.b, 8.0f) - c.b) * 0.88f * cast);
        yv = luma(cur);
      }
      const float white = smoothstep(0.64f, 0.88f, yv) * (1.0f - smoothstep(0.16f, 0.38f, sat));
      const float kk = std::clamp(q * k.glare * G * white, 0.0f, 0.96f);
      if (kk > 0.01f) {
        if (!inpainted.empty()) {
          cur = mix(cur, at(inpainted, i), kk);
        } else {
          bool mirrored = false;
          RgbColor target{};
          if (rec != nullptr) {
            const int xm = round_int(2.0f * rec->mid_x - static_cast<float>(x));
            if (xm >= 0 && static_cast<std::uint32_t>(xm) < w) {
              const RgbColor mp = at(*source, std::size_t{y} * w + static_cast<std::size_t>(xm));
              const float lm = luma(mp);
              if (yv - 0.1f > lm && lm > 0.16f) {
                target = mp;
                mirrored = true;
              }
            }
          }
          if (!mirrored) {
            const float f = std::clamp(0.58f * white, 0.0f, 0.58f);
            const float v = 1.0f / (1.0f - 0.72f * f);
            const RgbColor c2 = clamp01(
                RgbColor{(cur.r - 0.88f * f) * v, (cur.g - 0.9f * f) * v, (cur.b - 0.94f * f) * v});
            const LabColor l2 = lab(c2);
            target = rgb(std::clamp(l2.l, ref.face.l - 18.0f, ref.face.l + 6.0f),
                         l2.a + (ref.face.a - l2.a) * 0.65f, l2.b + (ref.face.b - l2.b) * 0.65f);
          }
          cur = mix(cur, target, 0.92f * kk);
        }
      }
    }
  }
  // 9–11. Eye block: red veins, brightening, sharpening.
  if (E > 0.03f && (k.veins > 0.005f || k.brighten > 0.005f || k.sharpen > 0.005f)) {
    const LabColor c0 = lab(cur);
    float core = 1.0f - smoothstep(14.0f, 24.0f, c0.l);
    float iris = std::clamp(
        (1.0f - smoothstep(46.0f, 60.0f, c0.l)) * smoothstep(18.0f, 30.0f, c0.l), 0.0f, 1.0f);
    float ring = 0.0f;
    float lower = 0.45f * iris;
    if (rec != nullptr) {
      const float rn = std::max(1.5f, rec->radius);
      const float dx = static_cast<float>(x) - rec->x;
      const float dy = static_cast<float>(y) - rec->y;
      const float dist = std::sqrt(dx * dx + dy * dy) / rn;
      if (dist < 1.3f) {
        core = std::max(
            1.0f - smoothstep(0.32f, 0.48f, dist),
            (1.0f - smoothstep(12.0f, 22.0f, c0.l)) * (1.0f - smoothstep(0.45f, 0.72f, dist)));
        iris = std::clamp((1.0f - core) * (1.0f - smoothstep(0.92f, 1.15f, dist)), 0.0f, 1.0f);
        ring = std::clamp(smoothstep(0.82f, 0.96f, dist) * (1.0f - smoothstep(1.02f, 1.18f, dist)),
                          0.0f, 1.0f);
        lower = smoothstep(-0.1f, 0.55f, (static_cast<float>(y) - rec->y) / rn) * iris;
      }
    }
    if (k.veins > 0.005f && c0.l > 30.0f && core < 0.2f && iris < 0.35f) {
      const float kk = std::clamp(k.veins * E * (1.0f - iris), 0.0f, 1.0f);
      const float ea = std::max(c0.a - 3.0f, 0.0f);
      const float eb = std::max(c0.b - 4.0f, 0.0f);
      cur = rgb(std::min(c0.l + 0.45f * ea * kk, 96.0f), c0.a - 0.85f * ea * kk,
                c0.b - 0.55f * eb * kk);
    }
    if (k.brighten > 0.005f) {
      const float p = k.brighten * E;
      const LabColor c = lab(cur);
      float l2, a2, b2;
      if (core > 0.5f) {
        l2 = std::max(c.l - 3.5f * p, 1.0f);
        a2 = 0.85f * c.a;
        b2 = 0.85f * c.b;
      } else if (iris > 0.25f) {
        l2 = std::clamp(c.l + (9.5f * lower + 9.0f) * p * iris - 6.0f * ring * p, 6.0f, 92.0f);
        a2 = std::clamp(c.a * (1.0f + 0.28f * p * iris), -60.0f, 60.0f);
        b2 = std::clamp(c.b * (1.0f + 0.28f * p * iris), -60.0f, 60.0f);
      } else {
        const float hh = smoothstep(26.0f, 52.0f, c.l);
        l2 = std::min(c.l + 10.5f * p * hh, 95.0f);
        a2 = c.a * (1.0f - 0.35f * hh * p);
        b2 = c.b * (1.0f - 0.4f * hh * p);
      }
      cur = rgb(l2, a2, b2);
    }
    if (k.sharpen > 0.005f && !eye_blur.empty()) {
      const RgbColor eb = at(eye_blur, wi);
      const float kk = k.sharpen * E * (0.95f + 0.45f * iris);
      cur = clamp01(RgbColor{cur.r + kk * (s.r - eb.r), cur.g + kk * (s.g - eb.g),
                             cur.b + kk * (s.b - eb.b)});
    }
  }
  // 12. Teeth.
  if (M > 0.03f && k.teeth > 0.005f) {
    const LabColor c = lab(cur);
    const float kk = std::clamp(k.teeth * smoothstep(22.0f, 44.0f, c.l) *
                                    (1.0f - smoothstep(13.5f, 25.0f, c.a)) *
                                    (1.0f - smoothstep(42.0f, 56.0f, c.b)) * M,
                                0.0f, 1.0f);
    if (kk > 0.01f) {
      const float l2 =
          std::min(c.l + 14.5f * kk * std::clamp((96.0f - c.l) / 48.0f, 0.18f, 1.0f), 97.0f);
      const float a2 = c.a + (std::min(c.a, 0.8f) - c.a) * 0.65f * kk;
      const float b2 = c.b > 1.8f ? c.b + (1.8f - c.b) * 0.86f * kk : c.b;
      cur = rgb(l2, a2, b2);
    }
  }
  // 13. Lips.
  if (M < 0.25f && Lp > 0.04f && (k.lip > 0.005f || k.makeup > 0.005f)) {
    const LabColor c = lab(cur);
    const float yv = luma(cur);
    const float kk =
        std::clamp((1.0f - M) * Lp * std::clamp(k.lip + 0.55f * k.makeup, 0.0f, 1.25f), 0.0f, 1.0f);
    cur = rgb(std::min(c.l + 4.5f * kk * smoothstep(0.48f, 0.78f, yv), 95.0f), c.a + 7.2f * kk,
              c.b - 1.4f * kk);
  }
  // 14. Cheek blush.
  if (k.makeup > 0.005f && S > 0.15f && Ch > 0.03f) {
    const LabColor c = lab(cur);
    const float kk = k.makeup * Ch * S * 0.35f;
    cur = rgb(c.l - 1.5f * kk, c.a + 7.5f * kk, c.b + 2.0f * kk);
  }
  // 15. Stray hairs against the background, in the matte's soft edge.
  if (k.flyaway > 0.005f && matte && !flyaway_blur.empty() && analysis && E < 0.05f && S < 0.05f) {
    const auto col = std::min<std::uint32_t>(
        static_cast<std::uint32_t>((static_cast<float>(x) + 0.5f) / static_cast<float>(w) *
                                   static_cast<float>(matte->width)),
        matte->width - 1);
    const auto row = std::min<std::uint32_t>(
        static_cast<std::uint32_t>((static_cast<float>(y) + 0.5f) / static_cast<float>(h) *
                                   static_cast<float>(matte->height)),
        matte->height - 1);
    const float alpha = matte->cells[std::size_t{row} * matte->width + col] / 255.0f;
    if (alpha > 0.04f && alpha < 0.58f) {
      const RgbColor fb = at(flyaway_blur, wi);
      const float d = std::fabs(luma(fb) - luma(cur));
      const float kk = smoothstep(0.03f, 0.18f, d) * k.flyaway *
                       (1.0f - std::min(1.0f, std::fabs(alpha - 0.25f) / 0.34f)) * 0.82f;
      cur = mix(cur, fb, kk);
    }
  }
  return clamp01(cur);
}

void draw_catchlight(std::vector<float>& out, const Plane& eyes, std::uint32_t w, std::uint32_t h,
                     float sx, float sy, float size, float ix, float iy, float rim_r,
                     float strength) {
  // Iris records from a broken analysis may hold positions that are not numbers or lie far
  // outside the image: nothing is drawn for those, and the box is cut to the image before any
  // value becomes an integer.
  if (!(std::isfinite(sx) && std::isfinite(sy) && std::isfinite(size) && std::isfinite(ix) &&
        std::isfinite(iy) && std::isfinite(rim_r))) {
    return;
  }
  const float half = std::ceil(2.4f * size);
  auto to_pixel = [](float v, std::uint32_t limit) {
    return static_cast<std::int64_t>(std::clamp(v, -1.0f, static_cast<float>(limit)));
  };
  const std::int64_t x0 = std::max<std::int64_t>(0, to_pixel(std::floor(sx) - half, w));
  const std::int64_t x1 =
      std::min<std::int64_t>(std::int64_t{w} - 1, to_pixel(std::ceil(sx) + half, w));
  const std::int64_t y0 = std::max<std::int64_t>(0, to_pixel(std::floor(sy) - half, h));
  const std::int64_t y1 =
      std::min<std::int64_t>(std::int64_t{h} - 1, to_pixel(std::ceil(sy) + half, h));
  const float sigma = std::max(0.6f, 0.58f * size);
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
      const float e = eyes[i];
      if (e < 0.25f) continue;
      const float px = static_cast<float>(x) + 0.5f;
      const float py = static_cast<float>(y) + 0.5f;
      const float dist = std::sqrt((px - ix) * (px - ix) + (py - iy) * (py - iy));
      const float lo = 0.85f * rim_r;
      const float span = std::max(0.2f * rim_r, 0.00001f);
      const float rim = 1.0f - tool_common::smooth_unit((dist - lo) / span);
      if (rim < 0.02f) continue;
      const float g =
          rim *
          std::exp(-((px - sx) * (px - sx) + (py - sy) * (py - sy)) / (2.0f * sigma * sigma)) *
          strength * e;
      if (!(g > 0.005f)) continue;
      float* c = out.data() + i * 3;
      c[0] = std::clamp(c[0] + (1.0f - c[0]) * g, 0.0f, 1.0f);
      c[1] = std::clamp(c[1] + (1.0f - c[1]) * 0.99f * g, 0.0f, 1.0f);
      c[2] = std::clamp(c[2] + (1.0f - c[2]) * 0.96f * g, 0.0f, 1.0f);
    }
  }
}

// The smallest rectangle holding every pixel a correction may touch: pixels with any mask above 0,
// and, when stray hairs are cleaned, the pixels in the matte's soft edge.
contracts::Roi touched_region(const PortraitMaskSet& m, std::uint32_t w, std::uint32_t h,
                              const std::optional<provider_onnx_local::MapGrid>& flyaway_matte) {
  std::vector<std::int64_t> row_min(h, w), row_max(h, -1);
  const Plane* planes[] = {&m.skin,  &m.neck, &m.eyes,      &m.glasses,
                           &m.mouth, &m.lips, &m.under_eye, &m.cheeks};
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = std::size_t{y} * w + x;
        bool any = false;
        for (const Plane* p : planes) any = any || (*p)[i] > 0.0f;
        if (!any && flyaway_matte) {
          const auto col = std::min<std::uint32_t>(
              static_cast<std::uint32_t>((static_cast<float>(x) + 0.5f) / static_cast<float>(w) *
                                         static_cast<float>(flyaway_matte->width)),
              flyaway_matte->width - 1);
          const auto row = std::min<std::uint32_t>(
              static_cast<std::uint32_t>((static_cast<float>(y) + 0.5f) / static_cast<float>(h) *
                                         static_cast<float>(flyaway_matte->height)),
              flyaway_matte->height - 1);
          const float a =
              flyaway_matte->cells[std::size_t{row} * flyaway_matte->width + col] / 255.0f;
          any = a > 0.04f && a < 0.58f;
        }
        if (any) {
          row_min[y] = std::min<std::int64_t>(row_min[y], x);
          row_max[y] = x;
        }
      }
    }
  });
  std::int64_t x0 = w, x1 = -1, y0 = -1, y1 = -1;
  for (std::uint32_t y = 0; y < h; ++y) {
    if (row_max[y] < 0) continue;
    if (y0 < 0) y0 = y;
    y1 = y;
    x0 = std::min(x0, row_min[y]);
    x1 = std::max(x1, row_max[y]);
  }
  if (y0 < 0) return contracts::Roi{};
  return contracts::Roi{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                        static_cast<std::uint32_t>(x1 - x0 + 1),
                        static_cast<std::uint32_t>(y1 - y0 + 1)};
}

// The box blur of `src` (three floats per pixel over the whole image) at the pixels of `roi`,
// computed on the part of the image within `margin` of it: blurs of at most that total radius
// then see exactly the pixels (and image edges) that a whole-image blur would see.
struct Crop {
  contracts::Roi area;  // the expanded region in image coordinates
  std::vector<float> pixels;
};

Crop crop_rgb(const std::vector<float>& src, std::uint32_t w, std::uint32_t h, contracts::Roi roi,
              std::uint32_t margin) {
  Crop c;
  const std::uint32_t x0 = roi.x > margin ? roi.x - margin : 0;
  const std::uint32_t y0 = roi.y > margin ? roi.y - margin : 0;
  const std::uint32_t x1 = std::min<std::uint64_t>(std::uint64_t{roi.x} + roi.width + margin, w);
  const std::uint32_t y1 = std::min<std::uint64_t>(std::uint64_t{roi.y} + roi.height + margin, h);
  c.area = contracts::Roi{x0, y0, x1 - x0, y1 - y0};
  c.pixels.resize(std::size_t{c.area.width} * c.area.height * 3);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const float* from = src.data() + (std::size_t{y} * w + x0) * 3;
    std::copy(from, from + std::size_t{c.area.width} * 3,
              c.pixels.data() + std::size_t{y - y0} * c.area.width * 3);
  }
  return c;
}

// `img` (covering crop.area) cut down to `roi`.
std::vector<float> uncrop(const std::vector<float>& img, const Crop& crop, contracts::Roi roi) {
  std::vector<float> out(std::size_t{roi.width} * roi.height * 3);
  for (std::uint32_t y = 0; y < roi.height; ++y) {
    const float* from =
        img.data() +
        ((std::size_t{roi.y - crop.area.y + y}) * crop.area.width + (roi.x - crop.area.x)) * 3;
    std::copy(from, from + std::size_t{roi.width} * 3, out.data() + std::size_t{y} * roi.width * 3);
  }
  return out;
}

bool asks_for_nothing(const AiPortraitSettings& s) {
  const float amounts[] = {s.blemish_remove,       s.skin_smooth,         s.auto_dodge_burn,
                           s.unify_face_neck,      s.redness_reduce,      s.shine_remove,
                           s.glasses_glare_remove, s.eye_brighten,        s.eye_catchlights,
                           s.red_vein_remove,      s.dark_circles_reduce, s.eye_sharpen,
                           s.teeth_whiten,         s.lip_enhance,         s.flyaway_hair_reduce};
  for (float a : amounts) {
    if (a > 0.5f) return false;
  }
  return !(!s.child_safe_mode && s.subtle_makeup > 0.5f);
}

}  // namespace

SkinReference measure_skin_reference(const std::vector<float>& source, const PortraitMaskSet& m) {
  SkinReference ref;
  double fw = 0, fl = 0, fa = 0, fb = 0, nw = 0, nl = 0, na = 0, nb = 0;
  const std::size_t n = m.skin.size();
  for (std::size_t i = 0; i < n && i * 3 + 2 < source.size(); i += 3) {
    const float s = m.skin[i];
    const float nk = m.neck[i];
    if (!(s > 0.4f) && !(nk > 0.4f)) continue;
    const LabColor c = lab(source.data() + i * 3);
    if (s > 0.4f && c.l > 18.0f && c.l < 88.0f) {
      fw += s;
      fl += s * c.l;
      fa += s * c.a;
      fb += s * c.b;
    }
    if (nk > 0.4f) {
      nw += nk;
      nl += nk * c.l;
      na += nk * c.a;
      nb += nk * c.b;
    }
  }
  if (fw >= 20.0) {
    ref.face = LabColor{static_cast<float>(fl / fw), static_cast<float>(fa / fw),
                        static_cast<float>(fb / fw)};
  }
  if (fw >= 20.0 && nw >= 20.0) {
    ref.neck = LabColor{static_cast<float>(nl / nw), static_cast<float>(na / nw),
                        static_cast<float>(nb / nw)};
    ref.neck_valid = true;
  } else {
    ref.neck = ref.face;
  }
  return ref;
}

tool_common::ImageResult portrait_retouch_pass(const ImageRgba8& image,
                                               const AiPortraitSettings& settings,
                                               const AiVisionMaskPack* pack,
                                               const ImageRgba8* inpainted) {
  const AiPortraitSettings c = settings.sanitized();
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t n = std::size_t{w} * h;
  if (!c.enabled || asks_for_nothing(c) || n == 0) return tool_common::copy_image(image);

  Chain chain;
  chain.w = w;
  chain.h = h;
  chain.analysis = pack != nullptr;
  chain.matte = pack != nullptr ? pack->matte_map() : std::nullopt;
  chain.k = Amounts{c.blemish_remove / 100.0f,
                    c.skin_smooth / 100.0f,
                    std::clamp(c.preserve_pores / 100.0f, 0.0f, 1.0f),
                    c.auto_dodge_burn / 100.0f,
                    c.dark_circles_reduce / 100.0f,
                    c.unify_face_neck / 100.0f,
                    c.redness_reduce / 100.0f,
                    c.shine_remove / 100.0f,
                    c.glasses_glare_remove / 100.0f,
                    c.red_vein_remove / 100.0f,
                    c.eye_brighten / 100.0f,
                    c.eye_sharpen / 100.0f,
                    c.teeth_whiten / 100.0f,
                    c.lip_enhance / 100.0f,
                    c.child_safe_mode ? 0.0f : c.subtle_makeup / 100.0f,
                    c.flyaway_hair_reduce / 100.0f,
                    c.eye_catchlights / 100.0f,
                    c.protect_freckles};

  const std::uint8_t* in = image.data().data();
  std::vector<float> source = tool_common::large_buffer<float>(n * 3);
  auto to_floats = [&](const std::uint8_t* px, std::vector<float>& dst) {
    support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
        for (int ch = 0; ch < 3; ++ch) dst[i * 3 + ch] = px[i * 4 + ch] / 255.0f;
      }
    });
  };
  to_floats(in, source);
  if (inpainted != nullptr && inpainted->width() == w && inpainted->height() == h) {
    chain.inpainted.resize(n * 3);
    to_floats(inpainted->data().data(), chain.inpainted);
  }

  const PortraitGeometry geo = build_portrait_geometry(image, pack, c.target_person_index);
  chain.source = &source;
  chain.m = &geo.masks;
  chain.irises = &geo.irises;

  const float aS = geo.faces.empty() ? static_cast<float>(std::min(w, h)) * 0.25f
                                     : std::max(geo.faces[0]->bbox[2] * static_cast<float>(w),
                                                geo.faces[0]->bbox[3] * static_cast<float>(h));
  const int r_blemish = std::clamp(round_int(0.026f * aS), 2, 10);
  const int dd = std::clamp(round_int(0.038f * aS), 3, 16);
  const int r_large = std::clamp(round_int(0.115f * aS), 8, 30);
  const int r_small = std::clamp(round_int(0.0085f * aS), 1, 3);
  const int r_flyaway = std::clamp(round_int(0.014f * static_cast<float>(std::min(w, h))), 4, 14);

  const bool flyaway_on = c.flyaway_hair_reduce > 0.5f && chain.matte.has_value();
  chain.roi = touched_region(geo.masks, w, h, flyaway_on ? chain.matte : std::nullopt);
  const contracts::Roi roi = chain.roi;
  // The largest total blur radius of any working image (the smooth base blurs twice).
  const auto margin = static_cast<std::uint32_t>(
      std::max({r_blemish, (2 * dd) / 3 + std::max(2, dd / 2), r_large, r_small, 2, r_flyaway}));
  const Crop crop = crop_rgb(source, w, h, roi, margin);
  const std::uint32_t cw = crop.area.width;
  const std::uint32_t ch = crop.area.height;
  auto blur = [&](int radius) {
    return uncrop(box_blur_rgb(crop.pixels, cw, ch, radius), crop, roi);
  };
  if (!roi.empty()) {
    if (c.blemish_remove > 0.5f) chain.blemish_blur = blur(r_blemish);
    if (c.skin_smooth > 0.5f || c.shine_remove > 0.5f) {
      const std::vector<float> b1c = box_blur_rgb(crop.pixels, cw, ch, (2 * dd) / 3);
      const std::vector<float> b2 =
          uncrop(box_blur_rgb(b1c, cw, ch, std::max(2, dd / 2)), crop, roi);
      const std::vector<float> b1 = uncrop(b1c, crop, roi);
      const std::size_t rn = std::size_t{roi.width} * roi.height;
      chain.smooth_base.resize(rn * 3);
      support::parallel_rows(roi.height, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::size_t i = std::size_t{y0} * roi.width; i < std::size_t{y1} * roi.width; ++i) {
          const float d0 = b1[i * 3] - b2[i * 3];
          const float d1 = b1[i * 3 + 1] - b2[i * 3 + 1];
          const float d2 = b1[i * 3 + 2] - b2[i * 3 + 2];
          const float t = smoothstep(0.08f, 0.24f, std::sqrt(d0 * d0 + d1 * d1 + d2 * d2));
          chain.smooth_base[i * 3] = b2[i * 3] + t * d0;
          chain.smooth_base[i * 3 + 1] = b2[i * 3 + 1] + t * d1;
          chain.smooth_base[i * 3 + 2] = b2[i * 3 + 2] + t * d2;
        }
      });
    }
    if (c.auto_dodge_burn > 0.5f || c.dark_circles_reduce > 0.5f) chain.large_blur = blur(r_large);
    if (c.dark_circles_reduce > 0.5f) chain.small_blur = blur(r_small);
    if (c.eye_sharpen > 0.5f || c.eye_brighten > 0.5f) chain.eye_blur = blur(2);
    if (flyaway_on) chain.flyaway_blur = blur(r_flyaway);
  }
  if (c.unify_face_neck > 0.5f || c.glasses_glare_remove > 0.5f || c.shine_remove > 0.5f) {
    chain.ref = measure_skin_reference(source, geo.masks);
  }

  std::vector<float> out = tool_common::large_copy(source);
  support::parallel_rows(roi.height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = roi.y + y0; y < roi.y + y1; ++y) {
      for (std::uint32_t x = roi.x; x < roi.x + roi.width; ++x) {
        const RgbColor v = chain.run(x, y);
        float* o = out.data() + (std::size_t{y} * w + x) * 3;
        o[0] = v.r;
        o[1] = v.g;
        o[2] = v.b;
      }
    }
  });

  if (c.eye_catchlights > 0.5f) {
    for (const IrisRecord& r : geo.irises) {
      const float rim = 1.02f * r.radius;
      draw_catchlight(out, geo.masks.eyes, w, h, r.x - 0.36f * r.radius, r.y - 0.38f * r.radius,
                      std::max(1.2f, 0.34f * r.radius), r.x, r.y, rim, 0.62f * chain.k.catchlight);
      draw_catchlight(out, geo.masks.eyes, w, h, r.x + 0.34f * r.radius, r.y + 0.32f * r.radius,
                      std::max(0.9f, 0.18f * r.radius), r.x, r.y, rim, 0.26f * chain.k.catchlight);
    }
  }

  std::vector<std::uint8_t> bytes = tool_common::large_buffer<std::uint8_t>(n * 4);
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        bytes[i * 4 + ch] =
            tool_common::round_byte(std::clamp(out[i * 3 + ch], 0.0f, 1.0f) * 255.0f);
      }
      bytes[i * 4 + 3] = in[i * 4 + 3];
    }
  });
  return tool_common::finish_image(w, h, std::move(bytes));
}

}  // namespace zavren::portrait_ai
