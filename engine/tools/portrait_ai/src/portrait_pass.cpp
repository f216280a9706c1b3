#include "zavren/portrait_ai/portrait_pass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <span>

#include "chain_colour.hpp"
#include "iris_index.hpp"
#include "pixelwise_pass.hpp"
#include "region_masks.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::portrait_ai {

using contracts::AiPortraitSettings;
using contracts::ImageRgba8;
using contracts::Roi;
using detail::RegionMaskSet;
using tool_common::PlacedPlane;
using tool_common::round_int;
using tool_common::smoothstep;

namespace {

float luma(const RgbColor& c) {
  return contracts::luma_rec601(c.r, c.g, c.b);
}
LabColor lab(const RgbColor& c) {
  return srgb_to_lab(c.r, c.g, c.b);
}
RgbColor rgb(float l, float a, float b) {
  return lab_to_srgb(l, a, b);
}
RgbColor from_bytes(const std::uint8_t* px) {
  return RgbColor{px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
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

bool inside(Roi r, std::uint32_t x, std::uint32_t y) {
  return x - r.x < r.width && y - r.y < r.height;  // unsigned: wraps above the size when below
}

// A working image (three floats per pixel) kept over `area`, of which the pixels of `valid` hold
// the values of the whole-image working image: `area` is `valid` grown by the blur's reach, so
// the blur sees there the same pixels and image edges as over the whole image. A working image
// may instead read the samples of another (`shared`) that holds the same blur over more pixels.
struct WorkImage {
  Roi valid;
  PlacedPlane<float> px;
  const PlacedPlane<float>* shared = nullptr;

  const PlacedPlane<float>& plane() const { return shared != nullptr ? *shared : px; }
  bool empty() const { return plane().empty(); }
  bool covers(std::uint32_t x, std::uint32_t y) const { return !empty() && inside(valid, x, y); }
  const float* ptr(std::uint32_t x, std::uint32_t y) const { return plane().pixel(x, y); }
  RgbColor at(std::uint32_t x, std::uint32_t y) const {
    const float* p = ptr(x, y);
    return RgbColor{p[0], p[1], p[2]};
  }
};

// The source bytes over `valid` grown by `margin`, as floats (byte / 255).
WorkImage source_crop(const ImageRgba8& image, Roi valid, std::uint32_t margin) {
  WorkImage c;
  c.valid = valid;
  const Roi area = detail::grow_roi(valid, margin, image.width(), image.height());
  c.px = PlacedPlane<float>(area, 3);
  const std::uint8_t* in = image.data().data();
  const std::uint32_t w = image.width();
  support::parallel_rows(area.height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* from = in + ((std::size_t{area.y} + y) * w + area.x) * 4;
      float* to = c.px.pixel(area.x, area.y + y);
      for (std::uint32_t x = 0; x < area.width; ++x) {
        for (int ch = 0; ch < 3; ++ch) to[x * 3 + ch] = from[x * 4 + ch] / 255.0f;
      }
    }
  });
  return c;
}

bool same_roi(Roi a, Roi b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The source crops of one pass: the blurs whose grown areas coincide (without an analysis the
// skin covers the frame, and every area is the whole image) read one crop instead of each
// converting the bytes again.
class SourceCrops {
 public:
  explicit SourceCrops(const ImageRgba8& image) : image_(image) {}

  // The source as floats over `valid` grown by `margin` (its `valid` is the requested one).
  const WorkImage& get(Roi valid, std::uint32_t margin) {
    const Roi area = detail::grow_roi(valid, margin, image_.width(), image_.height());
    for (const WorkImage& c : crops_) {
      if (same_roi(c.px.area(), area)) return c;
    }
    crops_.push_back(source_crop(image_, valid, margin));
    return crops_.back();
  }

 private:
  const ImageRgba8& image_;
  std::deque<WorkImage> crops_;  // references stay valid as crops are added
};

// The box blur of `crop` with `radius`, kept at the pixels of `valid`.
WorkImage blurred_crop(const WorkImage& crop, Roi valid, int radius) {
  WorkImage c;
  c.valid = valid;
  c.px = PlacedPlane<float>(crop.px.area(), 3,
                            detail::box_blur_scratch(crop.px.view().view(), radius));
  return c;
}

// The box blur of the source at the pixels of `valid`; nothing when `valid` is empty.
WorkImage blurred_source(SourceCrops& crops, Roi valid, int radius) {
  if (valid.empty()) return WorkImage{};
  return blurred_crop(crops.get(valid, static_cast<std::uint32_t>(radius)), valid, radius);
}

// The smooth base: two box blurs B1, B2 (B2 a blur of B1) mixed per pixel.
struct SmoothBase {
  WorkImage b1, b2;

  bool covers(std::uint32_t x, std::uint32_t y) const { return b2.covers(x, y); }
  // B2 + smoothstep(0.08, 0.24, |B1 - B2|) (B1 - B2).
  RgbColor base(std::uint32_t x, std::uint32_t y) const {
    const float* p1 = b1.ptr(x, y);
    const float* p2 = b2.ptr(x, y);
    const float d0 = p1[0] - p2[0];
    const float d1 = p1[1] - p2[1];
    const float d2 = p1[2] - p2[2];
    const float t = smoothstep(0.08f, 0.24f, std::sqrt(d0 * d0 + d1 * d1 + d2 * d2));
    return RgbColor{p2[0] + t * d0, p2[1] + t * d1, p2[2] + t * d2};
  }
};

struct Amounts {
  float blemish, smooth, pores, dodge, circles, unify, redness, shine, glare;
  float veins, brighten, sharpen, teeth, lip, makeup, flyaway, catchlight;
  bool protect_freckles;
};

// One pixel going through Chain::run: where it is, its source bytes and colour, the mask weights
// there (skin S, neck N, eyes E, mouth M, lips Lp, under-eye U, glasses G, cheeks Ch, and the
// skin-or-neck weight u), the colour so far, and the nearest iris record once a step asked.
struct ChainPixel {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::size_t i = 0;  // y × width + x
  const std::uint8_t* sp = nullptr;
  RgbColor s{};
  RgbColor cur{};
  float S = 0, N = 0, E = 0, M = 0, Lp = 0, U = 0, G = 0, Ch = 0, u = 0;
  bool rec_known = false;
  const IrisRecord* rec_found = nullptr;
};

// Everything the per-pixel chain reads; nobody writes any of it during the chain.
struct Chain {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  const std::uint8_t* source = nullptr;     // the input's RGBA bytes
  const std::uint8_t* inpainted = nullptr;  // the glare-free image's bytes, when given
  const std::array<float, 256>* lin = &tool_common::srgb_byte_to_linear_table();
  const RegionMaskSet* m = nullptr;
  const detail::IrisIndex* irises = nullptr;
  WorkImage blemish_blur, large_blur, small_blur, eye_blur, flyaway_blur;
  SmoothBase smooth;
  SkinReference ref;
  std::optional<analysis::MapGrid> matte;
  std::vector<std::uint32_t> matte_cols, matte_rows;  // the matte cell of each column and row
  bool analysis = false;
  Amounts k{};

  RgbColor run(std::uint32_t x, std::uint32_t y) const;
  float matte_alpha(std::uint32_t x, std::uint32_t y) const;
  bool in_stray_hair_edge(std::uint32_t x, std::uint32_t y) const;

 private:
  // The steps of run, in its order; each changes `p.cur` where it acts.
  const IrisRecord* nearest_iris(ChainPixel& p) const;
  void remove_blemish(ChainPixel& p) const;
  void smooth_skin(ChainPixel& p) const;
  void dodge_and_burn(ChainPixel& p) const;
  void reduce_dark_circles(ChainPixel& p) const;
  void unify_face_and_neck(ChainPixel& p) const;
  void reduce_redness(ChainPixel& p) const;
  void reduce_shine(ChainPixel& p) const;
  void remove_glasses_glare(ChainPixel& p) const;
  RgbColor glare_target(ChainPixel& p, float yv, float white) const;
  void correct_eyes(ChainPixel& p) const;
  void whiten_teeth(ChainPixel& p) const;
  void tint_lips(ChainPixel& p) const;
  void blush_cheeks(ChainPixel& p) const;
  void soften_stray_hairs(ChainPixel& p) const;
};

RgbColor mix(const RgbColor& a, const RgbColor& b, float t) {
  return RgbColor{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

RgbColor Chain::run(std::uint32_t x, std::uint32_t y) const {
  ChainPixel p;
  p.x = x;
  p.y = y;
  p.i = std::size_t{y} * w + x;
  p.sp = source + p.i * 4;
  p.s = from_bytes(p.sp);
  p.cur = p.s;
  p.S = m->skin.value_at(x, y);
  p.N = m->neck.value_at(x, y);
  p.E = m->eyes.value_at(x, y);
  p.M = m->mouth.value_at(x, y);
  p.Lp = m->lips.value_at(x, y);
  p.U = m->under_eye.value_at(x, y);
  p.G = m->glasses.value_at(x, y);
  p.Ch = m->cheeks.value_at(x, y);
  p.u = std::clamp(p.S + 0.85f * p.N, 0.0f, 1.0f);
  remove_blemish(p);        // 1
  smooth_skin(p);           // 2
  dodge_and_burn(p);        // 3
  reduce_dark_circles(p);   // 4
  unify_face_and_neck(p);   // 5
  reduce_redness(p);        // 6
  reduce_shine(p);          // 7
  remove_glasses_glare(p);  // 8
  correct_eyes(p);          // 9–11
  whiten_teeth(p);          // 12
  tint_lips(p);             // 13
  blush_cheeks(p);          // 14
  soften_stray_hairs(p);    // 15
  return clamp01(p.cur);
}

// The nearest iris record, looked up the first time a step asks for it.
const IrisRecord* Chain::nearest_iris(ChainPixel& p) const {
  if (!p.rec_known) {
    p.rec_found = irises->nearest(p.x, p.y);
    p.rec_known = true;
  }
  return p.rec_found;
}

// 1. Blemish removal.
void Chain::remove_blemish(ChainPixel& p) const {
  if (!(p.Lp < 0.15f && p.E < 0.15f && p.S > 0.05f && blemish_blur.covers(p.x, p.y))) return;
  const RgbColor s = p.s;
  const RgbColor bb = blemish_blur.at(p.x, p.y);
  const LabColor ls = detail::lab_of_bytes(p.sp);
  const LabColor lb = lab(bb);
  const float brighter = std::max(ls.l - lb.l, 0.0f) / 100.0f;
  const float redder = std::max(ls.a - lb.a, 0.0f) / 30.0f;
  const float darker = std::max(lb.l - ls.l, 0.0f) / 100.0f;
  const float spot = k.protect_freckles
                         ? std::max(std::min(1.0f, 2.2f * brighter + 2.6f * redder),
                                    0.88f * std::clamp((darker - 0.095f) * 5.2f, 0.0f, 1.0f))
                         : std::min(1.0f, 2.4f * brighter + 2.8f * redder + 6.5f * darker);
  const float v = std::clamp(spot * k.blemish * p.S * 0.94f, 0.0f, 0.94f);
  if (v > 0.01f) {
    p.cur = RgbColor{s.r + v * (bb.r + 0.16f * (s.r - bb.r) - s.r),
                     s.g + v * (bb.g + 0.16f * (s.g - bb.g) - s.g),
                     s.b + v * (bb.b + 0.16f * (s.b - bb.b) - s.b)};
  }
}

// 2. Skin smoothing.
void Chain::smooth_skin(ChainPixel& p) const {
  if (!(p.Lp < 0.12f && p.E < 0.12f && p.u > 0.02f && k.smooth > 0.005f &&
        smooth.covers(p.x, p.y))) {
    return;
  }
  const RgbColor s = p.s;
  const RgbColor base = smooth.base(p.x, p.y);
  const float kk = 0.2f + 0.8f * k.pores;
  const RgbColor target = clamp01(RgbColor{
      base.r + kk * (s.r - base.r), base.g + kk * (s.g - base.g), base.b + kk * (s.b - base.b)});
  p.cur = mix(p.cur, target, std::min(0.88f, k.smooth * p.u * 0.88f));
}

// 3. Automatic dodge and burn.
void Chain::dodge_and_burn(ChainPixel& p) const {
  if (!(p.E < 0.15f && p.S > 0.05f && k.dodge > 0.005f && large_blur.covers(p.x, p.y))) return;
  const RgbColor cur = p.cur;
  const float d = std::clamp(luma(large_blur.at(p.x, p.y)) - luma(cur), -0.16f, 0.2f);
  const float v = k.dodge * d * p.S * (d > 0.0f ? 0.56f : 0.26f);
  p.cur = clamp01(RgbColor{cur.r + v, cur.g + 0.98f * v, cur.b + 0.95f * v});
}

// 4. Dark circles.
void Chain::reduce_dark_circles(ChainPixel& p) const {
  if (!(p.E < 0.18f && p.U > 0.02f && k.circles > 0.005f && small_blur.covers(p.x, p.y))) return;
  const RgbColor sb = small_blur.at(p.x, p.y);
  const LabColor lo = lab(sb);
  LabColor lr = large_blur.covers(p.x, p.y) ? lab(large_blur.at(p.x, p.y)) : lo;
  const IrisRecord* rec = nearest_iris(p);
  if (rec != nullptr && rec->sampled) {
    lr.l = std::max(lr.l, std::min(rec->skin_l, lr.l + 14.0f));
    lr.a = lr.a + (rec->skin_a - lr.a) * 0.45f;
    lr.b = lr.b + (rec->skin_b - lr.b) * 0.5f;
  }
  const float blue = std::max(0.0f, lr.b - lo.b - 1.2f);
  const float dark = std::clamp(lr.l - lo.l, 0.0f, 32.0f);
  const float mm =
      std::clamp(p.U * k.circles * smoothstep(1.2f, 5.8f, 0.75f * blue + dark), 0.0f, 1.0f);
  if (mm > 0.005f) {
    const RgbColor cur = p.cur;
    const float l2 = std::min({lo.l + 0.86f * dark * mm, lr.l + 0.5f, 94.0f});
    const float b2 = blue > 0.0f ? lo.b + (lr.b - lo.b) * std::min(0.82f, 0.82f * mm) : lo.b;
    const float a2 = (std::fabs(lo.a - lr.a) > 1.5f && blue > 0.8f)
                         ? lo.a + (lr.a - lo.a) * std::min(0.48f, 0.48f * mm)
                         : lo.a;
    const RgbColor c = rgb(l2, a2, b2);
    const float kk = 0.94f - 0.06f * mm;
    p.cur = clamp01(
        RgbColor{c.r + kk * (cur.r - sb.r), c.g + kk * (cur.g - sb.g), c.b + kk * (cur.b - sb.b)});
  }
}

// 5. Face and neck unification.
void Chain::unify_face_and_neck(ChainPixel& p) const {
  if (!(k.unify > 0.005f && p.N > 0.05f && ref.neck_valid)) return;
  const LabColor c = lab(p.cur);
  const float t = p.N * k.unify * 0.85f;
  p.cur = rgb(c.l + 0.42f * std::clamp(ref.face.l - ref.neck.l, -12.0f, 12.0f) * t,
              c.a + 0.8f * std::clamp(ref.face.a - ref.neck.a, -14.0f, 14.0f) * t,
              c.b + 0.8f * std::clamp(ref.face.b - ref.neck.b, -16.0f, 16.0f) * t);
}

// 6. Redness.
void Chain::reduce_redness(ChainPixel& p) const {
  if (!(p.Lp < 0.15f && p.u > 0.04f && k.redness > 0.005f)) return;
  const LabColor c = lab(p.cur);
  const float e = std::max(c.a - 10.0f, 0.0f);
  if (e > 0.1f) {
    const float wv = k.redness * e * p.u * 0.68f;
    p.cur = rgb(c.l + 0.14f * wv, c.a - wv, c.b + 0.22f * wv);
  }
}

// 7. Shine.
void Chain::reduce_shine(ChainPixel& p) const {
  if (!(p.E < 0.15f && p.S > 0.05f && k.shine > 0.005f && smooth.covers(p.x, p.y))) return;
  const LabColor c = lab(p.cur);
  const float chroma = std::sqrt(c.a * c.a + c.b * c.b);
  const float wv = std::clamp(k.shine * smoothstep(64.0f, 88.0f, c.l) *
                                  (1.0f - smoothstep(14.0f, 28.0f, chroma)) * p.S * 0.88f,
                              0.0f, 0.88f);
  if (wv > 0.01f) {
    const LabColor b = lab(smooth.base(p.x, p.y));
    const float lt = std::min(b.l, ref.face.l + 10.0f) + 4.0f;
    p.cur = rgb(c.l + (std::min(c.l, lt) - c.l) * 0.78f * wv,
                c.a + (std::max({c.a, 0.92f * ref.face.a, b.a}) - c.a) * 0.85f * wv,
                c.b + (std::max({c.b, 0.92f * ref.face.b, b.b}) - c.b) * 0.85f * wv);
  }
}

// 8. Eyeglass glare: a green or bluish cast pulled toward the face's colour, then a white glare
// replaced by the glare-free image, or else by the mirrored pixel across the eyes or a darkened
// colour near the face's.
void Chain::remove_glasses_glare(ChainPixel& p) const {
  if (!(k.glare > 0.005f && p.G > 0.04f)) return;
  const float G = p.G;
  float yv = luma(p.cur);
  const float q = smoothstep(0.14f, 0.30f, yv);
  if (!(q > 0.01f)) return;
  const LabColor c = lab(p.cur);
  const float sat = saturation(p.cur);
  const float green = std::min(1.0f, std::max(2.5f - c.a, 0.0f) / 22.0f);
  const float bluish = std::min(1.0f, std::max(ref.face.b - c.b - 6.0f, 0.0f) / 26.0f);
  const float cast =
      std::clamp(std::max(green, smoothstep(32.0f, 62.0f, c.l) * bluish * 0.85f) * G * k.glare * q,
                 0.0f, 0.95f);
  if (cast > 0.01f) {
    p.cur = rgb(std::max(16.0f, c.l - 9.0f * cast),
                c.a + (std::max(ref.face.a, 6.0f) - c.a) * 0.88f * cast,
                c.b + (std::max(ref.face.b, 8.0f) - c.b) * 0.88f * cast);
    yv = luma(p.cur);
  }
  const float white = smoothstep(0.64f, 0.88f, yv) * (1.0f - smoothstep(0.16f, 0.38f, sat));
  const float kk = std::clamp(q * k.glare * G * white, 0.0f, 0.96f);
  if (!(kk > 0.01f)) return;
  if (inpainted != nullptr) {
    p.cur = mix(p.cur, from_bytes(inpainted + p.i * 4), kk);
  } else {
    p.cur = mix(p.cur, glare_target(p, yv, white), 0.92f * kk);
  }
}

// The colour a glare pixel moves to without a glare-free image: the pixel mirrored across the
// eyes' middle when it is darker but not black, otherwise the glare darkened and pulled toward
// the face's colour.
RgbColor Chain::glare_target(ChainPixel& p, float yv, float white) const {
  if (const IrisRecord* rec = nearest_iris(p); rec != nullptr) {
    const int xm = round_int(2.0f * rec->mid_x - static_cast<float>(p.x));
    if (xm >= 0 && static_cast<std::uint32_t>(xm) < w) {
      const RgbColor mp =
          from_bytes(source + (std::size_t{p.y} * w + static_cast<std::size_t>(xm)) * 4);
      const float lm = luma(mp);
      if (yv - 0.1f > lm && lm > 0.16f) return mp;
    }
  }
  const RgbColor cur = p.cur;
  const float f = std::clamp(0.58f * white, 0.0f, 0.58f);
  const float v = 1.0f / (1.0f - 0.72f * f);
  const RgbColor c2 =
      clamp01(RgbColor{(cur.r - 0.88f * f) * v, (cur.g - 0.9f * f) * v, (cur.b - 0.94f * f) * v});
  const LabColor l2 = lab(c2);
  return rgb(std::clamp(l2.l, ref.face.l - 18.0f, ref.face.l + 6.0f),
             l2.a + (ref.face.a - l2.a) * 0.65f, l2.b + (ref.face.b - l2.b) * 0.65f);
}

// Where an eye pixel lies in its eye: the pupil's core, the iris, the iris's outer ring and its
// lower part, by the nearest iris record where the pixel is near it, otherwise by lightness.
struct EyeZones {
  float core = 0.0f;
  float iris = 0.0f;
  float ring = 0.0f;
  float lower = 0.0f;
};

EyeZones eye_zones(const LabColor& c0, const IrisRecord* rec, std::uint32_t x, std::uint32_t y) {
  EyeZones z;
  z.core = 1.0f - smoothstep(14.0f, 24.0f, c0.l);
  z.iris = std::clamp((1.0f - smoothstep(46.0f, 60.0f, c0.l)) * smoothstep(18.0f, 30.0f, c0.l),
                      0.0f, 1.0f);
  z.lower = 0.45f * z.iris;
  if (rec == nullptr) return z;
  const float rn = std::max(1.5f, rec->radius);
  const float dx = static_cast<float>(x) - rec->x;
  const float dy = static_cast<float>(y) - rec->y;
  const float dist = std::sqrt(dx * dx + dy * dy) / rn;
  if (dist < 1.3f) {
    z.core =
        std::max(1.0f - smoothstep(0.32f, 0.48f, dist),
                 (1.0f - smoothstep(12.0f, 22.0f, c0.l)) * (1.0f - smoothstep(0.45f, 0.72f, dist)));
    z.iris = std::clamp((1.0f - z.core) * (1.0f - smoothstep(0.92f, 1.15f, dist)), 0.0f, 1.0f);
    z.ring = std::clamp(smoothstep(0.82f, 0.96f, dist) * (1.0f - smoothstep(1.02f, 1.18f, dist)),
                        0.0f, 1.0f);
    z.lower = smoothstep(-0.1f, 0.55f, (static_cast<float>(y) - rec->y) / rn) * z.iris;
  }
  return z;
}

// 9–11. Eye block: red veins, brightening, sharpening.
void Chain::correct_eyes(ChainPixel& p) const {
  if (!(p.E > 0.03f && (k.veins > 0.005f || k.brighten > 0.005f || k.sharpen > 0.005f))) return;
  const float E = p.E;
  const LabColor c0 = lab(p.cur);
  const EyeZones z = eye_zones(c0, nearest_iris(p), p.x, p.y);
  const float core = z.core, iris = z.iris, ring = z.ring, lower = z.lower;
  if (k.veins > 0.005f && c0.l > 30.0f && core < 0.2f && iris < 0.35f) {
    const float kk = std::clamp(k.veins * E * (1.0f - iris), 0.0f, 1.0f);
    const float ea = std::max(c0.a - 3.0f, 0.0f);
    const float eb = std::max(c0.b - 4.0f, 0.0f);
    p.cur = rgb(std::min(c0.l + 0.45f * ea * kk, 96.0f), c0.a - 0.85f * ea * kk,
                c0.b - 0.55f * eb * kk);
  }
  if (k.brighten > 0.005f) {
    const float pw = k.brighten * E;
    const LabColor c = lab(p.cur);
    float l2, a2, b2;
    if (core > 0.5f) {
      l2 = std::max(c.l - 3.5f * pw, 1.0f);
      a2 = 0.85f * c.a;
      b2 = 0.85f * c.b;
    } else if (iris > 0.25f) {
      l2 = std::clamp(c.l + (9.5f * lower + 9.0f) * pw * iris - 6.0f * ring * pw, 6.0f, 92.0f);
      a2 = std::clamp(c.a * (1.0f + 0.28f * pw * iris), -60.0f, 60.0f);
      b2 = std::clamp(c.b * (1.0f + 0.28f * pw * iris), -60.0f, 60.0f);
    } else {
      const float hh = smoothstep(26.0f, 52.0f, c.l);
      l2 = std::min(c.l + 10.5f * pw * hh, 95.0f);
      a2 = c.a * (1.0f - 0.35f * hh * pw);
      b2 = c.b * (1.0f - 0.4f * hh * pw);
    }
    p.cur = rgb(l2, a2, b2);
  }
  if (k.sharpen > 0.005f && eye_blur.covers(p.x, p.y)) {
    const RgbColor s = p.s, cur = p.cur;
    const RgbColor eb = eye_blur.at(p.x, p.y);
    const float kk = k.sharpen * E * (0.95f + 0.45f * iris);
    p.cur = clamp01(
        RgbColor{cur.r + kk * (s.r - eb.r), cur.g + kk * (s.g - eb.g), cur.b + kk * (s.b - eb.b)});
  }
}

// 12. Teeth.
void Chain::whiten_teeth(ChainPixel& p) const {
  if (!(p.M > 0.03f && k.teeth > 0.005f)) return;
  const LabColor c = lab(p.cur);
  const float kk =
      std::clamp(k.teeth * smoothstep(22.0f, 44.0f, c.l) * (1.0f - smoothstep(13.5f, 25.0f, c.a)) *
                     (1.0f - smoothstep(42.0f, 56.0f, c.b)) * p.M,
                 0.0f, 1.0f);
  if (kk > 0.01f) {
    const float l2 =
        std::min(c.l + 14.5f * kk * std::clamp((96.0f - c.l) / 48.0f, 0.18f, 1.0f), 97.0f);
    const float a2 = c.a + (std::min(c.a, 0.8f) - c.a) * 0.65f * kk;
    const float b2 = c.b > 1.8f ? c.b + (1.8f - c.b) * 0.86f * kk : c.b;
    p.cur = rgb(l2, a2, b2);
  }
}

// 13. Lips.
void Chain::tint_lips(ChainPixel& p) const {
  if (!(p.M < 0.25f && p.Lp > 0.04f && (k.lip > 0.005f || k.makeup > 0.005f))) return;
  const LabColor c = lab(p.cur);
  const float yv = luma(p.cur);
  const float kk = std::clamp(
      (1.0f - p.M) * p.Lp * std::clamp(k.lip + 0.55f * k.makeup, 0.0f, 1.25f), 0.0f, 1.0f);
  p.cur = rgb(std::min(c.l + 4.5f * kk * smoothstep(0.48f, 0.78f, yv), 95.0f), c.a + 7.2f * kk,
              c.b - 1.4f * kk);
}

// 14. Cheek blush.
void Chain::blush_cheeks(ChainPixel& p) const {
  if (!(k.makeup > 0.005f && p.S > 0.15f && p.Ch > 0.03f)) return;
  const LabColor c = lab(p.cur);
  const float kk = k.makeup * p.Ch * p.S * 0.35f;
  p.cur = rgb(c.l - 1.5f * kk, c.a + 7.5f * kk, c.b + 2.0f * kk);
}

// The matte's value at pixel (x, y), from its nearest cell.
float Chain::matte_alpha(std::uint32_t x, std::uint32_t y) const {
  return matte->view().at(matte_cols[x], matte_rows[y])[0] / 255.0f;
}

// The matte cell of each of `size` pixels along an axis of `cells` cells.
std::vector<std::uint32_t> matte_cells(std::uint32_t size, std::uint32_t cells) {
  std::vector<std::uint32_t> at(size);
  for (std::uint32_t i = 0; i < size; ++i) {
    at[i] = std::min<std::uint32_t>(
        static_cast<std::uint32_t>((static_cast<float>(i) + 0.5f) / static_cast<float>(size) *
                                   static_cast<float>(cells)),
        cells - 1);
  }
  return at;
}

// Whether the stray-hair step may act at (x, y): inside its blur's area, where the matte's edge
// is soft. Elsewhere soften_stray_hairs leaves the pixel as it is.
bool Chain::in_stray_hair_edge(std::uint32_t x, std::uint32_t y) const {
  if (!matte || !flyaway_blur.covers(x, y)) return false;
  const float alpha = matte_alpha(x, y);
  return alpha > 0.04f && alpha < 0.58f;
}

// 15. Stray hairs against the background, in the matte's soft edge.
void Chain::soften_stray_hairs(ChainPixel& p) const {
  if (!(k.flyaway > 0.005f && matte && flyaway_blur.covers(p.x, p.y) && analysis && p.E < 0.05f &&
        p.S < 0.05f)) {
    return;
  }
  const float alpha = matte_alpha(p.x, p.y);
  if (alpha > 0.04f && alpha < 0.58f) {
    const RgbColor fb = flyaway_blur.at(p.x, p.y);
    const float d = std::fabs(luma(fb) - luma(p.cur));
    const float kk = smoothstep(0.03f, 0.18f, d) * k.flyaway *
                     (1.0f - std::min(1.0f, std::fabs(alpha - 0.25f) / 0.34f)) * 0.82f;
    p.cur = mix(p.cur, fb, kk);
  }
}

// Where only the skin and neck planes are above 0 (no other plane's rectangle and no stray-hair
// area meets the pixels), the chain reduces to blemishes, smoothing, dodge and burn, face and
// neck unification, redness and shine; such pixels are corrected in runs of this many, each step
// over the whole run as plain float arrays (both outcomes of a step formed and one chosen), so
// the steps compile to vector code. The operations are those of Chain::run in the same order;
// only the sRGB curve's power and the cube root are taken in float arithmetic (see
// chain_colour.hpp) and the shine step reads the redness step's L*a*b* values instead of
// converting its result back, so a byte can differ from the one-pixel chain's by one level, and
// only where the value lies within a few millionths of a level of a rounding step.
constexpr std::uint32_t kRun = 64;

using detail::chain_clamp;
using detail::chain_encode_rgb;
using detail::chain_lab;
using detail::chain_lab_of_linear;
using detail::chain_linear_of_lab;
using detail::chain_max;
using detail::chain_min;
using detail::chain_rgb;
using detail::chain_smoothstep;

std::uint8_t to_byte(float v) {
  return tool_common::round_byte(std::clamp(v, 0.0f, 1.0f) * 255.0f);
}

// The rounding of to_byte for a value already in 0..1: v * 255 cut to an integer, plus one where
// the cut-off part is at least one half (round half away from zero, exact below 2^23).
inline std::uint8_t byte_of_unit(float v) {
  const float x = v * 255.0f;
  const auto t = static_cast<std::int32_t>(x);
  return static_cast<std::uint8_t>(t + (x - static_cast<float>(t) >= 0.5f ? 1 : 0));
}

// Shine over n <= kRun pixels of correct_skin_run that it reaches (the colour in `cr`, `cg`, `cb`
// with its L*a*b* in `cl`, `ca`, `cbb` and its weight in `wv`, as the weight loop formed them,
// the smooth base in `br`, `bg`, `bb`), as Chain::run forms it.
[[gnu::always_inline]] inline void apply_shine(
    float* __restrict cr, float* __restrict cg, float* __restrict cb, const float* __restrict cl,
    const float* __restrict ca, const float* __restrict cbb, const float* __restrict wv,
    const float* __restrict br, const float* __restrict bg, const float* __restrict bb,
    std::uint32_t n, LabColor face) {
  for (std::uint32_t j = 0; j < n; ++j) {
    const LabColor c{cl[j], ca[j], cbb[j]};
    const float w = wv[j];
    const LabColor b = chain_lab(br[j], bg[j], bb[j]);
    const float lt = chain_min(b.l, face.l + 10.0f) + 4.0f;
    const float top_a = chain_max(chain_max(c.a, 0.92f * face.a), b.a);
    const float top_b = chain_max(chain_max(c.b, 0.92f * face.b), b.b);
    const RgbColor o = chain_rgb(c.l + (chain_min(c.l, lt) - c.l) * 0.78f * w,
                                 c.a + (top_a - c.a) * 0.85f * w, c.b + (top_b - c.b) * 0.85f * w);
    cr[j] = o.r;
    cg[j] = o.g;
    cb[j] = o.b;
  }
}

// The skin-and-neck chain over n <= kRun pixels. `er`, `eg`, `eb` are the encoded source values
// (byte / 255), `lr`, `lg`, `lb` their linear values, `skin` and `neck` the two planes and `u`
// the skin weight clamp(skin + 0.85 neck, 0, 1); the working images (three floats per pixel, at
// the run's first pixel) are null where their step is off or, for the blemish and large blurs,
// where the pixels lie beside the skin plane (its value is 0 there, so their steps do not act).
// The resulting bytes go to out[c * kRun + j].
[[gnu::always_inline]] inline void correct_skin_run_body(
    const float* __restrict er, const float* __restrict eg, const float* __restrict eb,
    const float* __restrict lr, const float* __restrict lg, const float* __restrict lb,
    const float* __restrict skin, const float* __restrict blemish, const float* __restrict b1,
    const float* __restrict b2, const float* __restrict large, const float* __restrict neck,
    const float* __restrict u, std::uint32_t n, const Amounts& k, const SkinReference& ref,
    std::uint8_t* __restrict out) {
  const LabColor face = ref.face;
  float cr[kRun], cg[kRun], cb[kRun];
  for (std::uint32_t j = 0; j < n; ++j) {
    cr[j] = er[j];
    cg[j] = eg[j];
    cb[j] = eb[j];
  }
  // 1. Blemish removal.
  if (blemish != nullptr) {
    const float kb = k.blemish;
    const float freckles = k.protect_freckles ? 1.0f : 0.0f;  // a float, for the vector select
    for (std::uint32_t j = 0; j < n; ++j) {
      const float S = skin[j];
      const float bbr = blemish[j * 3], bbg = blemish[j * 3 + 1], bbb = blemish[j * 3 + 2];
      const LabColor ls = chain_lab_of_linear(lr[j], lg[j], lb[j]);
      const LabColor lbl = chain_lab(bbr, bbg, bbb);
      const float brighter = chain_max(ls.l - lbl.l, 0.0f) / 100.0f;
      const float redder = chain_max(ls.a - lbl.a, 0.0f) / 30.0f;
      const float darker = chain_max(lbl.l - ls.l, 0.0f) / 100.0f;
      const float kept = chain_max(chain_min(1.0f, 2.2f * brighter + 2.6f * redder),
                                   0.88f * chain_clamp((darker - 0.095f) * 5.2f, 0.0f, 1.0f));
      const float plain = chain_min(1.0f, 2.4f * brighter + 2.8f * redder + 6.5f * darker);
      const float spot = freckles > 0.5f ? kept : plain;
      const float v = chain_clamp(spot * kb * S * 0.94f, 0.0f, 0.94f);
      const float sr = er[j], sg = eg[j], sb = eb[j];
      const float nr = sr + v * (bbr + 0.16f * (sr - bbr) - sr);
      const float ng = sg + v * (bbg + 0.16f * (sg - bbg) - sg);
      const float nb = sb + v * (bbb + 0.16f * (sb - bbb) - sb);
      // Two conditions as two selections: one combined condition keeps the loop scalar.
      const float mr = v > 0.01f ? nr : cr[j];
      const float mg = v > 0.01f ? ng : cg[j];
      const float mb = v > 0.01f ? nb : cb[j];
      cr[j] = S > 0.05f ? mr : cr[j];
      cg[j] = S > 0.05f ? mg : cg[j];
      cb[j] = S > 0.05f ? mb : cb[j];
    }
  }
  // The smooth base, read by smoothing and shine.
  float br[kRun], bg[kRun], bb[kRun];
  if (b1 != nullptr) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const float* p1 = b1 + j * 3;
      const float* p2 = b2 + j * 3;
      const float d0 = p1[0] - p2[0];
      const float d1 = p1[1] - p2[1];
      const float d2 = p1[2] - p2[2];
      const float t = chain_smoothstep(0.08f, 0.24f, std::sqrt(d0 * d0 + d1 * d1 + d2 * d2));
      br[j] = p2[0] + t * d0;
      bg[j] = p2[1] + t * d1;
      bb[j] = p2[2] + t * d2;
    }
  }
  // 2. Skin smoothing (with no neck plane the skin weight is the skin plane).
  if (b1 != nullptr && k.smooth > 0.005f) {
    const float kk = 0.2f + 0.8f * k.pores;
    for (std::uint32_t j = 0; j < n; ++j) {
      const float uj = u[j];
      const float tr = chain_clamp(br[j] + kk * (er[j] - br[j]), 0.0f, 1.0f);
      const float tg = chain_clamp(bg[j] + kk * (eg[j] - bg[j]), 0.0f, 1.0f);
      const float tb = chain_clamp(bb[j] + kk * (eb[j] - bb[j]), 0.0f, 1.0f);
      const float t = chain_min(0.88f, k.smooth * uj * 0.88f);
      const bool on = uj > 0.02f;
      const float nr = cr[j] + (tr - cr[j]) * t;
      const float ng = cg[j] + (tg - cg[j]) * t;
      const float nb = cb[j] + (tb - cb[j]) * t;
      cr[j] = on ? nr : cr[j];
      cg[j] = on ? ng : cg[j];
      cb[j] = on ? nb : cb[j];
    }
  }
  // 3. Automatic dodge and burn.
  if (large != nullptr && k.dodge > 0.005f) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const float S = skin[j];
      const float* q = large + j * 3;
      const float ly = contracts::luma_rec601(q[0], q[1], q[2]);
      const float cy = contracts::luma_rec601(cr[j], cg[j], cb[j]);
      const float d = chain_clamp(ly - cy, -0.16f, 0.2f);
      const float v = k.dodge * d * S * (d > 0.0f ? 0.56f : 0.26f);
      const bool on = S > 0.05f;
      const float nr = chain_clamp(cr[j] + v, 0.0f, 1.0f);
      const float ng = chain_clamp(cg[j] + 0.98f * v, 0.0f, 1.0f);
      const float nb = chain_clamp(cb[j] + 0.95f * v, 0.0f, 1.0f);
      cr[j] = on ? nr : cr[j];
      cg[j] = on ? ng : cg[j];
      cb[j] = on ? nb : cb[j];
    }
  }
  // 5. Face and neck unification.
  if (k.unify > 0.005f && ref.neck_valid) {
    const float dl = 0.42f * chain_clamp(ref.face.l - ref.neck.l, -12.0f, 12.0f);
    const float da = 0.8f * chain_clamp(ref.face.a - ref.neck.a, -14.0f, 14.0f);
    const float db = 0.8f * chain_clamp(ref.face.b - ref.neck.b, -16.0f, 16.0f);
    for (std::uint32_t j = 0; j < n; ++j) {
      const LabColor c = chain_lab(cr[j], cg[j], cb[j]);
      const float t = neck[j] * k.unify * 0.85f;
      const RgbColor o = chain_rgb(c.l + dl * t, c.a + da * t, c.b + db * t);
      const bool on = neck[j] > 0.05f;
      cr[j] = on ? o.r : cr[j];
      cg[j] = on ? o.g : cg[j];
      cb[j] = on ? o.b : cb[j];
    }
  }
  // The steps below first form each pixel's L*a*b* and weight, and the way back to encoded
  // values only where a pixel of the run passes the step's thresholds: elsewhere nothing would be
  // chosen from it.
  float cl[kRun], ca[kRun], cbb[kRun], wt[kRun];
  // 6. Redness. Its L*a*b* values stay for the shine step: a pixel it leaves keeps them, and one
  // it corrects has the corrected ones, which the way back to encoded values and on to L*a*b*
  // again returns within float rounding while the colour stays inside 0..1 (`outside` marks the
  // pixels where it does not; the shine step converts again when the run has any, or when the
  // redness step is off).
  bool labs_known = false;
  if (k.redness > 0.005f) {
    float hits = 0.0f;
    for (std::uint32_t j = 0; j < n; ++j) {
      const LabColor c = chain_lab(cr[j], cg[j], cb[j]);
      cl[j] = c.l;
      ca[j] = c.a;
      cbb[j] = c.b;
      const float e = chain_max(c.a - 10.0f, 0.0f);
      wt[j] = e;
      const float hit = e > 0.1f ? 1.0f : 0.0f;
      hits += u[j] > 0.04f ? hit : 0.0f;
    }
    float outside = 0.0f;
    if (hits > 0.0f) {
      for (std::uint32_t j = 0; j < n; ++j) {
        const float uj = u[j];
        const float e = wt[j];
        const float wv = k.redness * e * uj * 0.68f;
        const float l2 = cl[j] + 0.14f * wv, a2 = ca[j] - wv, b2 = cbb[j] + 0.22f * wv;
        const RgbColor v = chain_linear_of_lab(l2, a2, b2);
        const RgbColor o = chain_encode_rgb(v);
        const bool on = e > 0.1f && uj > 0.04f;
        const float mr = e > 0.1f ? o.r : cr[j];
        const float mg = e > 0.1f ? o.g : cg[j];
        const float mb = e > 0.1f ? o.b : cb[j];
        cr[j] = uj > 0.04f ? mr : cr[j];
        cg[j] = uj > 0.04f ? mg : cg[j];
        cb[j] = uj > 0.04f ? mb : cb[j];
        cl[j] = on ? l2 : cl[j];
        ca[j] = on ? a2 : ca[j];
        cbb[j] = on ? b2 : cbb[j];
        const float lo = chain_min(chain_min(v.r, v.g), v.b);
        const float hi = chain_max(chain_max(v.r, v.g), v.b);
        const float out_of_range = lo < 0.0f || hi > 1.0f ? 1.0f : 0.0f;
        outside += on ? out_of_range : 0.0f;
      }
    }
    labs_known = outside == 0.0f;
  }
  // 7. Shine: the weight over the run, then the correction over the pixels it reaches (few, the
  // bright and pale ones), gathered into a short run of their own.
  if (b1 != nullptr && k.shine > 0.005f) {
    float hit[kRun];
    if (!labs_known) {
      for (std::uint32_t j = 0; j < n; ++j) {
        const LabColor c = chain_lab(cr[j], cg[j], cb[j]);
        cl[j] = c.l;
        ca[j] = c.a;
        cbb[j] = c.b;
      }
    }
    for (std::uint32_t j = 0; j < n; ++j) {
      const float S = skin[j];
      const LabColor c{cl[j], ca[j], cbb[j]};
      const float chroma = std::sqrt(c.a * c.a + c.b * c.b);
      const float wv = chain_clamp(k.shine * chain_smoothstep(64.0f, 88.0f, c.l) *
                                       (1.0f - chain_smoothstep(14.0f, 28.0f, chroma)) * S * 0.88f,
                                   0.0f, 0.88f);
      wt[j] = wv;
      const float h = wv > 0.01f ? 1.0f : 0.0f;
      hit[j] = S > 0.05f ? h : 0.0f;
    }
    std::uint32_t at[kRun];
    std::uint32_t m = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      if (hit[j] > 0.0f) at[m++] = j;
    }
    if (m > 0) {
      // The reached pixels pass both of the step's tests (skin above 0.05, weight above 0.01),
      // so their colour is the corrected one.
      float gr[kRun], gg[kRun], gb[kRun], gl[kRun], ga[kRun], gbl[kRun], gw[kRun];
      float hr[kRun], hg[kRun], hb[kRun];
      for (std::uint32_t q = 0; q < m; ++q) {
        const std::uint32_t j = at[q];
        gr[q] = cr[j];
        gg[q] = cg[j];
        gb[q] = cb[j];
        gl[q] = cl[j];
        ga[q] = ca[j];
        gbl[q] = cbb[j];
        gw[q] = wt[j];
        hr[q] = br[j];
        hg[q] = bg[j];
        hb[q] = bb[j];
      }
      apply_shine(gr, gg, gb, gl, ga, gbl, gw, hr, hg, hb, m, face);
      for (std::uint32_t q = 0; q < m; ++q) {
        cr[at[q]] = gr[q];
        cg[at[q]] = gg[q];
        cb[at[q]] = gb[q];
      }
    }
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    out[j] = byte_of_unit(chain_clamp(cr[j], 0.0f, 1.0f));
    out[kRun + j] = byte_of_unit(chain_clamp(cg[j], 0.0f, 1.0f));
    out[2 * kRun + j] = byte_of_unit(chain_clamp(cb[j], 0.0f, 1.0f));
  }
}

