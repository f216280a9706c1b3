#include "zavren/layers_engine/compositing.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "blend_math.hpp"
#include "zavren/layers_engine/layer_render.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::layers_engine {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

std::atomic<bool> g_fast_path{true};

// byte / 255 for every byte value: the same floats as the division, without dividing.
const std::array<float, 256> kUnit = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
  return t;
}();

// How one composited layer is applied, decided once before any row is touched.
struct Plan {
  const Layer* layer = nullptr;
  float alpha = 0.0f;
  const std::uint8_t* mask = nullptr;  // null: no mask applies
  std::size_t mask_len = 0;
  bool clipped = false;         // multiplies by the clip base row
  bool keeps_coverage = false;  // becomes the clip base of later clipped layers
  const AdjustmentLayerParams* adjust = nullptr;
  const TiledRaster* raster = nullptr;  // read tile by tile
  const std::uint8_t* drawn = nullptr;  // a drawn canvas-size buffer
};

// The state one row needs while the layers are applied to it in turn.
struct RowContext {
  std::uint32_t width = 0;
  std::uint32_t y = 0;
  float* comp = nullptr;        // the row's composite, width × 4 floats
  const float* clip = nullptr;  // the clip base row
  float* coverage = nullptr;    // the coverage row being written, or null
};

// Pixels [x0, x1) of the row, with `src` pointing at the layer's bytes of pixel x0.
template <BlendMode M>
void composite_span(const Plan& P, const RowContext& R, std::uint32_t x0, std::uint32_t x1,
                    const std::uint8_t* src) {
  const Layer& layer = *P.layer;
  const bool blend_if = layer.blend_if.enabled;
  const std::size_t row_start = std::size_t{R.y} * R.width;
  for (std::uint32_t x = x0; x < x1; ++x, src += 4) {
    const std::size_t p = row_start + x;
    float g = kUnit[src[3]] * P.alpha;
    if (P.mask != nullptr && p < P.mask_len) {
      const float m = kUnit[P.mask[p]];
      g *= layer.mask_inverted ? 1.0f - m : m;
    }
    if (P.clipped) g *= R.clip[x];
    if (R.coverage != nullptr) R.coverage[x] = g;
    if (g < 0.0001f) continue;
    float* c = R.comp + std::size_t{x} * 4;
    const Rgb cb = {c[0], c[1], c[2]};
    const float ab = c[3];
    const Rgb cs = {kUnit[src[0]], kUnit[src[1]], kUnit[src[2]]};
    if (blend_if) g *= blend_if_factor(layer.blend_if, detail::lum(cb));
    const float A = std::min(std::max(g, 0.0f), 1.0f);
    const Rgb b = ab < 0.0001f ? cs : detail::blend<M>(cb, cs, x, R.y, A);
    const float keep = ab * (1.0f - A);
    const float ao = keep + A;
    if (ao <= 0.00001f) continue;
    if (ao == 1.0f) {  // x / 1 is x: the common opaque result needs no division
      for (int k = 0; k < 3; ++k) c[k] = keep * cb[k] + A * b[k];
    } else {
      for (int k = 0; k < 3; ++k) c[k] = (keep * cb[k] + A * b[k]) / ao;
    }
    c[3] = std::min(ao, 1.0f);
  }
}

template <BlendMode M>
void composite_pixel_row(const Plan& P, const RowContext& R) {
  if (P.drawn != nullptr) {
    composite_span<M>(P, R, 0, R.width, P.drawn + std::size_t{R.y} * R.width * 4);
    return;
  }
  if (P.raster == nullptr) {  // a pixel layer without pixels: coverage 0 everywhere
    if (R.coverage != nullptr) std::fill(R.coverage, R.coverage + R.width, 0.0f);
    return;
  }
  const std::uint32_t tile_row = R.y / kTileSide;
  const std::size_t row_offset = std::size_t{R.y % kTileSide} * kTileRowBytes;
  for (std::uint32_t x0 = 0; x0 < R.width; x0 += kTileSide) {
    const std::uint32_t x1 = std::min(R.width, x0 + kTileSide);
    const std::uint8_t* tile = P.raster->tile(x0 / kTileSide, tile_row);
    if (tile == nullptr) {  // alpha 0: coverage 0, pixels unchanged
      if (R.coverage != nullptr) std::fill(R.coverage + x0, R.coverage + x1, 0.0f);
    } else {
      composite_span<M>(P, R, x0, x1, tile + row_offset);
    }
  }
}

