/*
 * Composites a document's layers over the developed picture, after bringing their pixels and masks
 * to the picture's crop and size. stack_layers_over chooses the route: directly when the frame
 * already fits, through LayerScaleCache when one is given and something must be cut or scaled,
 * otherwise by cropping the document and leaving any scaling to the layers engine. The cache sends
 * each layer it cannot match through crop_layer_document, so both routes cut alike. Layers that
 * need no pixels still keep their settings and place in the order. The cache changes while it
 * works, so one instance serves one render at a time.
 */
#include "zavren/render_pipeline/layer_stage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "zavren/layers_engine/compositing.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::render_pipeline {

namespace le = layers_engine;
using contracts::ImageRgba8;

namespace {

bool is_background(const le::LayerDocument& doc, std::size_t index) {
  const le::Layer& l = doc.layers[index];
  // All three conditions count: a pixel layer named Background higher in the stack is an ordinary
  // layer, and so is a renamed bottom one.
  return index == 0 && std::holds_alternative<le::PixelLayer>(l.kind) && l.name == "Background";
}

// Whether the compositor draws anything of the layer (scaled_document leaves out the pixels of
// the others too).
bool drawn(const le::Layer& l) {
  // The bound is strict, so an opacity of 0.1 counts as not drawn.
  return l.visible && l.opacity > 0.1f;
}

// A hash of the bytes, the same whatever the number of threads: FNV-1a over 8-byte words in
// fixed chunks of 1 MiB (hashed in parallel), and the chunks' hashes folded in order. A 24 MP
// mask is hashed on every preview render, so it has to cost next to nothing.
std::uint64_t hash_bytes(const std::vector<std::uint8_t>& bytes) {
  constexpr std::uint64_t kBasis = 1469598103934665603ull;
  constexpr std::uint64_t kPrime = 1099511628211ull;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  // Rounded up, so the last chunk may be short: 24,000,000 bytes make 23 chunks, the last of
  // 931,328 bytes. An empty buffer makes none.
  const std::size_t chunks = (bytes.size() + kChunk - 1) / kChunk;
  std::vector<std::uint64_t> part(chunks);
  // Each chunk writes only its own slot of part, so the threads need no lock.
  support::parallel_rows(
      static_cast<std::uint32_t>(chunks),
      [&](std::uint32_t c0, std::uint32_t c1) {
        for (std::uint32_t c = c0; c < c1; ++c) {
          const std::uint8_t* p = bytes.data() + std::size_t{c} * kChunk;
          const std::size_t n = std::min(kChunk, bytes.size() - std::size_t{c} * kChunk);
          std::uint64_t h = kBasis;
          std::size_t i = 0;
          for (; i + 8 <= n; i += 8) {
            std::uint64_t word = 0;
            // Copied instead of read through a cast pointer, which would break the aliasing rules.
            std::memcpy(&word, p + i, 8);
            h = (h ^ word) * kPrime;
          }
          // The last bytes of a chunk, at most seven, go in one at a time.
          for (; i < n; ++i) h = (h ^ p[i]) * kPrime;
          part[c] = h;
        }
      },
      1);
  std::uint64_t h = kBasis ^ bytes.size();
  for (std::uint64_t v : part) h = (h ^ v) * kPrime;
  return h;
}

// The layer without its pixels and mask: the settings the compositor needs.
le::Layer settings_of(const le::Layer& src) {
  // Fields are copied one by one so that a large mask is never duplicated just to be dropped. A
  // new layer setting has to be added here too, or the cropped and scaled stacks lose it.
  le::Layer l;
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
  return l;
}

}  // namespace

ImageRgba8 grey_image(const std::vector<std::uint8_t>& values, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(i * 4), 3, values[i]);
    rgba[i * 4 + 3] = 255;
  }
  // The result is dereferenced untested, so values must hold exactly w × h bytes; both callers
  // make sure of that.
  return *ImageRgba8::from_raw(w, h, std::move(rgba));
}

std::vector<std::uint8_t> first_channel(const ImageRgba8& image) {
  const std::vector<std::uint8_t>& d = image.data();
  std::vector<std::uint8_t> out(d.size() / 4);
  // Any colour channel would do for a picture from grey_image, where all three are equal.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = d[i * 4];
  return out;
}