// correct_skin_run in the plain, AVX2 and AVX-512 forms (the same operations, so the same bytes;
// products and sums stay apart, as everywhere in the engine).
#define ZAVREN_SKIN_RUN(suffix, attr)                                                            \
  attr void correct_skin_run_##suffix(                                                           \
      const float* __restrict er, const float* __restrict eg, const float* __restrict eb,        \
      const float* __restrict lr, const float* __restrict lg, const float* __restrict lb,        \
      const float* __restrict skin, const float* __restrict blemish, const float* __restrict b1, \
      const float* __restrict b2, const float* __restrict large, const float* __restrict neck,   \
      const float* __restrict u, std::uint32_t n, const Amounts& k, const SkinReference& ref,    \
      std::uint8_t* __restrict out) {                                                            \
    correct_skin_run_body(er, eg, eb, lr, lg, lb, skin, blemish, b1, b2, large, neck, u, n, k,   \
                          ref, out);                                                             \
  }
ZAVREN_SKIN_RUN(plain, )
ZAVREN_SKIN_RUN(avx2, [[gnu::target("avx2")]])
ZAVREN_SKIN_RUN(avx512, [[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]])
#undef ZAVREN_SKIN_RUN

using SkinRunFn = void (*)(const float*, const float*, const float*, const float*, const float*,
                           const float*, const float*, const float*, const float*, const float*,
                           const float*, const float*, const float*, std::uint32_t, const Amounts&,
                           const SkinReference&, std::uint8_t*);

