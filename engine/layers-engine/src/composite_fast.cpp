// The fast compositing: every band of rows goes through all layers while it is in cache, one
// row at a time. Each row of the result depends only on the same row of every layer, mask and
// clip base, so the bytes equal a layer-by-layer pass. The composite row is kept as four planes
// of floats (red, green, blue, alpha) so that the row loops run over plain arrays; the blend
// mode is chosen once per layer, and every loop computes each pixel's new value and the value it
// keeps and selects between them instead of branching, which lets the compiler turn it into
// vector code. The operations and their order are exactly those of the scalar reference (no
// fused multiply-adds, no reciprocals in place of divisions), so the bytes do not change. The
// row loops are compiled three times, plain, AVX2 and AVX-512, and the vector-path switch picks
// one per composite.
#include "composite_fast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "blend_math.hpp"
#include "layer_drawing.hpp"
#include "zavren/layers_engine/layer_render.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::layers_engine::detail {

using contracts::EngineError;
using contracts::ImageRgba8;
using tool_common::VectorPath;

namespace {

#define ZAVREN_BODY [[gnu::always_inline]] inline

// byte / 255, the same float as the reference's division: the product with 1/255 in double
// precision rounds to the same float for every byte (checked below), and a vector of products
// costs far less than a vector division.
constexpr float unit_of(std::uint32_t v) {
  return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(v)) * (1.0 / 255.0));
}
constexpr bool unit_is_division() {
  for (std::uint32_t v = 0; v < 256; ++v) {
    if (unit_of(v) != static_cast<float>(v) / 255.0f) return false;
  }
  return true;
}
static_assert(unit_is_division());

ZAVREN_BODY float unit(std::uint32_t v) {
  return unit_of(v);
}

// Pixel i of RGBA bytes as one little-endian word: red in the low byte, alpha in the high one.
// Whole-word loads keep the loops over pixels free of byte gathers.
ZAVREN_BODY std::uint32_t pixel_word(const std::uint8_t* px, std::uint32_t i) {
  std::uint32_t w;
  std::memcpy(&w, px + std::size_t{i} * 4, 4);
  return w;
}

// round(clamp(255 v, 0, 255)) with halves away from zero, NaN 0: to_byte without branches.
ZAVREN_BODY std::uint32_t to_byte_select(float v) {
  const float s = 255.0f * v;
  const float c = s > 0.0f ? std::min(s, 255.0f) : 0.0f;
  const auto whole = static_cast<std::int32_t>(c);  // c < 2^23: the fraction below is exact
  const float frac = c - static_cast<float>(whole);
  return static_cast<std::uint32_t>(whole + (frac >= 0.5f ? 1 : 0));
}

// What an adjustment layer does to a colour, with everything constant per layer worked out once
// in the same operations as adjust_colour.
struct AdjustConstants {
  float exposure_factor = 1.0f;
  bool warm = false;
  float warm_red = 1.0f;   // 1 + t
  float warm_blue = 1.0f;  // 1 - t
  float highlights = 0.0f;
  float shadows = 0.0f;
  float contrast = 1.0f;
  float gamma_exponent = 1.0f;
  bool black_and_white = false;
  bool saturate = false;
  float saturation = 1.0f;
  bool invert = false;
};

AdjustConstants adjust_constants(const AdjustmentLayerParams& a) {
  AdjustConstants k;
  k.exposure_factor = std::pow(2.0f, std::min(std::max(a.exposure, -4.0f), 4.0f));
  k.warm = std::abs(a.warmth) > 0.1f;
  const float t = a.warmth / 100.0f * 0.22f;
  k.warm_red = 1.0f + t;
  k.warm_blue = 1.0f - t;
  k.highlights = a.highlights / 100.0f * 0.45f;
  k.shadows = a.shadows / 100.0f * 0.55f;
  k.contrast = 1.0f + a.contrast / 100.0f;
  const float g = std::max(a.gamma, 0.2f);
  k.gamma_exponent = g > 4.0f ? 0.25f : 1.0f / g;
  k.black_and_white = a.black_and_white;
  k.saturate = std::abs(a.saturation) > 0.1f;
  k.saturation = 1.0f + a.saturation / 100.0f;
  k.invert = a.invert;
  return k;
}

