#include "zavren/contracts/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace zavren::contracts::json {

namespace {

// The shortest round-trip digits of a finite, non-zero value, as produced by std::to_chars in
// scientific form: "d[.ddd]e±XX". Returns the digits without the point and the decimal
// exponent of the first digit.
template <class F>
void shortest_digits(F value, char* digits, int& count, int& exponent) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  const char* p = buf;
  count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits[count++] = *p;
  }
  // p points at 'e'.
  ++p;
  bool negative = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  exponent = negative ? -e : e;
}

template <class F>
void append_float(std::string& out, F value, int min_plain_exp, int max_plain_exp) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  char digits[32];
  int count = 0;
  int exp = 0;
  shortest_digits(value, digits, count, exp);

  if (exp >= min_plain_exp && exp <= max_plain_exp) {
    if (exp < 0) {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(count));
    } else {
      const int int_digits = exp + 1;
      if (count <= int_digits) {
        out.append(digits, static_cast<std::size_t>(count));
        out.append(static_cast<std::size_t>(int_digits - count), '0');
        out.append(".0");
      } else {
        out.append(digits, static_cast<std::size_t>(int_digits));
        out.push_back('.');
        out.append(digits + int_digits, static_cast<std::size_t>(count - int_digits));
      }
    }
    return;
  }
  out.push_back(digits[0]);
  if (count > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(count - 1));
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, exp < 0 ? -exp : exp);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

float narrow_to_f32(double v) {
  // Values at or beyond the midpoint between FLT_MAX and the next power of two round to
  // infinity under round-to-nearest; the cast itself would be undefined there.
  constexpr double kOverflow = 3.4028235677973366e38;  // 0x1.ffffffp127
  if (v >= kOverflow) return std::numeric_limits<float>::infinity();
  if (v <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

double Number::as_f64() const {
  switch (kind) {
    case Kind::Unsigned:
      return static_cast<double>(u);
    case Kind::Signed:
      return static_cast<double>(i);
    case Kind::Float:
      return f;
  }
  return 0;
}

float Number::as_f32() const {
  switch (kind) {
    case Kind::Unsigned:
      return static_cast<float>(u);
    case Kind::Signed:
      return static_cast<float>(i);
    case Kind::Float:
      return narrow_to_f32(f);
  }
  return 0;
}

bool operator==(const Number& a, const Number& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Number::Kind::Unsigned:
      return a.u == b.u;
    case Number::Kind::Signed:
      return a.i == b.i;
    case Number::Kind::Float:
      return std::memcmp(&a.f, &b.f, sizeof a.f) == 0 || a.f == b.f;
  }
  return false;
}

void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }

void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

}  // namespace zavren::contracts::json