namespace {

// The crop of an image with transparency: the geometry writes opaque pixels, so the alpha is
// carried through it as a grey picture of its own.
Result<ImageRgba8, contracts::EngineError> crop_keeping_alpha(const ImageRgba8& image,
                                                              const contracts::OpticsCrop& optics) {
  ImageRgba8 out = ZAVREN_TRY(preview_tone::apply_optics_crop(image, optics));
  std::vector<std::uint8_t> alpha(image.data().size() / 4);
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = image.data()[i * 4 + 3];
  auto cut = ZAVREN_TRY(
      preview_tone::apply_optics_crop(grey_image(alpha, image.width(), image.height()), optics));
  // The copy below indexes both pictures alike, so it needs equal sizes.
  if (cut.width() != out.width() || cut.height() != out.height()) return out;
  const std::span<std::uint8_t> px = out.pixels();
  for (std::size_t i = 0; i * 4 < px.size(); ++i) px[i * 4 + 3] = cut.data()[i * 4];
  return out;
}

}  // namespace

Result<le::LayerDocument, contracts::EngineError> LayerScaleCache::scaled(
    const le::LayerDocument& doc, const contracts::OpticsCrop& optics, std::uint32_t width,
    std::uint32_t height) {
  const contracts::OpticsCrop frame = optics.clamped();
  const bool geometry = !frame.is_neutral();
  le::LayerDocument out;
  out.width = width;
  out.height = height;
  out.active_layer_id = doc.active_layer_id;
  std::vector<Entry> kept;
  last_scaled_ = 0;
  last_reused_ = 0;
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    const le::Layer& src = doc.layers[i];
    // These layers need no pixels and get no cache entry. Hiding a layer therefore drops its
    // scaled copy, and showing it again scales it anew.
    if (is_background(doc, i) || !drawn(src) || (!src.raster && !src.mask)) {
      out.layers.push_back(settings_of(src));
      continue;
    }
    Entry probe;
    probe.layer_id = src.id;
    probe.width = width;
    probe.height = height;
    probe.source_width = doc.width;
    probe.source_height = doc.height;
    // Set only for a real crop, so that all neutral frames share one key.
    if (geometry) probe.optics = frame;
    if (src.raster) {
      probe.source_tiles = src.raster->tiles();
      probe.raster_width = src.raster->width();
      probe.raster_height = src.raster->height();
    }
    if (src.mask) {
      probe.mask_hash = hash_bytes(*src.mask);
      probe.mask_length = src.mask->size();
    }
    // Everything that shapes the scaled pixels belongs in this comparison; an input left out would
    // bring back stale pixels. Opacity, blend mode and the like are absent because settings_of
    // takes them fresh each time.
    const auto same = [&](const Entry& e) {
      return e.layer_id == probe.layer_id && e.width == width && e.height == height &&
             e.source_width == probe.source_width && e.source_height == probe.source_height &&
             e.raster_width == probe.raster_width && e.raster_height == probe.raster_height &&
             e.source_tiles == probe.source_tiles && e.mask_hash == probe.mask_hash &&
             e.mask_length == probe.mask_length && e.optics == probe.optics;
    };
    le::Layer layer = settings_of(src);
    if (auto hit = std::find_if(entries_.begin(), entries_.end(), same); hit != entries_.end()) {
      layer.raster = hit->raster;
      layer.mask = hit->mask;
      // The raster and mask are read before the entry is moved away, and the hollow entry is then
      // erased, so no later layer can match it.
      kept.push_back(std::move(*hit));
      entries_.erase(hit);
      ++last_reused_;
    } else {
      // One layer through the same cut and scaling as a whole document; its name is cleared so
      // that a bottom layer is never taken for the background there.
      le::LayerDocument single;
      single.width = doc.width;
      single.height = doc.height;
      le::Layer copy = src;
      copy.name.clear();
      single.layers.push_back(std::move(copy));
      if (geometry) single = ZAVREN_TRY(crop_layer_document(single, frame));
      // When the cut already has the target size, scaling would only resample it for nothing.
      le::LayerDocument one = single.width == width && single.height == height
                                  ? std::move(single)
                                  : le::scaled_document(single, width, height);
      layer.raster = std::move(one.layers[0].raster);
      layer.mask = std::move(one.layers[0].mask);
      probe.raster = layer.raster;
      probe.mask = layer.mask;
      kept.push_back(std::move(probe));
      ++last_scaled_;
    }
    out.layers.push_back(std::move(layer));
  }
  // Entries that no layer matched are dropped here, so the cache holds one frame and size at a
  // time and does not grow as the crop or preview size changes.
  entries_ = std::move(kept);
  return out;
}

