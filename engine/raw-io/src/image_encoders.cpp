// In-memory JPEG and PNG encoders, and the preview resampling filters.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "encoder_rows.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::raw_io {

using contracts::EngineError;
namespace {

// The manager must stay the first member: libjpeg hands callbacks a pointer to it, and
// encode_error_exit casts that pointer back to the whole struct to reach jump and message.
struct JpegEncodeError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};
// libjpeg requires error_exit not to return, and its stock handler ends the process. The text is
// formatted first, then control jumps to the setjmp in encode_jpeg_rgb, which turns it into an
// EngineError.
void encode_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegEncodeError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Shared by the write and error callbacks. It lives in the caller of write_png, so the message set
// just before a longjmp is still there when the error branch reads it.
struct PngWriteState {
  std::vector<std::uint8_t>* out = nullptr;  // null when libpng writes to a file
  std::string message;
};
void png_write_mem(png_structp png, png_bytep data, png_size_t n) {
  auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
  st->out->insert(st->out->end(), data, data + n);
}
// Nothing is buffered here, but the function has to exist: given a null flush callback, libpng
// falls back to its stdio flush, which would treat the state pointer as a FILE.
void png_flush_mem(png_structp) {}
// libpng does not allow an error callback to return, so this stores the text and jumps back to the
// setjmp in write_png.
void png_write_err(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngWriteState*>(png_get_error_ptr(png));
  st->message = msg != nullptr ? msg : "unknown error";
  png_longjmp(png, 1);
}
// Drops warnings; with a null callback libpng would print them to stderr.
void png_write_warn(png_structp, png_const_charp) {}

// Writes the PNG of `channels` (3: RGB, 4: RGBA) samples a pixel to `file`, or into `state.out`
// when no file is given.
Result<void, EngineError> write_png(std::FILE* file, PngWriteState& state,
                                    std::span<const std::uint8_t> samples, int channels,
                                    std::uint32_t width, std::uint32_t height,
                                    const PngOptions& options) {
  if (width == 0 || height == 0) return Err(EngineError::ImageDecode("Invalid image dimensions"));
  if (options.bit_depth != 8 && options.bit_depth != 16) {
    return Err(EngineError::ImageDecode("PNG bit depth must be 8 or 16"));
  }
  // Rows are tightly packed with no padding: 100 RGB pixels at 16 bits take 100 * 3 * 2 = 600
  // bytes.
  const std::size_t row_bytes = std::size_t{width} * channels * (options.bit_depth / 8);
  // Dividing the buffer size avoids multiplying row_bytes by height, which could overflow. The
  // zero checks above keep the divisor from being 0. A longer buffer is accepted and its tail
  // ignored.
  if (samples.size() / row_bytes < height)
    return Err(EngineError::ImageDecode("pixel buffer too short"));
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_write_err, png_write_warn);
  if (png == nullptr) return Err(EngineError::ImageDecode("cannot start the PNG encoder"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Err(EngineError::ImageDecode("cannot start the PNG encoder"));
  }
  // Every libpng call below can jump back here on an error, so this must come before them. The
  // writer is destroyed on this path as well as on the normal one.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Err(EngineError::ImageDecode(state.message));
  }
  if (file != nullptr) {
    png_init_io(png, file);
  } else {
    png_set_write_fn(png, &state, png_write_mem, png_flush_mem);
  }
  png_set_compression_level(png, options.compression_level);
  png_set_IHDR(png, info, width, height, options.bit_depth,
               channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The profile has to be set before png_write_info, which writes the chunks that precede the
  // pixels.
  if (!options.icc_profile.empty()) {
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, options.icc_profile.data(),
                 static_cast<png_uint_32>(options.icc_profile.size()));
  }
  png_write_info(png, info);
  // No byte swap is requested, so 16-bit samples must already be in PNG order, high byte first.
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, samples.data() + std::size_t{y} * row_bytes);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return {};
}

// The PNG in memory, with room reserved for a typical compressed size.
Result<std::vector<std::uint8_t>, EngineError> encode_png_in_memory(
    std::span<const std::uint8_t> samples, int channels, std::uint32_t width, std::uint32_t height,
    const PngOptions& options) {
  // Never more than the pixels handed over: the dimensions are checked against them only when
  // the writer starts.
  std::vector<std::uint8_t> out;
  // The figure is only a starting capacity, as png_write_mem grows the vector when needed. For
  // 1000 x 1000 RGB at 8 bits it is 3,000,000 / 2 = 1,500,000 bytes.
  out.reserve(std::min(samples.size(), std::size_t{width} * height * channels) / 2);
  PngWriteState state{&out, {}};
  ZAVREN_TRY(write_png(nullptr, state, samples, channels, width, height, options));
  return out;
}

// Weights of one output sample over a contiguous run of input samples.
struct Taps {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `max_taps` per output sample
  std::uint32_t max_taps = 0;
};

