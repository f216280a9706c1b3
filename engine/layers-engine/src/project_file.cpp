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
#include "zavren/contracts/json/codec.hpp"
#include "zavren/layers_engine/layer_render.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::contracts::json {
template struct RecordIo<layers_engine::SerializedLayer>;
template struct RecordIo<layers_engine::SerializedZavrenProject>;
}  // namespace zavren::contracts::json

namespace zavren::layers_engine {

using contracts::EngineError;
using contracts::ImageRgba8;
namespace json = contracts::json;

namespace {

void finite(float& v, float fallback) {
  if (!std::isfinite(v)) v = fallback;
}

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
Result<std::vector<std::uint8_t>, std::string> gzip_level1(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Err(std::string("deflate init failed"));
  }
  gz_header header{};
  header.os = 255;
  deflateSetHeader(&z, &header);
  std::vector<std::uint8_t> out;
  out.resize(deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(text.size(), 1u << 30))) +
             64);
  std::size_t in_done = 0;
  std::size_t out_done = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const std::size_t chunk = std::min<std::size_t>(text.size() - in_done, 1u << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + in_done));
    z.avail_in = static_cast<uInt>(chunk);
    if (out.size() - out_done < (1u << 16)) out.resize(out.size() * 2);
    z.next_out = out.data() + out_done;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - out_done, 1u << 30));
    const uInt out_before = z.avail_out;
    const bool last = in_done + chunk == text.size();
    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&z);
      return Err(std::string("deflate stream error"));
    }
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

// How much of the text is looked at before the rest is inflated, and how far before its end an
// error may still be the cut's doing.
constexpr std::size_t kOpeningBytes = std::size_t{1} << 20;
constexpr std::size_t kCutReach = 32;

// The parse error that the opening of a longer text already proves, if any: an error that only
// says the opening ends too soon (or that its own size allows too few list entries) waits for
// the whole text.
std::optional<EngineError> opening_error(std::string_view opening) {
  json::TextReader reader(opening);
  auto parsed = json::read_json_text<SerializedZavrenProject>(reader);
  json::Error error;
  if (parsed) {
    auto end = reader.finish();
    if (end) return std::nullopt;
    error = end.error();
  } else {
    error = parsed.error();
  }
  const std::string_view message = error.message;
  if (message.starts_with("EOF while parsing") || message == json::list_memory_message()) {
    return std::nullopt;
  }
  // An error in the last bytes may come from the cut itself (a character, an escape or a
  // number cut in two).
  std::size_t at = 0;
  for (std::uint32_t line = 1; line < error.line && at < opening.size(); ++at) {
    if (opening[at] == '\n') ++line;
  }
  at += error.column > 0 ? error.column - 1 : 0;
  if (at + kCutReach >= opening.size()) return std::nullopt;
  return storage("Parse .zavren failed: " + error.to_string());
}

// Watches the project text as it inflates for what no project holds, so that a small file
// inflating to gigabytes of it is refused at once: a long run of blanks between values (the
// writer puts none there), or one text longer than the largest the canvas needs (a layer's
// pixels in base64), once the canvas is known from the opening.
class TextShapeGuard {
 public:
  static constexpr std::uint64_t kMaxBlankRun = 64 * 1024;
  // Layer names and texts are free in length: the bound is never below this.
  static constexpr std::uint64_t kMinStringBound = std::uint64_t{16} << 20;

  explicit TextShapeGuard(std::uint64_t max_pixels) { set_canvas(max_pixels, std::nullopt); }

  // The canvas the opening names (its pixel count), when it names one.
  void set_canvas(std::uint64_t pixels, std::optional<std::string> shown) {
    max_string_ = std::max(kMinStringBound, (pixels * 4 + 2) / 3 * 4);
    canvas_ = std::move(shown);
  }

