// Box means and the self-guided filter computed tile by tile, a row at a time, so that the
// working rows of a tile stay in cache instead of passing whole planes through memory.
//
// The image is cut into tiles (a band of rows × a block of columns) fixed by its size alone.
// Inside a tile the vertical window sums run down the columns in double precision, one running
// sum per column; each output row then takes the horizontal window sum of those column sums, also
// in double, and divides once by the number of values in its window. The horizontal window repeats
// the edge column beyond the row's ends (each of the 2e + 1 columns counts), the vertical window is
// cut to the rows inside the image. For the planes this kernel filters (bytes / 255, their squares)
// every sum is exact in double, so a mean is the exact window mean rounded once to float, whatever
// the tile; for other planes the sums differ from exact ones far below a float's precision.
//
// Thread safety: the tile objects belong to one thread; run_tiles spreads tiles over the
// data-parallel pool, each tile writing only its own rows and columns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/thread_arena.hpp"

namespace zavren::skin_freq_sep::detail {

// The planes a tile reads: row y of plane c, columns lo..hi - 1. Returns p with p[x] the value at
// column x; `scratch` (w floats) may hold the values.
struct RowSource {
  const float* (*fn)(const void* ctx, int c, std::uint32_t y, std::int64_t lo, std::int64_t hi,
                     float* scratch) = nullptr;
  const void* ctx = nullptr;
  const float* operator()(int c, std::uint32_t y, std::int64_t lo, std::int64_t hi,
                          float* scratch) const {
    return fn(ctx, c, y, lo, hi, scratch);
  }
};

struct Tile {
  std::uint32_t y0 = 0, y1 = 0;  // rows y0 .. y1 - 1
  std::int64_t x0 = 0, x1 = 0;   // columns x0 .. x1 - 1
};

// The tiles of a w × h image, in a fixed order.
std::vector<Tile> tiles_of(std::uint32_t w, std::uint32_t h);

// Runs fn(tile) for every tile of a w × h image on the data-parallel pool.
template <class F>
void run_tiles(std::uint32_t w, std::uint32_t h, F&& fn) {
  const std::vector<Tile> tiles = tiles_of(w, h);
  support::parallel_rows(
      static_cast<std::uint32_t>(tiles.size()),
      [&](std::uint32_t i0, std::uint32_t i1) {
        for (std::uint32_t i = i0; i < i1; ++i) fn(tiles[i]);
      },
      1);
}

using Arena = tool_common::ThreadArena;

// Box means of radius e over one tile of `q` planes, row after row: the rows of the planes
// are handed in (written into ring rows, then added), the means come out for the tile's columns.
class BoxStream {
 public:
  static std::size_t bytes(int q, int e, const Tile& t, std::uint32_t w);
  BoxStream(int q, int e, const Tile& t, std::uint32_t w, std::uint32_t h, Arena& arena);

  // Columns the ring rows hold: in_lo .. in_hi - 1 (the tile's columns widened by e, cut to the
  // image).
  std::int64_t in_lo() const { return in_lo_; }
  std::int64_t in_hi() const { return in_hi_; }
  // The ring row of plane `p` for image row k, indexed from in_lo.
  float* ring(std::uint32_t k, int p) const;

  // Starts the window of output row `y`, calling produce(k) for each of its rows in order to
  // write that row's ring rows.
  template <class Produce>
  void start(std::uint32_t y, Produce&& produce) {
    const std::int64_t top = std::max<std::int64_t>(std::int64_t{y} - e_, 0);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + e_, std::int64_t{h_} - 1);
    clear();
    for (std::int64_t k = top; k <= bottom; ++k) {
      produce(static_cast<std::uint32_t>(k));
      add_row(static_cast<std::uint32_t>(k));
    }
  }
  // Moves the window from output row y to y + 1, calling produce(k) for a row entering it.
  template <class Produce>
  void advance(std::uint32_t y, Produce&& produce) {
    const std::int64_t in = std::int64_t{y} + e_ + 1;
    const std::int64_t out = std::int64_t{y} - e_;
    const bool adds = in < std::int64_t{h_};
    if (adds) produce(static_cast<std::uint32_t>(in));
    if (adds && out >= 0) {
      add_sub_rows(static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out));
    } else if (adds) {
      add_row(static_cast<std::uint32_t>(in));
    } else if (out >= 0) {
      sub_row(static_cast<std::uint32_t>(out));
    }
  }
  // The means of the current window for the tile's columns: out[p][x - x0].
  void means(float* const* out);

 private:
  void clear();
  void add_row(std::uint32_t k);
  void add_sub_rows(std::uint32_t k_add, std::uint32_t k_sub);
  void sub_row(std::uint32_t k);

  int q_ = 0;
  int e_ = 0;
  std::uint32_t h_ = 0;
  std::int64_t x0_ = 0, x1_ = 0;
  std::int64_t in_lo_ = 0, in_hi_ = 0;
  std::size_t ring_len_ = 0;  // floats per ring row
  std::uint32_t slots_ = 0;
  float* ring_ = nullptr;
  double* sums_ = nullptr;   // q rows of (x1 - x0 + 2e) column sums from column x0 - e
  std::uint32_t count_ = 0;  // rows in the window
};

// The self-guided filter (each plane its own guide) of radius e and regularisation eps over one
// tile of `planes` planes, output row by output row in order.
class GuidedStream {
 public:
  static std::size_t bytes(int planes, int e, const Tile& t, std::uint32_t w);
  GuidedStream(int planes, int e, float eps, const Tile& t, std::uint32_t w, std::uint32_t h,
               RowSource src, Arena& arena);
  // The filtered rows of output row y (called for y0, y0 + 1, ... in order): out[c][x - x0].
  void next(std::uint32_t y, float* const* out);

 private:
  void produce(std::uint32_t k);
  void first_sums(std::uint32_t k);
  void move_sums(std::uint32_t k);

  int c_ = 0;
  int e_ = 0;
  float eps_ = 0.0f;
  std::uint32_t w_ = 0, h_ = 0;
  Tile t_;
  RowSource src_;
  BoxStream coef_;         // the box means of a and b (planes 2c and 2c + 1)
  std::int64_t s_lo_ = 0;  // real columns of the first-stage sums: s_lo .. s_hi - 1
  std::int64_t s_hi_ = 0;
  std::int64_t a_lo_ = 0;  // columns of a and b: a_lo .. a_hi - 1 (the ring's columns)
  std::int64_t a_hi_ = 0;
  double* sums_ = nullptr;    // 2 × planes rows (I, I² per plane) of first-stage column sums
  float* means_ = nullptr;    // 2 × planes rows of first-stage means
  float* scratch_ = nullptr;  // 2 × planes source rows of w floats
  float* mean_ab_ = nullptr;  // 2 × planes rows of the means of a and b
  std::uint32_t next_k_ = 0;  // the next row of a and b to make
  std::uint32_t count_ = 0;   // rows in the first-stage window of next_k
  bool started_ = false;
};

}  // namespace zavren::skin_freq_sep::detail
