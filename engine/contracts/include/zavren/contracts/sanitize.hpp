// Range helpers for the sanitizing of edit records.
//
// Clamping follows the usual rule (below lo gives lo, above hi gives hi, infinities go to the
// bound), with one deliberate difference: a NaN becomes the member's default instead of passing
// through. A sanitized record is what gets stored, and a NaN would be written as null, which the
// record readers refuse, so a single NaN would otherwise make the whole stored edit unreadable.
//
// A record declares each member's range once, in its member table (json/tables.hpp):
//
//   field<&R::luminance>("luminance").slider("develop.luminance", 0, 100),  // a slider's range
//   field<&R::radius>("radius").range(0.005f, 0.25f),                       // a range alone
//   field<&R::target_mean_lab>("targetMeanLab").unbounded(),                // any finite value
//
// and its sanitizing applies them with clamp_ranges(out, in). A member whose range depends on
// another member (the upper end of a band, a crop position inside the crop) is clamped by hand
// after the table.
//
// Thread safety: pure functions and compile-time tables.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts {

// The most entries one list of an edit section holds (heal spots, strokes, masks), and the most
// path points all the strokes of one section hold together. The interface keeps a stroke's points
// at least a thousandth of the photo apart, so a million points are a thousand photo widths of
// painting. A section beyond either is refused when it is read (stored text or command
// arguments): rendering it would hold the preview for minutes.
inline constexpr std::size_t kMaxSectionEntries = 10'000;
inline constexpr std::size_t kMaxSectionPoints = 1'000'000;

// Why a section listing `entries` `what` ("heal spots") with `points` path points in all is
// refused, or none when it is within both limits.
std::optional<std::string> section_size_refusal(std::string_view what, std::size_t entries,
                                                std::size_t points = 0);

// The path points of all `strokes` together.
template <class Strokes>
std::size_t path_points(const Strokes& strokes) {
  std::size_t n = 0;
  for (const auto& s : strokes) n += s.points.size();
  return n;
}

// `v` clamped to lo..hi; NaN becomes `fallback`.
inline float clamp_or_default(float v, float lo, float hi, float fallback) {
  if (std::isnan(v)) return fallback;
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// `v` unchanged when finite, else `fallback`: for members without a range, which must still
// never hold a value that cannot be written as a JSON number.
inline float finite_or_default(float v, float fallback) {
  return std::isfinite(v) ? v : fallback;
}

namespace detail {

inline float clamp_to_bounds(float v, const json::Bounds& b, float fallback) {
  const float out = clamp_or_default(v, b.lo, b.hi, fallback);
  return std::isfinite(out) ? out : fallback;
}

template <std::size_t N>
void clamp_elements(std::array<float, N>& out, const std::array<float, N>& in,
                    const json::Bounds& b, const std::array<float, N>& fallback) {
  for (std::size_t i = 0; i < N; ++i) out[i] = clamp_to_bounds(in[i], b, fallback[i]);
}

}  // namespace detail

// Sets every float member (and array of floats) that R's member table bounds
// (json::Field::range, json::Field::slider) to `in`'s value clamped to its bounds, a NaN to the
// member's default; other members of `out` are left as they are.
template <class R>
void clamp_ranges(R& out, const R& in) {
  static const R defaults{};
  for (const auto& f : json::RecordJson<R>::fields) {
    if (!f.bounds.set) continue;
    if (f.number) {
      out.*f.number = detail::clamp_to_bounds(in.*f.number, f.bounds, defaults.*f.number);
    } else if (f.pair) {
      detail::clamp_elements(out.*f.pair, in.*f.pair, f.bounds, defaults.*f.pair);
    } else if (f.triple) {
      detail::clamp_elements(out.*f.triple, in.*f.triple, f.bounds, defaults.*f.triple);
    }
  }
}

}  // namespace zavren::contracts