ZAVREN_BODY float clamp_unit(float v) {
  return std::min(std::max(v, 0.0f), 1.0f);
}

// adjust_colour over n colours, one step per loop so that the steps a layer leaves out are
// skipped outside the loops and every loop but the gamma step's (pow) becomes vector code. The
// gamma step is left out when its exponent is exactly 1 (pow(v, 1) is v).
ZAVREN_BODY void adjust_loop(const float* __restrict r, const float* __restrict g,
                             const float* __restrict b, float* __restrict ar, float* __restrict ag,
                             float* __restrict ab, const AdjustConstants k, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    ar[i] = clamp_unit(r[i] * k.exposure_factor);
    ag[i] = clamp_unit(g[i] * k.exposure_factor);
    ab[i] = clamp_unit(b[i] * k.exposure_factor);
  }
  if (k.warm) {
    for (std::uint32_t i = 0; i < n; ++i) {
      ar[i] = clamp_unit(ar[i] * k.warm_red);
      ab[i] = clamp_unit(ab[i] * k.warm_blue);
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const float l = lum(ar[i], ag[i], ab[i]);
    const float k2 = 1.0f + k.highlights * clamp_unit(2.0f * (l - 0.5f)) +
                     k.shadows * clamp_unit(2.0f * (0.5f - l));
    ar[i] = clamp_unit(ar[i] * k2);
    ag[i] = clamp_unit(ag[i] * k2);
    ab[i] = clamp_unit(ab[i] * k2);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    ar[i] = clamp_unit((ar[i] - 0.5f) * k.contrast + 0.5f);
    ag[i] = clamp_unit((ag[i] - 0.5f) * k.contrast + 0.5f);
    ab[i] = clamp_unit((ab[i] - 0.5f) * k.contrast + 0.5f);
  }
  if (k.gamma_exponent != 1.0f) {
    for (std::uint32_t i = 0; i < n; ++i) {
      ar[i] = std::pow(ar[i], k.gamma_exponent);
      ag[i] = std::pow(ag[i], k.gamma_exponent);
      ab[i] = std::pow(ab[i], k.gamma_exponent);
    }
  }
  if (k.black_and_white) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const float l = lum(ar[i], ag[i], ab[i]);
      ar[i] = l;
      ag[i] = l;
      ab[i] = l;
    }
  } else if (k.saturate) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const float l = lum(ar[i], ag[i], ab[i]);
      ar[i] = clamp_unit((ar[i] - l) * k.saturation + l);
      ag[i] = clamp_unit((ag[i] - l) * k.saturation + l);
      ab[i] = clamp_unit((ab[i] - l) * k.saturation + l);
    }
  }
  if (k.invert) {
    for (std::uint32_t i = 0; i < n; ++i) {
      ar[i] = 1.0f - ar[i];
      ag[i] = 1.0f - ag[i];
      ab[i] = 1.0f - ab[i];
    }
  }
}

// The coverage of n pixels: the layer alpha (times the source alpha for pixel layers), the mask
// factor for the first mask_n of them, the clip base.
struct CoverArgs {
  const std::uint8_t* src = nullptr;  // RGBA pixels, or null for an adjustment layer
  float alpha = 0.0f;
  const std::uint8_t* mask = nullptr;
  std::uint32_t mask_n = 0;
  bool mask_inverted = false;
  const float* clip = nullptr;
  std::uint32_t n = 0;
  float* out = nullptr;
};

// Writes the coverages; whether any of them reaches the 0.0001 below which a pixel is left as
// it is.
ZAVREN_BODY bool coverage_loop(float* __restrict out, const std::uint8_t* __restrict src,
                               const float alpha, const std::uint8_t* __restrict mask,
                               std::uint32_t mask_n, bool mask_inverted,
                               const float* __restrict clip, std::uint32_t n) {
  if (src != nullptr) {
    for (std::uint32_t i = 0; i < n; ++i) out[i] = unit(pixel_word(src, i) >> 24) * alpha;
  } else {
    std::fill(out, out + n, alpha);
  }
  if (mask_inverted) {
    for (std::uint32_t i = 0; i < mask_n; ++i) out[i] *= 1.0f - unit(mask[i]);
  } else {
    for (std::uint32_t i = 0; i < mask_n; ++i) out[i] *= unit(mask[i]);
  }
  if (clip != nullptr) {
    for (std::uint32_t i = 0; i < n; ++i) out[i] *= clip[i];
  }
  int shows = 0;
  for (std::uint32_t i = 0; i < n; ++i) shows |= out[i] < 0.0001f ? 0 : 1;
  return shows != 0;
}

