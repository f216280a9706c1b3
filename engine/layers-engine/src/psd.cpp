#include "zavren/layers_engine/psd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <limits>
#include <span>

#include "file_io.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/layers_engine/compositing.hpp"
#include "zavren/layers_engine/layer_render.hpp"
#include "zavren/raw_io/decode_budget.hpp"
#include "zavren/support/atomic_file.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace zavren::layers_engine {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

constexpr std::array<std::string_view, 27> kBlendKeys = {
    "norm", "diss", "dark", "mul ", "idiv", "lbrn", "dkCl", "lite", "scrn",
    "div ", "lddg", "lgCl", "over", "sLit", "hLit", "vLit", "lLit", "pLit",
    "hMix", "diff", "smud", "fsub", "fdiv", "hue ", "sat ", "colr", "lum ",
};

constexpr std::uint64_t kMaxLayers = 32767;
constexpr std::uint64_t kMaxSide = 30000;
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 30;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_text(std::vector<std::uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

// The name's bytes cut to at most 255 without splitting a character.
std::string_view psd_name(std::string_view name) {
  if (name.size() <= 255) return name;
  std::size_t end = 0;
  while (end < name.size()) {
    const std::size_t len = std::max<std::size_t>(contracts::utf8_sequence_length(name, end), 1);
    if (end + len > 255) break;
    end += len;
  }
  return name.substr(0, end);
}

std::size_t pascal_length(std::string_view name) {
  return (1 + name.size() + 3) / 4 * 4;
}

std::uint8_t opacity_byte(float opacity) {
  if (!std::isfinite(opacity)) opacity = 100.0f;
  return static_cast<std::uint8_t>(std::round(std::clamp(opacity / 100.0f, 0.0f, 1.0f) * 255.0f));
}

EngineError export_error(std::string text) {
  return EngineError::Export(std::move(text));
}
EngineError decode_error(std::string text) {
  return EngineError::ImageDecode(std::move(text));
}

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::uint64_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t get16(const std::vector<std::uint8_t>& b, std::uint64_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// A layer's planes in the file's order (transparency first) and the merged image's.
constexpr std::array<int, 4> kLayerChannels = {3, 0, 1, 2};
constexpr std::array<int, 4> kMergedChannels = {0, 1, 2, 3};

// The rows of an interleaved W-wide RGBA buffer.
auto image_rows(const std::uint8_t* rgba, std::uint32_t W) {
  return [rgba, W](std::uint32_t y, std::uint8_t*) { return rgba + std::size_t{y} * W * 4; };
}

// One RGBA picture split into four planes of W × H bytes, `stride` apart from `first`, plane k
// taking channel `channels[k]`; row_at(y, scratch) gives row y (scratch holds W × 4 bytes it
// may fill). Bands of rows run in parallel and write disjoint bytes.
template <class RowAt>
void split_planes(std::uint8_t* first, std::uint64_t stride, const std::array<int, 4>& channels,
                  std::uint32_t W, std::uint32_t H, RowAt&& row_at) {
  support::parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<std::uint8_t> scratch(std::size_t{W} * 4);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = row_at(y, scratch.data());
      std::uint8_t* __restrict const d0 = first + std::uint64_t{y} * W;
      std::uint8_t* __restrict const d1 = d0 + stride;
      std::uint8_t* __restrict const d2 = d1 + stride;
      std::uint8_t* __restrict const d3 = d2 + stride;
      const std::uint8_t* const s0 = row + channels[0];
      const std::uint8_t* const s1 = row + channels[1];
      const std::uint8_t* const s2 = row + channels[2];
      const std::uint8_t* const s3 = row + channels[3];
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::size_t i = std::size_t{x} * 4;
        d0[x] = s0[i];
        d1[x] = s1[i];
        d2[x] = s2[i];
        d3[x] = s3[i];
      }
    }
  });
}

