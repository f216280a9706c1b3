// Decoders of ordinary image files into 8-bit RGBA.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <jxl/decode.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "decode_checks.hpp"
#include "icc_transforms.hpp"
#include "stb_decoder.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::raw_io {

using contracts::EngineError;
namespace {

using Bytes = std::span<const std::uint8_t>;
using DecodeResult = Result<DecodedImage, EngineError>;
using detail::check_size;

DecodeResult finish(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>&& rgba,
                    std::vector<std::uint8_t>&& icc, std::uint8_t depth,
                    std::vector<std::uint16_t>&& samples16 = {}) {
  auto img = contracts::ImageRgba8::from_raw(w, h, std::move(rgba));
  if (!img) return Err(EngineError::ImageDecode(img.error().to_string()));
  return DecodedImage{std::move(img).value(), std::move(icc), depth, std::move(samples16), {}};
}

// 16-bit samples to 8 bits, rounded.
std::uint8_t to8(std::uint16_t v) {
  return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}
void narrow_samples(const std::vector<std::uint16_t>& wide, std::vector<std::uint8_t>& out) {
  out.resize(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) out[i] = to8(wide[i]);
}

// Subtractive mix of CMYK inks without a profile; `inverted` samples have 0 for full ink.
void cmyk_plain(const std::uint8_t* p, bool inverted, std::uint8_t* dst) {
  const unsigned c = inverted ? p[0] : 255u - p[0];
  const unsigned m = inverted ? p[1] : 255u - p[1];
  const unsigned y = inverted ? p[2] : 255u - p[2];
  const unsigned k = inverted ? p[3] : 255u - p[3];
  dst[0] = static_cast<std::uint8_t>(c * k / 255);
  dst[1] = static_cast<std::uint8_t>(m * k / 255);
  dst[2] = static_cast<std::uint8_t>(y * k / 255);
  dst[3] = 255;
}

// ---- JPEG ----

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

// Walks the marker segments of a JPEG stream from just after SOI, calling `visit(marker, offset,
// length)` for each segment that has a length (offset of its 0xFF, length as stored) until it
// returns true. False when the walk leaves the segment structure before that.
template <class Visit>
bool walk_jpeg_segments(Bytes d, Visit&& visit) {
  std::size_t i = 2;
  while (i + 4 <= d.size()) {
    if (d[i] != 0xFF) return false;
    const std::uint8_t m = d[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::size_t len = (std::size_t{d[i + 2]} << 8) | d[i + 3];
    if (len < 2) return false;
    if (visit(m, i, len)) return true;
    i += 2 + len;
  }
  return false;
}

// The entropy-coded bytes of the stream's scans: from the end of each scan header to the marker
// that ends its data (restart markers and stuffed bytes belong to the data), without the marker
// segments between scans, which a file may pad to any length. When the marker walk leaves the
// segment structure (stray bytes between segments, which libjpeg skips), everything from there on
// is counted, so such files are never judged short.
std::uint64_t jpeg_scan_bytes(Bytes d) {
  std::uint64_t scan = 0;
  std::size_t i = 2;
  while (i + 4 <= d.size()) {
    if (d[i] != 0xFF) return scan + (d.size() - i);
    const std::uint8_t m = d[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xD9) break;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::size_t len = (std::size_t{d[i + 2]} << 8) | d[i + 3];
    if (len < 2) return scan + (d.size() - i);
    i += 2 + len;
    if (m != 0xDA) continue;
    // The scan's data runs to the next marker that is neither a stuffed zero nor a restart.
    const std::size_t start = std::min(i, d.size());
    std::size_t j = start;
    while (j + 1 < d.size() &&
           !(d[j] == 0xFF && d[j + 1] != 0x00 && !(d[j + 1] >= 0xD0 && d[j + 1] <= 0xD7))) {
      ++j;
    }
    if (j + 1 >= d.size()) j = d.size();
    scan += j - start;
    i = j;
  }
  return scan;
}

// The coefficient arrays libjpeg keeps for a progressive file: two bytes for each of the 64
// coefficients of every block of every component, the blocks of a component padded to whole
// sampling units.
std::uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  int max_h = 1, max_v = 1;
  for (int c = 0; c < cinfo.num_components; ++c) {
    max_h = std::max(max_h, cinfo.comp_info[c].h_samp_factor);
    max_v = std::max(max_v, cinfo.comp_info[c].v_samp_factor);
  }
  const auto blocks = [](std::uint64_t side, int samp, int max_samp) {
    const std::uint64_t samples = (side * static_cast<std::uint64_t>(samp) + max_samp - 1) /
                                  static_cast<std::uint64_t>(max_samp);
    const std::uint64_t b = (samples + 7) / 8;
    const auto unit = static_cast<std::uint64_t>(std::max(samp, 1));
    return (b + unit - 1) / unit * unit;
  };
  std::uint64_t total = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    total += blocks(cinfo.image_width, comp.h_samp_factor, max_h) *
             blocks(cinfo.image_height, comp.v_samp_factor, max_v) * 128;
  }
  return total;
}