// n pixels of the composite row and the layer's part in them.
struct Span {
  float* r = nullptr;  // the composite planes from the span's first pixel
  float* g = nullptr;
  float* b = nullptr;
  float* a = nullptr;
  const float* cover = nullptr;       // coverage before blend-if
  const std::uint8_t* src = nullptr;  // pixel layers: the RGBA source pixels
  const AdjustConstants* adjust = nullptr;
  const BlendIfRange* blend_if = nullptr;  // bounds already made finite
  std::uint32_t n = 0;
  std::uint32_t x0 = 0;
  std::uint32_t y = 0;
};

// The row loops take their planes as parameters marked restrict: the compiler may then keep
// values in registers across the stores and vectorise without checking for overlap.

// Whether the composite is opaque over n pixels. Over an opaque pixel the source-over alpha
// ab (1 - A) + A is exactly 1 for every A in [0, 1]: for A >= 0.5, 1 - A is exact; below, it is
// rounded by at most 2^-25, and 1 plus so little rounds back to 1 (the tie to the even 1); a run
// over every float in [0, 1] agrees. The division of the new colour by that alpha then changes
// nothing and is left out.
ZAVREN_BODY bool opaque_loop(const float* __restrict ap, std::uint32_t n) {
  int opaque = 1;
  for (std::uint32_t i = 0; i < n; ++i) opaque &= ap[i] == 1.0f ? 1 : 0;
  return opaque != 0;
}

// A pixel layer over a span: source-over with the blended colour, as the reference.
template <BlendMode M, bool BlendIf, bool Opaque>
ZAVREN_BODY void pixel_loop(float* __restrict r, float* __restrict gp, float* __restrict bp,
                            float* __restrict ap, const float* __restrict cover,
                            const std::uint8_t* __restrict src, const BlendIfRange range,
                            std::uint32_t n, std::uint32_t x0, std::uint32_t y) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const float g0 = cover[i];
    const Rgb cb = {r[i], gp[i], bp[i]};
    const float ab = ap[i];
    const std::uint32_t w = pixel_word(src, i);
    const Rgb cs = {unit(w & 0xFF), unit((w >> 8) & 0xFF), unit((w >> 16) & 0xFF)};
    float g = g0;
    if constexpr (BlendIf) g *= blend_if_ramp(range, lum(cb));
    const float A = clamp_unit(g);
    const Rgb blended = blend<M>(cb, cs, x0 + i, y, A);
    const bool fresh = ab < 0.0001f;
    const float keep = ab * (1.0f - A);
    const float ao = keep + A;
    const bool write = !(g0 < 0.0001f) & !(ao <= 0.00001f);
    Rgb o;
    for (int k = 0; k < 3; ++k) {
      const float bk = fresh ? cs[k] : blended[k];
      o[k] = Opaque ? keep * cb[k] + A * bk : (keep * cb[k] + A * bk) / ao;
    }
    r[i] = write ? o[0] : cb[0];
    gp[i] = write ? o[1] : cb[1];
    bp[i] = write ? o[2] : cb[2];
    ap[i] = write ? std::min(ao, 1.0f) : ab;
  }
}

