#include "guided_stream.hpp"

#include "guided_rows.hpp"

namespace zavren::skin_freq_sep::detail {

namespace {

// Tile sizes: a band of rows and a block of columns small enough that a tile's ring rows stay in
// the core's cache, large enough that the rows and columns a tile reads beyond its own (the
// filter's reach) are a small share. Fixed by the image size, so the same on any thread count.
// A band starts its column sums from the rows above it (2e + 1 of them, up to 77 at the preview
// size), so bands much shorter than that spend most of their row updates on the start; 144 rows
// also cut a preview into 48 tiles, an even share for the usual pool.
constexpr std::uint32_t kBandRows = 144;
constexpr std::uint32_t kTileColumns = 768;

// The plain forms of the row loops (guided_rows.hpp). Row updates of the column sums: each value
// goes into its own column's sum in double; adding and removing two rows in one step forms
// (double) new - (double) old first, which is exact.
void add_row_to(double* __restrict v, const float* __restrict a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) v[i] += static_cast<double>(a[i]);
}
void sub_row_from(double* __restrict v, const float* __restrict a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) v[i] -= static_cast<double>(a[i]);
}
void add_sub_row(double* __restrict v, const float* __restrict a, const float* __restrict s,
                 std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    v[i] += static_cast<double>(a[i]) - static_cast<double>(s[i]);
  }
}
// The same for a plane and its square (the square formed in float).
void add_sq(double* __restrict v, double* __restrict v2, const float* __restrict a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    v[i] += static_cast<double>(a[i]);
    v2[i] += static_cast<double>(a[i] * a[i]);
  }
}
void sub_sq(double* __restrict v, double* __restrict v2, const float* __restrict a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    v[i] -= static_cast<double>(a[i]);
    v2[i] -= static_cast<double>(a[i] * a[i]);
  }
}
void add_sub_sq(double* __restrict v, double* __restrict v2, const float* __restrict a,
                const float* __restrict s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    v[i] += static_cast<double>(a[i]) - static_cast<double>(s[i]);
    v2[i] += static_cast<double>(a[i] * a[i]) - static_cast<double>(s[i] * s[i]);
  }
}

// The guided filter's coefficients from the means of a plane and of its square.
void coefficients(const float* __restrict mean, const float* __restrict mean_sq, float eps,
                  float* __restrict a, float* __restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const float d = mean_sq[i] - mean[i] * mean[i];
    const float var = d > 0.0f ? d : 0.0f;
    a[i] = var / (var + eps);
    b[i] = mean[i] - a[i] * mean[i];
  }
}

// out = clamp(mean_a × I + mean_b, 0, 1).
void guided_output(const float* __restrict ma, const float* __restrict mb,
                   const float* __restrict in, float* __restrict out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = ma[i] * in[i] + mb[i];
    out[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  }
}

// Column sums from column lo - e on: the positions before the first real column (offset `off`)
// and after the last repeat the edge column's sum.
void fill_edges(double* v, std::size_t len, std::size_t off, std::size_t real) {
  if (real == 0) return;
  for (std::size_t i = 0; i < off; ++i) v[i] = v[off];
  for (std::size_t i = off + real; i < len; ++i) v[i] = v[off + real - 1];
}

// d[i] = v[i + span] - v[i - 1]: the change of a running window sum from one column to the next.
void window_steps(const double* __restrict v, std::size_t span, std::size_t first, std::size_t n,
                  double* __restrict d) {
  for (std::size_t i = first; i < n; ++i) d[i] = v[i + span] - v[i - 1];
}

// out[i] = float(inv × s[i]).
void scaled_floats(const double* __restrict s, double inv, std::size_t n, float* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(s[i] * inv);
}

