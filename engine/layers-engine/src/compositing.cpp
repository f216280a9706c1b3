#include "zavren/layers_engine/compositing.hpp"

#include <atomic>
#include <optional>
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

// One layer's pass over the composite.
struct Pass {
  std::uint32_t width = 0;
  const Layer* layer = nullptr;
  float alpha = 0.0f;
  const std::uint8_t* mask = nullptr;  // null: no mask applies
  std::size_t mask_len = 0;
  const float* clip = nullptr;  // null: unclipped
  float* coverage = nullptr;    // null: nobody clips to this layer
  float* comp = nullptr;
};

// Pixels [x0, x1) of row y, with `src` pointing at the layer's bytes of pixel x0.
template <BlendMode M>
void composite_span(const Pass& P, std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                    const std::uint8_t* src) {
  const Layer& layer = *P.layer;
  const bool blend_if = layer.blend_if.enabled;
  for (std::uint32_t x = x0; x < x1; ++x, src += 4) {
    const std::size_t p = std::size_t{y} * P.width + x;
    float g = src[3] / 255.0f * P.alpha;
    if (P.mask != nullptr && p < P.mask_len) {
      const float m = P.mask[p] / 255.0f;
      g *= layer.mask_inverted ? 1.0f - m : m;
    }
    if (P.clip != nullptr) g *= P.clip[p];
    if (P.coverage != nullptr) P.coverage[p] = g;
    if (g < 0.0001f) continue;
    float* c = P.comp + p * 4;
    const Rgb cb = {c[0], c[1], c[2]};
    const float ab = c[3];
    const Rgb cs = {src[0] / 255.0f, src[1] / 255.0f, src[2] / 255.0f};
    if (blend_if) g *= blend_if_factor(layer.blend_if, detail::lum(cb));
    const float A = std::min(std::max(g, 0.0f), 1.0f);
    const Rgb b = ab < 0.0001f ? cs : detail::blend<M>(cb, cs, x, y, A);
    const float ao = ab * (1.0f - A) + A;
    if (ao <= 0.00001f) continue;
    for (int k = 0; k < 3; ++k) c[k] = (ab * (1.0f - A) * cb[k] + A * b[k]) / ao;
    c[3] = std::min(ao, 1.0f);
  }
}

void zero_coverage(const Pass& P, std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
  if (P.coverage == nullptr) return;
  std::fill(P.coverage + std::size_t{y} * P.width + x0, P.coverage + std::size_t{y} * P.width + x1,
            0.0f);
}

// A rendered layer over the composite; pixel rasters of the canvas size are read tile by tile.
void composite_layer(const Pass& P, std::uint32_t height, const TiledRaster* raster,
                     const std::vector<std::uint8_t>* drawn) {
  const std::uint32_t W = P.width;
  detail::with_mode(P.layer->blend_mode, [&]<BlendMode M>() {
    support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        if (drawn != nullptr) {
          composite_span<M>(P, y, 0, W, drawn->data() + std::size_t{y} * W * 4);
          continue;
        }
        const std::uint32_t tile_row = y / kTileSide;
        const std::size_t row_offset = std::size_t{y % kTileSide} * kTileRowBytes;
        for (std::uint32_t x0 = 0; x0 < W; x0 += kTileSide) {
          const std::uint32_t x1 = std::min(W, x0 + kTileSide);
          const std::uint8_t* tile = raster->tile(x0 / kTileSide, tile_row);
          if (tile == nullptr) {
            zero_coverage(P, y, x0, x1);  // alpha 0: coverage 0, pixels unchanged
          } else {
            composite_span<M>(P, y, x0, x1, tile + row_offset);
          }
        }
      }
    });
  });
}

void adjust_layer(const Pass& P, std::uint32_t height, const AdjustmentLayerParams& params) {
  const Layer& layer = *P.layer;
  detail::with_mode(layer.blend_mode, [&]<BlendMode M>() {
    support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = 0; x < P.width; ++x) {
          const std::size_t p = std::size_t{y} * P.width + x;
          float d = P.alpha;
          if (P.mask != nullptr && p < P.mask_len) {
            const float m = P.mask[p] / 255.0f;
            d *= layer.mask_inverted ? 1.0f - m : m;
          }
          if (P.clip != nullptr) d *= P.clip[p];
          if (d < 0.0001f) continue;
          float* c = P.comp + p * 4;
          const Rgb cb = {c[0], c[1], c[2]};
          const Rgb b = detail::blend<M>(cb, detail::adjust_colour(params, cb), x, y, d);
          if (layer.blend_if.enabled) d *= blend_if_factor(layer.blend_if, detail::lum(cb));
          const float t = std::min(std::max(d, 0.0f), 1.0f);
          for (int k = 0; k < 3; ++k) c[k] = cb[k] + (b[k] - cb[k]) * t;
        }
      }
    });
  });
}