  // The refusal for `n` more bytes of text from `offset` on, or none.
  std::optional<std::string> feed(const char* p, std::size_t n, std::uint64_t offset) {
    const char* const end = p + n;
    while (p < end) {
      if (in_string_) {
        if (escape_) {  // the character after a backslash
          escape_ = false;
          ++string_bytes_;
          ++p;
        } else {
          // Base64 holds neither quotes nor backslashes: the long runs are skipped whole.
          const auto* quote = static_cast<const char*>(std::memchr(p, '"', end - p));
          const char* stop = quote != nullptr ? quote : end;
          const auto* slash = static_cast<const char*>(std::memchr(p, '\\', stop - p));
          if (slash != nullptr) {
            string_bytes_ += static_cast<std::uint64_t>(slash - p) + 1;
            escape_ = true;
            p = slash + 1;
          } else {
            string_bytes_ += static_cast<std::uint64_t>(stop - p);
            p = stop;
            if (p < end) {
              in_string_ = false;
              ++p;
            }
          }
        }
        if (string_bytes_ > max_string_) {
          return "a text of more than " + std::to_string(max_string_) + " bytes at byte " +
                 std::to_string(offset + static_cast<std::uint64_t>(p - (end - n))) +
                 (canvas_ ? ", more than a " + *canvas_ + " canvas needs" : std::string());
        }
        continue;
      }
      const char c = *p++;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        if (++blank_run_ > kMaxBlankRun) {
          return "more than " + std::to_string(kMaxBlankRun) +
                 " blank characters in a row at byte " +
                 std::to_string(offset + static_cast<std::uint64_t>(p - (end - n)) - 1);
        }
        continue;
      }
      blank_run_ = 0;
      if (c == '"') {
        in_string_ = true;
        string_bytes_ = 0;
      }
    }
    return std::nullopt;
  }

 private:
  bool in_string_ = false;
  bool escape_ = false;
  std::uint64_t blank_run_ = 0;
  std::uint64_t string_bytes_ = 0;
  std::uint64_t max_string_ = 0;
  std::optional<std::string> canvas_;
};

