#include "zavren/contracts/json/text_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "zavren/contracts/utf8.hpp"

namespace zavren::contracts::json {

namespace {

// Bytes that end the fast scan of a string: the closing quote, a backslash, control
// characters (refused raw) and the lead bytes of multi-byte UTF-8 (validated).
constexpr std::array<bool, 256> make_string_stop_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  return t;
}
constexpr auto kStringStop = make_string_stop_table();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The position of the first byte at or after `pos` that is not '0', eight bytes at a time.
std::size_t skip_zeros(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t kZeros = 0x3030303030303030ull;
  while (pos + 8 <= text.size()) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + pos, sizeof w);
    if (w != kZeros) break;
    pos += 8;
  }
  while (pos < text.size() && text[pos] == '0') ++pos;
  return pos;
}

// Whether any of the eight bytes at `p` is a quote, a backslash, a control character or a
// non-ASCII byte (the bytes kStringStop marks).
bool word_needs_attention(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t quote = has_zero_byte(w ^ (kOnes * '"'));
  const std::uint64_t backslash = has_zero_byte(w ^ (kOnes * '\\'));
  const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;  // bytes below 0x20
  return ((quote | backslash | control) | (w & kHigh)) != 0;
}

// The same for the 32 bytes at `p`, with one branch, in a form the compiler turns into vector
// compares (as signed bytes, those from 0x80 on are below 0x20 too): the long strings (an
// image's base64 text) are passed over in such blocks.
bool block_needs_attention(const char* p) {
  unsigned char any = 0;
  for (int k = 0; k < 32; ++k) {
    const auto c = static_cast<signed char>(p[k]);
    any |= static_cast<unsigned char>((c < 0x20) | (c == '"') | (c == '\\'));
  }
  return any != 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Error TextReader::error_at(std::size_t offset, std::string message) const {
  if (offset > text_.size()) offset = text_.size();
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{std::move(message), line, static_cast<std::uint32_t>(offset - line_start + 1)};
}

Error TextReader::peek_error() const {
  if (pos_ >= text_.size()) return error("EOF while parsing a value");
  return error("expected value");
}

// Called after a failed separator check: the position is past any whitespace and, after a
// comma, past the comma and its whitespace.
Error TextReader::separator_error(char close) const {
  const bool list = close == ']';
  if (pos_ >= text_.size()) {
    return error(list ? "EOF while parsing a list" : "EOF while parsing an object");
  }
  if (text_[pos_] == close) return error("trailing comma");
  return error(list ? "expected `,` or `]`" : "expected `,` or `}`");
}

JsonResult<void> TextReader::expect_literal(std::string_view literal) {
  for (char c : literal) {
    if (pos_ >= text_.size()) return Err(error("EOF while parsing a value"));
    if (text_[pos_] != c) return Err(error("expected ident"));
    ++pos_;
  }
  return {};
}

JsonResult<void> TextReader::read_null() {
  skip_whitespace();
  return expect_literal("null");
}

JsonResult<bool> TextReader::read_bool() {
  skip_whitespace();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    ZAVREN_TRY(expect_literal("true"));
    return true;
  }
  if (pos_ < text_.size() && text_[pos_] == 'f') {
    ZAVREN_TRY(expect_literal("false"));
    return false;
  }
  if (pos_ >= text_.size()) return Err(error("EOF while parsing a value"));
  return Err(error("expected value"));
}