// out[q][j] = float(inv × (v[q][j] + ... + v[q][j + 2e])) for j < n; each v[q] holds n + 2e
// sums. The window sum runs along the row (s += v[j + 2e + 1] - v[j]), a chain no vector can
// shorten; so a run of columns first gets its steps as one vector loop, then only the additions
// run one by one (Q rows together, so their chains overlap in the processor), then the scaling to
// float is one vector loop again. The values are those of the plain running sum.
template <int Q>
void window_means(const GuidedRows& f, const double* const* v, float* const* out, std::size_t n,
                  int e, double inv) {
  if (n == 0) return;
  const std::size_t span = 2 * static_cast<std::size_t>(e);
  constexpr std::size_t kRunColumns = 256;
  double run[Q][kRunColumns];
  double s[Q];
  for (int q = 0; q < Q; ++q) {
    s[q] = 0.0;
    for (std::size_t k = 0; k <= span; ++k) s[q] += v[q][k];
  }
  for (std::size_t j0 = 0; j0 < n; j0 += kRunColumns) {
    const std::size_t m = std::min(kRunColumns, n - j0);
    // The first column of the row starts from the sum above; every other one adds its step.
    const std::size_t first = j0 == 0 ? 1 : 0;
    for (int q = 0; q < Q; ++q) f.window_steps(v[q] + j0, span, first, m, run[q]);
    if (first == 1) {
      for (int q = 0; q < Q; ++q) run[q][0] = s[q];
    }
    for (std::size_t i = first; i < m; ++i) {
      for (int q = 0; q < Q; ++q) {
        s[q] += run[q][i];
        run[q][i] = s[q];
      }
    }
    for (int q = 0; q < Q; ++q) f.scaled_floats(run[q], inv, m, out[q] + j0);
  }
}

void window_means_any(int q, const double* const* v, float* const* out, std::size_t n, int e,
                      double inv) {
  const GuidedRows& f = guided_rows();
  int p = 0;
  for (; p + 6 <= q; p += 6) window_means<6>(f, v + p, out + p, n, e, inv);
  for (; p + 2 <= q; p += 2) window_means<2>(f, v + p, out + p, n, e, inv);
  for (; p < q; ++p) window_means<1>(f, v + p, out + p, n, e, inv);
}

std::size_t width(std::int64_t lo, std::int64_t hi) {
  return static_cast<std::size_t>(hi - lo);
}

}  // namespace

const GuidedRows kGuidedRowsPlain = {add_row_to,   sub_row_from, add_sub_row,  add_sq,
                                     sub_sq,       add_sub_sq,   coefficients, guided_output,
                                     window_steps, scaled_floats};

std::vector<Tile> tiles_of(std::uint32_t w, std::uint32_t h) {
  std::vector<Tile> tiles;
  if (w == 0 || h == 0) return tiles;
  const std::uint32_t bands = (h + kBandRows - 1) / kBandRows;
  const std::uint32_t blocks = (w + kTileColumns - 1) / kTileColumns;
  for (std::uint32_t b = 0; b < bands; ++b) {
    const auto y0 = static_cast<std::uint32_t>(std::uint64_t{h} * b / bands);
    const auto y1 = static_cast<std::uint32_t>(std::uint64_t{h} * (b + 1) / bands);
    for (std::uint32_t c = 0; c < blocks; ++c) {
      const auto x0 = static_cast<std::int64_t>(std::uint64_t{w} * c / blocks);
      const auto x1 = static_cast<std::int64_t>(std::uint64_t{w} * (c + 1) / blocks);
      tiles.push_back(Tile{y0, y1, x0, x1});
    }
  }
  return tiles;
}

// ---- BoxStream ----

std::size_t BoxStream::bytes(int q, int e, const Tile& t, std::uint32_t w) {
  const std::int64_t lo = std::max<std::int64_t>(t.x0 - e, 0);
  const std::int64_t hi = std::min<std::int64_t>(t.x1 + e, w);
  const std::size_t slots = 2 * static_cast<std::size_t>(e) + 2;
  return Arena::need<float>(slots * static_cast<std::size_t>(q) * width(lo, hi)) +
         Arena::need<double>(static_cast<std::size_t>(q) * (width(t.x0, t.x1) + 2 * e));
}

BoxStream::BoxStream(int q, int e, const Tile& t, std::uint32_t w, std::uint32_t h, Arena& arena)
    : q_(q), e_(e), h_(h), x0_(t.x0), x1_(t.x1) {
  in_lo_ = std::max<std::int64_t>(x0_ - e, 0);
  in_hi_ = std::min<std::int64_t>(x1_ + e, w);
  ring_len_ = width(in_lo_, in_hi_);
  slots_ = 2 * static_cast<std::uint32_t>(e) + 2;
  ring_ = arena.take<float>(std::size_t{slots_} * q_ * ring_len_);
  sums_ = arena.take<double>(static_cast<std::size_t>(q_) * (width(x0_, x1_) + 2 * e_));
}

float* BoxStream::ring(std::uint32_t k, int p) const {
  return ring_ + (std::size_t{k % slots_} * q_ + p) * ring_len_;
}

void BoxStream::clear() {
  std::fill_n(sums_, static_cast<std::size_t>(q_) * (width(x0_, x1_) + 2 * e_), 0.0);
  count_ = 0;
}