// The canvas size the opening of a project text names before its layers, if it does.
std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_of_opening(std::string_view opening) {
  json::TextReader reader(opening);
  auto more = reader.begin_object();
  std::optional<std::uint32_t> width, height;
  while (more && *more) {
    auto key = reader.read_key();
    if (!key) return std::nullopt;
    const std::string name(*key);
    if (name == "layers") break;
    if (name == "width" || name == "height") {
      std::uint32_t side = 0;
      if (!json::Codec<std::uint32_t>::read(reader, side)) return std::nullopt;
      (name == "width" ? width : height) = side;
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
    more = reader.next_member();
  }
  if (!width || !height) return std::nullopt;
  return std::make_pair(*width, *height);
}

// The first gzip member of `bytes`, decompressed, at most `max_out` bytes; later members and
// any bytes after the first member are ignored. A text that is no project already in its
// opening is refused there, so that a small file inflating to gigabytes of noise is answered
// at once instead of after all of it has been held.
Result<std::string, EngineError> inflate_project_text(const std::vector<std::uint8_t>& bytes,
                                                      std::uint64_t max_out,
                                                      const ProjectLimits& limits) {
  TextShapeGuard guard(limits.max_pixels);
  auto failed = [](std::string text) { return storage("Decompress .zavren failed: " + text); };
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return Err(failed("inflate init failed"));
  std::string out;
  std::size_t in_done = 0;
  std::size_t out_done = 0;
  bool opening_checked = false;
  int rc = Z_OK;
  try {
    out.resize(std::min<std::uint64_t>(max_out, std::max<std::size_t>(bytes.size() * 4, 4096)));
    while (rc != Z_STREAM_END) {
      if (out_done == out.size()) {
        if (out.size() >= max_out) {
          inflateEnd(&z);
          return Err(failed(
              fmt::format("decompressed data is larger than the limit of {} bytes", max_out)));
        }
        out.resize(std::min<std::uint64_t>(max_out, std::uint64_t{out.size()} * 2));
      }
      const std::size_t in_chunk = std::min<std::size_t>(bytes.size() - in_done, 1u << 30);
      z.next_in = const_cast<Bytef*>(bytes.data() + in_done);
      z.avail_in = static_cast<uInt>(in_chunk);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + out_done);
      // Small steps until the opening has been looked at.
      const std::size_t room = std::min<std::size_t>(out.size() - out_done, 1u << 30);
      z.avail_out = static_cast<uInt>(opening_checked ? room : std::min(room, kOpeningBytes));
      const uInt out_before = z.avail_out;
      rc = inflate(&z, Z_NO_FLUSH);
      in_done += in_chunk - z.avail_in;
      const std::size_t fresh = out_before - z.avail_out;
      if (auto refused = guard.feed(out.data() + out_done, fresh, out_done)) {
        inflateEnd(&z);
        return Err(storage("Parse .zavren failed: " + *refused));
      }
      out_done += fresh;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && in_done == bytes.size()) {
        inflateEnd(&z);
        return Err(failed("gzip data is truncated"));
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        const std::string msg = z.msg != nullptr ? z.msg : fmt::format("inflate error {}", rc);
        inflateEnd(&z);
        return Err(failed(msg));
      }
      if (!opening_checked && out_done >= kOpeningBytes) {
        opening_checked = true;
        const std::string_view opening(out.data(), kOpeningBytes);
        if (auto refused = opening_error(opening)) {
          inflateEnd(&z);
          return Err(std::move(*refused));
        }
        if (auto canvas = canvas_of_opening(opening)) {
          guard.set_canvas(std::uint64_t{canvas->first} * canvas->second,
                           fmt::format("{}x{}", canvas->first, canvas->second));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    inflateEnd(&z);
    return Err(failed(fmt::format("not enough memory for {} bytes of project text", out.size())));
  }
  inflateEnd(&z);
  out.resize(out_done);
  return out;
}

// The raster's pixels at the canvas size: a raster of another size is cut or padded with
// transparent pixels at its right and bottom, so the file always reopens.
std::vector<std::uint8_t> canvas_pixels(const TiledRaster& raster, std::uint32_t w,
                                        std::uint32_t h) {
  if (raster.width() == w && raster.height() == h) return raster.to_rgba().into_data();
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  const std::uint32_t cw = std::min(w, raster.width());
  const std::uint32_t ch = std::min(h, raster.height());
  for (std::uint32_t y = 0; y < ch; ++y)
    raster.read_row(y, 0, cw, out.data() + std::size_t{y} * w * 4);
  return out;
}

}  // namespace

LayerSummaryDto finite_summary(LayerSummaryDto s);

namespace {

// Whether a layer is worked out over the whole canvas on each render (hidden ones too, once
// shown): every fill, gradient, text, shape and adjustment layer, and every pixel layer its
// transform moves. Pixels in place are read from their stored tiles only.
bool drawn_over_canvas(const LayerKind& kind, const LayerTransform& transform, bool has_raster) {
  if (std::holds_alternative<GroupLayer>(kind)) return false;
  if (std::holds_alternative<PixelLayer>(kind)) {
    return has_raster && !is_identity_transform(transform);
  }
  return true;
}

// Why `drawn` such layers over a width × height canvas are more drawing than the limits allow.
std::optional<std::string> drawing_refusal(std::uint64_t drawn, std::uint32_t width,
                                           std::uint32_t height, const ProjectLimits& limits) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (drawn == 0 || pixels <= limits.max_drawn_pixels / drawn) return std::nullopt;
  return fmt::format(
      "{} drawn layers over {}x{} are {} pixels to draw on every render (at most {})", drawn, width,
      height, drawn * pixels, limits.max_drawn_pixels);
}

}  // namespace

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
  out.append(R"({"magic":)");
  json::append_json_string(out, kProjectMagic);
  out.append(fmt::format(R"(,"width":{},"height":{},"active_layer_id":)", doc.width, doc.height));
  json::write_json_text(out, doc.active_layer_id);
  out.append(R"(,"layers":[)");
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    const Layer& layer = doc.layers[i];
    if (i > 0) out.push_back(',');
    out.append(R"({"summary":)");
    json::write_json_text(out, finite_summary(LayerSummaryDto::from_layer(layer)));
    out.append(R"(,"raster_b64":)");
    if (layer.raster) {
      out.push_back('"');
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
  if (!gz) return Err(EngineError::Io("Compress .zavren failed: " + gz.error()));
  return std::move(gz).value();
}

Result<void, EngineError> write_zavren_project(const LayerDocument& doc, const std::string& path,
                                               const ProjectLimits& limits) {
  // The reader would refuse this canvas or this many layers: never write a project that cannot
  // reopen.
  const bool has_raster = std::any_of(doc.layers.begin(), doc.layers.end(),
                                      [](const Layer& l) { return l.raster.has_value(); });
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
      drawn += drawn_over_canvas(l.kind, finite_summary(LayerSummaryDto::from_layer(l)).transform,
                                 l.raster.has_value());
    }
    if (auto refused = drawing_refusal(drawn, doc.width, doc.height, limits)) {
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
    bytes = ZAVREN_TRY(compress_project_text(text));
  }
  if (bytes.size() > limits.max_file_bytes) {
    return Err(storage(
        fmt::format("Serialize .zavren failed: the file of {} bytes exceeds the limit of {} bytes",
                    bytes.size(), limits.max_file_bytes)));
  }
  auto written = detail::write_file_replacing(path, bytes);
  if (!written)
    return Err(EngineError::Io(fmt::format("Write {} failed: {}", path, written.error())));
  return {};
}

