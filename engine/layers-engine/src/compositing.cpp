/*
 * Entry points for flattening a layer document into one RGBA image, plus thin wrappers that expose
 * the per-pixel blend helpers. render_layer_stack takes a document and a base image; when their
 * sizes differ it first builds a resampled copy with scaled_document, then hands the copy to
 * composite_layers. That function picks between the reference and the fast compositor. The
 * caller's document is never changed.
 */
#include "zavren/layers_engine/compositing.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "blend_math.hpp"
#include "composite_fast.hpp"
#include "zavren/layers_engine/layer_render.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::layers_engine {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

// Spreads each mask byte over four equal channels so the RGBA resampler can scale it, then reads
// the first channel back. The mask must hold w * h bytes, which scaled_document checks before it
// calls.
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
  // The mode is known only at run time while blend takes it as a template argument, so with_mode
  // calls the lambda with the matching constant.
  return detail::with_mode(
      mode, [&]<BlendMode M>() -> Rgb { return detail::blend<M>(b, s, x, y, alpha); });
}

float blend_if_factor(const BlendIfRange& range, float l) {
  return detail::blend_if_ramp(detail::blend_if_bounds(range), l);
}

Result<ImageRgba8, EngineError> composite_layers(const LayerDocument& doc, const ImageRgba8* base) {
  if (tool_common::plain_forms_forced()) return composite_layers_reference(doc, base);
  return detail::composite_fast(doc, base);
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
    // LayerDocument::from_image gives its first layer this kind and name.
    const bool background =
        i == 0 && std::holds_alternative<PixelLayer>(src.kind) && src.name == "Background";
    // A layer that fails this test still goes into the copy, without raster or mask, so positions,
    // clipping and group ids keep their meaning and no time goes into resampling it.
    if (!background && src.visible && src.opacity > 0.1f && nw > 0 && nh > 0) {
      if (src.raster && src.raster->tile_count() == 0) {
        l.raster = TiledRaster::empty(nw, nh);  // zeros resample to zeros
      } else if (src.raster) {
        const ImageRgba8 full = src.raster->to_rgba();
        l.raster = TiledRaster::from_rgba(raw_io::resize_lanczos3(full, nw, nh));
      }
      if (src.mask) {
        // A mask whose length does not match the canvas cannot be read as rows of it, so it is
        // passed on unchanged.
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
  // Equal sizes need no resampling, so the document is used directly without a copy.
  if (base.width() == doc.width && base.height() == doc.height) {
    return composite_layers(doc, &base);
  }
  const LayerDocument copy = scaled_document(doc, base.width(), base.height());
  return composite_layers(copy, &base);
}

}  // namespace zavren::layers_engine