// An adjustment layer over a span: the adjusted colour (ar, ag, ab) blended with the backdrop
// and mixed in by the coverage; the composite alpha stays.
template <BlendMode M, bool BlendIf>
ZAVREN_BODY void adjust_mix_loop(float* __restrict r, float* __restrict gp, float* __restrict bp,
                                 const float* __restrict cover, const float* __restrict ar,
                                 const float* __restrict ag, const float* __restrict ab,
                                 const BlendIfRange range, std::uint32_t n, std::uint32_t x0,
                                 std::uint32_t y) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const float d = cover[i];
    const Rgb cb = {r[i], gp[i], bp[i]};
    const Rgb blended = blend<M>(cb, {ar[i], ag[i], ab[i]}, x0 + i, y, d);
    float dd = d;
    if constexpr (BlendIf) dd *= blend_if_ramp(range, lum(cb));
    const float t = clamp_unit(dd);
    const bool write = !(d < 0.0001f);
    r[i] = write ? cb[0] + (blended[0] - cb[0]) * t : cb[0];
    gp[i] = write ? cb[1] + (blended[1] - cb[1]) * t : cb[1];
    bp[i] = write ? cb[2] + (blended[2] - cb[2]) * t : cb[2];
  }
}

ZAVREN_BODY void load_body(const std::uint8_t* __restrict px, std::uint32_t n, float* __restrict r,
                           float* __restrict g, float* __restrict b, float* __restrict a) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t w = pixel_word(px, i);
    r[i] = unit(w & 0xFF);
    g[i] = unit((w >> 8) & 0xFF);
    b[i] = unit((w >> 16) & 0xFF);
    a[i] = unit(w >> 24);
  }
}

ZAVREN_BODY void store_body(const float* __restrict r, const float* __restrict g,
                            const float* __restrict b, const float* __restrict a, std::uint32_t n,
                            std::uint8_t* __restrict px) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t w = to_byte_select(r[i]) | to_byte_select(g[i]) << 8 |
                            to_byte_select(b[i]) << 16 | to_byte_select(a[i]) << 24;
    std::memcpy(px + std::size_t{i} * 4, &w, 4);
  }
}

using SpanFn = void (*)(const Span&);
using CoverFn = bool (*)(const CoverArgs&);
using LoadFn = void (*)(const std::uint8_t*, std::uint32_t, float*, float*, float*, float*);
using StoreFn = void (*)(const float*, const float*, const float*, const float*, std::uint32_t,
                         std::uint8_t*);