DecodeResult decode_jpeg(Bytes bytes, const DecodeLimits& limits,
                         std::optional<std::uint32_t> min_edge) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_quiet;
  // Everything that must survive a longjmp lives outside the setjmp frame's locals.
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint8_t> icc;
  std::vector<std::uint8_t> cmyk_all;
  std::vector<std::uint8_t> row_buf;
  std::string cmyk_name;
  if (setjmp(err.jump)) {
    const int code = err.mgr.msg_code;
    const std::uint32_t iw = cinfo.image_width, ih = cinfo.image_height;
    const long allowed = cinfo.mem != nullptr ? cinfo.mem->max_memory_to_use : 0;
    jpeg_destroy_decompress(&cinfo);
    if ((code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) && allowed > 0) {
      return Err(EngineError::ImageDecode(
          detail::decode_memory_refusal("JPEG", iw, ih, static_cast<std::uint64_t>(allowed))));
    }
    return Err(EngineError::ImageDecode(std::string("JPEG: ") + err.message));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (auto ok = check_size(cinfo.image_width, cinfo.image_height, limits); !ok) {
    jpeg_destroy_decompress(&cinfo);
    return Err(ok.error());
  }
  // Huffman-coded scans spend at least one bit on every 8 × 8 block of a component (a
  // sequential scan two: a DC difference and an end of block; a progressive file's first DC
  // scan one), so they cannot describe more than 256, or 512, pixels per byte of scan data
  // (sequential files are given four times their bound). libjpeg fills a cut-off scan with grey
  // without failing; a file far too short for its declared size is refused here, before a
  // gigabyte of grey is allocated and decoded. An arithmetic-coded scan of a flat picture can be
  // smaller still: those are held to the rule of formats without a bound.
  {
    const std::uint64_t scan = jpeg_scan_bytes(bytes);
    auto backed =
        cinfo.arith_code
            ? detail::check_unbounded_backing("JPEG", cinfo.image_width, cinfo.image_height, scan)
            : detail::check_backing("JPEG", cinfo.image_width, cinfo.image_height, scan,
                                    cinfo.progressive_mode ? 512 : 1024, 65536);
    if (!backed) {
      jpeg_destroy_decompress(&cinfo);
      return Err(backed.error());
    }
  }
  JOCTET* icc_data = nullptr;
  unsigned int icc_len = 0;
  if (jpeg_read_icc_profile(&cinfo, &icc_data, &icc_len) && icc_data) {
    icc.assign(icc_data, icc_data + icc_len);
    std::free(icc_data);
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    cinfo.out_color_space = JCS_CMYK;
  }
  if (min_edge && *min_edge > 0) {
    unsigned denom = 8;
    while (denom > 1 &&
           (cinfo.image_width / denom < *min_edge || cinfo.image_height / denom < *min_edge)) {
      denom /= 2;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    cinfo.dct_method = JDCT_IFAST;
  }
  jpeg_calc_output_dimensions(&cinfo);
  {
    // Ours: the picture (and the inks of a CMYK one); libjpeg's: a progressive file's
    // coefficients of every block, held until the last scan. libjpeg is held to the rest of the
    // limit as well, for the buffers of layouts this estimate leaves out (a sequential file with
    // one scan per component).
    const std::uint64_t out_pixels = std::uint64_t{cinfo.output_width} * cinfo.output_height;
    const bool inks = cinfo.out_color_space == JCS_CMYK;
    const std::uint64_t ours = out_pixels * (inks ? 8 : 4);
    const std::uint64_t coefficients = cinfo.progressive_mode ? jpeg_coefficient_bytes(cinfo) : 0;
    if (auto ok = detail::reserve_decode("JPEG", cinfo.image_width, cinfo.image_height,
                                         ours + coefficients, bytes.size(), limits);
        !ok) {
      jpeg_destroy_decompress(&cinfo);
      return Err(ok.error());
    }
    cinfo.mem->max_memory_to_use = static_cast<long>(
        std::max<std::uint64_t>(limits.max_decode_bytes - ours, std::uint64_t{16} << 20));
  }
  jpeg_start_decompress(&cinfo);
  const std::uint32_t w = cinfo.output_width, h = cinfo.output_height;
  const int comps = cinfo.output_components;
  const bool cmyk = cinfo.out_color_space == JCS_CMYK;
  // Adobe's encoders store CMYK inverted (0 = full ink) and say so in their APP14 marker.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  const bool cmyk_profile = cmyk && detail::icc_colour_space(icc) == detail::IccSpace::Cmyk;
  rgba.resize(std::size_t{w} * h * 4);
  if (cmyk_profile) cmyk_all.resize(std::size_t{w} * h * 4);
  if (comps != 4 || cmyk) row_buf.resize(std::size_t{w} * comps);
  while (cinfo.output_scanline < h) {
    const std::size_t y = cinfo.output_scanline;
    std::uint8_t* dst = rgba.data() + y * w * 4;
    if (cmyk_profile) {
      JSAMPROW row = cmyk_all.data() + y * w * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
      continue;
    }
    if (row_buf.empty()) {
      JSAMPROW row = dst;
      jpeg_read_scanlines(&cinfo, &row, 1);
      continue;
    }
    JSAMPROW row = row_buf.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row_buf.data() + std::size_t{x} * comps;
      if (cmyk) {
        cmyk_plain(p, inverted, dst + x * 4);
      } else {
        dst[x * 4 + 0] = dst[x * 4 + 1] = dst[x * 4 + 2] = p[0];
        dst[x * 4 + 3] = 255;
      }
    }
  }
  if (cmyk_profile) {
    if (detail::cmyk_to_srgb(cmyk_all.data(), false, inverted, std::size_t{w} * h, icc, rgba.data(),
                             nullptr, cmyk_name)) {
      icc.clear();  // the pixels are sRGB now
    } else {
      for (std::size_t i = 0, n = std::size_t{w} * h; i < n; ++i) {
        cmyk_plain(cmyk_all.data() + i * 4, inverted, rgba.data() + i * 4);
      }
      icc.clear();  // a CMYK profile does not describe the mixed RGB values
    }
  } else if (cmyk) {
    icc.clear();  // a profile that is not CMYK does not describe these inks
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  auto out = finish(w, h, std::move(rgba), std::move(icc), 8);
  if (out) out->cmyk_profile_name = std::move(cmyk_name);
  return out;
}

// ---- PNG ----

struct PngReadState {
  Bytes bytes;
  std::size_t pos = 0;
  char message[256] = {};
};

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (n > st->bytes.size() - st->pos) png_error(png, "PNG data is truncated");
  std::memcpy(out, st->bytes.data() + st->pos, n);
  st->pos += n;
}
void png_err(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngReadState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof st->message, "%s", msg);
  png_longjmp(png, 1);
}
void png_warn(png_structp, png_const_charp) {}

