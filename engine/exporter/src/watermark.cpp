/*
 * Draws a text or logo watermark straight into an image's RGBA pixels. Both kinds are sized
 * relative to the image's shorter side and positioned by place_box. Text is decoded to code
 * points, turned into line segments through glyph_segments and shaded by each pixel's distance to
 * the nearest segment, with a soft shadow beneath. A logo is read within size limits, decoded,
 * scaled to fit and blended by its own alpha times the opacity. The image's alpha channel is left
 * as it was in both cases.
 */
#include "zavren/exporter/watermark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zavren::exporter {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

// A logo is drawn at most a few thousand pixels wide; these bounds refuse decompression bombs
// and absurd headers before any pixel memory is taken.
constexpr std::uint64_t kMaxLogoFileBytes = 256ull << 20;
// That is 67108864 pixels, or 256 MiB once decoded to four bytes each.
constexpr std::uint64_t kMaxLogoPixels = 64ull << 20;

// The whole logo file, opened without waiting and required to be a regular file of sane size
// (a FIFO or a device at the path would block or never end). Io errors with the system's text.
Result<std::vector<std::uint8_t>, EngineError> read_logo_file(const std::string& path) {
  // A NUL character would cut the name short and open another file.
  if (path.find('\0') != std::string::npos) return Err(EngineError::Io(std::strerror(EINVAL)));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err(EngineError::Io(std::strerror(errno)));
  std::vector<std::uint8_t> bytes;
  // Failures are collected here so that one close serves all paths; the text is taken before
  // close, which may change errno.
  std::string error;
  struct stat info {};
  // Type and size are taken from the open descriptor, so they describe the very file that is read
  // below.
  if (::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<std::uint64_t>(info.st_size) > kMaxLogoFileBytes) {
    error = "file too large for a logo";
  } else {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // read may deliver less than asked for or be interrupted by a signal, hence the loop. It stops
    // at the size seen by fstat, so a file that grows meanwhile cannot exceed the limit.
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = std::strerror(errno);
        break;
      }
      if (got == 0) break;  // the file shrank while being read
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
  }
  ::close(fd);
  if (!error.empty()) return Err(EngineError::Io(std::move(error)));
  return bytes;
}

// Turns negative values into 0, which keeps an origin inside the image when the box is larger than
// the space.
std::int64_t sat(std::int64_t v) {
  return std::max<std::int64_t>(v, 0);
}

std::uint8_t to_byte(double v) {
  const double c = std::clamp(v, 0.0, 255.0);
  return static_cast<std::uint8_t>(std::floor(c + 0.5));
}

// 3.2 % of the shorter side, at least 14 pixels: 1080 gives 34.56, rounded to 35, while 400 gives
// 13 and is raised to 14.
std::int64_t margin_of(std::uint32_t W, std::uint32_t H) {
  const double shorter = std::min(W, H);
  return std::max<std::int64_t>(std::llround(shorter * 0.032), 14);
}

// UTF-8 → code points; a malformed sequence becomes U+FFFD (which has no glyph).
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = c;
    if (c >= 0x80) {
      // The lead byte's high bits tell how many bytes follow, and its low bits start the code
      // point. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
      if ((c >> 5) == 0x6) {
        extra = 1, cp = c & 0x1F;
      } else if ((c >> 4) == 0xE) {
        extra = 2, cp = c & 0x0F;
      } else if ((c >> 3) == 0x1E) {
        extra = 3, cp = c & 0x07;
      } else {
        out.push_back(0xFFFD);
        ++i;
        continue;
      }
    }
    bool ok = i + extra < text.size();
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Only one byte is skipped, so decoding picks up again at the next valid character. A text
    // ending in the cut sequence E2 82 gives two U+FFFD.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

// One stroke in image pixels, with its bounding box widened by the reach of the drawing, so that
// distant pixels can be ruled out without a square root.
struct Segment {
  double x0, y0, x1, y1;
  double min_x, min_y, max_x, max_y;
};

double distance_to(const Segment& s, double px, double py) {
  const double dx = s.x1 - s.x0;
  const double dy = s.y1 - s.y0;
  const double len2 = dx * dx + dy * dy;
  double t = 0.0;
  // Projects the point onto the line and limits the result to the segment, which gives strokes
  // round ends. A stroke of almost no length is treated as its start point, avoiding a division by
  // zero.
  if (len2 >= 0.000001) t = std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / len2, 0.0, 1.0);
  const double qx = s.x0 + t * dx - px;
  const double qy = s.y0 + t * dy - py;
  return std::sqrt(qx * qx + qy * qy);
}

}  // namespace