// The row loops of one vector form.
#define ZAVREN_COMPOSITE_FORM(suffix, attr)                                                       \
  template <BlendMode M, bool BlendIf>                                                            \
  [[gnu::noinline]] attr void pixel_rows_##suffix(                                                \
      float* __restrict r, float* __restrict g, float* __restrict b, float* __restrict a,         \
      const float* __restrict cover, const std::uint8_t* __restrict src, const Span& s) {         \
    if (opaque_loop(a, s.n)) {                                                                    \
      pixel_loop<M, BlendIf, true>(r, g, b, a, cover, src, *s.blend_if, s.n, s.x0, s.y);          \
    } else {                                                                                      \
      pixel_loop<M, BlendIf, false>(r, g, b, a, cover, src, *s.blend_if, s.n, s.x0, s.y);         \
    }                                                                                             \
  }                                                                                               \
  template <BlendMode M, bool BlendIf>                                                            \
  attr void pixel_span_##suffix(const Span& s) {                                                  \
    pixel_rows_##suffix<M, BlendIf>(s.r, s.g, s.b, s.a, s.cover, s.src, s);                       \
  }                                                                                               \
  [[gnu::noinline]] attr void adjust_colours_##suffix(                                            \
      const float* __restrict r, const float* __restrict g, const float* __restrict b,            \
      float* __restrict ar, float* __restrict ag, float* __restrict ab, const AdjustConstants& k, \
      std::uint32_t n) {                                                                          \
    adjust_loop(r, g, b, ar, ag, ab, k, n);                                                       \
  }                                                                                               \
  template <BlendMode M, bool BlendIf>                                                            \
  [[gnu::noinline]] attr void adjust_rows_##suffix(                                               \
      float* __restrict r, float* __restrict g, float* __restrict b,                              \
      const float* __restrict cover, const float* __restrict ar, const float* __restrict ag,      \
      const float* __restrict ab, const Span& s) {                                                \
    adjust_mix_loop<M, BlendIf>(r, g, b, cover, ar, ag, ab, *s.blend_if, s.n, s.x0, s.y);         \
  }                                                                                               \
  template <BlendMode M, bool BlendIf>                                                            \
  attr void adjust_span_##suffix(const Span& s) {                                                 \
    float adjusted[3][kTileSide];                                                                 \
    for (std::uint32_t x = 0; x < s.n; x += kTileSide) {                                          \
      const std::uint32_t n = std::min<std::uint32_t>(kTileSide, s.n - x);                        \
      adjust_colours_##suffix(s.r + x, s.g + x, s.b + x, adjusted[0], adjusted[1], adjusted[2],   \
                              *s.adjust, n);                                                      \
      Span part = s;                                                                              \
      part.n = n;                                                                                 \
      part.x0 = s.x0 + x;                                                                         \
      adjust_rows_##suffix<M, BlendIf>(s.r + x, s.g + x, s.b + x, s.cover + x, adjusted[0],       \
                                       adjusted[1], adjusted[2], part);                           \
    }                                                                                             \
  }                                                                                               \
  [[gnu::noinline]] attr bool cover_rows_##suffix(                                                \
      float* __restrict out, const std::uint8_t* __restrict src, float alpha,                     \
      const std::uint8_t* __restrict mask, std::uint32_t mask_n, bool mask_inverted,              \
      const float* __restrict clip, std::uint32_t n) {                                            \
    return coverage_loop(out, src, alpha, mask, mask_n, mask_inverted, clip, n);                  \
  }                                                                                               \
  attr bool coverage_##suffix(const CoverArgs& c) {                                               \
    return cover_rows_##suffix(c.out, c.src, c.alpha, c.mask, c.mask_n, c.mask_inverted, c.clip,  \
                               c.n);                                                              \
  }                                                                                               \
  attr void load_##suffix(const std::uint8_t* px, std::uint32_t n, float* r, float* g, float* b,  \
                          float* a) {                                                             \
    load_body(px, n, r, g, b, a);                                                                 \
  }                                                                                               \
  attr void store_##suffix(const float* r, const float* g, const float* b, const float* a,        \
                           std::uint32_t n, std::uint8_t* px) {                                   \
    store_body(r, g, b, a, n, px);                                                                \
  }                                                                                               \
  SpanFn pixel_fn_##suffix(BlendMode mode, bool blend_if) {                                       \
    return with_mode(mode, [&]<BlendMode M>() -> SpanFn {                                         \
      return blend_if ? &pixel_span_##suffix<M, true> : &pixel_span_##suffix<M, false>;           \
    });                                                                                           \
  }                                                                                               \
  SpanFn adjust_fn_##suffix(BlendMode mode, bool blend_if) {                                      \
    return with_mode(mode, [&]<BlendMode M>() -> SpanFn {                                         \
      return blend_if ? &adjust_span_##suffix<M, true> : &adjust_span_##suffix<M, false>;         \
    });                                                                                           \
  }

ZAVREN_COMPOSITE_FORM(plain, )
ZAVREN_COMPOSITE_FORM(avx2, [[gnu::target("avx2")]])
ZAVREN_COMPOSITE_FORM(avx512, [[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]])
#undef ZAVREN_COMPOSITE_FORM

struct Form {
  SpanFn (*pixel_fn)(BlendMode, bool);
  SpanFn (*adjust_fn)(BlendMode, bool);
  CoverFn coverage;
  LoadFn load;
  StoreFn store;
};

constexpr Form kPlain{pixel_fn_plain, adjust_fn_plain, coverage_plain, load_plain, store_plain};
constexpr Form kAvx2{pixel_fn_avx2, adjust_fn_avx2, coverage_avx2, load_avx2, store_avx2};
constexpr Form kAvx512{pixel_fn_avx512, adjust_fn_avx512, coverage_avx512, load_avx512,
                       store_avx512};

// How one composited layer is applied, decided once before any row is touched.
struct Plan {
  float alpha = 0.0f;
  const std::uint8_t* mask = nullptr;  // null: no mask applies
  std::size_t mask_len = 0;
  bool mask_inverted = false;
  bool clipped = false;         // multiplies by the clip base row
  bool keeps_coverage = false;  // becomes the clip base of later clipped layers
  bool adjustment = false;
  AdjustConstants adjust;
  BlendIfRange blend_if;
  const TiledRaster* raster = nullptr;    // read tile by tile
  const LayerPainter* painter = nullptr;  // drawn a row at a time
  std::uint64_t drawn_pixels = 0;         // of the drawing, laid over the canvas in order
  SpanFn span = nullptr;
};

