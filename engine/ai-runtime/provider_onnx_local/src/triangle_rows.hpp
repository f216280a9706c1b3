// The row loops of the detector's triangle reduction (face_detection.cpp) in a plain form (the
// reference) and the vector forms of the path in force (triangle_vector.cpp). A group of `rows`
// source rows is spread into a line whose element k holds pixel k of each row (4 rows floats),
// so one tap weight multiplies the same pixel of every row at once; every lane still sums its own
// channel of its own row tap by tap in order, as the plain form sums it, so the forms give the
// same bytes.
//
// Thread safety: pure functions over the rows they are given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavren::provider_onnx_local::detail {

// The taps of one axis: output o reads the weights w[first[o]] .. w[first[o + 1] - 1] against the
// source samples from start[o] on.
struct TriangleTaps {
  const std::uint32_t* start;
  const std::uint32_t* first;
  const float* w;
};

struct TriangleForm {
  std::uint32_t rows;  // source rows per group
  // rows[0 .. rows) -> line, their pixels lo .. hi.
  void (*spread)(const std::uint8_t* const* rows, std::uint32_t lo, std::uint32_t hi, float* line);
  // line (from pixel lo) -> RGBA sums of the outputs x0 .. x1 in out[q] for each row q.
  void (*horizontal)(const float* line, std::uint32_t lo, TriangleTaps t, std::uint32_t x0,
                     std::uint32_t x1, float* const* out);
  // acc[k] += w * row[k] for n floats (n a multiple of 4).
  void (*accumulate)(float* acc, const float* row, float w, std::size_t n);
};

// The most source rows a form groups.
inline constexpr std::uint32_t kMaxGroupRows = 4;

// The form the vector path in force takes.
const TriangleForm& triangle_form();

}  // namespace zavren::provider_onnx_local::detail