// Whether a later layer clips to layer `i` (which must not be clipped itself).
bool clipped_to(const LayerDocument& doc, std::size_t i) {
  for (std::size_t j = i + 1; j < doc.layers.size(); ++j) {
    const Layer& l = doc.layers[j];
    if (!detail::composited(l)) continue;
    return l.clip_to_below;  // the next composited layer decides: unclipped ends the run
  }
  return false;
}

Result<ImageRgba8, EngineError> composite_fast(const LayerDocument& doc, const ImageRgba8* base) {
  const std::uint32_t W = doc.width;
  const std::uint32_t H = doc.height;
  const std::size_t N = std::size_t{W} * H;
  std::vector<float> comp(N * 4, 0.0f);
  const bool same_size = base != nullptr && base->width() == W && base->height() == H && N > 0;
  if (same_size) {
    const std::uint8_t* b = base->data().data();
    support::parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::size_t i = std::size_t{y0} * W * 4; i < std::size_t{y1} * W * 4; ++i) {
        comp[i] = b[i] / 255.0f;
      }
    });
  }
  // The clip base: none yet, a plane, or all zero (after an unclipped adjustment layer).
  enum class ClipBase { None, Plane, Zero } clip_state = ClipBase::None;
  std::vector<float> clip_plane;
  std::vector<float> coverage;
  for (std::size_t li = detail::first_layer(doc, base != nullptr); li < doc.layers.size(); ++li) {
    const Layer& layer = doc.layers[li];
    if (!detail::composited(layer)) continue;
    Pass P;
    P.width = W;
    P.layer = &layer;
    P.alpha = detail::layer_alpha(layer);
    P.comp = comp.data();
    if (layer.mask_enabled && layer.mask) {
      P.mask = layer.mask->data();
      P.mask_len = layer.mask->size();
    }
    const bool clipped = layer.clip_to_below && clip_state != ClipBase::None;
    if (clipped && clip_state == ClipBase::Zero) continue;  // nothing shows through a zero clip
    if (clipped) P.clip = clip_plane.data();

    if (const auto* adj = std::get_if<AdjustmentLayer>(&layer.kind)) {
      adjust_layer(P, H, adj->params);
      if (!layer.clip_to_below) clip_state = ClipBase::Zero;
      continue;
    }
    const bool keeps_coverage = !layer.clip_to_below && clipped_to(doc, li);
    if (keeps_coverage) {
      coverage.assign(N, 0.0f);
      P.coverage = coverage.data();
    }
    const TiledRaster* raster = nullptr;
    std::vector<std::uint8_t> drawn;
    if (std::holds_alternative<PixelLayer>(layer.kind) && layer.raster &&
        layer.raster->width() == W && layer.raster->height() == H &&
        is_identity_transform(layer.transform)) {
      raster = &*layer.raster;
    } else if (std::holds_alternative<PixelLayer>(layer.kind) && !layer.raster) {
      // No pixels: coverage stays 0 and nothing changes.
    } else {
      drawn = render_layer_rgba(layer, W, H);
      if (drawn.size() < N * 4) drawn.resize(N * 4, 0);
    }
    if (raster != nullptr || !drawn.empty()) {
      composite_layer(P, H, raster, raster != nullptr ? nullptr : &drawn);
    }
    if (!layer.clip_to_below) {
      if (keeps_coverage) {
        clip_plane.swap(coverage);
        clip_state = ClipBase::Plane;
      } else {
        clip_state = ClipBase::Plane;  // no later layer reads it before the next unclipped one
      }
    }
  }
  std::vector<std::uint8_t> out(N * 4);
  support::parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * W * 4; i < std::size_t{y1} * W * 4; ++i) {
      out[i] = detail::to_byte(comp[i]);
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

float blend_if_factor(const BlendIfRange& r, float l) {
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
      if (src.raster) {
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