// The widest form of correct_skin_run the vector path allows.
SkinRunFn correct_skin_run() {
  static constexpr SkinRunFn plain = correct_skin_run_plain;
  static constexpr SkinRunFn avx2 = correct_skin_run_avx2;
  static constexpr SkinRunFn avx512 = correct_skin_run_avx512;
  return tool_common::pick_vector_form(plain, avx2, avx512);
}

// Whether a plane's rectangle meets pixels x0..x1-1 of row y.
bool meets(Roi r, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  return !r.empty() && y - r.y < r.height && x0 < r.x + r.width && r.x < x1;
}

// Pixel (x, y) through Chain::run into `bytes` (alpha left as it is), its floats also kept in
// `eye_out` inside the eye rectangle when catchlights are painted.
void run_pixel(const Chain& chain, std::uint32_t x, std::uint32_t y, bool catchlights,
               std::vector<float>& eye_out, std::uint8_t* bytes) {
  const RgbColor v = chain.run(x, y);
  std::uint8_t* o = bytes + (std::size_t{y} * chain.w + x) * 4;
  o[0] = to_byte(v.r);
  o[1] = to_byte(v.g);
  o[2] = to_byte(v.b);
  const Roi eyes = chain.m->eyes.area();
  if (catchlights && inside(eyes, x, y)) {
    float* e = eye_out.data() + (std::size_t{y - eyes.y} * eyes.width + (x - eyes.x)) * 3;
    e[0] = v.r;
    e[1] = v.g;
    e[2] = v.b;
  }
}

