// JSON numbers as the readers keep them, and the number text of the writers.
#pragma once

#include <cstdint>
#include <string>

namespace zavren::contracts::json {

// A parsed JSON number in one of three kinds. A number written with a fraction or an
// exponent is a float even when its value is whole; so is an integer outside both integer
// ranges.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  union {
    std::uint64_t u;
    std::int64_t i;  // always negative for Kind::Signed
    double f;
  };

  Number() : u(0) {}
  static Number from_unsigned(std::uint64_t v) {
    Number n;
    n.kind = Kind::Unsigned;
    n.u = v;
    return n;
  }
  static Number from_signed(std::int64_t v) {
    Number n;
    if (v >= 0) {
      n.kind = Kind::Unsigned;
      n.u = static_cast<std::uint64_t>(v);
    } else {
      n.kind = Kind::Signed;
      n.i = v;
    }
    return n;
  }
  static Number from_float(double v) {
    Number n;
    n.kind = Kind::Float;
    n.f = v;
    return n;
  }

  bool is_integer() const { return kind != Kind::Float; }
  double as_f64() const {
    return kind == Kind::Float      ? f
           : kind == Kind::Unsigned ? static_cast<double>(u)
                                    : static_cast<double>(i);
  }
  // Nearest 32-bit float; a magnitude beyond the 32-bit range becomes an infinity of its sign.
  float as_f32() const;

  friend bool operator==(const Number& a, const Number& b);
};

// Nearest 32-bit float of a double, with the overflow to infinity made explicit.
inline float narrow_to_f32(double v) {
  // At or beyond the midpoint between FLT_MAX and the next power of two, round-to-nearest gives
  // infinity; the cast itself would be undefined there.
  constexpr double kOverflow = 3.4028235677973366e38;  // 0x1.ffffffp127
  if (v >= kOverflow) return __builtin_huge_valf();
  if (v <= -kOverflow) return -__builtin_huge_valf();
  return static_cast<float>(v);
}

inline float Number::as_f32() const {
  switch (kind) {
    case Kind::Unsigned:
      return static_cast<float>(u);
    case Kind::Signed:
      return static_cast<float>(i);
    case Kind::Float:
      break;
  }
  return narrow_to_f32(f);
}

// The shortest text that reads back as the same 32-bit float: plain notation when the decimal
// exponent of the first significant digit lies in -6..12, else "1.5e+13" / "1e-7"; whole values
// keep ".0"; zero is "0.0" or "-0.0"; NaN and infinities are "null".
void append_f32(std::string& out, float value);
// The same for 64-bit floats, plain notation for decimal exponents -5..15.
void append_f64(std::string& out, double value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

}  // namespace zavren::contracts::json
