// The resampler's and the PNG encoder's row loops on every vector path against plain
// one-sample-at-a-time forms of the same arithmetic, byte for byte: every width from 1 to 40
// (the vector tails and the first pixel of a row), single rows and columns, rows whose bytes are
// no multiple of sixteen, very wide pictures, large enlargements and reductions, flat black, flat
// white and hard edges.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::raw_io {
namespace {

using contracts::ImageRgba8;
using tool_common::VectorPath;

// Where two byte strings first differ ("" when they are equal), for a readable failure.
std::string first_difference(const std::vector<std::uint8_t>& got,
                             const std::vector<std::uint8_t>& want) {
  // Sizes are compared first because the three-iterator std::mismatch walks `want` for as long as
  // `got` lasts, so a shorter `want` would be read past its end.
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
  }
  const auto at = std::mismatch(got.begin(), got.end(), want.begin());
  if (at.first == got.end()) return "";
  return "byte " + std::to_string(at.first - got.begin()) + " is " + std::to_string(*at.first) +
         ", not " + std::to_string(*at.second);
}

// Failure messages print the enumerator's number, so the order matters when reading them: "fill 2"
// is Noise.
enum class Fill { Black, White, Noise, Edges };

// The result depends only on the arguments, so a failing case can be rebuilt from its message.
// Black and Edges vary alpha along with the colour channels, which makes alpha a fourth sample for
// the resampler to get right.
ImageRgba8 picture(std::uint32_t w, std::uint32_t h, Fill fill, std::uint32_t seed = 7) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) {
    // Steps once per byte, wrapping modulo 2^32. Noise takes the top eight bits because the low
    // bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    const std::size_t x = (i / 4) % w, y = (i / 4) / w;
    switch (fill) {
      case Fill::Black:
        px[i] = 0;
        break;
      case Fill::White:
        px[i] = 255;
        break;
      case Fill::Noise:
        px[i] = static_cast<std::uint8_t>(seed >> 24);
        break;
      case Fill::Edges:  // 0 and 255 in checks, the ringing's worst case
        px[i] = ((x + y) % 2 == 0) ? 255 : 0;
        break;
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// --- The resampler, one sample at a time ---------------------------------------------------------

struct Taps {
  // Output sample o reads count[o] inputs from start[o] on; its weights begin at weights[o *
  // max_taps]. The fixed stride leaves zeros after shorter windows.
  std::vector<std::uint32_t> start, count;
  std::vector<float> weights;
  std::uint32_t max_taps = 0;
};

// Builds one axis's windows and normalised weights. Halving 4 samples with the triangle (support
// 1): scale 2, radius 2, max_taps 5. Output 0 has centre 1.0, so its window -1..3 is clipped to
// inputs 0, 1 and 2, with raw weights 0.75, 0.75 and 0.25. Divided by their sum 1.75 they become
// about 0.43, 0.43 and 0.14.
template <class Kernel>
Taps taps(std::uint32_t in, std::uint32_t out, float support, Kernel kernel) {
  Taps t;
  const double scale = static_cast<double>(in) / out;
  // Reductions stretch the kernel so that every input contributes; enlargements keep it at its own
  // width, as the factor never drops below 1.
  const double filter_scale = std::max(1.0, scale);
  const double radius = support * filter_scale;
  t.max_taps = static_cast<std::uint32_t>(std::ceil(radius) * 2 + 1);
  t.start.resize(out);
  t.count.resize(out);
  t.weights.assign(std::size_t{out} * t.max_taps, 0.0f);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    auto lo = static_cast<std::int64_t>(std::floor(centre - radius));
    auto hi = static_cast<std::int64_t>(std::ceil(centre + radius));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, in);
    // Keeps a window inside its own stride, so the writes through `w` cannot spill into the next
    // output's weights.
    if (hi - lo > t.max_taps) hi = lo + t.max_taps;
    double sum = 0;
    float* w = &t.weights[std::size_t{o} * t.max_taps];
    for (std::int64_t i = lo; i < hi; ++i) {
      const double v = kernel((i + 0.5 - centre) / filter_scale);
      // The weight is rounded to float here and again after the division, while `sum` adds the
      // unrounded doubles. Changing where the rounding happens can shift a weight's last bit and,
      // through it, an output byte.
      w[i - lo] = static_cast<float>(v);
      sum += v;
    }
    // Weights that cancel to zero cannot be normalised; the window's first sample is then taken
    // whole instead of dividing by zero.
    if (sum != 0) {
      for (std::int64_t i = lo; i < hi; ++i) w[i - lo] = static_cast<float>(w[i - lo] / sum);
    } else if (hi > lo) {
      w[0] = 1.0f;
    }
    t.start[o] = static_cast<std::uint32_t>(lo);
    t.count[o] = static_cast<std::uint32_t>(hi - lo);
  }
  return t;
}