// The ring's columns sit in the sums from offset in_lo - (x0 - e).
void BoxStream::add_row(std::uint32_t k) {
  const std::size_t len = width(x0_, x1_) + 2 * e_;
  const std::size_t off = width(x0_ - e_, in_lo_);
  const GuidedRows& f = guided_rows();
  for (int p = 0; p < q_; ++p) f.add_row_to(sums_ + p * len + off, ring(k, p), ring_len_);
  ++count_;
}

void BoxStream::sub_row(std::uint32_t k) {
  const std::size_t len = width(x0_, x1_) + 2 * e_;
  const std::size_t off = width(x0_ - e_, in_lo_);
  const GuidedRows& f = guided_rows();
  for (int p = 0; p < q_; ++p) f.sub_row_from(sums_ + p * len + off, ring(k, p), ring_len_);
  --count_;
}

void BoxStream::add_sub_rows(std::uint32_t k_add, std::uint32_t k_sub) {
  const std::size_t len = width(x0_, x1_) + 2 * e_;
  const std::size_t off = width(x0_ - e_, in_lo_);
  const GuidedRows& f = guided_rows();
  for (int p = 0; p < q_; ++p) {
    f.add_sub_row(sums_ + p * len + off, ring(k_add, p), ring(k_sub, p), ring_len_);
  }
}

void BoxStream::means(float* const* out) {
  const std::size_t len = width(x0_, x1_) + 2 * e_;
  const std::size_t off = width(x0_ - e_, in_lo_);
  const double* rows[16] = {};
  for (int p = 0; p < q_ && p < 16; ++p) {
    fill_edges(sums_ + p * len, len, off, ring_len_);
    rows[p] = sums_ + p * len;
  }
  const double inv = 1.0 / (static_cast<double>(count_) * (2 * e_ + 1));
  window_means_any(q_, rows, out, width(x0_, x1_), e_, inv);
}

// ---- GuidedStream ----

namespace {
struct GuidedSizes {
  std::int64_t a_lo, a_hi, s_lo, s_hi;
};
GuidedSizes guided_sizes(int e, const Tile& t, std::uint32_t w) {
  GuidedSizes s{};
  s.a_lo = std::max<std::int64_t>(t.x0 - e, 0);
  s.a_hi = std::min<std::int64_t>(t.x1 + e, w);
  s.s_lo = std::max<std::int64_t>(s.a_lo - e, 0);
  s.s_hi = std::min<std::int64_t>(s.a_hi + e, w);
  return s;
}
}  // namespace

std::size_t GuidedStream::bytes(int planes, int e, const Tile& t, std::uint32_t w) {
  const GuidedSizes s = guided_sizes(e, t, w);
  const auto q = static_cast<std::size_t>(2 * planes);
  return BoxStream::bytes(2 * planes, e, t, w) +
         Arena::need<double>(q * (width(s.a_lo, s.a_hi) + 2 * e)) +
         Arena::need<float>(q * width(s.a_lo, s.a_hi)) + Arena::need<float>(q * w) +
         Arena::need<float>(q * width(t.x0, t.x1));
}

GuidedStream::GuidedStream(int planes, int e, float eps, const Tile& t, std::uint32_t w,
                           std::uint32_t h, RowSource src, Arena& arena)
    : c_(planes),
      e_(e),
      eps_(eps),
      w_(w),
      h_(h),
      t_(t),
      src_(src),
      coef_(2 * planes, e, t, w, h, arena) {
  const GuidedSizes s = guided_sizes(e, t, w);
  a_lo_ = s.a_lo;
  a_hi_ = s.a_hi;
  s_lo_ = s.s_lo;
  s_hi_ = s.s_hi;
  const auto q = static_cast<std::size_t>(2 * planes);
  sums_ = arena.take<double>(q * (width(a_lo_, a_hi_) + 2 * e_));
  means_ = arena.take<float>(q * width(a_lo_, a_hi_));
  scratch_ = arena.take<float>(q * w_);
  mean_ab_ = arena.take<float>(q * width(t.x0, t.x1));
}

