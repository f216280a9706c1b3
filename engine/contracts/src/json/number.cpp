#include "zavren/contracts/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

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

// Most stored values have few decimals (0.35, -42.5, 0.025). For a positive float from 0.001 up
// to 10^7 this finds the fewest decimals k <= 7 whose rounded decimal reads back as the same
// float, and writes it in plain notation. The digits match the shortest round-trip digits: the
// decimal nearest to the value at the smallest k. The read-back is checked in float arithmetic,
// where dividing two exactly representable floats rounds correctly. Gives false when the value
// needs the general search.
bool append_short_decimal(float value, char*& o) {
  static constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  if (!(value >= 0.001f && value < 1e7f)) return false;
  for (int k = 1; k <= 7; ++k) {
    // Exact: a 24-bit significand times a power of ten below 2^24 fits a double.
    const double scaled = static_cast<double>(value) * static_cast<double>(kPow10[k]);
    if (scaled >= 16777216.0) return false;
    // Round half to even, by hand: the library call is slow, and `scaled` is exact here.
    double m = static_cast<double>(static_cast<std::uint32_t>(scaled));
    const double rest = scaled - m;
    if (rest > 0.5 || (rest == 0.5 && (static_cast<std::uint32_t>(m) & 1u) != 0)) m += 1.0;
    if (static_cast<float>(m) / kPow10[k] != value) continue;
    const auto whole = static_cast<std::uint32_t>(m);
    const std::uint32_t unit = static_cast<std::uint32_t>(kPow10[k]);
    auto [end, ec] = std::to_chars(o, o + 16, whole / unit);
    (void)ec;
    o = end;
    *o++ = '.';
    std::uint32_t frac = whole % unit;
    for (int i = k - 1; i >= 0; --i) {
      o[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    o += k;
    return true;
  }
  return false;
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
  char text[64];
  char* o = text;
  if (value < 0) {
    *o++ = '-';
    value = -value;
  }
  // Whole numbers of up to seven digits (most slider and default values) need no shortest-digit
  // search: their integer digits are exact.
  if (value < F(1e7) && value == static_cast<F>(static_cast<std::int32_t>(value))) {
    auto [end, ec] = std::to_chars(o, text + sizeof text, static_cast<std::int32_t>(value));
    (void)ec;
    o = end;
    *o++ = '.';
    *o++ = '0';
    out.append(text, static_cast<std::size_t>(o - text));
    return;
  }

  if constexpr (std::is_same_v<F, float>) {
    if (append_short_decimal(value, o)) {
      out.append(text, static_cast<std::size_t>(o - text));
      return;
    }
  }

  char digits[32];
  int count = 0;
  int exp = 0;
  shortest_digits(value, digits, count, exp);

  auto put = [&](const char* from, int n) {
    for (int i = 0; i < n; ++i) *o++ = from[i];
  };
  if (exp >= min_plain_exp && exp <= max_plain_exp) {
    if (exp < 0) {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -exp - 1; ++i) *o++ = '0';
      put(digits, count);
    } else {
      const int int_digits = exp + 1;
      if (count <= int_digits) {
        put(digits, count);
        for (int i = count; i < int_digits; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
      } else {
        put(digits, int_digits);
        *o++ = '.';
        put(digits + int_digits, count - int_digits);
      }
    }
  } else {
    *o++ = digits[0];
    if (count > 1) {
      *o++ = '.';
      put(digits + 1, count - 1);
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    auto [end, ec] = std::to_chars(o, text + sizeof text, exp < 0 ? -exp : exp);
    (void)ec;
    o = end;
  }
  out.append(text, static_cast<std::size_t>(o - text));
}

}  // namespace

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

void append_f32(std::string& out, float value) {
  append_float(out, value, -6, 12);
}

void append_f64(std::string& out, double value) {
  append_float(out, value, -5, 15);
}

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