// The adjustment steps with what is constant per layer worked out once: the exposure factor,
// and the gamma step left out when its exponent is exactly 1 (pow(v, 1) is v).
struct AdjustConstants {
  float exposure_factor = 1.0f;
  float gamma_exponent = 1.0f;
};

AdjustConstants adjust_constants(const AdjustmentLayerParams& a) {
  const float g = std::max(a.gamma, 0.2f);
  return {std::pow(2.0f, std::min(std::max(a.exposure, -4.0f), 4.0f)), g > 4.0f ? 0.25f : 1.0f / g};
}

inline Rgb adjust_colour_fast(const AdjustmentLayerParams& a, const AdjustConstants& k, Rgb c) {
  for (float& v : c) v = std::min(std::max(v * k.exposure_factor, 0.0f), 1.0f);
  if (std::abs(a.warmth) > 0.1f) {
    const float t = a.warmth / 100.0f * 0.22f;
    c[0] = std::min(std::max(c[0] * (1.0f + t), 0.0f), 1.0f);
    c[2] = std::min(std::max(c[2] * (1.0f - t), 0.0f), 1.0f);
  }
  {
    const float l = detail::lum(c);
    const float k2 =
        1.0f + a.highlights / 100.0f * 0.45f * std::min(std::max(2.0f * (l - 0.5f), 0.0f), 1.0f) +
        a.shadows / 100.0f * 0.55f * std::min(std::max(2.0f * (0.5f - l), 0.0f), 1.0f);
    for (float& v : c) v = std::min(std::max(v * k2, 0.0f), 1.0f);
  }
  for (float& v : c) {
    v = std::min(std::max((v - 0.5f) * (1.0f + a.contrast / 100.0f) + 0.5f, 0.0f), 1.0f);
  }
  if (k.gamma_exponent != 1.0f) {
    for (float& v : c) v = std::pow(v, k.gamma_exponent);
  }
  const float l = detail::lum(c);
  if (a.black_and_white) {
    c = {l, l, l};
  } else if (std::abs(a.saturation) > 0.1f) {
    const float f = 1.0f + a.saturation / 100.0f;
    for (float& v : c) v = std::min(std::max((v - l) * f + l, 0.0f), 1.0f);
  }
  if (a.invert) {
    for (float& v : c) v = 1.0f - v;
  }
  return c;
}

template <BlendMode M>
void adjust_composite_row(const Plan& P, const RowContext& R) {
  const Layer& layer = *P.layer;
  const AdjustConstants constants = adjust_constants(*P.adjust);
  const std::size_t row_start = std::size_t{R.y} * R.width;
  for (std::uint32_t x = 0; x < R.width; ++x) {
    const std::size_t p = row_start + x;
    float d = P.alpha;
    if (P.mask != nullptr && p < P.mask_len) {
      const float m = kUnit[P.mask[p]];
      d *= layer.mask_inverted ? 1.0f - m : m;
    }
    if (P.clipped) d *= R.clip[x];
    if (d < 0.0001f) continue;
    float* c = R.comp + std::size_t{x} * 4;
    const Rgb cb = {c[0], c[1], c[2]};
    const Rgb b = detail::blend<M>(cb, adjust_colour_fast(*P.adjust, constants, cb), x, R.y, d);
    if (layer.blend_if.enabled) d *= blend_if_factor(layer.blend_if, detail::lum(cb));
    const float t = std::min(std::max(d, 0.0f), 1.0f);
    for (int k = 0; k < 3; ++k) c[k] = cb[k] + (b[k] - cb[k]) * t;
  }
}

using RowFn = void (*)(const Plan&, const RowContext&);

// round(clamp(255 v, 0, 255)) with halves away from zero, as detail::to_byte, without a call.
inline std::uint8_t to_byte_fast(float v) {
  const float s = 255.0f * v;
  if (!(s > 0.0f)) return 0;
  if (s >= 255.0f) return 255;
  const auto whole = static_cast<std::uint32_t>(s);  // s < 2^23: the fraction below is exact
  return static_cast<std::uint8_t>(whole + (s - static_cast<float>(whole) >= 0.5f ? 1u : 0u));
}