// First-stage sums: row 2c of plane c's values, row 2c + 1 of their squares, from column
// a_lo - e on; the real columns s_lo .. s_hi - 1 sit from offset s_lo - (a_lo - e).
void GuidedStream::first_sums(std::uint32_t k) {
  const std::size_t len = width(a_lo_, a_hi_) + 2 * e_;
  const std::size_t off = width(a_lo_ - e_, s_lo_);
  const std::size_t n = width(s_lo_, s_hi_);
  std::fill_n(sums_, 2 * static_cast<std::size_t>(c_) * len, 0.0);
  const std::int64_t top = std::max<std::int64_t>(std::int64_t{k} - e_, 0);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{k} + e_, std::int64_t{h_} - 1);
  const GuidedRows& f = guided_rows();
  for (std::int64_t y = top; y <= bottom; ++y) {
    for (int c = 0; c < c_; ++c) {
      const float* row = src_(c, static_cast<std::uint32_t>(y), s_lo_, s_hi_, scratch_ + c * w_);
      f.add_sq(sums_ + 2 * c * len + off, sums_ + (2 * c + 1) * len + off, row + s_lo_, n);
    }
  }
  count_ = static_cast<std::uint32_t>(bottom - top + 1);
}

// From the window of row k to that of row k + 1.
void GuidedStream::move_sums(std::uint32_t k) {
  const std::size_t len = width(a_lo_, a_hi_) + 2 * e_;
  const std::size_t off = width(a_lo_ - e_, s_lo_);
  const std::size_t n = width(s_lo_, s_hi_);
  const std::int64_t in = std::int64_t{k} + e_ + 1;
  const std::int64_t out = std::int64_t{k} - e_;
  const bool adds = in < std::int64_t{h_};
  const GuidedRows& f = guided_rows();
  for (int c = 0; c < c_; ++c) {
    double* v = sums_ + 2 * c * len + off;
    double* v2 = sums_ + (2 * c + 1) * len + off;
    const float* a =
        adds ? src_(c, static_cast<std::uint32_t>(in), s_lo_, s_hi_, scratch_ + 2 * c * w_) + s_lo_
             : nullptr;
    const float* r = out >= 0 ? src_(c, static_cast<std::uint32_t>(out), s_lo_, s_hi_,
                                     scratch_ + (2 * c + 1) * w_) +
                                    s_lo_
                              : nullptr;
    if (a != nullptr && r != nullptr) {
      f.add_sub_sq(v, v2, a, r, n);
    } else if (a != nullptr) {
      f.add_sq(v, v2, a, n);
    } else if (r != nullptr) {
      f.sub_sq(v, v2, r, n);
    }
  }
  if (adds) ++count_;
  if (out >= 0) --count_;
}

// Row k of a and b (k is next_k): the first-stage means, the coefficients into the ring.
void GuidedStream::produce(std::uint32_t k) {
  const std::size_t len = width(a_lo_, a_hi_) + 2 * e_;
  const std::size_t off = width(a_lo_ - e_, s_lo_);
  const std::size_t n = width(a_lo_, a_hi_);
  const double* rows[6] = {};
  float* outs[6] = {};
  for (int p = 0; p < 2 * c_; ++p) {
    fill_edges(sums_ + p * len, len, off, width(s_lo_, s_hi_));
    rows[p] = sums_ + p * len;
    outs[p] = means_ + p * n;
  }
  const double inv = 1.0 / (static_cast<double>(count_) * (2 * e_ + 1));
  window_means_any(2 * c_, rows, outs, n, e_, inv);
  const GuidedRows& f = guided_rows();
  for (int c = 0; c < c_; ++c) {
    f.coefficients(outs[2 * c], outs[2 * c + 1], eps_, coef_.ring(k, 2 * c),
                   coef_.ring(k, 2 * c + 1), n);
  }
  if (k + 1 < h_) move_sums(k);
  next_k_ = k + 1;
}

void GuidedStream::next(std::uint32_t y, float* const* out) {
  auto make = [this](std::uint32_t k) { produce(k); };
  if (!started_) {
    const auto first = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{y} - e_, 0));
    first_sums(first);
    next_k_ = first;
    coef_.start(y, make);
    started_ = true;
  } else {
    coef_.advance(y - 1, make);
  }
  const std::size_t n = width(t_.x0, t_.x1);
  float* means[6] = {};
  for (int p = 0; p < 2 * c_; ++p) means[p] = mean_ab_ + p * n;
  coef_.means(means);
  const GuidedRows& f = guided_rows();
  for (int c = 0; c < c_; ++c) {
    const float* in = src_(c, y, t_.x0, t_.x1, scratch_ + c * w_) + t_.x0;
    f.guided_output(means[2 * c], means[2 * c + 1], in, out[c], n);
  }
}

}  // namespace zavren::skin_freq_sep::detail