// Pixel centres sit at i + 0.5. When shrinking, the kernel is stretched by the scale so that no
// source pixel is skipped; when enlarging, it keeps its own width. Shrinking 400 to 100 with
// support 3 gives scale 4, radius 12 and max_taps 25. Output 0 has its centre at 2, so its run of
// -10 to 14 is cut to 0 to 14, which leaves 14 taps.
template <class Kernel>
Taps build_taps(std::uint32_t in, std::uint32_t out, float support, Kernel kernel) {
  Taps t;
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(1.0, scale);
  const double radius = support * filter_scale;
  t.max_taps = static_cast<std::uint32_t>(std::ceil(radius) * 2 + 1);
  t.start.resize(out);
  t.count.resize(out);
  t.weights.assign(std::size_t{out} * t.max_taps, 0.0f);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    std::int64_t lo = static_cast<std::int64_t>(std::floor(centre - radius));
    std::int64_t hi = static_cast<std::int64_t>(std::ceil(centre + radius));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, in);
    // Each output owns exactly max_taps weights, so a longer run would spill into the slots of the
    // next one.
    if (hi - lo > t.max_taps) hi = lo + t.max_taps;
    double sum = 0;
    float* w = &t.weights[std::size_t{o} * t.max_taps];
    for (std::int64_t i = lo; i < hi; ++i) {
      const double v = kernel((i + 0.5 - centre) / filter_scale);
      w[i - lo] = static_cast<float>(v);
      sum += v;
    }
    // Dividing by the sum makes the weights add up to 1, so flat colour stays flat, also at the
    // borders where part of the kernel was cut off. A sum of zero cannot be divided by, so the
    // first sample then takes all the weight.
    if (sum != 0) {
      for (std::int64_t i = lo; i < hi; ++i) w[i - lo] = static_cast<float>(w[i - lo] / sum);
    } else if (hi > lo) {
      w[0] = 1.0f;
    }
    if (hi <= lo) {  // cannot happen with in ≥ 1, kept for safety
      lo = std::min<std::int64_t>(static_cast<std::int64_t>(centre), in - 1);
      hi = lo + 1;
      w[0] = 1.0f;
    }
    t.start[o] = static_cast<std::uint32_t>(lo);
    t.count[o] = static_cast<std::uint32_t>(hi - lo);
  }
  return t;
}

// The product sinc(x) * sinc(x / 3), cut off at 3, which is why resize_lanczos3 passes a support
// of 3. Near 0 the formula becomes 0 / 0, so its limit of 1 is returned. Weights can be negative:
// at x = 1.5 the result is about -0.135, so a weighted sum may leave the range of the samples.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-8) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}
// Falls linearly from 1 at the centre to 0 at distance 1, matching the support of 1 in
// resize_triangle; x = 0.25 gives 0.75. It is never negative, so it cannot overshoot.
double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

template <class Kernel>
contracts::ImageRgba8 resize(const contracts::ImageRgba8& src, std::uint32_t ow, std::uint32_t oh,
                             float support, Kernel kernel) {
  // A requested side of 0 becomes 1, so build_taps never divides by zero and the output has at
  // least one pixel.
  ow = std::max<std::uint32_t>(ow, 1);
  oh = std::max<std::uint32_t>(oh, 1);
  const std::uint32_t iw = src.width(), ih = src.height();
  // An empty source has nothing to sample, so the result is transparent black at the requested
  // size. This also keeps ih from being 0 in the band_rows division.
  if (iw == 0 || ih == 0) {
    auto out = contracts::ImageRgba8::from_raw(
        ow, oh, std::vector<std::uint8_t>(std::size_t{ow} * oh * 4, 0));
    return std::move(out).value();
  }
  if (iw == ow && ih == oh) return src;
  const Taps tx = build_taps(iw, ow, support, kernel);
  const Taps ty = build_taps(ih, oh, support, kernel);
  // Each band of output rows filters across only the source rows it reads, into floats of its
  // own, then down into bytes: the picture is read once and no whole-size float copy is made.
  // Neighbouring bands filter the few rows they share each; every output value is the same sum
  // in the same order as a whole horizontal pass followed by a vertical one.
  const std::uint8_t* in = src.data().data();
  const std::size_t row_floats = std::size_t{ow} * 4;
  const detail::EncoderRows& rows = detail::encoder_rows();
  // The view holds pointers into tx, so tx must outlive every band and stay unchanged while they
  // run.
  const detail::TapsView across{tx.start.data(), tx.count.data(), tx.weights.data(), tx.max_taps};
  // Bands that span at least 64 source rows, so the rows two bands share stay few.
  const auto band_rows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      (std::uint64_t{64} * oh + ih - 1) / ih, 8, std::max<std::uint32_t>(oh, 8)));
  std::vector<std::uint8_t> out(std::size_t{ow} * oh * 4);
  // Each band writes only its own output rows and otherwise reads shared data, so no locking is
  // needed. With 4000 source and 1000 output rows, band_rows is (64000 + 3999) / 4000 = 16, and 16
  // output rows advance 64 source rows. When enlarging, the floor of 8 rows applies.
  support::parallel_rows(
      oh,
      [&](std::uint32_t y0, std::uint32_t y1) {
        // Finds the source rows, first up to but not including last, that the vertical taps of
        // this band touch. A band must hold at least one row, since ty.start[y0] is read straight
        // away.
        std::uint32_t first = ty.start[y0], last = first;
        for (std::uint32_t y = y0; y < y1; ++y) {
          first = std::min(first, ty.start[y]);
          last = std::max(last, ty.start[y] + ty.count[y]);
        }
        // Row 0 of mid is source row first, so both passes subtract first from a source row number
        // to find its place here.
        std::vector<float> mid(std::size_t{last - first} * row_floats);
        for (std::uint32_t y = first; y < last; ++y) {
          rows.resize_across(in + std::size_t{y} * iw * 4, across, ow,
                             mid.data() + std::size_t{y - first} * row_floats);
        }
        for (std::uint32_t y = y0; y < y1; ++y) {
          rows.resize_down(&ty.weights[std::size_t{y} * ty.max_taps], ty.count[y],
                           mid.data() + std::size_t{ty.start[y] - first} * row_floats, row_floats,
                           out.data() + std::size_t{y} * ow * 4);
        }
      },
      band_rows);
  return std::move(contracts::ImageRgba8::from_raw(ow, oh, std::move(out))).value();
}

}  // namespace