// Deflate cannot shrink data by more than 1032:1. A stream whose IDAT chunks together are too
// short for the declared rows is truncated or forged; it is refused before the pixel buffer is
// allocated (a 100-byte file declaring 16000 × 16000 pixels would otherwise take a gigabyte).
bool png_data_can_fill(Bytes d, std::uint64_t row_bytes, std::uint64_t rows) {
  std::uint64_t idat = 0;
  std::size_t i = 8;
  while (i + 8 <= d.size()) {
    const std::uint64_t len = (std::uint64_t{d[i]} << 24) | (std::uint64_t{d[i + 1]} << 16) |
                              (std::uint64_t{d[i + 2]} << 8) | d[i + 3];
    const std::uint64_t avail = d.size() - i - 8;
    if (std::memcmp(d.data() + i + 4, "IDAT", 4) == 0) idat += std::min(len, avail);
    if (std::memcmp(d.data() + i + 4, "IEND", 4) == 0 || len > avail) break;
    i += 12 + len;
  }
  return idat * 1032 + 1024 >= rows * row_bytes;
}

DecodeResult decode_png(Bytes bytes, const DecodeLimits& limits, bool keep_16bit) {
  PngReadState st{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, png_err, png_warn);
  if (!png) return Err(EngineError::ImageDecode("PNG: out of memory"));
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint8_t> icc;
  std::vector<std::uint16_t> wide;
  std::vector<png_bytep> rows;
  std::uint32_t w = 0, h = 0;
  std::uint8_t depth = 8;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Err(EngineError::ImageDecode(std::string("PNG: ") + st.message));
  }
  png_set_read_fn(png, &st, png_read_mem);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  w = png_get_image_width(png, info);
  h = png_get_image_height(png, info);
  if (auto ok = check_size(w, h, limits); !ok) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Err(ok.error());
  }
  depth = png_get_bit_depth(png, info);
  {
    const std::uint64_t bits = std::uint64_t{w} * png_get_channels(png, info) * depth;
    if (!png_data_can_fill(bytes, (bits + 7) / 8, h)) {
      png_destroy_read_struct(&png, &info, nullptr);
      return Err(
          EngineError::ImageDecode(std::string("PNG: image data is truncated (too short for ") +
                                   std::to_string(w) + "x" + std::to_string(h) + " pixels)"));
    }
  }
  png_charp name;
  int compression;
  png_bytep profile;
  png_uint_32 profile_len;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_len) && profile) {
    icc.assign(profile, profile + profile_len);
  }
  const int color = png_get_color_type(png, info);
  const bool sixteen = depth == 16 && keep_16bit;
  if (depth == 16 && !sixteen) png_set_scale_16(png);
  if (sixteen && std::endian::native == std::endian::little) png_set_swap(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, sixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (auto ok = detail::reserve_decode(
          "PNG", w, h, std::uint64_t{w} * h * (sixteen ? 12 : 4) + std::uint64_t{h} * 8,
          bytes.size(), limits);
      !ok) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Err(ok.error());
  }
  rows.resize(h);
  if (sixteen) {
    wide.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      rows[y] = reinterpret_cast<png_bytep>(wide.data() + std::size_t{y} * w * 4);
    }
  } else {
    rgba.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) rows[y] = rgba.data() + std::size_t{y} * w * 4;
  }
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  if (sixteen) narrow_samples(wide, rgba);
  return finish(w, h, std::move(rgba), std::move(icc), depth == 16 ? 16 : 8, std::move(wide));
}

