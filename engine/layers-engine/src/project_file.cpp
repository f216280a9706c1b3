/*
 * Saves a layer document as gzip-compressed JSON, and holds the limit checks and number clean-up
 * that the reader applies too. write_zavren_project runs the checks that need only the document,
 * builds the text with project_json_text, measures it, compresses it, and then runs the checks
 * that need the compressed size. Only after all of them pass is the target path touched. Layer
 * sizes that differ from the canvas are fitted while writing, so pixel and mask texts have lengths
 * that follow from the canvas alone.
 */
#include "zavren/layers_engine/project_file.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "file_io.hpp"
#include "project_checks.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/layers_engine/layer_render.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::contracts::json {
// These explicit instantiations emit the two records' codec members in this translation unit. They
// must stand in the template's own namespace, hence the block apart.
template struct RecordIo<layers_engine::SerializedLayer>;
template struct RecordIo<layers_engine::SerializedZavrenProject>;
}  // namespace zavren::contracts::json

namespace zavren::layers_engine {

using contracts::EngineError;
using contracts::ImageRgba8;
namespace json = contracts::json;

namespace {

// Replaces NaN and both infinities only. Finite values pass unclamped, however far out of range.
void finite(float& v, float fallback) {
  if (!std::isfinite(v)) v = fallback;
}

// Visitor over the layer kinds. It has no catch-all overload, so a kind added to the variant does
// not compile until its numbers are dealt with here.
struct FiniteKind {
  void operator()(PixelLayer&) const {}
  void operator()(GroupLayer&) const {}
  void operator()(SolidFillLayer&) const {}
  void operator()(AdjustmentLayer& a) const {
    AdjustmentLayerParams& p = a.params;
    for (float* v : {&p.exposure, &p.contrast, &p.highlights, &p.shadows, &p.warmth, &p.saturation,
                     &p.hue_shift_deg}) {
      finite(*v, 0.0f);
    }
    finite(p.gamma, 1.0f);
  }
  void operator()(GradientFillLayer& g) const { finite(g.angle_deg, 0.0f); }
  void operator()(TextLayer& t) const {
    finite(t.x_norm, 0.5f);
    finite(t.y_norm, 0.5f);
    finite(t.font_scale, 1.0f);
  }
  void operator()(ShapeLayer& s) const {
    finite(s.x_norm, 0.5f);
    finite(s.y_norm, 0.5f);
    finite(s.w_norm, 0.0f);
    finite(s.h_norm, 0.0f);
    finite(s.stroke_px, 0.0f);
  }
};

// The gzip member of `text`: no name, time 0, OS 255, deflate at level 1 (XFL 4).
Result<std::vector<std::uint8_t>, EngineError> gzip_level1(const std::string& text) {
  z_stream z{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip wrapper; the reader's inflate
  // uses the same sum.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Err(EngineError::Io("deflate init failed"));
  }
  gz_header header{};
  header.os = 255;
  // zlib keeps a pointer to the header, so `header` must outlive the deflate calls, and it has to
  // be set before the first of them.
  deflateSetHeader(&z, &header);
  std::vector<std::uint8_t> out;
  // Only a first size, since the loop grows the buffer. The cap keeps the cast in range where
  // uLong has 32 bits.
  out.resize(deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(text.size(), 1u << 30))) +
             64);
  std::size_t in_done = 0;
  std::size_t out_done = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // zlib counts input in 32 bits, so a longer text goes in pieces of at most 1 GiB.
    const std::size_t chunk = std::min<std::size_t>(text.size() - in_done, 1u << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + in_done));
    z.avail_in = static_cast<uInt>(chunk);
    // The resize may move the buffer, so next_out is worked out afterwards from the offset
    // out_done.
    if (out.size() - out_done < (1u << 16)) out.resize(out.size() * 2);
    z.next_out = out.data() + out_done;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - out_done, 1u << 30));
    const uInt out_before = z.avail_out;
    // Once the rest of the text fits in one piece this stays true, even with no input left, so
    // Z_FINISH is repeated until the stream ends, as zlib requires.
    const bool last = in_done + chunk == text.size();
    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&z);
      return Err(EngineError::Io("deflate stream error"));
    }
    // deflate may leave input unread or output room unused, so both positions advance by what it
    // really consumed and produced.
    in_done += chunk - z.avail_in;
    out_done += out_before - z.avail_out;
  }
  deflateEnd(&z);
  out.resize(out_done);
  return out;
}

