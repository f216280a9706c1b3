// Where a brush lays its stamps along a stroke's path of points.
//
// Each segment P0 -> P1 is sampled evenly: n = max(ceil(length / spacing), 1) and the positions
// P0 + (P1 - P0) j / n for j = 0 .. n, both ends included (a segment's end is stamped again as
// the next one's start). A densely sampled path, whose segments are shorter than the spacing,
// would so cost two stamps per point, whatever ground it covers: there a segment is left out
// when it is neither the first nor the last, the segment after it is short too, and the path
// length since the last stamp, this segment included, stays within the spacing. The stamps
// before and after a left-out run are then still at most the spacing apart along the path, a
// path whose segments are at least the spacing long (or whose short segments stand alone) is
// stamped exactly as above, and a path of any number of points costs what its length costs. A
// path of one point has that point as its only stamp.
//
// A footprint that keeps the maximum over its stamps is not changed by a stamp that repeats the
// one before it; callers may skip such repeats.
//
// Thread safety: pure function.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace zavren::tool_common {

// Stamp positions one call keeps at most (8 MB), shared by its strokes in list order; a stroke
// whose stamps do not fit (a path many thousand times the image's size) is walked again by
// whoever paints it instead, so memory stays bounded whatever the strokes.
inline constexpr std::size_t kKeptStamps = std::size_t{1} << 20;

// A stroke's stamp positions, kept while the call's budget lasts.
struct KeptStamps {
  std::vector<std::array<float, 2>> positions;
  bool complete = true;  // every stamp is in `positions`

  // Records the next stamp in path order; a stroke with more than `budget` stamps keeps none.
  void add(float x, float y, std::size_t budget) {
    if (!complete) return;
    if (positions.size() == budget) {
      complete = false;
      positions = {};
      return;
    }
    positions.push_back({x, y});
  }
  // After the stroke's last stamp: takes what the stroke keeps from the call's budget.
  void settle(std::size_t& budget) const {
    if (complete) budget -= positions.size();
  }
  // Calls paint(x, y) for every stamp in path order, from the kept positions or, when they were
  // not kept, through walk_again(paint).
  template <class WalkAgain, class Paint>
  void replay(WalkAgain&& walk_again, Paint&& paint) const {
    if (complete) {
      for (const auto& s : positions) paint(s[0], s[1]);
    } else {
      walk_again(paint);
    }
  }
};

// pos(i) gives point i (0 .. count - 1) as {x, y}; stamp(x, y) is called for every stamp in
// path order.
template <class Pos, class Stamp>
void for_each_stamp(std::size_t count, Pos&& pos, float spacing, Stamp&& stamp) {
  if (count == 0) return;
  if (count == 1) {
    const std::array<float, 2> p = pos(0);
    stamp(p[0], p[1]);
    return;
  }
  auto length = [](const std::array<float, 2>& a, const std::array<float, 2>& b) {
    const float dx = b[0] - a[0];
    const float dy = b[1] - a[1];
    return std::sqrt(dx * dx + dy * dy);
  };
  float arc = 0.0f;  // path length since the last stamped segment
  std::array<float, 2> p0 = pos(0);
  std::array<float, 2> p1 = pos(1);
  float len = length(p0, p1);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const bool last = i + 2 == count;
    const std::array<float, 2> p2 = last ? p1 : pos(i + 2);
    const float next_len = last ? 0.0f : length(p1, p2);
    const bool dense =
        i > 0 && !last && len < spacing && next_len < spacing && arc + len <= spacing;
    if (dense) {
      arc += len;
    } else {
      const float dx = p1[0] - p0[0];
      const float dy = p1[1] - p0[1];
      const int n = std::max(static_cast<int>(std::ceil(len / spacing)), 1);
      for (int j = 0; j <= n; ++j) {
        const float t = static_cast<float>(j) / static_cast<float>(n);
        stamp(p0[0] + dx * t, p0[1] + dy * t);
      }
      arc = 0.0f;
    }
    p0 = p1;
    p1 = p2;
    len = next_len;
  }
}

// for_each_stamp, leaving out a stamp at exactly the place of the one before it: for tools whose
// footprint is a maximum of stamps, where a repeated stamp changes nothing.
template <class Pos, class Stamp>
void for_each_distinct_stamp(std::size_t count, Pos&& pos, float spacing, Stamp&& stamp) {
  float last_x = std::numeric_limits<float>::quiet_NaN();
  float last_y = last_x;
  for_each_stamp(count, pos, spacing, [&](float sx, float sy) {
    if (sx == last_x && sy == last_y) return;
    last_x = sx;
    last_y = sy;
    stamp(sx, sy);
  });
}

// The segments of a path for a tool that acts once per segment (a push along it): every
// segment as it is, except that consecutive segments shorter than `spacing` are joined into one
// segment from the first point of the run to the farthest point whose path length from it stays
// within the spacing. A lone short segment, and any whose next segment would carry the length
// past the spacing, stays as it is; a densely sampled path costs its length rather than its
// point count. seg(a, b) is called with the end points in path order.
template <class Pos, class Segment>
void for_each_joined_segment(std::size_t count, Pos&& pos, float spacing, Segment&& seg) {
  auto length = [](const std::array<float, 2>& a, const std::array<float, 2>& b) {
    const float dx = b[0] - a[0];
    const float dy = b[1] - a[1];
    return std::sqrt(dx * dx + dy * dy);
  };
  std::size_t i = 0;
  while (i + 1 < count) {
    const std::array<float, 2> a = pos(i);
    std::array<float, 2> b = pos(i + 1);
    float arc = length(a, b);
    std::size_t j = i + 1;
    if (arc < spacing) {
      while (j + 1 < count) {
        const std::array<float, 2> c = pos(j + 1);
        const float len = length(b, c);
        if (!(len < spacing) || arc + len > spacing) break;
        arc += len;
        b = c;
        ++j;
      }
    }
    seg(a, b);
    i = j;
  }
}

}  // namespace zavren::tool_common