// sinc(x) * sinc(x / 3), cut off at 3. It goes negative between 1 and 2: at 1.5 it is 3 * -1 * 1 /
// 22.2, about -0.135. Sums can therefore leave 0..255 at hard edges, which is why resize_reference
// clamps.
double lanczos3(double x) {
  x = std::fabs(x);
  // The formula is 0/0 at zero; 1 is its limit there.
  if (x < 1e-8) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}
double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// Across, then down, each sample's sum in tap order.
template <class Kernel>
std::vector<std::uint8_t> resize_reference(const ImageRgba8& src, std::uint32_t ow,
                                           std::uint32_t oh, float support, Kernel kernel) {
  const std::uint32_t iw = src.width(), ih = src.height();
  if (iw == ow && ih == oh) return src.data();
  const Taps tx = taps(iw, ow, support, kernel), ty = taps(ih, oh, support, kernel);
  const std::uint8_t* in = src.data().data();
  // The intermediate picture is `ow` wide but still `ih` tall. It stays in float, neither rounded
  // nor clamped, so overshoot from the first pass reaches the second intact.
  std::vector<float> mid(std::size_t{ow} * 4 * ih);
  for (std::uint32_t y = 0; y < ih; ++y) {
    for (std::uint32_t x = 0; x < ow; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Float addition is not associative: adding the same products in another order can change
        // the last bit and so the rounded byte.
        float a = 0;
        for (std::uint32_t k = 0; k < tx.count[x]; ++k) {
          a += tx.weights[std::size_t{x} * tx.max_taps + k] *
               in[(std::size_t{y} * iw + tx.start[x] + k) * 4 + c];
        }
        mid[(std::size_t{y} * ow + x) * 4 + c] = a;
      }
    }
  }
  std::vector<std::uint8_t> out(std::size_t{ow} * oh * 4);
  for (std::uint32_t y = 0; y < oh; ++y) {
    // Going down, a sample combines only with those at the same offset in other rows, so pixels
    // and channels need no separate loops.
    for (std::size_t i = 0; i < std::size_t{ow} * 4; ++i) {
      float a = 0;
      for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
        a += ty.weights[std::size_t{y} * ty.max_taps + k] *
             mid[std::size_t{ty.start[y] + k} * ow * 4 + i];
      }
      // Clamping comes before the rounding: 255.0 + 0.5 still truncates to 255, whereas an
      // unclamped 256 would not fit the byte.
      const float v = a > 0.0f ? std::min(a, 255.0f) : 0.0f;
      out[std::size_t{y} * ow * 4 + i] = static_cast<std::uint8_t>(v + 0.5f);
    }
  }
  return out;
}

