// Reading a project file as it inflates: the layers are taken one by one while the text streams
// in, each layer's pixel and mask texts decoded into tiles as they arrive and never held, so what
// the reader holds is the document it builds and the layers' settings. A file is refused as soon
// as what it holds passes the limits: the canvas when the opening names it, each layer as it
// ends (count and drawing), each pixel text as it runs past what its canvas needs.
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "file_io.hpp"
#include "project_checks.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/layers_engine/project_file.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::layers_engine {

using contracts::EngineError;
using contracts::ImageRgba8;
namespace json = contracts::json;

namespace {

EngineError storage(std::string text) {
  return EngineError::Storage(std::move(text));
}

// How much of the text is looked at before the rest is inflated, and how far before its end an
// error may still be the cut's doing.
constexpr std::size_t kOpeningBytes = std::size_t{1} << 20;
constexpr std::size_t kCutReach = 32;
// How much text is inflated at a time.
constexpr std::size_t kInflateStep = std::size_t{1} << 20;
// After a character no project has there, how much more of the text is read before the JSON
// reader is asked what is wrong (a literal or number begun there ends within it).
constexpr std::size_t kSurpriseReach = 4096;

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

// One layer's pixels as their base64 text streams in: decoded a few kilobytes at a time into a
// band of tile rows, whose tiles with a non-zero byte are kept.
class StreamedRaster {
 public:
  StreamedRaster(std::uint32_t width, std::uint32_t height)
      : raster_(TiledRaster::empty(width, height)),
        width_(width),
        height_(height),
        row_bytes_(std::size_t{width} * 4),
        expected_(std::uint64_t{width} * height * 4) {}

  void take(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (got_ >= expected_) {  // past the canvas: counted for the message only
        got_ += bytes.size();
        return;
      }
      if (band_.empty()) band_.resize(row_bytes_ * std::min(kTileSide, height_));
      const std::uint64_t band_start = std::uint64_t{tile_row_} * kTileSide * row_bytes_;
      const std::uint32_t band_rows = std::min(kTileSide, height_ - tile_row_ * kTileSide);
      const std::size_t band_size = row_bytes_ * band_rows;
      const std::size_t at = static_cast<std::size_t>(got_ - band_start);
      const std::size_t n = std::min(bytes.size(), band_size - at);
      std::memcpy(band_.data() + at, bytes.data(), n);
      got_ += n;
      bytes = bytes.subspan(n);
      if (at + n == band_size) {
        // A file can hold gigabytes of one colour in a few megabytes: its tiles share bytes.
        raster_.store_tile_row(
            tile_row_, contracts::ConstRgba8View(band_.data(), width_, band_rows, 4, row_bytes_),
            true);
        ++tile_row_;
      }
    }
  }

  // The raster once its text has ended, or the size mismatch.
  Result<TiledRaster, EngineError> finish() {
    band_ = {};
    if (got_ != expected_) {
      return Err(EngineError::InvalidParameter(
          fmt::format("Buffer size mismatch: expected {} bytes, got {}", expected_, got_)));
    }
    return std::move(raster_);
  }

 private:
  TiledRaster raster_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::size_t row_bytes_;
  std::uint64_t expected_;
  std::uint64_t got_ = 0;
  std::uint32_t tile_row_ = 0;
  std::vector<std::uint8_t> band_;
};

// A layer's decoded pixels and mask, when their texts streamed in.
struct StreamedLayer {
  std::optional<TiledRaster> raster;
  std::optional<std::vector<std::uint8_t>> mask;
};

// Reads the project text as it inflates. The text without the contents of the layers' pixel and
// mask texts (the settings: root, summaries) is kept whole and parsed by the JSON reader at the
// end as before; the pixel and mask texts go to their decoders instead.
class ProjectStream {
 public:
  explicit ProjectStream(const ProjectLimits& limits)
      : limits_(limits), guard_(limits.max_pixels) {}