// Corrects pixels x0..x1-1 of row y into `bytes` (the output, holding the input's bytes).
// Where the run meets a rectangle of `others` (`mixed`), each pixel at which a plane other than
// skin and neck is above its steps' thresholds, the matte's soft edge lets the stray-hair step act
// or a catchlight may be painted goes through Chain::run (its floats kept in `eye_out` inside the
// eye rectangle). The other pixels where skin or neck can act are gathered into one run for
// correct_skin_run; the rest keep their bytes, as Chain::run leaves them.
void correct_run(const Chain& chain, std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                 bool mixed, bool catchlights, std::vector<float>& eye_out, std::uint8_t* bytes) {
  const RegionMaskSet& m = *chain.m;
  const Roi eyes = m.eyes.area();
  float skin[kRun], neck[kRun], u[kRun];
  float enc[3][kRun], linear[3][kRun];
  const std::array<float, 256>& lin = *chain.lin;
  const PlacedPlane<float>& sk = m.skin;
  // A run inside the skin plane's rectangle that meets no other plane (the common case where
  // skin covers the frame): every working image covers it, so they are read in place.
  const Roi ska = sk.area();
  if (!mixed && y - ska.y < ska.height && x0 >= ska.x && x1 <= ska.x + ska.width &&
      !meets(m.neck.area(), y, x0, x1)) {
    const std::uint32_t n = x1 - x0;
    const float* row = sk.pixel(ska.x, y);
    bool acts = false;
    for (std::uint32_t j = 0; j < n; ++j) {
      skin[j] = row[x0 + j - ska.x];
      neck[j] = 0.0f;
      u[j] = std::clamp(skin[j] + 0.85f * neck[j], 0.0f, 1.0f);
      acts = acts || u[j] > 0.02f || skin[j] > 0.05f;
    }
    if (!acts) return;  // no step acts: the bytes stay
    const std::uint8_t* src = chain.source + (std::size_t{y} * chain.w + x0) * 4;
    for (std::uint32_t j = 0; j < n; ++j) {
      for (int c = 0; c < 3; ++c) {
        enc[c][j] = src[j * 4 + c] / 255.0f;
        linear[c][j] = lin[src[j * 4 + c]];
      }
    }
    auto at = [&](const WorkImage& img) { return img.empty() ? nullptr : img.ptr(x0, y); };
    const bool smooth = !chain.smooth.b2.empty();
    std::uint8_t out[3 * kRun];
    correct_skin_run()(enc[0], enc[1], enc[2], linear[0], linear[1], linear[2], skin,
                       at(chain.blemish_blur), smooth ? chain.smooth.b1.ptr(x0, y) : nullptr,
                       smooth ? chain.smooth.b2.ptr(x0, y) : nullptr, at(chain.large_blur), neck, u,
                       n, chain.k, chain.ref, out);
    std::uint8_t* o = bytes + (std::size_t{y} * chain.w + x0) * 4;
    for (std::uint32_t j = 0; j < n; ++j) {
      o[j * 4] = out[j];
      o[j * 4 + 1] = out[kRun + j];
      o[j * 4 + 2] = out[2 * kRun + j];
    }
    return;
  }
  float blemish[3 * kRun], b1[3 * kRun], b2[3 * kRun], large[3 * kRun];
  std::uint32_t at_x[kRun];
  const bool has_blemish = !chain.blemish_blur.empty();
  const bool has_smooth = !chain.smooth.b2.empty();
  const bool has_large = !chain.large_blur.empty();
  auto copy3 = [](const WorkImage& img, std::uint32_t x, std::uint32_t y, float* to) {
    if (img.covers(x, y)) {
      const float* p = img.ptr(x, y);
      to[0] = p[0];
      to[1] = p[1];
      to[2] = p[2];
    } else {
      to[0] = to[1] = to[2] = 0.0f;  // only where the skin and neck planes are 0
    }
  };
  std::uint32_t n = 0;
  for (std::uint32_t x = x0; x < x1; ++x) {
    if (mixed) {
      const bool other = m.eyes.value_at(x, y) > 0.03f || m.lips.value_at(x, y) > 0.04f ||
                         m.mouth.value_at(x, y) > 0.03f || m.under_eye.value_at(x, y) > 0.02f ||
                         m.glasses.value_at(x, y) > 0.04f || m.cheeks.value_at(x, y) > 0.03f ||
                         chain.in_stray_hair_edge(x, y) || (catchlights && inside(eyes, x, y));
      if (other) {
        run_pixel(chain, x, y, catchlights, eye_out, bytes);
        continue;
      }
    }
    const float S = m.skin.value_at(x, y);
    const float N = m.neck.value_at(x, y);
    const float uj = std::clamp(S + 0.85f * N, 0.0f, 1.0f);
    if (!(uj > 0.02f) && !(N > 0.05f) && !(S > 0.05f)) continue;  // no step acts
    skin[n] = S;
    neck[n] = N;
    u[n] = uj;
    const std::uint8_t* src = chain.source + (std::size_t{y} * chain.w + x) * 4;
    for (int c = 0; c < 3; ++c) {
      enc[c][n] = src[c] / 255.0f;
      linear[c][n] = lin[src[c]];
    }
    if (has_blemish) copy3(chain.blemish_blur, x, y, blemish + n * 3);
    if (has_smooth) {
      copy3(chain.smooth.b1, x, y, b1 + n * 3);
      copy3(chain.smooth.b2, x, y, b2 + n * 3);
    }
    if (has_large) copy3(chain.large_blur, x, y, large + n * 3);
    at_x[n] = x;
    ++n;
  }
  if (n == 0) return;
  std::uint8_t out[3 * kRun];
  correct_skin_run()(enc[0], enc[1], enc[2], linear[0], linear[1], linear[2], skin,
                     has_blemish ? blemish : nullptr, has_smooth ? b1 : nullptr,
                     has_smooth ? b2 : nullptr, has_large ? large : nullptr, neck, u, n, chain.k,
                     chain.ref, out);
  for (std::uint32_t j = 0; j < n; ++j) {
    std::uint8_t* o = bytes + (std::size_t{y} * chain.w + at_x[j]) * 4;
    o[0] = out[j];
    o[1] = out[kRun + j];
    o[2] = out[2 * kRun + j];
  }
}