// What the file holds, laid out before any pixel is drawn: the header and the layer records,
// then every exported layer's channel data (four planes, each after its two-byte compression
// word), the pad to an even length, the global mask info and the merged image's planes.
struct PsdPlan {
  std::uint32_t W = 0, H = 0;
  std::uint64_t P = 0;
  std::vector<const Layer*> layers;
  std::vector<std::uint8_t> head;
  std::uint64_t pad = 0;
  std::uint64_t total = 0;

  std::uint64_t channel_bytes() const { return 4 * (2 + P); }
  // The pad, the global mask info and the merged image's planes.
  std::uint64_t tail_bytes() const { return pad + 6 + 4 * P; }
};

Result<PsdPlan, EngineError> plan_psd(const LayerDocument& doc, const ImageRgba8* base) {
  PsdPlan plan;
  const std::uint32_t W = plan.W = doc.width;
  const std::uint32_t H = plan.H = doc.height;
  const std::uint64_t P = plan.P = std::uint64_t{W} * H;
  if (W == 0 || H == 0 || W > kMaxSide || H > kMaxSide) {
    return Err(export_error(
        fmt::format("PSD cannot hold a canvas of {}x{} (1 to {} pixels a side)", W, H, kMaxSide)));
  }
  if (base != nullptr && (base->width() != W || base->height() != H)) {
    return Err(export_error(fmt::format("Base image of {}x{} does not match the canvas {}x{}",
                                        base->width(), base->height(), W, H)));
  }
  for (const Layer& l : doc.layers) {
    if (!std::holds_alternative<GroupLayer>(l.kind)) plan.layers.push_back(&l);
  }
  if (plan.layers.size() > kMaxLayers) {
    return Err(export_error(
        fmt::format("PSD cannot hold {} layers (at most {})", plan.layers.size(), kMaxLayers)));
  }
  // The layer info length J, known before anything is drawn.
  std::uint64_t J = 2;
  for (const Layer* l : plan.layers) J += 66 + pascal_length(psd_name(l->name)) + 4 * (2 + P);
  J += J % 2;
  plan.total = 48 + J + 4 * P;
  if (J + 8 > std::numeric_limits<std::uint32_t>::max() || plan.total > kMaxFileBytes) {
    return Err(export_error(fmt::format("PSD of {} bytes exceeds the format's 4 GiB", plan.total)));
  }

  std::vector<std::uint8_t>& head = plan.head;
  put_text(head, "8BPS");
  put16(head, 1);
  head.insert(head.end(), 6, 0);
  put16(head, 4);
  put32(head, H);
  put32(head, W);
  put16(head, 8);
  put16(head, 3);
  put32(head, 0);  // colour mode data
  put32(head, 0);  // image resources
  put32(head, static_cast<std::uint32_t>(J + 8));
  put32(head, static_cast<std::uint32_t>(J));
  const std::size_t info_start = head.size();
  // Negative: the merged image's fourth channel is its transparency.
  put16(head, static_cast<std::uint16_t>(-static_cast<std::int16_t>(plan.layers.size())));
  for (const Layer* l : plan.layers) {
    put32(head, 0);
    put32(head, 0);
    put32(head, H);
    put32(head, W);
    put16(head, 4);
    for (std::int16_t id : {-1, 0, 1, 2}) {
      put16(head, static_cast<std::uint16_t>(id));
      put32(head, static_cast<std::uint32_t>(P + 2));
    }
    put_text(head, "8BIM");
    put_text(head, psd_blend_key(l->blend_mode));
    head.push_back(opacity_byte(l->opacity));
    head.push_back(l->clip_to_below ? 1 : 0);
    head.push_back(l->visible ? 0 : 2);
    head.push_back(0);
    const std::string_view name = psd_name(l->name);
    const std::size_t n = pascal_length(name);
    put32(head, static_cast<std::uint32_t>(n + 8));
    put32(head, 0);
    put32(head, 0);
    head.push_back(static_cast<std::uint8_t>(name.size()));
    put_text(head, name);
    head.insert(head.end(), n - 1 - name.size(), 0);
  }
  const std::uint64_t layers_end = head.size() + plan.layers.size() * plan.channel_bytes();
  plan.pad = (layers_end - info_start) % 2;
  return plan;
}