// ---- TIFF ----

struct TiffMem {
  Bytes bytes;
  std::uint64_t pos = 0;
};
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (m->pos >= m->bytes.size()) return 0;
  const std::uint64_t avail = m->bytes.size() - m->pos;
  const std::uint64_t take = std::min<std::uint64_t>(avail, static_cast<std::uint64_t>(n));
  std::memcpy(buf, m->bytes.data() + m->pos, take);
  m->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
  return 0;
}
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  std::uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) {
  return 0;
}
toff_t tiff_size(thandle_t h) {
  return static_cast<TiffMem*>(h)->bytes.size();
}
int tiff_map(thandle_t, void**, toff_t*) {
  return 0;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

thread_local std::string* tiff_error_sink = nullptr;
void tiff_error_handler(const char*, const char* fmt, va_list ap) {
  if (!tiff_error_sink || !tiff_error_sink->empty()) return;
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  *tiff_error_sink = buf;
}
void tiff_warning_handler(const char*, const char*, va_list) {}

// The samples of a chunky (contiguous) image in stored order, `pixel_bytes` per pixel, from its
// strips or tiles. Empty on a read error.
std::vector<std::uint8_t> read_contig_samples(TIFF* tif, std::uint32_t w, std::uint32_t h,
                                              std::size_t pixel_bytes) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * pixel_bytes);
  const std::size_t row_bytes = std::size_t{w} * pixel_bytes;
  if (!TIFFIsTiled(tif)) {
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != row_bytes) return {};
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, out.data() + y * row_bytes, y, 0) < 0) return {};
    }
    return out;
  }
  std::uint32_t tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  if (tw == 0 || th == 0 ||
      static_cast<std::uint64_t>(TIFFTileSize64(tif)) != std::uint64_t{tw} * th * pixel_bytes) {
    return {};
  }
  std::vector<std::uint8_t> tile(std::size_t{tw} * th * pixel_bytes);
  for (std::uint32_t ty = 0; ty < h; ty += th) {
    for (std::uint32_t tx = 0; tx < w; tx += tw) {
      if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return {};
      const std::uint32_t cw = std::min(tw, w - tx), ch = std::min(th, h - ty);
      for (std::uint32_t r = 0; r < ch; ++r) {
        std::memcpy(out.data() + (std::size_t{ty} + r) * row_bytes + std::size_t{tx} * pixel_bytes,
                    tile.data() + std::size_t{r} * tw * pixel_bytes, std::size_t{cw} * pixel_bytes);
      }
    }
  }
  return out;
}