// For a 1000 × 800 image the margin is 26, so a 200 × 50 box at the bottom right starts at (774,
// 724). The origin never becomes negative, which the drawing code relies on.
BoxOrigin place_box(std::uint32_t W, std::uint32_t H, std::uint64_t w, std::uint64_t h,
                    WatermarkPosition position) {
  const std::int64_t m = margin_of(W, H);
  // The cap keeps the signed arithmetic below from overflowing on huge sizes.
  const std::int64_t iw = static_cast<std::int64_t>(std::min<std::uint64_t>(w, 1ull << 40));
  const std::int64_t ih = static_cast<std::int64_t>(std::min<std::uint64_t>(h, 1ull << 40));
  const std::int64_t right = sat(std::int64_t{W} - iw - m);
  const std::int64_t bottom = sat(std::int64_t{H} - ih - m);
  // The margin gives way when space is short: a box 990 wide in an image 1000 wide starts at 10.
  const std::int64_t left = std::min(m, sat(std::int64_t{W} - iw));
  const std::int64_t top = std::min(m, sat(std::int64_t{H} - ih));
  switch (position) {
    case WatermarkPosition::BottomRight:
      return {right, bottom};
    case WatermarkPosition::BottomLeft:
      return {left, bottom};
    case WatermarkPosition::TopRight:
      return {right, top};
    case WatermarkPosition::TopLeft:
      return {left, top};
    case WatermarkPosition::Center:
      break;
  }
  return {sat(std::int64_t{W} - iw) / 2, sat(std::int64_t{H} - ih) / 2};
}

TextLayout text_watermark_layout(std::uint32_t W, std::uint32_t H, std::u32string_view text,
                                 float scale, WatermarkPosition position) {
  TextLayout layout;
  layout.characters = std::min<std::size_t>(text.size(), 54);
  const double n = static_cast<double>(layout.characters);
  const double s = std::clamp(static_cast<double>(scale), 0.05, 0.5);
  const double shorter = std::min(W, H);
  // At 2000 × 1500 and scale 0.16 the size is 0.16 × 1500 × 0.22 = 52.8. With 54 characters that
  // would be wider than 84 % of the image, so it drops to 1680 / 47.52 = 35.4. Empty text never
  // enters the division, as its width is 0.
  double f = std::clamp(s * shorter * 0.22, 14.0, 160.0);
  if (0.84 * W < f * 0.88 * n) f = std::max(0.84 * W / (0.88 * n), 10.0);
  layout.font_size = static_cast<float>(f);
  layout.advance = static_cast<float>(0.88 * f);
  layout.box_width = static_cast<std::uint64_t>(std::ceil(n * 0.88 * f));
  layout.box_height = static_cast<std::uint64_t>(std::ceil(f));
  layout.margin = margin_of(W, H);
  layout.origin = place_box(W, H, layout.box_width, layout.box_height, position);
  return layout;
}

