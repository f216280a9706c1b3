// Range helpers for the sanitizing of edit records.
//
// Clamping follows the usual rule (below lo gives lo, above hi gives hi, infinities go to the
// bound), with one deliberate difference: a NaN becomes the member's default instead of passing
// through. A sanitized record is what gets stored, and a NaN would be written as null, which the
// record readers refuse, so a single NaN would otherwise make the whole stored edit unreadable.
#pragma once

#include <cmath>

namespace zavren::contracts {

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

}  // namespace zavren::contracts