// One layer's channel data into `at` (channel_bytes() bytes), every byte written.
void encode_layer_channels(const PsdPlan& plan, const Layer& l, const ImageRgba8* base,
                           std::uint8_t* at) {
  const std::uint32_t W = plan.W, H = plan.H;
  const std::uint64_t P = plan.P;
  for (int k = 0; k < 4; ++k) at[k * (2 + P)] = at[k * (2 + P) + 1] = 0;  // raw
  std::uint8_t* planes = at + 2;
  if (base != nullptr && std::holds_alternative<PixelLayer>(l.kind) && l.name == "Background") {
    split_planes(planes, 2 + P, kLayerChannels, W, H, image_rows(base->data().data(), W));
  } else if (std::holds_alternative<PixelLayer>(l.kind) && l.raster && l.raster->width() == W &&
             l.raster->height() == H && is_identity_transform(l.transform)) {
    // Read tile by tile, without assembling the raster.
    const TiledRaster& raster = *l.raster;
    split_planes(planes, 2 + P, kLayerChannels, W, H,
                 [&](std::uint32_t y, std::uint8_t* scratch) -> const std::uint8_t* {
                   raster.read_row(y, 0, W, scratch);
                   return scratch;
                 });
  } else {
    std::vector<std::uint8_t> px = render_layer_rgba(l, W, H);
    px.resize(P * 4, 0);  // a raster of another size than the canvas
    split_planes(planes, 2 + P, kLayerChannels, W, H, image_rows(px.data(), W));
  }
}

// The end of the file into `at` (tail_bytes() bytes): the pad, the global mask info and the
// merged image's planes from the flattened document.
void encode_tail(const PsdPlan& plan, const ImageRgba8& flat, std::uint8_t* at) {
  if (plan.pad != 0) *at++ = 0;
  std::fill_n(at, 6, 0);  // global layer mask info
  at += 6;
  split_planes(at, plan.P, kMergedChannels, plan.W, plan.H, image_rows(flat.data().data(), plan.W));
}

// The file's bytes as they go out: the pieces are made on the calling thread (their rows on the
// data-parallel pool) while a thread of its own writes the piece before, into one buffer while
// the other is written. Each written piece is sent on to the disk at once, so the flush at the
// commit waits for the last pieces only.
class PieceWriter {
 public:
  using Written = std::shared_future<Result<void, support::AtomicWriteError>>;

  explicit PieceWriter(support::AtomicFile& file) : file_(file) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() {
    (void)finish();
    for (std::vector<std::uint8_t>& b : buffers_) support::recycle_pixel_bytes(std::move(b));
  }

  // A buffer of `bytes` to fill while the piece before it is written (unspecified content);
  // the first failure of a write so far instead, if any.
  Result<std::uint8_t*, support::AtomicWriteError> next(std::size_t bytes) {
    // The buffer's last piece has gone out before it is filled again.
    if (written_[current_].valid()) ZAVREN_TRY(written_[current_].get());
    std::vector<std::uint8_t>& b = buffers_[current_];
    if (b.capacity() < bytes) {
      support::recycle_pixel_bytes(std::move(b));
      b = support::take_pixel_bytes(bytes);
    }
    b.resize(bytes);
    return b.data();
  }

  // Writes the buffer `next` gave, behind the caller and after every piece sent before it; a
  // piece after a failed one is not written and reports that failure.
  void send() {
    const std::span<const std::uint8_t> piece(buffers_[current_]);
    Written before = last_;
    last_ = std::async(std::launch::async,
                       [this, piece, before]() -> Result<void, support::AtomicWriteError> {
                         if (before.valid()) ZAVREN_TRY(before.get());
                         ZAVREN_TRY(file_.write(piece));
                         file_.flush_behind();
                         return {};
                       })
                .share();
    written_[current_] = last_;
    current_ ^= 1;
  }

