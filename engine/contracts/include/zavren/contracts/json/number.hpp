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
  double as_f64() const;
  // Nearest 32-bit float; a magnitude beyond the 32-bit range becomes an infinity of its sign.
  float as_f32() const;

  friend bool operator==(const Number& a, const Number& b);
};

// Nearest 32-bit float of a double, with the overflow to infinity made explicit.
float narrow_to_f32(double v);

// The shortest text that reads back as the same 32-bit float: plain notation when the decimal
// exponent of the first significant digit lies in -6..12, else "1.5e+13" / "1e-7"; whole values
// keep ".0"; zero is "0.0" or "-0.0"; NaN and infinities are "null".
void append_f32(std::string& out, float value);
// The same for 64-bit floats, plain notation for decimal exponents -5..15.
void append_f64(std::string& out, double value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

}  // namespace zavren::contracts::json