// Whether the strips or tiles a TIFF declares can hold its pixels, checked before the pixel
// buffers are allocated. Only data inside the file counts; for the compressions whose ratio is
// bounded (none, PackBits, LZW, Deflate) the data must be at least the raw size divided by that
// bound; the others (JPEG, the bilevel codes, …), and subsampled YCbCr, which stores fewer
// samples than width × height × 3, are held to the rule of formats without a bound.
Result<void, EngineError> tiff_data_can_fill(TIFF* tif, std::uint64_t file_size, std::uint32_t w,
                                             std::uint32_t h, std::uint64_t raw_bytes,
                                             bool subsampled) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  std::uint64_t ratio = 0;
  switch (compression) {
    case COMPRESSION_NONE:
      ratio = 1;
      break;
    case COMPRESSION_PACKBITS:
      ratio = 64;
      break;
    case COMPRESSION_LZW:
      ratio = 4096;
      break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      ratio = 1032;
      break;
    default:
      break;
  }
  const auto truncated = [&] {
    return Err(EngineError::ImageDecode("TIFF: image data is truncated (too short for " +
                                        std::to_string(w) + "x" + std::to_string(h) + " pixels)"));
  };
  const std::uint32_t chunks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  const ttag_t offset_tag = TIFFIsTiled(tif) ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
  const ttag_t count_tag = TIFFIsTiled(tif) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
  if (!TIFFGetField(tif, offset_tag, &offsets) || !TIFFGetField(tif, count_tag, &counts) ||
      !offsets || !counts) {
    return truncated();
  }
  std::uint64_t inside = 0;
  for (std::uint32_t i = 0; i < chunks; ++i) {
    if (offsets[i] >= file_size) continue;
    inside += std::min(counts[i], file_size - offsets[i]);
  }
  if (ratio == 0 || subsampled) return detail::check_unbounded_backing("TIFF", w, h, inside);
  if (inside * ratio + 1024 < raw_bytes) return truncated();
  return {};
}