JsonResult<Number> TextReader::read_number() {
  skip_whitespace();
  const std::size_t start = pos_;
  const std::size_t end = text_.size();
  bool negative = false;
  if (pos_ < end && text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= end) return Err(error("EOF while parsing a value"));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  std::size_t int_digits = 0;
  if (text_[pos_] == '0') {
    ++pos_;
    int_digits = 1;
  } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
    while (pos_ < end && is_digit(text_[pos_])) {
      const unsigned digit = static_cast<unsigned>(text_[pos_] - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + digit;
      ++pos_;
      ++int_digits;
    }
  } else {
    return Err(error("invalid number"));
  }

  // For the exact fast path below: all significant digits as one integer and the power of ten
  // that scales it, as long as they fit. Every count is 64-bit: a text may hold billions of
  // digits, and a 32-bit count would wrap (2^32 - 4 leading zeros once turned 0.000…1 into
  // 1000.0).
  std::uint64_t significand = magnitude;
  int significant_digits =
      (magnitude == 0) ? 0 : static_cast<int>(std::min<std::size_t>(int_digits, 99));
  std::int64_t scale = 0;
  std::int64_t leading_fraction_zeros = 0;  // after an integer part of 0
  bool is_float = false;
  if (pos_ < end && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= end || !is_digit(text_[pos_])) return Err(error("invalid number"));
    if (significand == 0) {
      // Zeros before the first significant digit only lower the scale.
      const std::size_t zeros_begin = pos_;
      pos_ = skip_zeros(text_, pos_);
      leading_fraction_zeros = static_cast<std::int64_t>(pos_ - zeros_begin);
      scale -= leading_fraction_zeros;
    }
    while (pos_ < end && is_digit(text_[pos_])) {
      const unsigned digit = static_cast<unsigned>(text_[pos_] - '0');
      if (significant_digits < 19) {
        significand = significand * 10 + digit;
        if (significand != 0) ++significant_digits;
        --scale;
      } else {
        significant_digits = 99;  // too many digits for the fast path
      }
      ++pos_;
    }
    is_float = true;
  }
  constexpr std::int64_t kExponentCap = 100'000'000'000'000'000;  // 10^17
  std::int64_t exponent = 0;
  if (pos_ < end && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    bool exp_negative = false;
    if (pos_ < end && (text_[pos_] == '+' || text_[pos_] == '-'))
      exp_negative = text_[pos_++] == '-';
    if (pos_ >= end || !is_digit(text_[pos_])) return Err(error("invalid number"));
    while (pos_ < end && is_digit(text_[pos_])) {
      // Saturates far beyond any text's length, so that an exponent balancing a run of leading
      // or trailing zeros (however long the text) is still exact.
      if (exponent < kExponentCap) exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
    scale += exponent;
    is_float = true;
  }

  if (is_float && !overflow && significand == 0 && magnitude == 0) {
    // Every digit is zero.
    return Number::from_float(negative ? -0.0 : 0.0);
  }

  // Exact fast path: a significand below 2^53 and a power of ten up to 10^22 are both exact
  // doubles, so one multiplication or division rounds correctly.
  if (is_float && !overflow && significant_digits <= 19 && significand < (std::uint64_t{1} << 53) &&
      scale >= -22 && scale <= 22) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double value = static_cast<double>(significand);
    value = scale < 0 ? value / kPow10[-scale] : value * kPow10[scale];
    return Number::from_float(negative ? -value : value);
  }

  if (!is_float && !overflow) {
    if (!negative) return Number::from_unsigned(magnitude);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude < kMinMagnitude)
      return Number::from_signed(-static_cast<std::int64_t>(magnitude));
    if (magnitude == kMinMagnitude)
      return Number::from_signed(std::numeric_limits<std::int64_t>::min());
  }

  // The decimal exponent of the first significant digit: past what a double can hold in either
  // direction, the value is known without converting the digits.
  const std::int64_t first_digit_exp = magnitude != 0 || overflow
                                           ? static_cast<std::int64_t>(int_digits) - 1 + exponent
                                           : -(leading_fraction_zeros + 1) + exponent;
  if (first_digit_exp > 400) return Err(error_at(start, "number out of range"));
  if (first_digit_exp < -400) return Number::from_float(negative ? -0.0 : 0.0);

  double value = 0;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double (refused) or too small (becomes a signed zero).
    if (first_digit_exp > 0) return Err(error_at(start, "number out of range"));
    return Number::from_float(negative ? -0.0 : 0.0);
  }
  if (ec != std::errc() || ptr != last) return Err(error_at(start, "invalid number"));
  if (!std::isfinite(value)) return Err(error_at(start, "number out of range"));
  return Number::from_float(value);
}

JsonResult<std::string_view> TextReader::read_string() {
  skip_whitespace();
  if (pos_ >= text_.size()) return Err(error("EOF while parsing a value"));
  if (text_[pos_] != '"') return Err(error("expected value"));
  return scan_string();
}