// Paints one catchlight into `out` (three floats per pixel over `eyes.area`): only pixels with an
// eye mask of at least 0.25 change, and those lie in the eye plane's rectangle.
void draw_catchlight(std::vector<float>& out, const PlacedPlane<float>& eyes, std::uint32_t w,
                     std::uint32_t h, float sx, float sy, float size, float ix, float iy,
                     float rim_r, float strength) {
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
  const Roi a = eyes.area();
  const std::int64_t x0 =
      std::max<std::int64_t>({0, to_pixel(std::floor(sx) - half, w), std::int64_t{a.x}});
  const std::int64_t x1 = std::min<std::int64_t>(
      {std::int64_t{w} - 1, to_pixel(std::ceil(sx) + half, w), std::int64_t{a.x} + a.width - 1});
  const std::int64_t y0 =
      std::max<std::int64_t>({0, to_pixel(std::floor(sy) - half, h), std::int64_t{a.y}});
  const std::int64_t y1 = std::min<std::int64_t>(
      {std::int64_t{h} - 1, to_pixel(std::ceil(sy) + half, h), std::int64_t{a.y} + a.height - 1});
  const float sigma = std::max(0.6f, 0.58f * size);
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x) {
      const std::size_t i =
          static_cast<std::size_t>(y - a.y) * a.width + static_cast<std::size_t>(x - a.x);
      const float e = eyes.samples()[i];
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

// detail::lab_of_bytes over n <= kRun pixels given by their linear values, with the same
// operations (the cube root in double precision, both outcomes formed and one chosen), so the
// same values, in plain, AVX2 and AVX-512 forms.
[[gnu::always_inline]] inline float lab_f_double_root(float t) {
  const bool curve = t > 0.008856f;
  const float root = tool_common::cbrt_positive(tool_common::select_bits(curve, t, 1.0f));
  return tool_common::select_bits(curve, root, 7.787f * t + 0.13793103f);
}

[[gnu::always_inline]] inline void labs_of_linear_body(const float* __restrict lr,
                                                       const float* __restrict lg,
                                                       const float* __restrict lb, std::uint32_t n,
                                                       float* __restrict l, float* __restrict a,
                                                       float* __restrict b) {
  for (std::uint32_t j = 0; j < n; ++j) {
    const float x = (0.4124564f * lr[j] + 0.3575761f * lg[j] + 0.1804375f * lb[j]) / 0.95047f;
    const float y = 0.2126729f * lr[j] + 0.7151522f * lg[j] + 0.072175f * lb[j];
    const float z = (0.0193339f * lr[j] + 0.119192f * lg[j] + 0.9503041f * lb[j]) / 1.08883f;
    const float fy = lab_f_double_root(y);
    l[j] = 116.0f * fy - 16.0f;
    a[j] = 500.0f * (lab_f_double_root(x) - fy);
    b[j] = 200.0f * (fy - lab_f_double_root(z));
  }
}

#define ZAVREN_LABS(suffix, attr)                                                         \
  attr void labs_of_linear_##suffix(                                                      \
      const float* __restrict lr, const float* __restrict lg, const float* __restrict lb, \
      std::uint32_t n, float* __restrict l, float* __restrict a, float* __restrict b) {   \
    labs_of_linear_body(lr, lg, lb, n, l, a, b);                                          \
  }