EngineError storage(std::string text) {
  return EngineError::Storage(std::move(text));
}

// The raster's pixels at the canvas size: a raster of another size is cut or padded with
// transparent pixels at its right and bottom, so the file always reopens.
std::vector<std::uint8_t> canvas_pixels(const TiledRaster& raster, std::uint32_t w,
                                        std::uint32_t h) {
  if (raster.width() == w && raster.height() == h) return raster.to_rgba().into_data();
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  // Only the overlap is copied. A 100x50 raster on an 80x60 canvas loses its 20 right columns and
  // gains 10 transparent rows at the bottom.
  const std::uint32_t cw = std::min(w, raster.width());
  const std::uint32_t ch = std::min(h, raster.height());
  for (std::uint32_t y = 0; y < ch; ++y)
    raster.read_row(y, 0, cw, out.data() + std::size_t{y} * w * 4);
  return out;
}

}  // namespace

namespace detail {

// Callers pass the transform through finite_summary first: a NaN offset would otherwise count an
// unmoved pixel layer as drawn.
bool drawn_over_canvas(const LayerKind& kind, const LayerTransform& transform, bool has_raster) {
  if (std::holds_alternative<GroupLayer>(kind)) return false;
  if (std::holds_alternative<PixelLayer>(kind)) {
    return has_raster && !is_identity_transform(transform);
  }
  return true;
}

std::optional<std::string> drawing_refusal(std::uint64_t drawn, std::uint32_t width,
                                           std::uint32_t height, const ProjectLimits& limits) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Dividing the limit avoids an overflow in drawn × pixels and gives the same answer. With a
  // limit of 100 and 3 layers, 100 / 3 is 33: 33 pixels pass (99 in all) and 34 do not (102).
  if (drawn == 0 || pixels <= limits.max_drawn_pixels / drawn) return std::nullopt;
  return fmt::format(
      "{} drawn layers over {}x{} are {} pixels to draw on every render (at most {})", drawn, width,
      height, drawn * pixels, limits.max_drawn_pixels);
}

std::optional<std::string> mask_refusal(std::uint64_t masks, std::uint32_t width,
                                        std::uint32_t height, std::uint64_t file_bytes,
                                        const ProjectLimits& limits) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The allowance is a fixed part plus a share for each file byte, held at the 64-bit maximum
  // where the sum would overflow. With 1000 fixed, 10 per byte and a 50-byte file it is 1500, so
  // two masks may have 750 pixels each. The inner max prevents a division by zero.
  const std::uint64_t backed =
      file_bytes > (most - limits.mask_bytes_without_backing) /
                       std::max<std::uint64_t>(limits.mask_bytes_per_file_byte, 1)
          ? most
          : limits.mask_bytes_without_backing + file_bytes * limits.mask_bytes_per_file_byte;
  if (masks == 0 || pixels <= backed / masks) return std::nullopt;
  return fmt::format(
      "{} masks over {}x{} hold {} bytes, more than a file of {} bytes backs (at most {} bytes, "
      "and {} more for each byte of the file)",
      masks, width, height, masks * pixels, file_bytes, limits.mask_bytes_without_backing,
      limits.mask_bytes_per_file_byte);
}

}  // namespace detail