void draw_text_watermark(ImageRgba8& image, std::string_view text, float opacity,
                         WatermarkPosition position, float scale) {
  std::u32string chars = decode_utf8(text);
  // The same limit as in text_watermark_layout, so that the box matches the characters drawn.
  if (chars.size() > 54) chars.resize(54);
  const std::uint32_t W = image.width();
  const std::uint32_t H = image.height();
  if (W < 64 || H < 64 || image.data().size() != std::size_t{W} * H * 4) return;
  // NaN is replaced first because clamp would let it through; it ends up at the minimum of 0.08.
  const double o = std::clamp(std::isnan(opacity) ? 0.0 : static_cast<double>(opacity), 0.08, 1.0);
  const TextLayout layout =
      text_watermark_layout(W, H, chars, std::isnan(scale) ? 0.16f : scale, position);
  const double F = layout.font_size;
  const double A = 0.88 * F;
  const double x = static_cast<double>(layout.origin.x);
  const double y = static_cast<double>(layout.origin.y);

  const double w = std::clamp(0.056 * F, 0.75, 8.5);
  const double d = std::clamp(0.065 * F, 1.0, 7.0);
  const double r = std::max(1.45 * w, 1.4);
  const double grow = r + d + 2.0;

  std::vector<Segment> segments;
  segments.reserve(chars.size() * 6);
  for (std::size_t k = 0; k < chars.size(); ++k) {
    for (const GlyphSegment& g : glyph_segments(chars[k])) {
      // Scales glyph units by the font size and moves each character k advances to the right.
      // Characters without strokes still count in k and so leave a gap.
      Segment s{x + k * A + g.x0 * F, y + g.y0 * F, x + k * A + g.x1 * F, y + g.y1 * F, 0, 0, 0, 0};
      s.min_x = std::min(s.x0, s.x1) - grow;
      s.max_x = std::max(s.x0, s.x1) + grow;
      s.min_y = std::min(s.y0, s.y1) - grow;
      s.max_y = std::max(s.y0, s.y1) + grow;
      segments.push_back(s);
    }
  }
  if (segments.empty()) return;

  const std::int64_t pad = static_cast<std::int64_t>(std::ceil(d + w + r + 3.0));
  const std::int64_t col0 = std::max<std::int64_t>(0, layout.origin.x - pad);
  const std::int64_t col1 = std::min<std::int64_t>(
      layout.origin.x + static_cast<std::int64_t>(layout.box_width) + pad, W - 1);
  // The extra 0.35 above and 0.25 below the box make room for accents, which reach up to -0.28,
  // and the ogonek, which reaches down to 1.14.
  const std::int64_t row0 = std::max<std::int64_t>(
      0, layout.origin.y - pad - static_cast<std::int64_t>(std::ceil(0.35 * F)));
  const std::int64_t row1 =
      std::min<std::int64_t>(layout.origin.y + static_cast<std::int64_t>(layout.box_height) +
                                 static_cast<std::int64_t>(std::ceil(0.25 * F)) + pad,
                             H - 1);
  // An inverted range must stop here, since the row count below is cast to an unsigned type.
  if (col0 > col1 || row0 > row1) return;

  std::uint8_t* px = image.pixels().data();
  // Each band writes only its own rows and shares the segments read-only, so no locking is needed.
  support::parallel_rows(
      static_cast<std::uint32_t>(row1 - row0 + 1), [&](std::uint32_t b0, std::uint32_t b1) {
        for (std::int64_t row = row0 + b0; row < row0 + b1; ++row) {
          const double cy = row + 0.5;
          for (std::int64_t col = col0; col <= col1; ++col) {
            const double cx = col + 0.5;
            double dt = std::numeric_limits<double>::infinity();
            double ds = dt;
            for (const Segment& s : segments) {
              if (cx < s.min_x || cx > s.max_x || cy < s.min_y || cy > s.max_y) continue;
              // Taking the nearest stroke, instead of painting stroke by stroke, keeps crossings
              // from being blended twice. The shadow is measured from a point shifted by -d, which
              // moves it down and to the right.
              dt = std::min(dt, distance_to(s, cx, cy));
              ds = std::min(ds, distance_to(s, cx - d, cy - d));
            }
            // The shadow fades from full at w - 0.65 r to nothing at w + r. The text edge is a
            // ramp 1.3 pixels wide centred on w, which smooths it.
            const double cs = std::clamp((w + r - ds) / (1.65 * r), 0.0, 1.0);
            const double ct = std::clamp((w + 0.65 - dt) / 1.3, 0.0, 1.0);
            if (!(cs > 0.002 || ct > 0.002)) continue;
            std::uint8_t* p =
                px + (static_cast<std::size_t>(row) * W + static_cast<std::size_t>(col)) * 4;
            double rgb[3] = {static_cast<double>(p[0]), static_cast<double>(p[1]),
                             static_cast<double>(p[2])};
            // The shadow is applied before the text so that the text covers it. At full strength
            // it takes away 52 %: 200 becomes 96.
            if (cs > 0.002) {
              for (double& c : rgb) c *= 1.0 - 0.52 * o * cs;
            }
            if (ct > 0.002) {
              const double k = ct * o;
              static constexpr double kText[3] = {250, 243, 228};
              for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] * (1.0 - k) + kText[c] * k;
            }
            for (int c = 0; c < 3; ++c) p[c] = to_byte(rgb[c]);
          }
        }
      });
}