Result<LayerDocument, EngineError> read_zavren_project(const std::string& path,
                                                       const ProjectLimits& limits) {
  auto bytes = detail::read_whole_file(path, limits.max_file_bytes);
  if (!bytes) return Err(EngineError::Io(fmt::format("Read {} failed: {}", path, bytes.error())));
  return read_zavren_project_bytes(*bytes, limits);
}

Result<LayerDocument, EngineError> read_zavren_project_bytes(const std::vector<std::uint8_t>& bytes,
                                                             const ProjectLimits& limits) {
  SerializedZavrenProject project;
  {
    auto text = inflate_project_text(bytes, limits.max_text_bytes, limits);
    if (!text) return Err(std::move(text).error());
    json::TextReader reader(*text);
    auto parsed = json::read_json_text<SerializedZavrenProject>(reader);
    if (!parsed) return Err(storage("Parse .zavren failed: " + parsed.error().to_string()));
    if (auto end = reader.finish(); !end) {
      return Err(storage("Parse .zavren failed: " + end.error().to_string()));
    }
    project = std::move(parsed).value();
  }
  if (project.magic != kProjectMagic) return Err(storage("Invalid .zavren magic header"));
  const std::uint64_t pixels = std::uint64_t{project.width} * project.height;
  if (project.layers.size() > limits.max_layers) {
    return Err(storage(fmt::format("Unsupported .zavren layer count {} (at most {})",
                                   project.layers.size(), limits.max_layers)));
  }
  const bool has_raster =
      std::any_of(project.layers.begin(), project.layers.end(),
                  [](const SerializedLayer& l) { return l.raster_b64.has_value(); });
  if (auto refused = project_canvas_refusal(project.width, project.height, has_raster, limits)) {
    return Err(storage("Unsupported .zavren canvas size " + *refused));
  }
  {
    std::uint64_t drawn = 0;
    for (const SerializedLayer& stored : project.layers) {
      drawn += drawn_over_canvas(stored.summary.kind, finite_summary(stored.summary).transform,
                                 stored.raster_b64.has_value());
    }
    if (auto refused = drawing_refusal(drawn, project.width, project.height, limits)) {
      return Err(storage("Unsupported .zavren drawing: " + *refused));
    }
  }
  LayerDocument doc;
  doc.width = project.width;
  doc.height = project.height;
  doc.active_layer_id = std::move(project.active_layer_id);
  doc.layers.reserve(project.layers.size());
  for (SerializedLayer& stored : project.layers) {
    Layer layer;
    if (stored.raster_b64) {
      auto raw = support::decode_base64(*stored.raster_b64);
      if (!raw) return Err(storage("Decode layer pixels: " + raw.error()));
      stored.raster_b64.reset();
      auto image = ImageRgba8::from_raw(doc.width, doc.height, std::move(raw).value());
      if (!image) return Err(std::move(image).error());
      layer.raster = TiledRaster::from_rgba(*image);
    }
    if (stored.mask_b64) {
      auto mask = support::decode_base64(*stored.mask_b64);
      if (!mask) return Err(storage("Decode mask: " + mask.error()));
      if (mask->size() != pixels) {
        return Err(EngineError::InvalidParameter(
            fmt::format("Mask size mismatch: expected {} bytes, got {}", pixels, mask->size())));
      }
      layer.mask = std::move(mask).value();
    }
    // Numbers beyond the float range read as infinities: they take the defaults a save would
    // store, so the document renders the same before and after it is saved and reopened.
    LayerSummaryDto s = finite_summary(std::move(stored.summary));
    layer.id = std::move(s.id);
    layer.name = std::move(s.name);
    layer.kind = std::move(s.kind);
    layer.visible = s.visible;
    layer.locked = s.locked;
    layer.opacity = s.opacity;
    layer.fill = s.fill;
    layer.blend_mode = s.blend_mode;
    layer.clip_to_below = s.clip_to_below;
    layer.blend_if = s.blend_if;
    layer.transform = s.transform;
    layer.parent_group_id = std::move(s.parent_group_id);
    layer.mask_inverted = s.mask_inverted;
    layer.mask_enabled = s.mask_enabled;
    doc.layers.push_back(std::move(layer));
  }
  return doc;
}

}  // namespace zavren::layers_engine
