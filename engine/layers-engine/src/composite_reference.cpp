// The plain scalar compositing: every layer drawn into a full buffer, every pixel visited in
// order on the calling thread, the blend chosen per pixel. The fast path must give its bytes.
#include <optional>
#include <vector>

#include "blend_math.hpp"
#include "zavren/layers_engine/compositing.hpp"
#include "zavren/layers_engine/layer_render.hpp"

namespace zavren::layers_engine {

using contracts::EngineError;
using contracts::ImageRgba8;

// Builds the stack from the bottom up in one float RGBA buffer with straight, not premultiplied,
// colour. The buffer starts as the base image when its size matches the document, otherwise as
// transparent black. Adjustment layers recolour what is already there, while other layers are
// rendered to bytes and drawn over it. Each unclipped layer leaves its coverage behind for the
// clipped layers above it, so layer order matters for clipping as well as colour.
Result<ImageRgba8, EngineError> composite_layers_reference(const LayerDocument& doc,
                                                           const ImageRgba8* base) {
  const std::uint32_t W = doc.width;
  const std::uint32_t H = doc.height;
  const std::size_t N = std::size_t{W} * H;
  std::vector<float> comp(N * 4, 0.0f);
  if (base != nullptr && base->width() == W && base->height() == H && N > 0) {
    for (std::size_t i = 0; i < N * 4; ++i) comp[i] = base->data()[i] / 255.0f;
  }
  // Stays empty until an unclipped layer has been composited; a clipped layer before that draws
  // unclipped.
  std::optional<std::vector<float>> clip_base;
  for (std::size_t li = detail::first_layer(doc, base != nullptr); li < doc.layers.size(); ++li) {
    const Layer& layer = doc.layers[li];
    if (!detail::composited(layer)) continue;
    const float alpha = detail::layer_alpha(layer);
    const std::vector<std::uint8_t>* mask =
        layer.mask_enabled && layer.mask ? &*layer.mask : nullptr;
    const std::vector<float>* clip = layer.clip_to_below && clip_base ? &*clip_base : nullptr;
    auto mask_factor = [&](std::size_t p) {
      // Pixels past the end of a short mask count as fully shown, even when the mask is inverted.
      if (mask == nullptr || p >= mask->size()) return 1.0f;
      const float m = (*mask)[p] / 255.0f;
      return layer.mask_inverted ? 1.0f - m : m;
    };

    if (const auto* adj = std::get_if<AdjustmentLayer>(&layer.kind)) {
      for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
          const std::size_t p = std::size_t{y} * W + x;
          float d = alpha;
          if (mask != nullptr && p < mask->size()) d *= mask_factor(p);
          if (clip != nullptr) d *= (*clip)[p];
          if (d < 0.0001f) continue;
          const Rgb cb = {comp[p * 4], comp[p * 4 + 1], comp[p * 4 + 2]};
          const Rgb adjusted = detail::adjust_colour(adj->params, cb);
          const Rgb b = blend_pixel(layer.blend_mode, cb, adjusted, x, y, d);
          if (layer.blend_if.enabled) d *= blend_if_factor(layer.blend_if, detail::lum(cb));
          const float t = std::min(std::max(d, 0.0f), 1.0f);
          // Only colour moves towards the adjusted value; alpha is left as it was.
          for (int k = 0; k < 3; ++k) comp[p * 4 + k] = cb[k] + (b[k] - cb[k]) * t;
        }
      }
      // All-zero coverage makes layers clipped to an adjustment fall under the threshold and draw
      // nothing.
      if (!layer.clip_to_below) clip_base = std::vector<float>(N, 0.0f);
      continue;
    }

    std::vector<std::uint8_t> src = render_layer_rgba(layer, W, H);
    if (src.size() < N * 4) src.resize(N * 4, 0);  // a raster smaller than the canvas
    std::vector<float> coverage(N, 0.0f);
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::size_t p = std::size_t{y} * W + x;
        float g = src[p * 4 + 3] / 255.0f * alpha;
        if (mask != nullptr && p < mask->size()) g *= mask_factor(p);
        if (clip != nullptr) g *= (*clip)[p];
        // Stored before blend-if lowers g, so clipped layers follow this layer's alpha and mask
        // but not its blend-if.
        coverage[p] = g;
        if (g < 0.0001f) continue;
        const Rgb cb = {comp[p * 4], comp[p * 4 + 1], comp[p * 4 + 2]};
        const float ab = comp[p * 4 + 3];
        const Rgb cs = {src[p * 4] / 255.0f, src[p * 4 + 1] / 255.0f, src[p * 4 + 2] / 255.0f};
        if (layer.blend_if.enabled) g *= blend_if_factor(layer.blend_if, detail::lum(cb));
        const float A = std::min(std::max(g, 0.0f), 1.0f);
        // An empty backdrop has no meaningful colour to blend with, so the source colour is taken
        // as is.
        const Rgb b = ab < 0.0001f ? cs : blend_pixel(layer.blend_mode, cb, cs, x, y, A);
        const float ao = ab * (1.0f - A) + A;
        if (ao <= 0.00001f) continue;
        // Dividing by ao keeps the colour straight: with ab 0.5, A 0.5, cb 0.2 and b 0.8, ao is
        // 0.75 and the result is 0.45 / 0.75 = 0.6.
        for (int k = 0; k < 3; ++k) comp[p * 4 + k] = (ab * (1.0f - A) * cb[k] + A * b[k]) / ao;
        comp[p * 4 + 3] = std::min(ao, 1.0f);
      }
    }
    if (!layer.clip_to_below) clip_base = std::move(coverage);
  }
  std::vector<std::uint8_t> out(N * 4);
  // The buffer becomes bytes only here, so its rounding does not build up from layer to layer.
  for (std::size_t i = 0; i < N * 4; ++i) out[i] = detail::to_byte(comp[i]);
  return ImageRgba8::from_raw(W, H, std::move(out));
}

}  // namespace zavren::layers_engine