contracts::ImageRgba8 resize_lanczos3(const contracts::ImageRgba8& image, std::uint32_t width,
                                      std::uint32_t height) {
  return resize(image, width, height, 3.0f, lanczos3);
}

contracts::ImageRgba8 resize_triangle(const contracts::ImageRgba8& image, std::uint32_t width,
                                      std::uint32_t height) {
  return resize(image, width, height, 1.0f, triangle);
}

std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t edge) {
  if (width == 0 || height == 0) return {1, 1};
  const double scale =
      std::min(static_cast<double>(edge) / width, static_cast<double>(edge) / height);
  const auto side = [&](std::uint32_t s) {
    const double v = std::round(s * scale);
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, 4294967295.0));
  };
  return {side(width), side(height)};
}

Result<std::vector<std::uint8_t>, EngineError> encode_jpeg_rgb(std::span<const std::uint8_t> rgb,
                                                               std::uint32_t width,
                                                               std::uint32_t height, int quality,
                                                               bool full_colour) {
  if (width == 0 || height == 0)
    return Err(EngineError::ImageDecode("Empty JPEG image is invalid"));
  // 65500 is libjpeg's own limit; checking it here gives a plain error before any encoder state
  // exists.
  if (width > 65500 || height > 65500)
    return Err(EngineError::ImageDecode("Maximum supported image dimension is 65500 pixels"));
  if (rgb.size() < std::size_t{width} * height * 3)
    return Err(EngineError::ImageDecode("pixel buffer too short"));
  jpeg_compress_struct cinfo{};
  JpegEncodeError err{};
  // jpeg_std_error fills in the whole manager, so the custom error_exit has to be set after it.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = encode_error_exit;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Set before jpeg_create_compress because that call can already fail. The zeroed cinfo makes
  // jpeg_destroy_compress harmless even then.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return Err(EngineError::ImageDecode(err.message));
  }
  jpeg_create_compress(&cinfo);
  // Starting from a null buffer and size 0, libjpeg allocates the output with malloc. Destroying
  // the compressor does not release it, hence the separate free at the end.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. Quality and sampling come
  // afterwards because this call would reset them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  // The defaults store colour at half resolution both ways by giving component 0, the luma,
  // factors of 2 x 2. Setting them to 1 x 1 gives all components the same resolution.
  if (full_colour) {
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the next
  // row. The const_cast is needed only because JSAMPROW is not const; the library just reads the
  // row.
  while (cinfo.next_scanline < height) {
    JSAMPROW row =
        const_cast<std::uint8_t*>(rgb.data()) + std::size_t{cinfo.next_scanline} * width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out;
  out.reserve(std::max<std::size_t>(std::size_t{width} * height / 2, size));
  // buffer and size are final only after jpeg_finish_compress, so the copy must come after it and
  // before the free.
  out.assign(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

Result<std::vector<std::uint8_t>, EngineError> encode_png_rgb(std::span<const std::uint8_t> rgb,
                                                              std::uint32_t width,
                                                              std::uint32_t height,
                                                              const PngOptions& options) {
  return encode_png_in_memory(rgb, 3, width, height, options);
}

Result<std::vector<std::uint8_t>, EngineError> encode_png_rgba(std::span<const std::uint8_t> rgba,
                                                               std::uint32_t width,
                                                               std::uint32_t height,
                                                               const PngOptions& options) {
  return encode_png_in_memory(rgba, 4, width, height, options);
}

// The caller opens and closes the file. If encoding fails part-way, bytes already written stay in
// it. The state is used only for its message here, so its out pointer stays null.
Result<void, EngineError> write_png_rgb(std::FILE* file, std::span<const std::uint8_t> rgb,
                                        std::uint32_t width, std::uint32_t height,
                                        const PngOptions& options) {
  if (file == nullptr) return Err(EngineError::ImageDecode("no file to write the PNG to"));
  PngWriteState state;
  return write_png(file, state, rgb, 3, width, height, options);
}

}  // namespace zavren::raw_io
