// The tone-curve section of the develop settings and the curve lookup table.
//
// A curve is a list of control points (x, y): x is the input level, y the output level, both
// on the scale 0 (black) to 1 (white). `build_tone_curve_lut` turns a point list into 256
// output levels with a monotone cubic Hermite interpolation; the develop engine applies the
// master table to every channel and then the channel's own table, and the raw decoder builds
// tables from camera-profile tone curves with the same function.
//
// Records hold the points they are given (reading JSON neither clamps nor sorts a curve of up to
// kMaxCurvePoints points); consumers work on `ToneCurves::sanitized`, where every curve has at
// least two points, finite coordinates in 0..1 and ascending x. A curve of more points than the
// curve editor places reads as its prepared form thinned to kMaxCurvePoints points (the first,
// the last and evenly spaced ones between), from a sidecar, the catalogue, a recipe or a
// command alike, so that no stored list makes every render slow.
//
// Thread safety: plain values and pure functions; safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zavren::contracts {

// (x, y): input level, output level.
using CurvePoint = std::array<float, 2>;
using CurvePoints = std::vector<CurvePoint>;
// Entry i is the output level for the input level i/255.
using ToneCurveLut = std::array<float, 256>;

// The diagonal (0, 0), (1, 1): the default of every curve.
inline CurvePoints identity_curve_points() {
  return {CurvePoint{0.0f, 0.0f}, CurvePoint{1.0f, 1.0f}};
}

// The most points a curve holds: those the curve editor lets the user place.
inline constexpr std::size_t kMaxCurvePoints = 16;

struct ToneCurves {
  CurvePoints rgb = identity_curve_points();  // master curve, applied before the channel curves
  CurvePoints red = identity_curve_points();
  CurvePoints green = identity_curve_points();
  CurvePoints blue = identity_curve_points();

  // True when every stored point of the four curves lies within 0.001 of the diagonal (empty
  // curves pass). Looks at the points as stored, without preparing them.
  bool is_identity() const;
  // Each curve through `prepare_curve_points`.
  ToneCurves sanitized() const;
  // Each curve prepared, then every point keeps its x and moves its y toward the diagonal:
  // y' = (y - x) * t + x. t = 1 keeps the prepared curve, t = 0 puts it on the diagonal.
  // t is bounded to 0..1 (NaN counts as 0), so the curves always lie between the given ones
  // and the diagonal.
  ToneCurves scaled(float t) const;

  bool operator==(const ToneCurves&) const = default;
};

// The point list in the form the lookup table works on: points with a NaN coordinate are
// dropped; a list left with fewer than two points becomes (0, 0), (1, 1); otherwise every
// coordinate is clamped to 0..1 and the points are stably sorted by x (equal x keep their
// order, y never breaks a tie).
CurvePoints prepare_curve_points(std::span<const CurvePoint> points);

// The points as a record holds them: unchanged up to kMaxCurvePoints, else prepared and thinned
// to kMaxCurvePoints (first, last and evenly spaced ones between).
CurvePoints bounded_curve_points(CurvePoints points);

// The 256-entry table of a curve (prepared here first); every entry lies in 0..1. Outside the
// span of its points a curve is flat. Never fails.
ToneCurveLut build_tone_curve_lut(std::span<const CurvePoint> points);

// The same curve at any input levels (NaN counts as 0): the values the table would hold at those
// levels, for a table laid out other than on i/255.
std::vector<float> sample_tone_curve(std::span<const CurvePoint> points,
                                     std::span<const float> inputs);

}  // namespace zavren::contracts