  // Waits for every piece sent; the first failure, if any.
  Result<void, support::AtomicWriteError> finish() {
    if (!last_.valid()) return {};
    return last_.get();
  }

 private:
  support::AtomicFile& file_;
  std::vector<std::uint8_t> buffers_[2];
  Written written_[2];  // the last piece of each buffer
  Written last_;
  int current_ = 0;
};

EngineError write_error(const std::string& path, const support::AtomicWriteError& e) {
  return export_error(fmt::format("Write PSD {} failed: {}", path, e.system_text()));
}

}  // namespace

std::string_view psd_blend_key(BlendMode mode) {
  return kBlendKeys[static_cast<std::size_t>(mode)];
}

Result<std::vector<std::uint8_t>, EngineError> encode_psd(const LayerDocument& doc,
                                                          const ImageRgba8* base) {
  const PsdPlan plan = ZAVREN_TRY(plan_psd(doc, base));
  const ImageRgba8 flat = ZAVREN_TRY(composite_layers(doc, base));
  std::vector<std::uint8_t> out = support::take_pixel_bytes(static_cast<std::size_t>(plan.total));
  std::copy(plan.head.begin(), plan.head.end(), out.begin());
  std::uint8_t* at = out.data() + plan.head.size();
  for (const Layer* l : plan.layers) {
    encode_layer_channels(plan, *l, base, at);
    at += plan.channel_bytes();
  }
  encode_tail(plan, flat, at);
  return out;
}

Result<std::uint64_t, EngineError> write_psd(const LayerDocument& doc, const std::string& path,
                                             const ImageRgba8* base) {
  const PsdPlan plan = ZAVREN_TRY(plan_psd(doc, base));
  // Photographers' documents, readable by others like any file they save.
  auto file = support::AtomicFile::create(path, {.mode = 0644});
  if (!file) return Err(write_error(path, file.error()));
  if (auto written = file->write(plan.head); !written)
    return Err(write_error(path, written.error()));
  {
    PieceWriter pieces(*file);
    auto fail = [&](const support::AtomicWriteError& e) {
      (void)pieces.finish();
      file->discard();
      return write_error(path, e);
    };
    for (const Layer* l : plan.layers) {
      auto buffer = pieces.next(static_cast<std::size_t>(plan.channel_bytes()));
      if (!buffer) return Err(fail(buffer.error()));
      encode_layer_channels(plan, *l, base, *buffer);
      pieces.send();
    }
    // The merged image is flattened while the last layers are written.
    auto flat = composite_layers(doc, base);
    if (!flat) {
      (void)pieces.finish();
      return Err(std::move(flat).error());
    }
    auto buffer = pieces.next(static_cast<std::size_t>(plan.tail_bytes()));
    if (!buffer) return Err(fail(buffer.error()));
    encode_tail(plan, *flat, *buffer);
    pieces.send();
    if (auto done = pieces.finish(); !done) return Err(fail(done.error()));
  }
  if (auto committed = file->commit(); !committed) {
    return Err(write_error(path, committed.error()));
  }
  return plan.total;
}

Result<LayerDocument, EngineError> read_psd(const std::string& path, const PsdLimits& limits) {
  auto bytes = detail::read_whole_file(path, limits.max_file_bytes);
  if (!bytes)
    return Err(EngineError::Io(fmt::format("Read PSD {} failed: {}", path, bytes.error().text())));
  return read_psd_bytes(*bytes, limits);
}

