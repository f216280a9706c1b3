// The JPEG encoder of 8-bit pictures (RGBA previews, packed RGB exports), split into horizontal
// strips that are encoded at the same time and joined into one baseline stream with restart
// markers.
//
// A restart marker resets exactly what starting a new encoder resets (the DC predictions; the
// entropy coder pads its last byte with one bits in both cases), and with 4:2:0 or 4:4:4
// sampling and no input smoothing an MCU row reads only its own sixteen (or eight) picture rows.
// So strip k, encoded alone as a picture of its own, yields the same entropy-coded bytes as rows
// of restart interval k of the whole picture: the joined stream decodes to the same pixels as a
// one-piece encoding, and the strip heights depend only on the picture's width and sampling,
// never on the number of threads.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::raw_io {

using contracts::EngineError;
namespace {

// Picture rows per strip: enough strips for the cores on a 2560-pixel preview (27 strips of 64
// rows), few enough that the fixed cost of one encoder (tables, headers) stays near 1 %.
constexpr std::uint32_t kStripRows = 64;
// Restart intervals count MCUs in 16 bits.
constexpr std::uint32_t kMaxRestartInterval = 65535;

struct EncodeError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<EncodeError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// A destination that writes into a byte vector, doubling it when full.
struct VectorDestination {
  jpeg_destination_mgr mgr;
  std::vector<std::uint8_t>* out;
};

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->out->resize(std::max<std::size_t>(dest->out->capacity(), 4096));
  dest->mgr.next_output_byte = dest->out->data();
  dest->mgr.free_in_buffer = dest->out->size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  const std::size_t used = dest->out->size();
  dest->out->resize(used * 2);
  dest->mgr.next_output_byte = dest->out->data() + used;
  dest->mgr.free_in_buffer = dest->out->size() - used;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->out->resize(dest->out->size() - dest->mgr.free_in_buffer);
}

// The picture to encode: rows of `components` bytes per pixel (RGB, or RGB and a skipped fourth
// byte) and the colour sampling.
struct Picture {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 4;
  bool full_colour = false;  // 4:4:4 instead of 4:2:0

  // 4:2:0 has two luma samples each way per chroma sample, so an MCU is 16 × 16 pixels; 4:4:4
  // has 8 × 8.
  std::uint32_t mcu_side() const { return full_colour ? 8 : 16; }
  std::size_t stride() const { return std::size_t{width} * static_cast<std::size_t>(components); }
};

// Encodes rows [y0, y1) of the picture as a JPEG of their own into `out` (whose capacity is the
// first buffer). Returns an empty text on success, else the codec's message.
std::string encode_rows(const Picture& picture, std::uint32_t y0, std::uint32_t y1, int quality,
                        std::vector<std::uint8_t>& out) {
  jpeg_compress_struct cinfo{};
  EncodeError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = error_exit;
  VectorDestination dest{};
  dest.out = &out;
  dest.mgr.init_destination = init_destination;
  dest.mgr.empty_output_buffer = empty_output_buffer;
  dest.mgr.term_destination = term_destination;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return err.message[0] != '\0' ? std::string(err.message) : std::string("JPEG encoding failed");
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.mgr;
  cinfo.image_width = picture.width;
  cinfo.image_height = y1 - y0;
  cinfo.input_components = picture.components;
  // With four bytes the fourth (alpha) is skipped by the encoder.
  cinfo.in_color_space = picture.components == 4 ? JCS_EXT_RGBX : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  // 4:2:0 is the codec's default, stated here because the strip heights rely on it.
  const int luma_factor = picture.full_colour ? 1 : 2;
  cinfo.comp_info[0].h_samp_factor = luma_factor;
  cinfo.comp_info[0].v_samp_factor = luma_factor;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.smoothing_factor = 0;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = picture.stride();
  auto* base = const_cast<std::uint8_t*>(picture.pixels) + std::size_t{y0} * stride;
  constexpr std::uint32_t kMaxMcuSide = 16;
  JSAMPROW rows[kMaxMcuSide];
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint32_t n = std::min(picture.mcu_side(), cinfo.image_height - cinfo.next_scanline);
    for (std::uint32_t i = 0; i < n; ++i) rows[i] = base + (cinfo.next_scanline + i) * stride;
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return {};
}

// Where the parts of a JPEG stream from one encoder start: the frame header, the scan header and
// the entropy-coded data (which runs to the end-of-image marker, the last two bytes).
struct StreamLayout {
  std::size_t frame = 0;
  std::size_t scan = 0;
  std::size_t data = 0;
};