// picture and resize_reference are plain loops that never consult the forced path, so each path is
// held to the same expected bytes.
TEST(VectorPaths, ResamplersGiveTheBytesOfTheOneSampleForm) {
  struct Case {
    std::uint32_t w, h, ow, oh;
  };
  std::vector<Case> cases = {
      {1, 1, 1, 1},      {1, 1, 9, 7},     {1, 37, 1, 5},        {37, 1, 5, 1},
      {1, 5, 1, 37},     {5, 1, 37, 1},    {65535, 2, 3, 1},     {200000, 2, 3, 1},
      {2, 1, 200000, 2}, {2, 2, 65535, 2}, {65535, 2, 65535, 1}, {3000, 3, 1, 1},
      {2, 3, 500, 400},  {7, 9, 1, 1},     {1, 1, 2, 2},
  };
  for (std::uint32_t w = 1; w <= 40; ++w) {
    // At w = 5 these two add 5x3 to 6x2 and 10x4 to 5x9, so both axes are scaled in opposite
    // directions within one call.
    cases.push_back({w, 3, w + 1, 2});  // up across, down the rows
    cases.push_back({w + 5, 4, w, 9});  // down across, up the rows
  }
  tool_common::VectorPathGuard paths;
  for (const VectorPath path : tool_common::kVectorPaths) {
    paths.force(path);
    for (const Case& c : cases) {
      for (const Fill fill : {Fill::Black, Fill::White, Fill::Noise, Fill::Edges}) {
        const ImageRgba8 src = picture(c.w, c.h, fill);
        const std::string what = std::string(tool_common::vector_path_name(path)) + " path, " +
                                 std::to_string(c.w) + "x" + std::to_string(c.h) + " to " +
                                 std::to_string(c.ow) + "x" + std::to_string(c.oh) + " fill " +
                                 std::to_string(static_cast<int>(fill));
        const ImageRgba8 l = resize_lanczos3(src, c.ow, c.oh);
        // The dimensions need their own check: a 2x6 and a 3x4 picture hold equally many bytes.
        ASSERT_EQ(l.width(), c.ow) << what;
        ASSERT_EQ(l.height(), c.oh) << what;
        // The support passed must be the distance at which the kernel reaches zero: 3 for
        // lanczos3, 1 for triangle.
        ASSERT_EQ(first_difference(l.data(), resize_reference(src, c.ow, c.oh, 3.0f, lanczos3)), "")
            << "lanczos " << what;
        const ImageRgba8 t = resize_triangle(src, c.ow, c.oh);
        ASSERT_EQ(first_difference(t.data(), resize_reference(src, c.ow, c.oh, 1.0f, triangle)), "")
            << "triangle " << what;
      }
    }
  }
}

// --- The PNG filter, one byte at a time ----------------------------------------------------------

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Every row as the filter type of the smallest sum of magnitudes (the first of equal ones) and
// its filtered bytes.
std::vector<std::uint8_t> filtered_reference(const ImageRgba8& image) {
  // Three bytes per pixel: alpha is dropped before filtering. Each row adds n + 1 bytes to the
  // result, its type first.
  const std::size_t n = std::size_t{image.width()} * 3;
  std::vector<std::uint8_t> out, prev(n, 0), cur(n), trial(n), best(n);
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      std::memcpy(&cur[x * 3], &image.data()[(std::size_t{y} * image.width() + x) * 4], 3);
    }
    std::uint64_t best_cost = ~std::uint64_t{0};
    int best_type = 0;
    for (int type = 0; type < 5; ++type) {
      std::uint64_t cost = 0;
      for (std::size_t i = 0; i < n; ++i) {
        // a is the same channel one pixel to the left, b the byte above, c the one above a.
        // Neighbours outside the picture count as 0, which `prev` supplies for the first row by
        // starting zeroed.
        const int a = i >= 3 ? cur[i - 3] : 0, b = prev[i], c = i >= 3 ? prev[i - 3] : 0;
        const int predicted = type == 1   ? a
                              : type == 2 ? b
                              : type == 3 ? (a + b) / 2
                              : type == 4 ? paeth(a, b, c)
                                          : 0;
        // The difference wraps modulo 256: 5 - 10 is stored as 251 and costs 256 - 251 = 5, its
        // magnitude as a signed byte.
        trial[i] = static_cast<std::uint8_t>(cur[i] - predicted);
        cost += trial[i] < 128 ? trial[i] : 256 - trial[i];
      }
      // The strict comparison keeps the lowest type on a tie; an all-black row costs 0 with every
      // type and stays type 0.
      if (cost < best_cost) {
        best_cost = cost;
        best_type = type;
        best = trial;
      }
    }
    out.push_back(static_cast<std::uint8_t>(best_type));
    out.insert(out.end(), best.begin(), best.end());
    // The next row predicts from this row's unfiltered bytes, so `cur`, not `best`, becomes
    // `prev`.
    std::swap(cur, prev);
  }
  return out;
}