// Works on its own copy, so saving never alters the open document.
LayerSummaryDto finite_summary(LayerSummaryDto s) {
  finite(s.opacity, 100.0f);
  finite(s.fill, 100.0f);
  finite(s.blend_if.shadow_min, 0.0f);
  finite(s.blend_if.shadow_soft, 0.0f);
  finite(s.blend_if.highlight_soft, 1.0f);
  finite(s.blend_if.highlight_max, 1.0f);
  LayerTransform& t = s.transform;
  finite(t.offset_x, 0.0f);
  finite(t.offset_y, 0.0f);
  finite(t.scale_x, 1.0f);
  finite(t.scale_y, 1.0f);
  finite(t.rotation_deg, 0.0f);
  finite(t.skew_x, 0.0f);
  finite(t.skew_y, 0.0f);
  std::visit(FiniteKind{}, s.kind);
  return s;
}

// Written member by member so that no layer's base64 text is held longer than its own write;
// the text equals the compact form of SerializedZavrenProject (the tests compare the two).
std::string project_json_text(const LayerDocument& doc) {
  std::string out;
  // The canvas size has to come before the layers: the reader settles it when the list opens and
  // decodes the pixel texts against it as they stream in.
  out.append(R"({"magic":)");
  json::append_json_string(out, kProjectMagic);
  out.append(fmt::format(R"(,"width":{},"height":{},"active_layer_id":)", doc.width, doc.height));
  json::write_json_text(out, doc.active_layer_id);
  out.append(R"(,"layers":[)");
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    const Layer& layer = doc.layers[i];
    if (i > 0) out.push_back(',');
    out.append(R"({"summary":)");
    // JSON has no NaN or infinity, so the summary is cleaned before it is written.
    json::write_json_text(out, finite_summary(LayerSummaryDto::from_layer(layer)));
    out.append(R"(,"raster_b64":)");
    if (layer.raster) {
      out.push_back('"');
      // Base64 contains no character that JSON escapes, so it goes between the quotes as it is.
      support::append_base64(out, canvas_pixels(*layer.raster, doc.width, doc.height));
      out.push_back('"');
    } else {
      out.append("null");
    }
    out.append(R"(,"mask_b64":)");
    if (layer.mask) {
      out.push_back('"');
      const std::size_t canvas = std::size_t{doc.width} * doc.height;
      if (layer.mask->size() == canvas) {
        support::append_base64(out, *layer.mask);
      } else {
        // One byte per canvas pixel, as the reader requires: pixels past a short mask are
        // unmasked (255) when compositing, and bytes past the canvas are never read.
        std::vector<std::uint8_t> fitted(*layer.mask);
        // The resize works both ways: on a 4x2 canvas a 6-byte mask gains two bytes of 255, and a
        // 10-byte one loses its last two.
        fitted.resize(canvas, 255);
        support::append_base64(out, fitted);
      }
      out.push_back('"');
    } else {
      out.append("null");
    }
    out.push_back('}');
  }
  out.append("]}");
  return out;
}

// Returns only the size and the reason, and the caller puts its own context in front. The reader
// passes true for `has_raster` while the layers are still unread, then asks again once they are
// known.
std::optional<std::string> project_canvas_refusal(std::uint32_t width, std::uint32_t height,
                                                  bool has_raster, const ProjectLimits& limits) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (width == 0 || height == 0 || width > limits.max_side || height > limits.max_side ||
      pixels > limits.max_pixels) {
    return fmt::format("{}x{}", width, height);
  }
  if (!has_raster && pixels > limits.max_pixels_without_raster) {
    return fmt::format("{}x{} with no layer pixels (at most {} pixels without them)", width, height,
                       limits.max_pixels_without_raster);
  }
  return std::nullopt;
}

Result<std::vector<std::uint8_t>, EngineError> compress_project_text(const std::string& text) {
  auto gz = gzip_level1(text);
  if (!gz) return Err(EngineError::Io("Compress .zavren failed: " + gz.error().text()));
  return std::move(gz).value();
}

