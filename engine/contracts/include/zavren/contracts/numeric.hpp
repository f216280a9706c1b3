// Saturating float-to-integer conversion for values that come from outside (files, command
// arguments, worker replies) or from arithmetic that may leave the target range.
//
//   saturating_cast<std::uint32_t>(3.9f)   == 3            (truncation toward zero)
//   saturating_cast<std::uint32_t>(-2.0)   == 0            (below the range: the minimum)
//   saturating_cast<std::int32_t>(1e20)    == 2147483647   (above the range: the maximum)
//   saturating_cast<std::int64_t>(NaN)     == 0
//
// Infinities count as out of range. A plain static_cast of an out-of-range float is undefined
// behaviour in C++; this never is.
#pragma once

#include <concepts>
#include <limits>

namespace zavren::contracts {

template <std::integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float value) {
  using Limits = std::numeric_limits<Int>;
  if (value != value) return Int{0};  // NaN
  // 2^digits is the first value above the range; it and -2^digits are exact in every float type.
  Float limit = 1;
  for (int i = 0; i < Limits::digits; ++i) limit *= 2;
  if (value >= limit) return Limits::max();
  if constexpr (Limits::is_signed) {
    if (value <= -limit) return Limits::min();
  } else {
    if (value <= Float{-1}) return Int{0};
  }
  return static_cast<Int>(value);  // in range: truncates toward zero
}

}  // namespace zavren::contracts