std::optional<StreamLayout> layout_of(const std::vector<std::uint8_t>& jpeg) {
  const std::size_t n = jpeg.size();
  if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[n - 2] != 0xFF || jpeg[n - 1] != 0xD9) {
    return std::nullopt;
  }
  StreamLayout layout;
  bool have_frame = false;
  std::size_t pos = 2;
  while (pos + 4 <= n) {
    if (jpeg[pos] != 0xFF) return std::nullopt;
    const std::uint8_t marker = jpeg[pos + 1];
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (marker == 0xC0) {
      layout.frame = pos;
      have_frame = true;
    }
    if (marker == 0xDA) {
      layout.scan = pos;
      layout.data = pos + 2 + length;
      if (!have_frame || layout.data > n - 2) return std::nullopt;
      return layout;
    }
    pos += 2 + length;
  }
  return std::nullopt;
}

Result<std::vector<std::uint8_t>, EngineError> encode_strips(const Picture& picture, int quality) {
  const std::uint32_t width = picture.width;
  const std::uint32_t height = picture.height;
  if (width == 0 || height == 0)
    return Err(EngineError::ImageDecode("Empty JPEG image is invalid"));
  if (width > 65500 || height > 65500)
    return Err(EngineError::ImageDecode("Maximum supported image dimension is 65500 pixels"));

  const std::uint32_t mcu_side = picture.mcu_side();
  const std::uint32_t mcus_per_row = (width + mcu_side - 1) / mcu_side;
  const std::uint32_t strip_mcu_rows =
      std::clamp(kMaxRestartInterval / mcus_per_row, std::uint32_t{1}, kStripRows / mcu_side);
  const std::uint32_t strip_rows = strip_mcu_rows * mcu_side;
  const std::uint32_t strips = (height + strip_rows - 1) / strip_rows;

  std::vector<std::vector<std::uint8_t>> parts(strips);
  std::vector<std::string> errors(strips);
  support::parallel_rows(
      strips,
      [&](std::uint32_t s0, std::uint32_t s1) {
        for (std::uint32_t s = s0; s < s1; ++s) {
          const std::uint32_t y0 = s * strip_rows;
          const std::uint32_t y1 = std::min(height, y0 + strip_rows);
          parts[s].reserve(std::size_t{width} * (y1 - y0) / 2);
          errors[s] = encode_rows(picture, y0, y1, quality, parts[s]);
        }
      },
      1);
  for (const std::string& e : errors) {
    if (!e.empty()) return Err(EngineError::ImageDecode(e));
  }
  if (strips == 1) return std::move(parts[0]);

  std::vector<StreamLayout> layouts;
  layouts.reserve(strips);
  std::size_t total = 8;
  for (const auto& part : parts) {
    auto layout = layout_of(part);
    if (!layout) return Err(EngineError::ImageDecode("JPEG encoder wrote an unexpected stream"));
    layouts.push_back(*layout);
    total += part.size() + 2;
  }
  const StreamLayout& first = layouts[0];

  std::vector<std::uint8_t> out;
  out.reserve(total);
  // Headers of the first strip up to its scan, the frame's height made the picture's, then the
  // restart interval, the scan header and each strip's coded data behind its restart marker.
  out.insert(out.end(), parts[0].begin(),
             parts[0].begin() + static_cast<std::ptrdiff_t>(first.scan));
  out[first.frame + 5] = static_cast<std::uint8_t>(height >> 8);
  out[first.frame + 6] = static_cast<std::uint8_t>(height & 0xFF);
  const std::uint32_t interval = mcus_per_row * strip_mcu_rows;
  const std::uint8_t restart[6] = {0xFF,
                                   0xDD,
                                   0x00,
                                   0x04,
                                   static_cast<std::uint8_t>(interval >> 8),
                                   static_cast<std::uint8_t>(interval & 0xFF)};
  out.insert(out.end(), restart, restart + 6);
  for (std::uint32_t s = 0; s < strips; ++s) {
    const auto& part = parts[s];
    const std::size_t from = s == 0 ? first.scan : layouts[s].data;
    if (s > 0) {
      out.push_back(0xFF);
      out.push_back(static_cast<std::uint8_t>(0xD0 + ((s - 1) & 7)));
    }
    out.insert(out.end(), part.begin() + static_cast<std::ptrdiff_t>(from), part.end() - 2);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, EngineError> encode_jpeg_rgbx(const contracts::ImageRgba8& image,
                                                                int quality, bool full_colour) {
  if (image.data().size() < std::size_t{image.width()} * image.height() * 4)
    return Err(EngineError::ImageDecode("pixel buffer too short"));
  return encode_strips(Picture{image.data().data(), image.width(), image.height(), 4, full_colour},
                       quality);
}

Result<std::vector<std::uint8_t>, EngineError> encode_jpeg_rgb_strips(
    std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, int quality,
    bool full_colour) {
  if (rgb.size() < std::size_t{width} * height * 3)
    return Err(EngineError::ImageDecode("pixel buffer too short"));
  return encode_strips(Picture{rgb.data(), width, height, 3, full_colour}, quality);
}

}  // namespace zavren::raw_io