DecodeResult decode_tiff(Bytes bytes, const DecodeLimits& limits, bool keep_16bit) {
  static const bool handlers = [] {
    TIFFSetErrorHandler(tiff_error_handler);
    TIFFSetWarningHandler(tiff_warning_handler);
    return true;
  }();
  (void)handlers;
  std::string error;
  tiff_error_sink = &error;
  struct SinkReset {
    ~SinkReset() { tiff_error_sink = nullptr; }
  } reset;
  TiffMem mem{bytes};
  TIFF* tif = TIFFClientOpen("memory", "rm", &mem, tiff_read, tiff_write, tiff_seek, tiff_close,
                             tiff_size, tiff_map, tiff_unmap);
  if (!tif)
    return Err(
        EngineError::ImageDecode("TIFF: " + (error.empty() ? std::string("cannot open") : error)));
  std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, TIFFClose);
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 8, spp = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG;
  std::uint16_t orientation = ORIENTATION_TOPLEFT, inkset = INKSET_CMYK;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (auto ok = check_size(w, h, limits); !ok) return Err(ok.error());
  {
    const std::uint64_t raw_bytes =
        (std::uint64_t{w} * spp * std::max<std::uint16_t>(bps, 1) + 7) / 8 * h;
    if (auto ok = tiff_data_can_fill(tif, bytes.size(), w, h, raw_bytes,
                                     photometric == PHOTOMETRIC_YCBCR);
        !ok) {
      return Err(ok.error());
    }
    // The samples or the raster, the picture at 8 and (kept) at 16 bits, and libtiff's buffer of
    // one strip or tile.
    const std::uint64_t chunk = static_cast<std::uint64_t>(
        std::max<tmsize_t>(TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif), 0));
    const std::uint64_t per_pixel =
        std::max<std::uint64_t>(4, std::uint64_t{spp} * ((bps + 7) / 8)) + 4 +
        (keep_16bit && bps == 16 ? 8 : 0);
    // A tile wider or taller than its picture is held whole all the same: the file must back a
    // picture of the tile's size, or a few bytes claiming a small picture in one vast tile would
    // take gigabytes.
    std::uint32_t judged_w = w, judged_h = h;
    if (TIFFIsTiled(tif)) {
      std::uint32_t tw = 0, th = 0;
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
      judged_w = std::max(w, tw);
      judged_h = std::max(h, th);
    }
    if (auto ok =
            detail::reserve_decode("TIFF", judged_w, judged_h,
                                   std::uint64_t{w} * h * per_pixel + chunk, bytes.size(), limits);
        !ok) {
      return Err(ok.error());
    }
  }
  std::vector<std::uint8_t> icc;
  std::uint32_t icc_len = 0;
  void* icc_data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_len, &icc_data) && icc_data) {
    icc.assign(static_cast<std::uint8_t*>(icc_data),
               static_cast<std::uint8_t*>(icc_data) + icc_len);
  }
  const std::uint8_t depth = bps >= 16 ? 16 : 8;
  const std::size_t pixels = std::size_t{w} * h;
  const bool contig = planar == PLANARCONFIG_CONTIG || spp == 1;
  const bool sample_bits_ok = bps == 8 || bps == 16;

  // CMYK with its own profile: the inks through Little CMS.
  if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && spp >= 4 && spp <= 8 &&
      contig && sample_bits_ok && detail::icc_colour_space(icc) == detail::IccSpace::Cmyk) {
    const std::size_t sample_bytes = bps / 8;
    auto raw = read_contig_samples(tif, w, h, spp * sample_bytes);
    if (raw.empty())
      return Err(EngineError::ImageDecode(
          "TIFF: " + (error.empty() ? std::string("cannot read the image") : error)));
    // Keep the four inks of each pixel, dropping extra samples.
    if (spp > 4) {
      for (std::size_t i = 0; i < pixels; ++i) {
        std::memmove(raw.data() + i * 4 * sample_bytes, raw.data() + i * spp * sample_bytes,
                     4 * sample_bytes);
      }
      raw.resize(pixels * 4 * sample_bytes);
    }
    std::vector<std::uint8_t> rgba(pixels * 4);
    std::vector<std::uint16_t> wide;
    if (bps == 16 && keep_16bit) wide.resize(pixels * 4);
    std::string cmyk_name;
    if (detail::cmyk_to_srgb(raw.data(), bps == 16, false, pixels, icc, rgba.data(),
                             wide.empty() ? nullptr : wide.data(), cmyk_name)) {
      auto out = finish(w, h, std::move(rgba), {}, depth, std::move(wide));
      if (out) out->cmyk_profile_name = std::move(cmyk_name);
      return out;
    }
  }

  // 16-bit RGB(A) and grey at their own depth.
  const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
  const bool grey =
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
      (spp == 1 || spp == 2);
  if (keep_16bit && bps == 16 && contig && (rgb || grey)) {
    auto raw = read_contig_samples(tif, w, h, std::size_t{spp} * 2);
    if (raw.empty())
      return Err(EngineError::ImageDecode(
          "TIFF: " + (error.empty() ? std::string("cannot read the image") : error)));
    const auto* in = reinterpret_cast<const std::uint16_t*>(raw.data());
    std::vector<std::uint16_t> wide(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint16_t* p = in + i * spp;
      std::uint16_t* d = wide.data() + i * 4;
      if (rgb) {
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
        d[3] = spp == 4 ? p[3] : 0xFFFF;
      } else {
        const std::uint16_t v = photometric == PHOTOMETRIC_MINISWHITE ? 0xFFFF - p[0] : p[0];
        d[0] = d[1] = d[2] = v;
        d[3] = spp == 2 ? p[1] : 0xFFFF;
      }
    }
    std::vector<std::uint8_t> rgba;
    narrow_samples(wide, rgba);
    return finish(w, h, std::move(rgba), std::move(icc), 16, std::move(wide));
  }

  // Everything else through libtiff's RGBA reader, in stored order: the Orientation tag is the
  // caller's to apply (apply_exif_orientation), as for every other format.
  std::vector<std::uint32_t> raster(pixels);
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), orientation, 0)) {
    return Err(EngineError::ImageDecode(
        "TIFF: " + (error.empty() ? std::string("cannot read the image") : error)));
  }
  std::vector<std::uint8_t> rgba(pixels * 4);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t p = raster[i];
    rgba[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(p));
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  // libtiff mixed CMYK inks itself; a CMYK profile does not describe the result.
  if (photometric == PHOTOMETRIC_SEPARATED) icc.clear();
  return finish(w, h, std::move(rgba), std::move(icc), depth);
}

