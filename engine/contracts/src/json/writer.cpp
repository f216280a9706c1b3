#include "zavren/contracts/json/writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "zavren/contracts/json/number.hpp"
#include "zavren/contracts/utf8.hpp"

namespace zavren::contracts::json {

namespace {

// Bytes that need a look: those escaped (control characters, the quotation mark, the
// backslash) and the bytes of multi-byte UTF-8, which are checked.
constexpr std::array<bool, 256> make_attention_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  return t;
}
constexpr auto kNeedsAttention = make_attention_table();

// Whether any of eight bytes needs a look (a byte below 0x20, '"', '\\' or one of 0x80 and
// above). Long clean runs (the base64 images of a preview frame) are skipped 32 and
// then eight bytes at a time; a word that holds such a byte goes through the byte loop.
inline bool word_needs_attention(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return ((w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) |
          has_zero(w ^ (kOnes * '\\'))) != 0;
}
// The same for 32 bytes with one branch, in a form the compiler turns into vector compares
// (as signed bytes, those from 0x80 on are below 0x20 too).
inline bool block_needs_attention(const char* p) {
  unsigned char any = 0;
  for (int k = 0; k < 32; ++k) {
    const auto c = static_cast<signed char>(p[k]);
    any |= static_cast<unsigned char>((c < 0x20) | (c == '"') | (c == '\\'));
  }
  return any != 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (i + 32 <= text.size() && !block_needs_attention(text.data() + i)) i += 32;
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (word_needs_attention(word)) break;
      i += 8;
    }
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!kNeedsAttention[c]) continue;
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(text, i);
      if (n == 0) {
        // Not UTF-8 (a Latin-1 file name, say): written in its display form instead, since the
        // readers refuse such text and the whole record would never read back.
        out.resize(start);
        append_json_string(out, utf8_lossy(text));
        return;
      }
      i += n - 1;
      continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void Writer::newline_and_indent(std::size_t depth) {
  out_.push_back('\n');
  for (std::size_t i = 0; i < depth; ++i) out_.append(indent_);
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  // An element of an array.
  if (open_.back() == '1') out_.push_back(',');
  open_.back() = '1';
  if (pretty_) newline_and_indent(static_cast<std::size_t>(base_depth_) + open_.size());
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  open_.push_back('0');
}

void Writer::close(char bracket) {
  const bool had_items = !open_.empty() && open_.back() == '1';
  open_.pop_back();
  if (pretty_ && had_items)
    newline_and_indent(static_cast<std::size_t>(base_depth_) + open_.size());
  out_.push_back(bracket);
}

void Writer::begin_object() {
  open('{');
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[');
}
void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view key) {
  if (open_.back() == '1') out_.push_back(',');
  open_.back() = '1';
  if (pretty_) newline_and_indent(static_cast<std::size_t>(base_depth_) + open_.size());
  append_json_string(out_, key);
  out_.push_back(':');
  if (pretty_) out_.push_back(' ');
  after_key_ = true;
}

void Writer::plain_key(std::string_view key) {
  char head[2];
  std::size_t n = 0;
  if (open_.back() == '1') head[n++] = ',';
  open_.back() = '1';
  out_.append(head, n);
  if (pretty_) newline_and_indent(static_cast<std::size_t>(base_depth_) + open_.size());
  const std::size_t at = out_.size();
  out_.resize(at + key.size() + (pretty_ ? 4 : 3));
  char* o = out_.data() + at;
  *o++ = '"';
  o = std::copy(key.begin(), key.end(), o);
  *o++ = '"';
  *o++ = ':';
  if (pretty_) *o = ' ';
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void Writer::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void Writer::u64(std::uint64_t v) {
  before_value();
  append_u64(out_, v);
}

void Writer::i64(std::int64_t v) {
  before_value();
  append_i64(out_, v);
}

void Writer::string(std::string_view v) {
  before_value();
  append_json_string(out_, v);
}

}  // namespace zavren::contracts::json
