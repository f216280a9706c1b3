// Range helpers for the sanitizing of edit records, and the range tables that declare each
// record's ranges once.
//
// Clamping follows the usual rule (below lo gives lo, above hi gives hi, infinities go to the
// bound), with one deliberate difference: a NaN becomes the member's default instead of passing
// through. A sanitized record is what gets stored, and a NaN would be written as null, which the
// record readers refuse, so a single NaN would otherwise make the whole stored edit unreadable.
//
// A record with ranged members declares them beside its member table (json/tables.hpp):
//
//   template <> struct RecordRanges<DenoiseSettings> {
//     using R = DenoiseSettings;
//     static constexpr std::array floats = {
//         range(&R::luminance, 0.0f, 100.0f),           // NaN: the member's default
//         range(&R::skin_warmth, -30.0f, 30.0f, 0.0f),  // NaN: 0
//         unbounded(&R::offset),                        // any finite value; else the default
//     };
//     static constexpr std::array triples = {range(&R::target_rgb, 0.0f, 1.0f)};
//   };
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
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

// The range of one member M of record R (a float, or an array of floats with one range for
// every element): lo..hi, and what a value that is not a number becomes. With an infinite bound,
// an infinity becomes that value too, so a sanitized member is always finite.
template <class R, class M>
struct MemberRange {
  M R::*member;
  float lo;
  float hi;
  // The value for NaN; none: the member's value in R{} (its default).
  std::optional<float> not_a_number = std::nullopt;
};

template <class R, class M>
constexpr MemberRange<R, M> range(M R::*member, float lo, float hi,
                                  std::optional<float> not_a_number = std::nullopt) {
  return {member, lo, hi, not_a_number};
}

// A member that takes any finite value; NaN and the infinities become its default.
template <class R, class M>
constexpr MemberRange<R, M> unbounded(M R::*member) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  return {member, -kInf, kInf, std::nullopt};
}

template <class R>
struct RecordRanges;

// The ranges of the members R's member table shows as sliders (json::Field::slider), in table
// order: the slider's min..max, NaN its default. A range table takes them as its floats, so a
// slider and the sanitizing read the same numbers:
//   static constexpr std::array floats = slider_ranges<PreviewAdjustments>();
template <class R>
constexpr auto slider_ranges() {
  constexpr auto& fields = json::RecordJson<R>::fields;
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const auto& f : json::RecordJson<R>::fields) n += f.has_float_slider() ? 1 : 0;
    return n;
  }();
  std::array<MemberRange<R, float>, count> out{};
  std::size_t i = 0;
  for (const auto& f : fields) {
    if (!f.has_float_slider()) continue;
    out[i++] = range(f.number, f.control.min, f.control.max, f.control.default_value);
  }
  return out;
}

// Two range tables of one record as one, `a` first.
template <class R, class M, std::size_t N, std::size_t K>
constexpr std::array<MemberRange<R, M>, N + K> join_ranges(
    const std::array<MemberRange<R, M>, N>& a, const std::array<MemberRange<R, M>, K>& b) {
  std::array<MemberRange<R, M>, N + K> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < K; ++i) out[N + i] = b[i];
  return out;
}

namespace detail {

inline float clamp_to_range(float v, float lo, float hi, float fallback) {
  const float out = clamp_or_default(v, lo, hi, fallback);
  return std::isfinite(out) ? out : fallback;
}

template <class R, class M, std::size_t N>
void clamp_table(R& out, const R& in, const std::array<MemberRange<R, M>, N>& table) {
  static const R defaults{};
  for (const MemberRange<R, M>& r : table) {
    if constexpr (std::is_same_v<M, float>) {
      const float fallback = r.not_a_number ? *r.not_a_number : defaults.*r.member;
      out.*r.member = clamp_to_range(in.*r.member, r.lo, r.hi, fallback);
    } else {
      for (std::size_t i = 0; i < (in.*r.member).size(); ++i) {
        const float fallback = r.not_a_number ? *r.not_a_number : (defaults.*r.member)[i];
        (out.*r.member)[i] = clamp_to_range((in.*r.member)[i], r.lo, r.hi, fallback);
      }
    }
  }
}

}  // namespace detail

// Sets every member that R's range table names to `in`'s value clamped to its range; other
// members of `out` are left as they are.
template <class R>
void clamp_ranges(R& out, const R& in) {
  using Table = RecordRanges<R>;
  if constexpr (requires { Table::floats; }) detail::clamp_table(out, in, Table::floats);
  if constexpr (requires { Table::pairs; }) detail::clamp_table(out, in, Table::pairs);
  if constexpr (requires { Table::triples; }) detail::clamp_table(out, in, Table::triples);
}

}  // namespace zavren::contracts