ZAVREN_LABS(plain, )
ZAVREN_LABS(avx2, [[gnu::target("avx2")]])
ZAVREN_LABS(avx512, [[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]])
#undef ZAVREN_LABS

using LabsFn = void (*)(const float*, const float*, const float*, std::uint32_t, float*, float*,
                        float*);

LabsFn labs_of_linear() {
  static constexpr LabsFn plain = labs_of_linear_plain;
  static constexpr LabsFn avx2 = labs_of_linear_avx2;
  static constexpr LabsFn avx512 = labs_of_linear_avx512;
  return tool_common::pick_vector_form(plain, avx2, avx512);
}

// Mean face and neck colours over every third pixel of the image (pixel indices 0, 3, 6, … in
// row-major order) under the blurred skin and neck masks. Only the rectangles of the two planes
// can hold mask values above 0.4, so only they are walked. Each row's sums are formed on the pool
// and the rows' sums are then added in row order (double precision throughout), so the means do
// not depend on the number of threads.
SkinReference measure_skin_reference(const ImageRgba8& image, const RegionMaskSet& m) {
  SkinReference ref;
  const std::uint32_t w = image.width();
  const Roi area = detail::union_roi(m.skin.area(), m.neck.area());
  const std::uint8_t* px = image.data().data();
  // Per row: face weight, L, a, b, then neck weight, L, a, b.
  std::vector<double> rows(std::size_t{area.height} * 8, 0.0);
  const std::array<float, 256>& lin = tool_common::srgb_byte_to_linear_table();
  support::parallel_rows(area.height, [&](std::uint32_t r0, std::uint32_t r1) {
    // The sampled pixels under either mask, gathered up to a run at a time so that their colours
    // convert together; the sums take them in row order all the same.
    float s_at[kRun], nk_at[kRun], lr[kRun], lg[kRun], lb[kRun], l[kRun], a[kRun], b[kRun];
    for (std::uint32_t r = r0; r < r1; ++r) {
      const std::uint32_t y = area.y + r;
      double* sum = rows.data() + std::size_t{r} * 8;
      std::uint32_t n = 0;
      auto flush = [&] {
        labs_of_linear()(lr, lg, lb, n, l, a, b);
        for (std::uint32_t j = 0; j < n; ++j) {
          const float s = s_at[j];
          const float nk = nk_at[j];
          if (s > 0.4f && l[j] > 18.0f && l[j] < 88.0f) {
            sum[0] += s;
            sum[1] += s * l[j];
            sum[2] += s * a[j];
            sum[3] += s * b[j];
          }
          if (nk > 0.4f) {
            sum[4] += nk;
            sum[5] += nk * l[j];
            sum[6] += nk * a[j];
            sum[7] += nk * b[j];
          }
        }
        n = 0;
      };
      const std::size_t row = std::size_t{y} * w;
      const std::size_t first = row + area.x + (3 - (row + area.x) % 3) % 3;
      for (std::size_t i = first; i < row + area.x + area.width; i += 3) {
        const auto x = static_cast<std::uint32_t>(i - row);
        const float s = m.skin.value_at(x, y);
        const float nk = m.neck.value_at(x, y);
        if (!(s > 0.4f) && !(nk > 0.4f)) continue;
        const std::uint8_t* p = px + i * 4;
        s_at[n] = s;
        nk_at[n] = nk;
        lr[n] = lin[p[0]];
        lg[n] = lin[p[1]];
        lb[n] = lin[p[2]];
        if (++n == kRun) flush();
      }
      if (n > 0) flush();
    }
  });
  double fw = 0, fl = 0, fa = 0, fb = 0, nw = 0, nl = 0, na = 0, nb = 0;
  for (std::uint32_t r = 0; r < area.height; ++r) {
    const double* sum = rows.data() + std::size_t{r} * 8;
    fw += sum[0];
    fl += sum[1];
    fa += sum[2];
    fb += sum[3];
    nw += sum[4];
    nl += sum[5];
    na += sum[6];
    nb += sum[7];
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

// The pass; `run_wise` lets the pixels where only the skin plane acts go through the run-wise
// chain, otherwise every pixel goes through Chain::run.
tool_common::ImageResult retouch(const ImageRgba8& image, const AiPortraitSettings& settings,
                                 const AiVisionMaskPack* pack, const ImageRgba8* inpainted,
                                 bool run_wise) {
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
  if (chain.matte) {
    chain.matte_cols = matte_cells(w, chain.matte->view().width());
    chain.matte_rows = matte_cells(h, chain.matte->view().height());
  }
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
  chain.source = in;
  if (inpainted != nullptr && inpainted->width() == w && inpainted->height() == h) {
    chain.inpainted = inpainted->data().data();
  }

  const detail::RegionGeometry geo =
      detail::build_region_geometry(image, pack, c.target_person_index);
  const RegionMaskSet& m = geo.masks;
  const detail::IrisIndex irises(geo.irises);
  chain.m = &m;
  chain.irises = &irises;

  const float aS = geo.faces.empty() ? static_cast<float>(std::min(w, h)) * 0.25f
                                     : std::max(geo.faces[0]->bbox[2] * static_cast<float>(w),
                                                geo.faces[0]->bbox[3] * static_cast<float>(h));
  const int r_blemish = std::clamp(round_int(0.026f * aS), 2, 10);
  const int dd = std::clamp(round_int(0.038f * aS), 3, 16);
  const int r_large = std::clamp(round_int(0.115f * aS), 8, 30);
  const int r_small = std::clamp(round_int(0.0085f * aS), 1, 3);
  const int r_flyaway = std::clamp(round_int(0.014f * static_cast<float>(std::min(w, h))), 4, 14);

  // Every pixel a correction may change: the rectangles of the masks and, when stray hairs are
  // cleaned, the pixels in the matte's soft edge. Elsewhere every step's condition fails and the
  // output keeps the input's bytes.
  Roi flyaway_area{};
  const bool flyaway_on = c.flyaway_hair_reduce > 0.5f && chain.matte.has_value();
  if (flyaway_on) {
    flyaway_area = detail::grid_extent(chain.matte->view(), w, h, [](std::uint8_t v) {
      const float a = v / 255.0f;
      return a > 0.04f && a < 0.58f;
    });
  }
  Roi region = flyaway_area;
  for (const PlacedPlane<float>* p :
       {&m.skin, &m.neck, &m.eyes, &m.glasses, &m.mouth, &m.lips, &m.under_eye, &m.cheeks}) {
    region = detail::union_roi(region, p->area());
  }

  // Each working image is needed only where the steps reading it can act: blemishes and shine on
  // skin, smoothing on skin or neck, dark circles under the eyes, sharpening on the eyes.
  const Roi skin_neck = detail::union_roi(m.skin.area(), m.neck.area());
  SourceCrops crops(image);
  const int r1 = (2 * dd) / 3;
  const int r2 = std::max(2, dd / 2);
  if ((c.skin_smooth > 0.5f || c.shine_remove > 0.5f) && !skin_neck.empty()) {
    WorkImage b1 =
        blurred_crop(crops.get(skin_neck, static_cast<std::uint32_t>(r1 + r2)), skin_neck, r1);
    WorkImage b2;
    b2.valid = b1.valid;
    b2.px = PlacedPlane<float>(b1.px.area(), 3, detail::box_blur_scratch(b1.px.view().view(), r2));
    chain.smooth = SmoothBase{std::move(b1), std::move(b2)};
  }
  // The blemish blur is the source's box blur over the skin; where its radius is that of B1 (as
  // for most faces) B1 already holds it over the skin and neck.
  if (c.blemish_remove > 0.5f && !m.skin.area().empty()) {
    if (r_blemish == r1 && !chain.smooth.b1.empty()) {
      chain.blemish_blur.valid = m.skin.area();
      chain.blemish_blur.shared = &chain.smooth.b1.px;
    } else {
      chain.blemish_blur = blurred_source(crops, m.skin.area(), r_blemish);
    }
  }
  if (c.auto_dodge_burn > 0.5f || c.dark_circles_reduce > 0.5f) {
    chain.large_blur =
        blurred_source(crops, detail::union_roi(m.skin.area(), m.under_eye.area()), r_large);
  }
  if (c.dark_circles_reduce > 0.5f)
    chain.small_blur = blurred_source(crops, m.under_eye.area(), r_small);
  if (c.eye_sharpen > 0.5f || c.eye_brighten > 0.5f)
    chain.eye_blur = blurred_source(crops, m.eyes.area(), 2);
  if (flyaway_on) chain.flyaway_blur = blurred_source(crops, flyaway_area, r_flyaway);
  if (c.unify_face_neck > 0.5f || c.glasses_glare_remove > 0.5f || c.shine_remove > 0.5f) {
    chain.ref = measure_skin_reference(image, m);
  }

  // The output starts as the input's bytes (one pass, not a clearing and then a copy).
  std::vector<std::uint8_t> bytes = tool_common::large_copy(image.data());
  // The chain's floats over the eye rectangle, where catchlights are painted before the bytes
  // are formed.
  const Roi eyes = m.eyes.area();
  const bool catchlights = c.eye_catchlights > 0.5f && !geo.irises.empty() && !eyes.empty();
  std::vector<float> eye_out;
  if (catchlights) eye_out.resize(std::size_t{eyes.width} * eyes.height * 3);
  // The planes other than skin and neck, and the stray-hair area: in a run of pixels that meets
  // none of them every pixel goes through the run-wise chain.
  std::vector<Roi> others;
  for (const PlacedPlane<float>* p :
       {&m.eyes, &m.glasses, &m.mouth, &m.lips, &m.under_eye, &m.cheeks}) {
    if (!p->area().empty()) others.push_back(p->area());
  }
  if (!chain.flyaway_blur.empty()) others.push_back(chain.flyaway_blur.valid);
  support::parallel_rows(region.height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = region.y + y0; y < region.y + y1; ++y) {
      const std::uint32_t end = region.x + region.width;
      for (std::uint32_t r0 = region.x; r0 < end; r0 += kRun) {
        const std::uint32_t r1 = std::min(end, r0 + kRun);
        if (run_wise) {
          const bool mixed =
              std::any_of(others.begin(), others.end(), [&](Roi r) { return meets(r, y, r0, r1); });
          correct_run(chain, y, r0, r1, mixed, catchlights, eye_out, bytes.data());
          continue;
        }
        for (std::uint32_t x = r0; x < r1; ++x) {
          run_pixel(chain, x, y, catchlights, eye_out, bytes.data());
        }
      }
    }
  });

  if (catchlights) {
    for (const IrisRecord& r : geo.irises) {
      const float rim = 1.02f * r.radius;
      draw_catchlight(eye_out, m.eyes, w, h, r.x - 0.36f * r.radius, r.y - 0.38f * r.radius,
                      std::max(1.2f, 0.34f * r.radius), r.x, r.y, rim, 0.62f * chain.k.catchlight);
      draw_catchlight(eye_out, m.eyes, w, h, r.x + 0.34f * r.radius, r.y + 0.32f * r.radius,
                      std::max(0.9f, 0.18f * r.radius), r.x, r.y, rim, 0.26f * chain.k.catchlight);
    }
    for (std::uint32_t y = 0; y < eyes.height; ++y) {
      for (std::uint32_t x = 0; x < eyes.width; ++x) {
        const float* e = eye_out.data() + (std::size_t{y} * eyes.width + x) * 3;
        std::uint8_t* o = bytes.data() + ((std::size_t{eyes.y} + y) * w + eyes.x + x) * 4;
        for (int ch = 0; ch < 3; ++ch) o[ch] = to_byte(e[ch]);
      }
    }
  }
  return tool_common::finish_image(w, h, std::move(bytes));
}

}  // namespace

tool_common::ImageResult portrait_retouch_pass(const ImageRgba8& image,
                                               const AiPortraitSettings& settings,
                                               const AiVisionMaskPack* pack,
                                               const ImageRgba8* inpainted) {
  return retouch(image, settings, pack, inpainted, true);
}

namespace detail {

tool_common::ImageResult portrait_retouch_pixelwise(const ImageRgba8& image,
                                                    const AiPortraitSettings& settings,
                                                    const AiVisionMaskPack* pack,
                                                    const ImageRgba8* inpainted) {
  return retouch(image, settings, pack, inpainted, false);
}

}  // namespace detail

}  // namespace zavren::portrait_ai