// ---- WebP ----

DecodeResult decode_webp(Bytes bytes, const DecodeLimits& limits) {
  int w = 0, h = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h))
    return Err(EngineError::ImageDecode("WebP: invalid header"));
  if (auto ok = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits);
      !ok) {
    return Err(ok.error());
  }
  // A lossless stream of one colour needs no bits per pixel at all, a lossy one next to none.
  if (auto ok = detail::check_unbounded_backing("WebP", static_cast<std::uint64_t>(w),
                                                static_cast<std::uint64_t>(h), bytes.size());
      !ok) {
    return Err(ok.error());
  }
  {
    // The picture, and for a lossless stream the decoder's own picture of 32-bit pixels.
    WebPBitstreamFeatures features{};
    const bool lossless = WebPGetFeatures(bytes.data(), bytes.size(), &features) == VP8_STATUS_OK &&
                          features.format == 2;
    if (auto ok = detail::reserve_decode(
            "WebP", static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
            static_cast<std::uint64_t>(w) * h * (lossless ? 8 : 5), bytes.size(), limits);
        !ok) {
      return Err(ok.error());
    }
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), rgba.data(), rgba.size(), w * 4)) {
    return Err(EngineError::ImageDecode("WebP: corrupt image data"));
  }
  std::vector<std::uint8_t> icc;
  WebPData data{bytes.data(), bytes.size()};
  if (WebPDemuxer* demux = WebPDemux(&data)) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
      icc.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
  }
  return finish(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(rgba),
                std::move(icc), 8);
}

// ---- JPEG XL ----

DecodeResult decode_jxl(Bytes bytes, const DecodeLimits& limits, bool keep_16bit) {
  std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> dec(JxlDecoderCreate(nullptr),
                                                         JxlDecoderDestroy);
  if (!dec) return Err(EngineError::ImageDecode("JPEG XL: out of memory"));
  if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS) {
    return Err(EngineError::ImageDecode("JPEG XL: decoder set-up failed"));
  }
  JxlDecoderSetInput(dec.get(), bytes.data(), bytes.size());
  JxlDecoderCloseInput(dec.get());
  JxlBasicInfo info{};
  JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint16_t> wide;
  std::vector<std::uint8_t> icc;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    switch (status) {
      case JXL_DEC_ERROR:
        return Err(EngineError::ImageDecode("JPEG XL: corrupt image data"));
      case JXL_DEC_NEED_MORE_INPUT:
        return Err(EngineError::ImageDecode("JPEG XL: data is truncated"));
      case JXL_DEC_BASIC_INFO:
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) {
          return Err(EngineError::ImageDecode("JPEG XL: unreadable header"));
        }
        if (auto ok = check_size(info.xsize, info.ysize, limits); !ok) return Err(ok.error());
        if (auto ok =
                detail::check_unbounded_backing("JPEG XL", info.xsize, info.ysize, bytes.size());
            !ok) {
          return Err(ok.error());
        }
        if (keep_16bit && info.bits_per_sample > 8) format.data_type = JXL_TYPE_UINT16;
        // The picture at 8 (and kept, 16) bits and the decoder's frame of three float channels.
        if (auto ok =
                detail::reserve_decode("JPEG XL", info.xsize, info.ysize,
                                       std::uint64_t{info.xsize} * info.ysize *
                                           (4 + 12 + (format.data_type == JXL_TYPE_UINT16 ? 8 : 0)),
                                       bytes.size(), limits);
            !ok) {
          return Err(ok.error());
        }
        break;
      case JXL_DEC_COLOR_ENCODING: {
        std::size_t size = 0;
        if (JxlDecoderGetICCProfileSize(dec.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                JXL_DEC_SUCCESS &&
            size > 0 && size < (64u << 20)) {
          icc.resize(size);
          if (JxlDecoderGetColorAsICCProfile(dec.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA,
                                             icc.data(), size) != JXL_DEC_SUCCESS) {
            icc.clear();
          }
        }
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        std::size_t size = 0;
        const bool sixteen = format.data_type == JXL_TYPE_UINT16;
        if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS ||
            size != std::size_t{info.xsize} * info.ysize * 4 * (sixteen ? 2 : 1)) {
          return Err(EngineError::ImageDecode("JPEG XL: unexpected buffer size"));
        }
        void* target = nullptr;
        if (sixteen) {
          wide.resize(size / 2);
          target = wide.data();
        } else {
          rgba.resize(size);
          target = rgba.data();
        }
        if (JxlDecoderSetImageOutBuffer(dec.get(), &format, target, size) != JXL_DEC_SUCCESS) {
          return Err(EngineError::ImageDecode("JPEG XL: decoder set-up failed"));
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        break;
      case JXL_DEC_SUCCESS:
        if (!wide.empty()) narrow_samples(wide, rgba);
        if (rgba.empty()) return Err(EngineError::ImageDecode("JPEG XL: no image"));
        return finish(info.xsize, info.ysize, std::move(rgba), std::move(icc),
                      static_cast<std::uint8_t>(info.bits_per_sample > 8 ? 16 : 8),
                      std::move(wide));
      default:
        break;
    }
  }
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_dimensions(Bytes d) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  walk_jpeg_segments(d, [&](std::uint8_t m, std::size_t at, std::size_t len) {
    if (at + 2 + len > d.size()) return true;  // cut off: no size
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (!sof || len < 7) return false;
    const std::uint32_t h = (std::uint32_t{d[at + 5]} << 8) | d[at + 6];
    const std::uint32_t w = (std::uint32_t{d[at + 7]} << 8) | d[at + 8];
    size = std::make_pair(w, h);
    return true;
  });
  return size;
}