// The per-band buffers: the composite planes, the clip base, the coverage being kept, a
// coverage scratch row and the current tile row's tile pointers of each tiled layer.
struct BandRows {
  std::vector<float> planes;
  float* r;
  float* g;
  float* b;
  float* a;
  std::vector<float> clip;
  std::vector<float> keep;
  std::vector<float> scratch;
  std::vector<const std::uint8_t*> tiles;
  std::uint32_t tile_row = UINT32_MAX;
  std::vector<std::uint8_t> drawn;  // the row of the drawn layer being applied

  BandRows(std::uint32_t width, std::size_t layers, std::uint32_t cols, bool draws)
      : planes(std::size_t{width} * 4),
        r(planes.data()),
        g(r + width),
        b(g + width),
        a(b + width),
        clip(width),
        keep(width),
        scratch(width),
        tiles(layers * cols),
        drawn(draws ? std::size_t{width} * 4 : 0) {}
};

}  // namespace

Result<ImageRgba8, EngineError> composite_fast(const LayerDocument& doc, const ImageRgba8* base) {
  const std::uint32_t W = doc.width;
  const std::uint32_t H = doc.height;
  const std::size_t N = std::size_t{W} * H;
  const bool same_size = base != nullptr && base->width() == W && base->height() == H && N > 0;
  const Form& form = tool_common::pick_vector_form(kPlain, kAvx2, kAvx512);

  std::vector<Plan> plans;
  // Fills, gradients, text, shapes and transformed pixels are drawn row by row as the bands
  // reach them: no layer is ever held at the canvas's size.
  std::deque<LayerPainter> painters;
  // The clip base while planning: none yet, a plane of coverage, or all zero (after an
  // unclipped adjustment layer).
  enum class ClipBase { None, Plane, Zero } clip_state = ClipBase::None;
  std::size_t plane_owner = 0;  // index in `plans` of the layer whose coverage is the clip base
  for (std::size_t li = first_layer(doc, base != nullptr); li < doc.layers.size(); ++li) {
    const Layer& layer = doc.layers[li];
    if (!composited(layer)) continue;
    const bool clipped = layer.clip_to_below && clip_state != ClipBase::None;
    const bool unclipped_layer = !layer.clip_to_below;
    if (clipped && clip_state == ClipBase::Zero) continue;  // nothing shows through a zero clip
    Plan P;
    P.alpha = layer_alpha(layer);
    if (layer.mask_enabled && layer.mask) {
      P.mask = layer.mask->data();
      P.mask_len = layer.mask->size();
      P.mask_inverted = layer.mask_inverted;
    }
    P.clipped = clipped;
    P.blend_if = blend_if_bounds(layer.blend_if);
    if (clipped) plans[plane_owner].keeps_coverage = true;
    if (const auto* adj = std::get_if<AdjustmentLayer>(&layer.kind)) {
      P.adjustment = true;
      P.adjust = adjust_constants(adj->params);
      P.span = form.adjust_fn(layer.blend_mode, layer.blend_if.enabled);
    } else {
      if (std::holds_alternative<PixelLayer>(layer.kind) && layer.raster &&
          layer.raster->width() == W && layer.raster->height() == H &&
          is_identity_transform(layer.transform)) {
        P.raster = &*layer.raster;
      } else if (!(std::holds_alternative<PixelLayer>(layer.kind) && !layer.raster)) {
        // A raster of another size than the canvas is laid over it pixel after pixel, as its
        // drawing's bytes come; the canvas past its end stays transparent.
        const LayerPainter& painter = painters.emplace_back(layer, W, H);
        P.painter = &painter;
        P.drawn_pixels = std::uint64_t{painter.width()} * painter.height();
      }
      P.span = form.pixel_fn(layer.blend_mode, layer.blend_if.enabled);
    }
    plans.push_back(P);
    if (unclipped_layer) {
      if (P.adjustment) {
        clip_state = ClipBase::Zero;
      } else {
        clip_state = ClipBase::Plane;
        plane_owner = plans.size() - 1;
      }
    }
  }

  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(N * 4);
  const std::uint8_t* base_px = same_size ? base->data().data() : nullptr;
  const std::uint32_t cols = (W + kTileSide - 1) / kTileSide;
  support::parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
    BandRows rows(W, plans.size(), cols, !painters.empty());
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t row_start = std::size_t{y} * W;
      if (base_px != nullptr) {
        form.load(base_px + row_start * 4, W, rows.r, rows.g, rows.b, rows.a);
      } else {
        std::fill(rows.planes.begin(), rows.planes.end(), 0.0f);
      }
      const std::uint32_t tile_row = y / kTileSide;
      if (tile_row != rows.tile_row) {
        rows.tile_row = tile_row;
        for (std::size_t i = 0; i < plans.size(); ++i) {
          if (plans[i].raster == nullptr) continue;
          for (std::uint32_t c = 0; c < cols; ++c)
            rows.tiles[i * cols + c] = plans[i].raster->tile(c, tile_row);
        }
      }
      const std::size_t tile_offset = std::size_t{y % kTileSide} * kTileRowBytes;

      for (std::size_t i = 0; i < plans.size(); ++i) {
        const Plan& P = plans[i];
        float* cover = P.keeps_coverage ? rows.keep.data() : rows.scratch.data();
        // Pixels [x0, x1) with `src` at the layer's bytes of pixel x0 (null: no pixels there).
        auto apply = [&](std::uint32_t x0, std::uint32_t x1, const std::uint8_t* src) {
          if (src == nullptr && !P.adjustment) {  // alpha 0: coverage 0, pixels unchanged
            if (P.keeps_coverage) std::fill(cover + x0, cover + x1, 0.0f);
            return;
          }
          CoverArgs c;
          c.src = src;
          c.alpha = P.alpha;
          if (P.mask != nullptr && row_start + x0 < P.mask_len) {
            c.mask = P.mask + row_start + x0;
            c.mask_n = static_cast<std::uint32_t>(
                std::min<std::size_t>(x1 - x0, P.mask_len - (row_start + x0)));
            c.mask_inverted = P.mask_inverted;
          }
          c.clip = P.clipped ? rows.clip.data() + x0 : nullptr;
          c.n = x1 - x0;
          c.out = cover + x0;
          if (!form.coverage(c)) return;  // nothing of the layer shows in these pixels
          Span s;
          s.r = rows.r + x0;
          s.g = rows.g + x0;
          s.b = rows.b + x0;
          s.a = rows.a + x0;
          s.cover = cover + x0;
          s.src = src;
          s.adjust = &P.adjust;
          s.blend_if = &P.blend_if;
          s.n = x1 - x0;
          s.x0 = x0;
          s.y = y;
          P.span(s);
        };
        if (P.adjustment) {
          apply(0, W, nullptr);
        } else if (P.painter != nullptr) {
          if (row_start >= P.drawn_pixels) {
            apply(0, W, nullptr);
          } else {
            const auto n =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(W, P.drawn_pixels - row_start));
            P.painter->paint(row_start, n, rows.drawn.data());
            std::fill(rows.drawn.begin() + std::ptrdiff_t{n} * 4, rows.drawn.end(),
                      std::uint8_t{0});
            apply(0, W, rows.drawn.data());
          }
        } else if (P.raster == nullptr) {  // a pixel layer without pixels
          apply(0, W, nullptr);
        } else {
          for (std::uint32_t c = 0; c < cols; ++c) {
            const std::uint8_t* tile = rows.tiles[i * cols + c];
            const std::uint32_t x0 = c * kTileSide;
            apply(x0, std::min(W, x0 + kTileSide), tile == nullptr ? nullptr : tile + tile_offset);
          }
        }
        if (P.keeps_coverage) rows.clip.swap(rows.keep);
      }
      form.store(rows.r, rows.g, rows.b, rows.a, W, out.data() + row_start * 4);
    }
  });
  return ImageRgba8::from_raw(W, H, std::move(out));
}

}  // namespace zavren::layers_engine::detail