// Every row goes through all layers while it is in cache: each row of the result depends only
// on the same row of every layer, mask and clip base, so the bytes equal a layer-by-layer pass.
Result<ImageRgba8, EngineError> composite_fast(const LayerDocument& doc, const ImageRgba8* base) {
  const std::uint32_t W = doc.width;
  const std::uint32_t H = doc.height;
  const std::size_t N = std::size_t{W} * H;
  const bool same_size = base != nullptr && base->width() == W && base->height() == H && N > 0;

  std::vector<Plan> plans;
  std::vector<RowFn> row_fns;
  std::vector<std::vector<std::uint8_t>> drawn_buffers;
  drawn_buffers.reserve(doc.layers.size());
  // The clip base while planning: none yet, a plane of coverage, or all zero (after an
  // unclipped adjustment layer).
  enum class ClipBase { None, Plane, Zero } clip_state = ClipBase::None;
  std::size_t plane_owner = 0;  // index in `plans` of the layer whose coverage is the clip base
  for (std::size_t li = detail::first_layer(doc, base != nullptr); li < doc.layers.size(); ++li) {
    const Layer& layer = doc.layers[li];
    if (!detail::composited(layer)) continue;
    const bool clipped = layer.clip_to_below && clip_state != ClipBase::None;
    const bool unclipped_layer = !layer.clip_to_below;
    if (clipped && clip_state == ClipBase::Zero) continue;  // nothing shows through a zero clip
    Plan P;
    P.layer = &layer;
    P.alpha = detail::layer_alpha(layer);
    if (layer.mask_enabled && layer.mask) {
      P.mask = layer.mask->data();
      P.mask_len = layer.mask->size();
    }
    P.clipped = clipped;
    if (clipped) plans[plane_owner].keeps_coverage = true;
    if (const auto* adj = std::get_if<AdjustmentLayer>(&layer.kind)) {
      P.adjust = &adj->params;
      row_fns.push_back(detail::with_mode(
          layer.blend_mode, []<BlendMode M>() -> RowFn { return &adjust_composite_row<M>; }));
    } else {
      if (std::holds_alternative<PixelLayer>(layer.kind) && layer.raster &&
          layer.raster->width() == W && layer.raster->height() == H &&
          is_identity_transform(layer.transform)) {
        P.raster = &*layer.raster;
      } else if (!(std::holds_alternative<PixelLayer>(layer.kind) && !layer.raster)) {
        drawn_buffers.push_back(render_layer_rgba(layer, W, H));
        if (drawn_buffers.back().size() < N * 4) drawn_buffers.back().resize(N * 4, 0);
        P.drawn = drawn_buffers.back().data();
      }
      row_fns.push_back(detail::with_mode(
          layer.blend_mode, []<BlendMode M>() -> RowFn { return &composite_pixel_row<M>; }));
    }
    plans.push_back(P);
    if (unclipped_layer) {
      if (P.adjust != nullptr) {
        clip_state = ClipBase::Zero;
      } else {
        clip_state = ClipBase::Plane;
        plane_owner = plans.size() - 1;
      }
    }
  }

  std::vector<std::uint8_t> out(N * 4);
  const std::uint8_t* base_px = same_size ? base->data().data() : nullptr;
  support::parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> comp(std::size_t{W} * 4);
    std::vector<float> clip_row(W);
    std::vector<float> cover_row(W);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t row_bytes = std::size_t{y} * W * 4;
      if (base_px != nullptr) {
        for (std::size_t i = 0; i < std::size_t{W} * 4; ++i)
          comp[i] = kUnit[base_px[row_bytes + i]];
      } else {
        std::fill(comp.begin(), comp.end(), 0.0f);
      }
      RowContext R;
      R.width = W;
      R.y = y;
      R.comp = comp.data();
      R.clip = clip_row.data();
      for (std::size_t i = 0; i < plans.size(); ++i) {
        R.coverage = plans[i].keeps_coverage ? cover_row.data() : nullptr;
        row_fns[i](plans[i], R);
        if (plans[i].keeps_coverage) clip_row.swap(cover_row), R.clip = clip_row.data();
      }
      for (std::size_t i = 0; i < std::size_t{W} * 4; ++i)
        out[row_bytes + i] = to_byte_fast(comp[i]);
    }
  });
  return ImageRgba8::from_raw(W, H, std::move(out));
}

std::vector<std::uint8_t> resize_mask(const std::vector<std::uint8_t>& mask, std::uint32_t w,
                                      std::uint32_t h, std::uint32_t nw, std::uint32_t nh) {
  std::vector<std::uint8_t> rgba(mask.size() * 4);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(i * 4), 4, mask[i]);
  }
  const ImageRgba8 img = std::move(ImageRgba8::from_raw(w, h, std::move(rgba))).value();
  const ImageRgba8 scaled = raw_io::resize_triangle(img, nw, nh);
  std::vector<std::uint8_t> out(std::size_t{nw} * nh);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = scaled.data()[i * 4];
  return out;
}

}  // namespace