std::uint32_t be32(const std::uint8_t* p) {
  // Widened before shifting, since a byte of 128 or more shifted by 24 would not fit a signed int.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Walks the file's chunks, checks each one's CRC-32 and returns the joined data chunks' stream.
std::vector<std::uint8_t> checked_stream(const std::vector<std::uint8_t>& png, std::string& fault) {
  std::vector<std::uint8_t> stream;
  if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
    fault = "no signature";
    return stream;
  }
  bool ended = false;
  for (std::size_t at = 8; at < png.size();) {
    // Twelve bytes is the smallest chunk: length, type and CRC of four each, with no data.
    if (at + 12 > png.size()) {
      fault = "cut chunk";
      return stream;
    }
    const std::uint32_t size = be32(&png[at]);
    if (at + 12 + size > png.size()) {
      fault = "chunk past the end";
      return stream;
    }
    // The CRC covers the type and the data but not the length field.
    const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), &png[at + 4], size + 4);
    if (crc != be32(&png[at + 8 + size])) {
      fault += "bad CRC in " + std::string(reinterpret_cast<const char*>(&png[at + 4]), 4) + " ";
    }
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), &png[at + 8], &png[at + 8 + size]);
    }
    // Overwritten at each chunk, so it ends up true only when IEND is the last one.
    ended = std::memcmp(&png[at + 4], "IEND", 4) == 0;
    at += 12 + size;
  }
  if (!ended) fault += "no end chunk";
  return stream;
}

TEST(VectorPaths, PngRowsAreFilteredAsOneByteAtATimeAndTheFileChecksOut) {
  struct Case {
    std::uint32_t w, h;
  };
  std::vector<Case> cases = {{1, 1},      {1, 9},     {9, 1},     {65535, 2},
                             {200000, 3}, {6, 30000}, {173, 4000}};
  for (std::uint32_t w = 1; w <= 40; ++w) cases.push_back({w, 4});
  tool_common::VectorPathGuard paths;
  for (const VectorPath path : tool_common::kVectorPaths) {
    paths.force(path);
    for (const Case& c : cases) {
      for (const Fill fill : {Fill::Black, Fill::White, Fill::Noise, Fill::Edges}) {
        // Seeding from the size gives differently sized noise pictures different starting points:
        // 1x9 starts from 40, 9x1 from 280.
        const ImageRgba8 image = picture(c.w, c.h, fill, c.w * 31 + c.h);
        const std::string what = std::string(tool_common::vector_path_name(path)) + " path, " +
                                 std::to_string(c.w) + "x" + std::to_string(c.h) + " fill " +
                                 std::to_string(static_cast<int>(fill));
        // The level may change the compressed stream but not the filtered rows, so the same
        // expectation holds for all three.
        for (const int level : {1, 3, 9}) {
          auto png = encode_png_rgbx(image, level);
          ASSERT_TRUE(png) << what << ": " << png.error().text();
          std::string fault;
          const std::vector<std::uint8_t> stream = checked_stream(*png, fault);
          ASSERT_EQ(fault, "") << what << " level " << level;
          // The stream's header is a multiple of 31 and names no dictionary.
          ASSERT_GE(stream.size(), 6u) << what;
          EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0) << what;
          EXPECT_EQ(stream[1] & 0x20, 0) << what;
          const std::vector<std::uint8_t> expected = filtered_reference(image);
          // The spare byte lets a stream that is one byte too long inflate and be reported as a
          // size difference; anything longer fails in uncompress.
          std::vector<std::uint8_t> rows(expected.size() + 1);
          uLongf rows_size = rows.size();
          ASSERT_EQ(uncompress(rows.data(), &rows_size, stream.data(), stream.size()), Z_OK)
              << what;
          rows.resize(rows_size);
          ASSERT_EQ(first_difference(rows, expected), "") << what << " level " << level;

          auto decoded = decode_image_bytes(*png);
          ASSERT_TRUE(decoded) << what << ": " << decoded.error().text();
          ASSERT_EQ(decoded->image.width(), c.w);
          ASSERT_EQ(decoded->image.height(), c.h);
          const auto& in = image.data();
          const auto& back = decoded->image.data();
          // Only colour must survive the round trip. Alpha comes back as 255 even where the source
          // held 0, as in the Black fill.
          for (std::size_t i = 0; i < in.size(); i += 4) {
            ASSERT_EQ(std::memcmp(&in[i], &back[i], 3), 0) << what << " at pixel " << i / 4;
            ASSERT_EQ(back[i + 3], 255) << what;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zavren::raw_io