Result<void, EngineError> draw_logo_watermark(ImageRgba8& image, const std::string& logo_path,
                                              float opacity, WatermarkPosition position,
                                              float scale) {
  const std::uint32_t W = image.width();
  const std::uint32_t H = image.height();
  if (W < 32 || H < 32 || image.data().size() != std::size_t{W} * H * 4) return {};
  const auto fail = [&](const std::string& why) {
    return Err(EngineError::Export("Cannot load watermark logo " + logo_path + ": " + why));
  };
  auto file = read_logo_file(logo_path);
  if (!file) return fail(file.error().text());
  if (file->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("file too large for a logo");
  }
  const int size = static_cast<int>(file->size());
  int lw = 0, lh = 0, channels = 0;
  // Reads only the header, so that a small file announcing huge dimensions is refused before
  // decoding. If the header cannot be read, the load below fails and supplies the reason.
  if (stbi_info_from_memory(file->data(), size, &lw, &lh, &channels) != 0 &&
      (lw <= 0 || lh <= 0 ||
       static_cast<std::uint64_t>(lw) * static_cast<std::uint64_t>(lh) > kMaxLogoPixels)) {
    return fail("image too large for a logo (" + std::to_string(lw) + " x " + std::to_string(lh) +
                ")");
  }
  stbi_uc* decoded = stbi_load_from_memory(file->data(), size, &lw, &lh, &channels, 4);
  if (decoded == nullptr) {
    const char* why = stbi_failure_reason();
    return fail(why != nullptr ? why : "unknown error");
  }
  // Frees the file's bytes before the pixels are copied, to lower peak memory.
  file->clear();
  file->shrink_to_fit();
  std::vector<std::uint8_t> logo(decoded, decoded + std::size_t(lw) * lh * 4);
  stbi_image_free(decoded);

  const double s = std::clamp(std::isnan(scale) ? 0.16 : static_cast<double>(scale), 0.05, 0.5);
  const double o = std::clamp(std::isnan(opacity) ? 0.0 : static_cast<double>(opacity), 0.08, 1.0);
  const double shorter = std::min(W, H);
  // The side of the square the logo must fit into. For 2000 × 1500 and scale 0.16 it is 396, and
  // an 800 × 400 logo becomes 396 × 198.
  const double target =
      std::min(std::max(static_cast<double>(std::llround(s * shorter * 1.65)), 24.0), 0.58 * W);
  const double T = std::floor(target);
  const double fit = std::min(T / lw, T / lh);
  // At least one pixel, as a very thin logo could otherwise round to 0, which the resampling must
  // not receive.
  const std::uint32_t nw =
      static_cast<std::uint32_t>(std::max<long long>(std::llround(lw * fit), 1));
  const std::uint32_t nh =
      static_cast<std::uint32_t>(std::max<long long>(std::llround(lh * fit), 1));
  if (nw != static_cast<std::uint32_t>(lw) || nh != static_cast<std::uint32_t>(lh)) {
    auto whole = ImageRgba8::from_raw(static_cast<std::uint32_t>(lw),
                                      static_cast<std::uint32_t>(lh), std::move(logo));
    if (!whole) return Err(whole.error());
    logo = raw_io::resize_lanczos3(*whole, nw, nh).into_data();
  }
  const BoxOrigin at = place_box(W, H, nw, nh, position);
  std::uint8_t* px = image.pixels().data();
  for (std::uint32_t ly = 0; ly < nh; ++ly) {
    const std::int64_t dy = at.y + ly;
    // The origin is never negative, so only the bottom and right edges need a check.
    if (dy >= H) break;
    for (std::uint32_t lx = 0; lx < nw; ++lx) {
      const std::int64_t dx = at.x + lx;
      if (dx >= W) break;
      const std::uint8_t* l = logo.data() + (std::size_t{ly} * nw + lx) * 4;
      const double a = l[3] / 255.0 * o;
      if (a <= 0.002) continue;
      std::uint8_t* p = px + (static_cast<std::size_t>(dy) * W + static_cast<std::size_t>(dx)) * 4;
      for (int c = 0; c < 3; ++c) p[c] = to_byte(l[c] * a + p[c] * (1.0 - a));
    }
  }
  return {};
}

}  // namespace zavren::exporter