namespace {

DecodeResult decode_by_signature(Bytes b, const DecodeLimits& limits,
                                 std::optional<std::uint32_t> min_edge, bool keep_16bit) {
  if (b.size() > limits.max_file_bytes) return Err(EngineError::ImageDecode("file too large"));
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
    return decode_jpeg(b, limits, min_edge);
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return decode_png(b, limits, keep_16bit);
  if (b.size() >= 4 &&
      (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0 ||
       std::memcmp(b.data(), "II+\0", 4) == 0 || std::memcmp(b.data(), "MM\0+", 4) == 0)) {
    return decode_tiff(b, limits, keep_16bit);
  }
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
      std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return decode_webp(b, limits);
  }
  const JxlSignature sig = JxlSignatureCheck(b.data(), b.size());
  if (sig == JXL_SIG_CODESTREAM || sig == JXL_SIG_CONTAINER)
    return decode_jxl(b, limits, keep_16bit);
  if (b.size() >= 2 &&
      ((b[0] == 'B' && b[1] == 'M') || (b.size() >= 6 && std::memcmp(b.data(), "GIF8", 4) == 0))) {
    return decode_with_stb(b, limits);
  }
  return Err(EngineError::ImageDecode("unsupported image format"));
}

}  // namespace

Result<DecodedImage, EngineError> decode_image_bytes(Bytes b, const DecodeLimits& limits,
                                                     std::optional<std::uint32_t> min_edge,
                                                     bool keep_16bit) {
  // Pixel buffers are sized from checked headers, but an image within the limits can still be
  // more than the machine has free; that, like any other exception, stays an error text here.
  try {
    return decode_by_signature(b, limits, min_edge, keep_16bit);
  } catch (const std::bad_alloc&) {
    return Err(EngineError::ImageDecode("not enough memory to decode the image"));
  } catch (const std::exception& e) {
    return Err(EngineError::ImageDecode(std::string("decoder failure: ") + e.what()));
  }
}

Result<DecodedImage, EngineError> decode_image_file(const std::filesystem::path& path,
                                                    const DecodeLimits& limits, bool keep_16bit) {
  auto bytes = read_regular_file(path, limits.max_file_bytes);
  if (!bytes) return Err(EngineError::ImageDecode(bytes.error().text()));
  return decode_image_bytes(*bytes, limits, std::nullopt, keep_16bit);
}

}  // namespace zavren::raw_io
