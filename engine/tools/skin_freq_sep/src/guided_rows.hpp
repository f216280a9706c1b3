// The row loops of the tiled box means and guided filter (guided_stream.cpp): their plain forms
// (the reference) and the table of the forms one vector path takes (guided_vector.cpp).
//
// Thread safety: pure functions over the rows they are given.
#pragma once

#include <cstddef>

namespace zavren::skin_freq_sep::detail {

struct GuidedRows {
  // Row updates of the column sums, each value into its own column's sum in double: v += a,
  // v -= a, v += (double) a − (double) s.
  void (*add_row_to)(double* v, const float* a, std::size_t n);
  void (*sub_row_from)(double* v, const float* a, std::size_t n);
  void (*add_sub_row)(double* v, const float* a, const float* s, std::size_t n);
  // The same for a plane (into v) and its square, formed in float (into v2).
  void (*add_sq)(double* v, double* v2, const float* a, std::size_t n);
  void (*sub_sq)(double* v, double* v2, const float* a, std::size_t n);
  void (*add_sub_sq)(double* v, double* v2, const float* a, const float* s, std::size_t n);
  // The guided filter's coefficients a, b from the means of a plane and of its square.
  void (*coefficients)(const float* mean, const float* mean_sq, float eps, float* a, float* b,
                       std::size_t n);
  // out = clamp(ma × in + mb, 0, 1).
  void (*guided_output)(const float* ma, const float* mb, const float* in, float* out,
                        std::size_t n);
  // d[i] = v[i + span] − v[i − 1] for first ≤ i < n.
  void (*window_steps)(const double* v, std::size_t span, std::size_t first, std::size_t n,
                       double* d);
  // out[i] = float(inv × s[i]).
  void (*scaled_floats)(const double* s, double inv, std::size_t n, float* out);
};

// The plain forms; a vector form takes whole vectors and leaves the rest of a row to them.
extern const GuidedRows kGuidedRowsPlain;

// The forms the vector path takes.
const GuidedRows& guided_rows();

}  // namespace zavren::skin_freq_sep::detail