// Scans the string whose opening quote is at pos_. Text without escapes is returned as a view
// into the input; escapes are resolved into the scratch buffer.
JsonResult<std::string_view> TextReader::scan_string() {
  const std::size_t begin = pos_ + 1;
  std::size_t p = begin;
  const std::size_t end = text_.size();
  bool escaped = false;
  for (;;) {
    // Eight bytes at a time while none of them needs attention, then byte by byte.
    while (p + 32 <= end && !block_needs_attention(text_.data() + p)) p += 32;
    while (p + 8 <= end && !word_needs_attention(text_.data() + p)) p += 8;
    while (p < end && !kStringStop[static_cast<unsigned char>(text_[p])]) ++p;
    if (p >= end) return Err(error_at(p, "EOF while parsing a string"));
    const unsigned char c = static_cast<unsigned char>(text_[p]);
    if (c == '"') break;
    if (c < 0x20) {
      return Err(error_at(p, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(text_, p);
      if (n == 0) return Err(error_at(p, "invalid UTF-8 in string"));
      p += n;
      continue;
    }
    // A backslash: switch to the resolving scan.
    escaped = true;
    break;
  }
  if (!escaped) {
    pos_ = p + 1;
    return text_.substr(begin, p - begin);
  }

  scratch_.assign(text_.data() + begin, p - begin);
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(text_[p]);
    if (c == '"') {
      pos_ = p + 1;
      return std::string_view(scratch_);
    }
    if (c < 0x20) {
      return Err(error_at(p, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(text_, p);
      if (n == 0) return Err(error_at(p, "invalid UTF-8 in string"));
      scratch_.append(text_.data() + p, n);
      p += n;
      continue;
    }
    if (c != '\\') {
      scratch_.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    ++p;
    if (p >= end) return Err(error_at(p, "EOF while parsing a string"));
    switch (text_[p]) {
      case '"':
        scratch_.push_back('"');
        break;
      case '\\':
        scratch_.push_back('\\');
        break;
      case '/':
        scratch_.push_back('/');
        break;
      case 'b':
        scratch_.push_back('\b');
        break;
      case 'f':
        scratch_.push_back('\f');
        break;
      case 'n':
        scratch_.push_back('\n');
        break;
      case 'r':
        scratch_.push_back('\r');
        break;
      case 't':
        scratch_.push_back('\t');
        break;
      case 'u': {
        auto read_hex4 = [&](std::size_t at) -> int {
          if (at + 4 > end) return -2;
          int v = 0;
          for (std::size_t i = 0; i < 4; ++i) {
            const int h = hex_value(text_[at + i]);
            if (h < 0) return -1;
            v = v * 16 + h;
          }
          return v;
        };
        const int unit = read_hex4(p + 1);
        if (unit == -2) return Err(error_at(end, "EOF while parsing a string"));
        if (unit < 0) return Err(error_at(p, "invalid escape"));
        p += 4;
        char32_t cp = static_cast<char32_t>(unit);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return Err(error_at(p, "lone trailing surrogate in hex escape"));
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (p + 2 >= end || text_[p + 1] != '\\' || text_[p + 2] != 'u') {
            return Err(error_at(p, "lone leading surrogate in hex escape"));
          }
          const int low = read_hex4(p + 3);
          if (low == -2) return Err(error_at(end, "EOF while parsing a string"));
          if (low < 0) return Err(error_at(p + 2, "invalid escape"));
          if (low < 0xDC00 || low > 0xDFFF) {
            return Err(error_at(p + 2, "lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
               (static_cast<char32_t>(low) - 0xDC00);
          p += 6;
        }
        append_utf8(scratch_, cp);
        break;
      }
      default:
        return Err(error_at(p, "invalid escape"));
    }
    ++p;
  }
  return Err(error_at(end, "EOF while parsing a string"));
}

JsonResult<void> TextReader::enter() {
  if (depth_ >= kMaxDepth) return Err(error("recursion limit exceeded"));
  ++depth_;
  return {};
}

JsonResult<bool> TextReader::begin_array() {
  skip_whitespace();
  if (pos_ >= text_.size()) return Err(error("EOF while parsing a value"));
  if (text_[pos_] != '[') return Err(error("expected value"));
  ZAVREN_TRY(enter());
  ++pos_;
  skip_whitespace();
  if (pos_ >= text_.size()) return Err(error("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  return true;
}

JsonResult<bool> TextReader::begin_object() {
  skip_whitespace();
  if (pos_ >= text_.size()) return Err(error("EOF while parsing a value"));
  if (text_[pos_] != '{') return Err(error("expected value"));
  ZAVREN_TRY(enter());
  ++pos_;
  skip_whitespace();
  if (pos_ >= text_.size()) return Err(error("EOF while parsing an object"));
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  return true;
}

JsonResult<std::string_view> TextReader::read_key() {
  skip_whitespace();
  if (pos_ >= text_.size()) return Err(error("EOF while parsing an object"));
  if (text_[pos_] != '"') return Err(error("key must be a string"));
  std::string_view key = ZAVREN_TRY(scan_string());
  skip_whitespace();
  if (pos_ >= text_.size()) return Err(error("EOF while parsing an object"));
  if (text_[pos_] != ':') return Err(error("expected `:`"));
  ++pos_;
  return key;
}

JsonResult<void> TextReader::skip_value() {
  // An explicit stack of open containers instead of recursion: any depth is scanned with
  // constant native stack.
  std::string open;
  for (;;) {
    // A value is expected here.
    const ValueKind kind = ZAVREN_TRY(peek());
    switch (kind) {
      case ValueKind::Null:
        ZAVREN_TRY(read_null());
        break;
      case ValueKind::Bool:
        ZAVREN_TRY(read_bool());
        break;
      case ValueKind::Number:
        ZAVREN_TRY(read_number());
        break;
      case ValueKind::String:
        ZAVREN_TRY(scan_string());
        break;
      case ValueKind::Array:
        ++pos_;
        skip_whitespace();
        if (pos_ >= text_.size()) return Err(error("EOF while parsing a list"));
        if (text_[pos_] == ']') {
          ++pos_;
          break;
        }
        open.push_back('[');
        continue;
      case ValueKind::Object:
        ++pos_;
        skip_whitespace();
        if (pos_ >= text_.size()) return Err(error("EOF while parsing an object"));
        if (text_[pos_] == '}') {
          ++pos_;
          break;
        }
        open.push_back('{');
        ZAVREN_TRY(read_key());
        continue;
    }
    // A value has ended: close containers as far as they end here.
    for (;;) {
      if (open.empty()) return {};
      skip_whitespace();
      if (pos_ >= text_.size()) {
        return Err(
            error(open.back() == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      }
      const char c = text_[pos_];
      const char close = open.back() == '[' ? ']' : '}';
      if (c == close) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c != ',') {
        return Err(error(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      ++pos_;
      skip_whitespace();
      if (pos_ < text_.size() && text_[pos_] == close) return Err(error("trailing comma"));
      if (close == '}') ZAVREN_TRY(read_key());
      break;
    }
  }
}

JsonResult<std::string> TextReader::describe_value() {
  const ValueKind kind = ZAVREN_TRY(peek());
  switch (kind) {
    case ValueKind::Null:
      ZAVREN_TRY(read_null());
      return std::string("null");
    case ValueKind::Bool: {
      const bool v = ZAVREN_TRY(read_bool());
      return describe_bool(v);
    }
    case ValueKind::Number: {
      const Number n = ZAVREN_TRY(read_number());
      if (n.kind == Number::Kind::Unsigned) return describe_integer(n.u);
      if (n.kind == Number::Kind::Signed) return describe_integer(n.i);
      return describe_float(n.f);
    }
    case ValueKind::String: {
      const std::string_view s = ZAVREN_TRY(scan_string());
      return describe_string(s);
    }
    case ValueKind::Array:
      return std::string("sequence");
    case ValueKind::Object:
      return std::string("map");
  }
  return std::string();
}

JsonResult<void> TextReader::finish() {
  skip_whitespace();
  if (pos_ != text_.size()) return Err(error("trailing characters"));
  return {};
}

}  // namespace zavren::contracts::json