  Result<LayerDocument, EngineError> read(const std::vector<std::uint8_t>& bytes) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return Err(decompress_failed("inflate init failed"));
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&z};
    file_bytes_ = bytes.size();
    try {
      ZAVREN_TRY(inflate_all(z, bytes));
      return finish();
    } catch (const std::bad_alloc&) {
      return Err(
          decompress_failed(fmt::format("not enough memory for {} bytes of project text", total_)));
    }
  }

 private:
  enum class Divert : std::uint8_t { None, Raster, Mask };
  // Where the kept text lost a decoded text's contents: at `at` (its closing quote), `removed`
  // bytes, none of them a line break.
  struct Removal {
    std::size_t at;
    std::uint64_t removed;
  };
  static constexpr std::size_t kKeyBytes = 64;

  static EngineError decompress_failed(std::string text) {
    return storage("Decompress .zavren failed: " + text);
  }

  Result<void, EngineError> inflate_all(z_stream& z, const std::vector<std::uint8_t>& bytes) {
    std::vector<char> step(kInflateStep);
    std::size_t in_done = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      const std::size_t in_chunk = std::min<std::size_t>(bytes.size() - in_done, 1u << 30);
      z.next_in = const_cast<Bytef*>(bytes.data() + in_done);
      z.avail_in = static_cast<uInt>(in_chunk);
      z.next_out = reinterpret_cast<Bytef*>(step.data());
      z.avail_out = static_cast<uInt>(step.size());
      rc = inflate(&z, Z_NO_FLUSH);
      in_done += in_chunk - z.avail_in;
      const std::size_t fresh = step.size() - z.avail_out;
      if (rc == Z_BUF_ERROR && fresh == 0 && in_done == bytes.size()) {
        return Err(decompress_failed("gzip data is truncated"));
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
        return Err(
            decompress_failed(z.msg != nullptr ? z.msg : fmt::format("inflate error {}", rc)));
      }
      if (total_ + fresh > limits_.max_text_bytes) {
        return Err(decompress_failed(fmt::format(
            "decompressed data is larger than the limit of {} bytes", limits_.max_text_bytes)));
      }
      ZAVREN_TRY(take(step.data(), fresh));
      if (surprise_ && (rc == Z_STREAM_END || reduced_.size() >= surprise_at_ + kSurpriseReach)) {
        return Err(parse_error());
      }
    }
    return {};
  }

  // `n` more bytes of the text.
  Result<void, EngineError> take(const char* p, std::size_t n) {
    if (auto refused = guard_.feed(p, n, total_)) {
      return Err(storage("Parse .zavren failed: " + *refused));
    }
    if (!opening_checked_) {
      const std::size_t more = std::min(n, kOpeningBytes - opening_.size());
      opening_.append(p, more);
      if (opening_.size() == kOpeningBytes) {
        opening_checked_ = true;
        if (auto refused = opening_error(opening_)) return Err(std::move(*refused));
        if (auto canvas = canvas_of_opening(opening_)) {
          guard_.set_canvas(std::uint64_t{canvas->first} * canvas->second,
                            fmt::format("{}x{}", canvas->first, canvas->second));
        }
        opening_ = {};
      }
    }
    total_ += n;
    ZAVREN_TRY(scan(p, p + n));
    return settings_bound();
  }

  // Follows the text's structure: the root object, its "layers" list, each layer object and the
  // strings in them. The contents of a layer's "raster_b64" and "mask_b64" texts go to their
  // decoders; everything else is kept.
  Result<void, EngineError> scan(const char* p, const char* const end) {
    while (p < end) {
      if (surprise_) {  // only kept now, for the JSON reader to name the fault
        keep(p, static_cast<std::size_t>(end - p));
        return {};
      }
      if (in_string_) {
        const char* stop = p;
        if (!escape_) {
          const auto* quote = static_cast<const char*>(std::memchr(p, '"', end - p));
          stop = quote != nullptr ? quote : end;
          if (const auto* slash = static_cast<const char*>(std::memchr(p, '\\', stop - p))) {
            stop = slash;
          }
        }
        if (stop > p) {
          ZAVREN_TRY(string_bytes(p, static_cast<std::size_t>(stop - p)));
          p = stop;
          if (p == end) return {};
        }
        if (escape_ || *p == '\\') {
          escape_ = !escape_;
          ZAVREN_TRY(string_bytes(p, 1));
          ++p;
          continue;
        }
        ++p;  // the closing quote
        ZAVREN_TRY(close_string());
        continue;
      }
      const char c = *p;
      keep(p, 1);
      ++p;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
      ZAVREN_TRY(structure(c));
    }
    return {};
  }

  void keep(const char* p, std::size_t n) { reduced_.append(p, n); }

  Result<void, EngineError> string_bytes(const char* p, std::size_t n) {
    if (divert_ == Divert::None) {
      keep(p, n);
      if (key_open_ && key_.size() < kKeyBytes) key_.append(p, std::min(n, kKeyBytes));
      return {};
    }
    diverted_ += n;
    const std::string_view piece(p, n);
    if (divert_ == Divert::Raster) {
      auto fed = decoder_.feed(piece, [&](std::span<const std::uint8_t> b) { raster_->take(b); });
      if (!fed) return Err(storage("Decode layer pixels: " + fed.error().text()));
    } else {
      auto fed = decoder_.feed(piece, [&](std::span<const std::uint8_t> b) { take_mask(b); });
      if (!fed) return Err(storage("Decode mask: " + fed.error().text()));
    }
    return {};
  }

  void take_mask(std::span<const std::uint8_t> b) {
    const std::uint64_t room = pixels_ > mask_got_ ? pixels_ - mask_got_ : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, b.size()));
    mask_->insert(mask_->end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    mask_got_ += b.size();
  }

  Result<void, EngineError> close_string() {
    if (divert_ != Divert::None) {
      removals_.push_back({reduced_.size(), diverted_});
      StreamedLayer& layer = streamed_.back();
      if (divert_ == Divert::Raster) {
        auto done = decoder_.finish([&](std::span<const std::uint8_t> b) { raster_->take(b); });
        if (!done) return Err(storage("Decode layer pixels: " + done.error().text()));
        layer.raster = ZAVREN_TRY(raster_->finish());
        raster_.reset();
      } else {
        auto done = decoder_.finish([&](std::span<const std::uint8_t> b) { take_mask(b); });
        if (!done) return Err(storage("Decode mask: " + done.error().text()));
        if (mask_got_ != pixels_) {
          return Err(EngineError::InvalidParameter(
              fmt::format("Mask size mismatch: expected {} bytes, got {}", pixels_, mask_got_)));
        }
        layer.mask = std::move(mask_);
        mask_.reset();
      }
      divert_ = Divert::None;
    }
    keep("\"", 1);
    in_string_ = false;
    if (key_open_) {
      key_open_ = false;
      // A key written with escapes is read as the JSON reader would read it.
      if (key_.find('\\') != std::string::npos) {
        const std::string quoted = "\"" + key_ + "\"";
        json::TextReader reader(quoted);
        auto text = reader.read_string();
        key_ = text ? std::string(*text) : std::string();
      }
      key_done_ = true;
    } else {
      after_value();
    }
    return {};
  }

  Result<void, EngineError> settings_bound() {
    if (reduced_.size() <= limits_.max_settings_bytes) return {};
    return Err(storage(fmt::format(
        "Parse .zavren failed: more than {} bytes of layer settings besides their pixels",
        limits_.max_settings_bytes)));
  }

  // Where a value ended: the next thing in an object is a key again.
  void after_value() { key_done_ = false; }

  // Inside the root's "layers" list (its entries at depth 3, their members at depth 3 too).
  bool in_layer_list() const { return layers_open_ && !layers_closed_ && stack_.size() >= 2; }
  bool in_layer() const { return in_layer_list() && stack_.size() == 3 && stack_[2] == '{'; }

  Result<void, EngineError> structure(char c) {
    const std::size_t depth = stack_.size();
    if (depth == 0 && root_seen_) return surprise();  // after the root
    // A member's key is a string right after '{' or ','.
    const bool in_object = depth > 0 && stack_.back() == '{';
    switch (c) {
      case '"':
        in_string_ = true;
        escape_ = false;
        if (in_object && !key_done_) {
          key_open_ = true;
          key_.clear();
        } else if (in_layer() && key_done_ && (key_ == "raster_b64" || key_ == "mask_b64")) {
          return start_diverting(key_ == "raster_b64" ? Divert::Raster : Divert::Mask);
        }
        return {};
      case ':':
        if (!in_object || !key_done_) return surprise();
        return {};
      case ',':
        if (depth == 0) return surprise();
        after_value();
        return {};
      case '{':
      case '[':
        if (depth == 0) {
          if (c != '{') return surprise();
          root_seen_ = true;
        } else if (in_object && !key_done_) {
          return surprise();
        } else if (depth == 1 && c == '[' && key_done_ && key_ == "layers" && !layers_open_) {
          ZAVREN_TRY(head_done());
          layers_open_ = true;
        } else if (depth == 2 && in_layer_list()) {
          if (c != '{') return surprise();
          element_start_ = reduced_.size() - 1;
          streamed_.emplace_back();
        }
        if (depth >= static_cast<std::size_t>(json::TextReader::kMaxDepth)) return surprise();
        stack_.push_back(c);
        key_done_ = false;
        return {};
      case '}':
      case ']': {
        if (depth == 0 || (c == '}') != (stack_.back() == '{')) return surprise();
        const bool element = depth == 3 && in_layer();
        if (depth == 2 && in_layer_list()) layers_closed_ = true;
        stack_.pop_back();
        after_value();
        if (element) return element_done();
        return {};
      }
      default:
        // Literals and numbers stand only where a value may, and never in the layer list
        // itself (its entries are objects).
        if (depth == 0 || (in_object && !key_done_)) return surprise();
        if (depth == 2 && in_layer_list()) return surprise();
        return {};
    }
  }

  Result<void, EngineError> surprise() {
    surprise_ = true;
    surprise_at_ = reduced_.size();
    return {};
  }

  // A mask is refused before it is held when the masks so far with it are more than the file
  // backs.
  Result<void, EngineError> start_diverting(Divert what) {
    divert_ = what;
    diverted_ = 0;
    decoder_ = support::Base64Decoder();
    if (what == Divert::Raster) {
      raster_.emplace(canvas_->first, canvas_->second);
    } else {
      if (auto refused = detail::mask_refusal(++masks_, canvas_->first, canvas_->second,
                                              file_bytes_, limits_)) {
        return Err(storage("Unsupported .zavren masks: " + *refused));
      }
      mask_.emplace();
      mask_->reserve(pixels_);
      mask_got_ = 0;
    }
    return {};
  }

  // The JSON reader's error over the settings kept so far, placed in the file's text.
  EngineError parse_error() const {
    json::TextReader reader(reduced_);
    auto parsed = json::read_json_text<SerializedZavrenProject>(reader);
    json::Error error;
    if (!parsed) {
      error = parsed.error();
    } else if (auto end = reader.finish(); !end) {
      error = end.error();
    } else {
      error = json::Error{"EOF while parsing a value", 0, 0};
    }
    return storage("Parse .zavren failed: " + placed(std::move(error), 0).to_string());
  }

  // `error` of a read over the kept text from `from` on, at its line and column in the file's
  // text: the decoded texts that are not kept hold no line break.
  json::Error placed(json::Error error, std::size_t from) const {
    if (!error.has_position()) return error;
    std::size_t at = from;
    for (std::uint32_t line = 1; line < error.line && at < reduced_.size(); ++at) {
      if (reduced_[at] == '\n') ++line;
    }
    at = std::min(reduced_.size(), at + (error.column > 0 ? error.column - 1 : 0));
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (reduced_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    std::uint64_t column = at - line_start + 1;
    for (const Removal& r : removals_) {
      if (r.at > line_start && r.at <= at) column += r.removed;
    }
    error.line = line;
    error.column = static_cast<std::uint32_t>(column);
    return error;
  }

  // The root's members before its layers: the canvas is known before any pixels arrive.
  Result<void, EngineError> head_done() {
    const std::string head = reduced_ + "]}";
    json::TextReader reader(head);
    auto parsed = json::read_json_text<SerializedZavrenProject>(reader);
    if (!parsed) {
      return Err(storage("Parse .zavren failed: " + placed(parsed.error(), 0).to_string()));
    }
    if (parsed->magic != kProjectMagic) return Err(storage("Invalid .zavren magic header"));
    if (auto refused = project_canvas_refusal(parsed->width, parsed->height, true, limits_)) {
      return Err(storage("Unsupported .zavren canvas size " + *refused));
    }
    canvas_ = std::make_pair(parsed->width, parsed->height);
    pixels_ = std::uint64_t{parsed->width} * parsed->height;
    return {};
  }

  // One layer has ended: its settings are read at once, and the layer count and the drawing
  // are checked before the next layer is taken.
  Result<void, EngineError> element_done() {
    const std::string_view text(reduced_.data() + element_start_, reduced_.size() - element_start_);
    json::TextReader reader(text);
    auto layer = json::read_json_text<SerializedLayer>(reader);
    if (!layer) {
      return Err(
          storage("Parse .zavren failed: " + placed(layer.error(), element_start_).to_string()));
    }
    if (streamed_.size() > limits_.max_layers) {
      return Err(storage(fmt::format("Unsupported .zavren layer count {} (at most {})",
                                     streamed_.size(), limits_.max_layers)));
    }
    drawn_ +=
        detail::drawn_over_canvas(layer->summary.kind, finite_summary(layer->summary).transform,
                                  layer->raster_b64.has_value());
    if (auto refused = detail::drawing_refusal(drawn_, canvas_->first, canvas_->second, limits_)) {
      return Err(storage("Unsupported .zavren drawing: " + *refused));
    }
    return {};
  }

  Result<LayerDocument, EngineError> finish() {
    SerializedZavrenProject project;
    {
      json::TextReader reader(reduced_);
      auto parsed = json::read_json_text<SerializedZavrenProject>(reader);
      if (!parsed) {
        return Err(storage("Parse .zavren failed: " + placed(parsed.error(), 0).to_string()));
      }
      if (auto end = reader.finish(); !end) {
        return Err(storage("Parse .zavren failed: " + placed(end.error(), 0).to_string()));
      }
      project = std::move(parsed).value();
    }
    reduced_ = {};
    if (project.magic != kProjectMagic) return Err(storage("Invalid .zavren magic header"));
    const std::uint64_t pixels = std::uint64_t{project.width} * project.height;
    if (project.layers.size() > limits_.max_layers) {
      return Err(storage(fmt::format("Unsupported .zavren layer count {} (at most {})",
                                     project.layers.size(), limits_.max_layers)));
    }
    const bool has_raster =
        std::any_of(project.layers.begin(), project.layers.end(),
                    [](const SerializedLayer& l) { return l.raster_b64.has_value(); });
    if (auto refused = project_canvas_refusal(project.width, project.height, has_raster, limits_)) {
      return Err(storage("Unsupported .zavren canvas size " + *refused));
    }
    {
      std::uint64_t drawn = 0;
      for (const SerializedLayer& stored : project.layers) {
        drawn +=
            detail::drawn_over_canvas(stored.summary.kind, finite_summary(stored.summary).transform,
                                      stored.raster_b64.has_value());
      }
      if (auto refused = detail::drawing_refusal(drawn, project.width, project.height, limits_)) {
        return Err(storage("Unsupported .zavren drawing: " + *refused));
      }
    }
    {
      std::uint64_t masks = 0;
      for (std::size_t i = 0; i < project.layers.size(); ++i) {
        masks += project.layers[i].mask_b64 || (i < streamed_.size() && streamed_[i].mask);
      }
      if (auto refused =
              detail::mask_refusal(masks, project.width, project.height, file_bytes_, limits_)) {
        return Err(storage("Unsupported .zavren masks: " + *refused));
      }
    }
    LayerDocument doc;
    doc.width = project.width;
    doc.height = project.height;
    doc.active_layer_id = std::move(project.active_layer_id);
    doc.layers.reserve(project.layers.size());
    for (std::size_t i = 0; i < project.layers.size(); ++i) {
      SerializedLayer& stored = project.layers[i];
      StreamedLayer streamed = i < streamed_.size() ? std::move(streamed_[i]) : StreamedLayer{};
      Layer layer;
      if (streamed.raster) {
        layer.raster = std::move(streamed.raster);
      } else if (stored.raster_b64) {
        // A text the stream did not take (its key written with escapes, say) is decoded whole.
        auto raw = support::decode_base64(*stored.raster_b64);
        if (!raw) return Err(storage("Decode layer pixels: " + raw.error().text()));
        stored.raster_b64.reset();
        auto image = ImageRgba8::from_raw(doc.width, doc.height, std::move(raw).value());
        if (!image) return Err(std::move(image).error());
        layer.raster = TiledRaster::from_rgba(*image);
      }
      if (streamed.mask) {
        layer.mask = std::move(streamed.mask);
      } else if (stored.mask_b64) {
        auto mask = support::decode_base64(*stored.mask_b64);
        if (!mask) return Err(storage("Decode mask: " + mask.error().text()));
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

  const ProjectLimits& limits_;
  TextShapeGuard guard_;
  std::uint64_t total_ = 0;
  std::string opening_;
  bool opening_checked_ = false;

  std::string reduced_;
  std::vector<Removal> removals_;
  std::vector<char> stack_;
  bool root_seen_ = false;
  bool in_string_ = false;
  bool escape_ = false;
  bool key_open_ = false;
  bool key_done_ = false;
  std::string key_;
  bool layers_open_ = false;
  bool layers_closed_ = false;
  bool surprise_ = false;
  std::size_t surprise_at_ = 0;

  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas_;
  std::uint64_t pixels_ = 0;
  std::size_t element_start_ = 0;
  std::uint64_t drawn_ = 0;
  std::uint64_t file_bytes_ = 0;
  std::uint64_t masks_ = 0;
  std::vector<StreamedLayer> streamed_;

  Divert divert_ = Divert::None;
  std::uint64_t diverted_ = 0;
  support::Base64Decoder decoder_;
  std::optional<StreamedRaster> raster_;
  std::optional<std::vector<std::uint8_t>> mask_;
  std::uint64_t mask_got_ = 0;
};

}  // namespace

Result<LayerDocument, EngineError> read_zavren_project(const std::string& path,
                                                       const ProjectLimits& limits) {
  auto bytes = detail::read_whole_file(path, limits.max_file_bytes);
  if (!bytes)
    return Err(EngineError::Io(fmt::format("Read {} failed: {}", path, bytes.error().text())));
  return read_zavren_project_bytes(*bytes, limits);
}

Result<LayerDocument, EngineError> read_zavren_project_bytes(const std::vector<std::uint8_t>& bytes,
                                                             const ProjectLimits& limits) {
  return ProjectStream(limits).read(bytes);
}

}  // namespace zavren::layers_engine