Result<void, EngineError> write_zavren_project(const LayerDocument& doc, const std::string& path,
                                               const ProjectLimits& limits) {
  // The reader would refuse this canvas or this many layers: never write a project that cannot
  // reopen.
  const bool has_raster = std::any_of(doc.layers.begin(), doc.layers.end(),
                                      [](const Layer& l) { return l.raster.has_value(); });
  // The canvas, layer count and drawing are judged first, as they need no text and spare a refused
  // document the costly encoding.
  if (auto refused = project_canvas_refusal(doc.width, doc.height, has_raster, limits)) {
    return Err(storage("Serialize .zavren failed: unsupported canvas size " + *refused));
  }
  if (doc.layers.size() > limits.max_layers) {
    return Err(storage(fmt::format("Serialize .zavren failed: {} layers (at most {})",
                                   doc.layers.size(), limits.max_layers)));
  }
  {
    std::uint64_t drawn = 0;
    for (const Layer& l : doc.layers) {
      // The yes or no adds 1 or 0 to the count.
      drawn += detail::drawn_over_canvas(
          l.kind, finite_summary(LayerSummaryDto::from_layer(l)).transform, l.raster.has_value());
    }
    if (auto refused = detail::drawing_refusal(drawn, doc.width, doc.height, limits)) {
      return Err(storage("Serialize .zavren failed: " + *refused));
    }
  }
  std::vector<std::uint8_t> bytes;
  {
    const std::string text = project_json_text(doc);
    // Nor one whose text or file the reader would find too large (many full-size layers).
    if (text.size() > limits.max_text_bytes) {
      return Err(storage(fmt::format(
          "Serialize .zavren failed: the project text of {} bytes exceeds the limit of {} bytes",
          text.size(), limits.max_text_bytes)));
    }
    // Nor one whose settings the reader would find too large (its pixel and mask texts apart).
    std::uint64_t pixel_texts = 0;
    const std::uint64_t canvas = std::uint64_t{doc.width} * doc.height;
    for (const Layer& l : doc.layers) {
      // Base64 turns each started group of three bytes into four characters. A 10x10 canvas has
      // 400 pixel bytes, so (400 + 2) / 3 * 4 = 536, and a mask's 100 bytes give 136. These must
      // equal what project_json_text wrote, or the unsigned subtraction below goes wrong.
      if (l.raster) pixel_texts += (canvas * 4 + 2) / 3 * 4;
      if (l.mask) pixel_texts += (canvas + 2) / 3 * 4;
    }
    // The quotes around each text still count as settings, just as the reader keeps them in the
    // text it measures.
    if (text.size() - pixel_texts > limits.max_settings_bytes) {
      return Err(storage(
          fmt::format("Serialize .zavren failed: {} bytes of layer settings besides their pixels "
                      "exceed the limit of {} bytes",
                      text.size() - pixel_texts, limits.max_settings_bytes)));
    }
    bytes = ZAVREN_TRY(compress_project_text(text));
  }
  if (bytes.size() > limits.max_file_bytes) {
    return Err(storage(
        fmt::format("Serialize .zavren failed: the file of {} bytes exceeds the limit of {} bytes",
                    bytes.size(), limits.max_file_bytes)));
  }
  // Nor one whose masks its file would not back.
  {
    // This check comes last because the allowance depends on the compressed size, so the same
    // masks may pass or fail by how well the rest compresses.
    const auto masks = static_cast<std::uint64_t>(std::count_if(
        doc.layers.begin(), doc.layers.end(), [](const Layer& l) { return l.mask.has_value(); }));
    if (auto refused = detail::mask_refusal(masks, doc.width, doc.height, bytes.size(), limits)) {
      return Err(storage("Serialize .zavren failed: " + *refused));
    }
  }
  // A refusal above returns before this point, leaving a file already at `path` as it was.
  auto written = detail::write_file_replacing(path, bytes);
  if (!written)
    return Err(EngineError::Io(fmt::format("Write {} failed: {}", path, written.error().text())));
  return {};
}

}  // namespace zavren::layers_engine