Result<LayerDocument, EngineError> read_psd_bytes(const std::vector<std::uint8_t>& b,
                                                  const PsdLimits& limits) {
  const std::uint64_t size = b.size();
  if (size < 34 || b[0] != '8' || b[1] != 'B' || b[2] != 'P' || b[3] != 'S') {
    return Err(decode_error("Not a valid 8BPS PSD file"));
  }
  const std::uint16_t version = get16(b, 4);
  if (version != 1) {
    return Err(
        decode_error(fmt::format("Only version 1 PSD files are supported (found {})", version)));
  }
  const std::uint16_t channels = get16(b, 12);
  const std::uint32_t H = get32(b, 14);
  const std::uint32_t W = get32(b, 18);
  if (channels < 3 || get16(b, 22) != 8 || get16(b, 24) != 3) {
    return Err(decode_error("Only 8-bit RGB/RGBA PSD files are currently supported"));
  }
  const std::uint64_t P = std::uint64_t{W} * H;
  if (W == 0 || H == 0 || W > limits.max_side || H > limits.max_side || P > limits.max_pixels) {
    return Err(decode_error(fmt::format("Unsupported PSD size {}x{}", W, H)));
  }
  const std::uint64_t cm = get32(b, 26);
  if (size < 34 + cm) return Err(decode_error("Truncated PSD section"));
  const std::uint64_t ir = get32(b, 30 + cm);
  if (size < 38 + cm + ir) return Err(decode_error("Truncated PSD section"));
  const std::uint64_t lm_at = 34 + cm + ir;
  const std::uint64_t lm = get32(b, lm_at);
  const std::uint64_t data = 38 + cm + ir + lm;
  if (size < data + 2) return Err(decode_error("Missing PSD composite data"));
  // The merged image's fourth channel is transparency only when the layer count is negative.
  bool alpha_channel = false;
  if (channels > 3 && lm >= 6) {
    const std::uint64_t info_len = get32(b, lm_at + 4);
    if (info_len >= 2) alpha_channel = static_cast<std::int16_t>(get16(b, lm_at + 8)) < 0;
  }
  const int planes = alpha_channel ? 4 : 3;

  const std::uint16_t compression = get16(b, data);
  if (compression > 1) {
    return Err(decode_error(fmt::format("Unsupported PSD compression {}", compression)));
  }
  std::uint64_t pos = data + 2;
  // A short image leaves its missing part white, but the header's size is believed only when
  // the data can fill the planes: raw bytes one per pixel, PackBits (after its row table) at
  // most 128 pixels for every two bytes. A picture beyond the size any file may claim must fill
  // all of them; a smaller one at least the first.
  const std::uint64_t present = size - pos;
  const std::uint64_t filled_planes = P > raw_io::kPixelsWithoutBacking ? planes : 1;
  const std::uint64_t needed =
      compression == 0 ? filled_planes * P
                       : std::uint64_t{channels} * H * 2 + filled_planes * ((P + 127) / 128 * 2);
  if (present < needed) {
    return Err(decode_error(
        fmt::format("PSD image data of {} bytes is too short for {}x{} pixels", present, W, H)));
  }

  std::vector<std::uint8_t> px(P * 4, 255);
  if (compression == 0) {
    for (int c = 0; c < planes; ++c) {
      if (pos + P > size) break;
      for (std::uint64_t i = 0; i < P; ++i) px[i * 4 + c] = b[pos + i];
      pos += P;
    }
  } else {
    pos += std::uint64_t{channels} * H * 2;
    for (int c = 0; c < planes; ++c) {
      std::uint64_t filled = 0;
      while (filled < P && pos < size) {
        const std::uint8_t h = b[pos++];
        if (h < 128) {
          const std::uint64_t n =
              std::min<std::uint64_t>({std::uint64_t{h} + 1, P - filled, size - pos});
          for (std::uint64_t k = 0; k < n; ++k) px[(filled + k) * 4 + c] = b[pos + k];
          filled += n;
          pos += n;
        } else if (h > 128) {
          if (pos >= size) break;
          const std::uint8_t v = b[pos++];
          const std::uint64_t n = std::min<std::uint64_t>(257 - h, P - filled);
          for (std::uint64_t k = 0; k < n; ++k) px[(filled + k) * 4 + c] = v;
          filled += n;
        }
      }
    }
  }
  auto image = ImageRgba8::from_raw(W, H, std::move(px));
  if (!image) return Err(std::move(image).error());
  return LayerDocument::from_image(*image);
}

}  // namespace zavren::layers_engine
