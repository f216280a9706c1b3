// The row loops of the picture encoders' heavy passes, in a plain form (the reference) and the
// vector forms of the path in force: the resampler's two passes (image_encoders.cpp) and the PNG
// row filter (png_strips.cpp). Every form gives the plain form's bytes: the resampler's sums run
// in tap order on each sample and the filters are integer arithmetic.
//
// Thread safety: pure functions over the rows they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace zavren::raw_io::detail {

// The taps of one resampling pass: output pixel x reads count[x] source pixels from start[x] on,
// with the weights from weights[x * max_taps].
struct TapsView {
  const std::uint32_t* start;
  const std::uint32_t* count;
  const float* weights;
  std::uint32_t max_taps;
};

// Bytes per pixel of the PNG rows (RGB).
inline constexpr std::size_t kPngBpp = 3;

// The Paeth predictor.
inline int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Byte i of the row `cur` under the PNG filter `type` (0 none, 1 sub, 2 up, 3 average, 4 Paeth),
// with `prev` the row above.
inline std::uint8_t png_filtered_byte(int type, const std::uint8_t* cur, const std::uint8_t* prev,
                                      std::size_t i) {
  const int a = i >= kPngBpp ? cur[i - kPngBpp] : 0;
  const int b = prev[i];
  const int c = i >= kPngBpp ? prev[i - kPngBpp] : 0;
  int predicted = 0;
  switch (type) {
    case 1:
      predicted = a;
      break;
    case 2:
      predicted = b;
      break;
    case 3:
      predicted = (a + b) / 2;
      break;
    case 4:
      predicted = paeth(a, b, c);
      break;
    default:
      break;
  }
  return static_cast<std::uint8_t>(cur[i] - predicted);
}

// A filtered byte's magnitude as a signed value: v below 128 is itself, from 128 on 256 - v.
inline std::uint64_t png_byte_cost(std::uint8_t v) {
  return v < 128 ? v : 256u - v;
}

struct EncoderRows {
  // The horizontal pass of one source row of RGBA bytes into `ow` pixels of four floats.
  void (*resize_across)(const std::uint8_t* row, TapsView taps, std::uint32_t ow, float* dst);
  // One output row of `row_floats` samples from `count` rows of floats `row_floats` apart with
  // the weights `w`: each sum clamped to 0..255 and rounded half up into `dst`.
  void (*resize_down)(const float* w, std::uint32_t count, const float* rows,
                      std::size_t row_floats, std::uint8_t* dst);
  // The row `cur` (n bytes) under filter `type`, written to `out` unless it is null; returns the
  // sum of the filtered bytes' magnitudes.
  std::uint64_t (*png_filter)(int type, const std::uint8_t* cur, const std::uint8_t* prev,
                              std::size_t n, std::uint8_t* out);
};

// The forms the vector path in force takes.
const EncoderRows& encoder_rows();

}  // namespace zavren::raw_io::detail