float luminance(const Rgb& c) {
  return detail::lum(c);
}

float dissolve_threshold(std::uint32_t x, std::uint32_t y) {
  return detail::dissolve_r(x, y);
}

Rgb blend_pixel(BlendMode mode, const Rgb& b, const Rgb& s, std::uint32_t x, std::uint32_t y,
                float alpha) {
  return detail::with_mode(
      mode, [&]<BlendMode M>() -> Rgb { return detail::blend<M>(b, s, x, y, alpha); });
}

float blend_if_factor(const BlendIfRange& range, float l) {
  // A bound that is not a finite number counts as its default, as the project file stores it:
  // an infinite ramp would otherwise give NaN and erase everything beneath the layer.
  BlendIfRange r = range;
  for (auto [v, fallback] :
       {std::pair{&r.shadow_min, 0.0f}, std::pair{&r.shadow_soft, 0.0f},
        std::pair{&r.highlight_soft, 1.0f}, std::pair{&r.highlight_max, 1.0f}}) {
    if (!std::isfinite(*v)) *v = fallback;
  }
  float low;
  if (r.shadow_soft > r.shadow_min + 0.0001f) {
    low = std::min(std::max((l - r.shadow_min) / (r.shadow_soft - r.shadow_min), 0.0f), 1.0f);
  } else {
    low = l < r.shadow_min ? 0.0f : 1.0f;
  }
  float high;
  if (r.highlight_max > r.highlight_soft + 0.0001f) {
    high = 1.0f -
           std::min(std::max((l - r.highlight_soft) / (r.highlight_max - r.highlight_soft), 0.0f),
                    1.0f);
  } else {
    high = l > r.highlight_max ? 0.0f : 1.0f;
  }
  return low * high;
}

void set_composite_fast_path(bool enabled) {
  g_fast_path.store(enabled);
}
bool composite_fast_path() {
  return g_fast_path.load();
}

Result<ImageRgba8, EngineError> composite_layers(const LayerDocument& doc, const ImageRgba8* base) {
  if (!composite_fast_path()) return composite_layers_reference(doc, base);
  return composite_fast(doc, base);
}

LayerDocument scaled_document(const LayerDocument& doc, std::uint32_t nw, std::uint32_t nh) {
  LayerDocument copy;
  copy.width = nw;
  copy.height = nh;
  copy.active_layer_id = doc.active_layer_id;
  const std::size_t canvas = std::size_t{doc.width} * doc.height;
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    const Layer& src = doc.layers[i];
    Layer l;
    l.id = src.id;
    l.name = src.name;
    l.kind = src.kind;
    l.visible = src.visible;
    l.locked = src.locked;
    l.opacity = src.opacity;
    l.fill = src.fill;
    l.blend_mode = src.blend_mode;
    l.clip_to_below = src.clip_to_below;
    l.blend_if = src.blend_if;
    l.transform = src.transform;
    l.parent_group_id = src.parent_group_id;
    l.mask_inverted = src.mask_inverted;
    l.mask_enabled = src.mask_enabled;
    const bool background =
        i == 0 && std::holds_alternative<PixelLayer>(src.kind) && src.name == "Background";
    if (!background && src.visible && src.opacity > 0.1f && nw > 0 && nh > 0) {
      if (src.raster && src.raster->tile_count() == 0) {
        l.raster = TiledRaster::empty(nw, nh);  // zeros resample to zeros
      } else if (src.raster) {
        const ImageRgba8 full = src.raster->to_rgba();
        l.raster = TiledRaster::from_rgba(raw_io::resize_lanczos3(full, nw, nh));
      }
      if (src.mask) {
        l.mask = src.mask->size() == canvas && canvas > 0
                     ? resize_mask(*src.mask, doc.width, doc.height, nw, nh)
                     : *src.mask;
      }
    }
    copy.layers.push_back(std::move(l));
  }
  return copy;
}

Result<ImageRgba8, EngineError> render_layer_stack(const LayerDocument& doc,
                                                   const ImageRgba8& base) {
  if (base.width() == doc.width && base.height() == doc.height) {
    return composite_layers(doc, &base);
  }
  const LayerDocument copy = scaled_document(doc, base.width(), base.height());
  return composite_layers(copy, &base);
}

}  // namespace zavren::layers_engine