Result<le::LayerDocument, contracts::EngineError> crop_layer_document(
    const le::LayerDocument& doc, const contracts::OpticsCrop& optics) {
  // The size the crop gives the canvas: round(fraction × side), at least 16 pixels, as the
  // geometry makes it; a canvas under 2 pixels is not resampled.
  const auto side = [](float fraction, std::uint32_t n) {
    // Half of 4001 is 2000.5 and rounds to 2001; a tenth of 100 is 10 and is raised to 16.
    const float scaled = std::round(fraction * static_cast<float>(n));
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(scaled), 16);
  };
  const bool resampled = doc.width >= 2 && doc.height >= 2;
  const contracts::OpticsCrop frame = optics.kept_inside(doc.width, doc.height);
  const std::uint32_t cw = resampled ? side(frame.crop_w, doc.width) : doc.width;
  const std::uint32_t ch = resampled ? side(frame.crop_h, doc.height) : doc.height;
  le::LayerDocument out;
  out.width = cw;
  out.height = ch;
  out.active_layer_id = doc.active_layer_id;
  // Widened before multiplying: 70,000 × 70,000 does not fit in 32 bits.
  const std::size_t canvas = std::size_t{doc.width} * doc.height;
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    const le::Layer& src = doc.layers[i];
    le::Layer layer = settings_of(src);
    if (is_background(doc, i) || !drawn(src)) {
      out.layers.push_back(std::move(layer));
      continue;
    }
    if (src.raster) {
      // An empty raster has nothing to cut, so a new empty one of the cropped size replaces it.
      if (src.raster->tile_count() == 0) {
        layer.raster = le::TiledRaster::empty(cw, ch);
      } else {
        ImageRgba8 full = src.raster->to_rgba();
        // The crop is given in fractions of the canvas, so a raster of another size is first
        // brought to the canvas size.
        if (full.width() != doc.width || full.height() != doc.height) {
          full = raw_io::resize_lanczos3(full, doc.width, doc.height);
        }
        ImageRgba8 cut = ZAVREN_TRY(crop_keeping_alpha(full, optics));
        // The whole document must share one size, so a cut that differs from the computed canvas
        // is resampled to it.
        if (cut.width() != cw || cut.height() != ch) cut = raw_io::resize_lanczos3(cut, cw, ch);
        layer.raster = le::TiledRaster::from_rgba(cut);
      }
    }
    if (src.mask) {
      // Only a mask with one byte per canvas pixel has a known shape to cut. One of another length
      // is passed on unchanged.
      if (src.mask->size() == canvas && canvas > 0) {
        ImageRgba8 grey = ZAVREN_TRY(
            preview_tone::apply_optics_crop(grey_image(*src.mask, doc.width, doc.height), optics));
        if (grey.width() != cw || grey.height() != ch) {
          grey = raw_io::resize_lanczos3(grey, cw, ch);
        }
        layer.mask = first_channel(grey);
      } else {
        layer.mask = src.mask;
      }
    }
    out.layers.push_back(std::move(layer));
  }
  return out;
}

Result<ImageRgba8, contracts::EngineError> stack_layers_over(const le::LayerDocument& doc,
                                                             ImageRgba8 picture,
                                                             const contracts::OpticsCrop& optics,
                                                             LayerScaleCache* cache) {
  if (doc.layers.size() < 2) return picture;
  const bool geometry = !optics.clamped().is_neutral();
  const std::uint32_t w = picture.width();
  const std::uint32_t h = picture.height();
  // A document that already fits skips the cache and is composited as it stands, with no hashing
  // or copying.
  if (cache != nullptr && (geometry || doc.width != w || doc.height != h)) {
    // Each layer is cut and scaled once per change of its pixels, mask or the frame; the stack
    // is then composited at the picture's size.
    const le::LayerDocument scaled = ZAVREN_TRY(cache->scaled(doc, optics, w, h));
    return le::composite_layers(scaled, &picture);
  }
  // Declared outside the branch because framed may refer to it until the return; without a crop,
  // framed refers to the caller's document and nothing is copied.
  std::optional<le::LayerDocument> cropped;
  if (geometry) cropped = ZAVREN_TRY(crop_layer_document(doc, optics.clamped()));
  const le::LayerDocument& framed = cropped ? *cropped : doc;
  // A 6000 × 4000 document cropped to half each way fits a 3000 × 2000 picture and is composited
  // directly. For a 1500 × 1000 picture the sizes differ, and render_layer_stack takes over.
  if (framed.width == w && framed.height == h) return le::composite_layers(framed, &picture);
  return le::render_layer_stack(framed, picture);
}

}  // namespace zavren::render_pipeline
