// JSON writer with a compact form (no whitespace at all) and an indented form (a line break
// before every member or element, the indentation string repeated once per depth, ": " after
// keys, empty containers as {} and []). Numbers use the shortest round-trip text of number.hpp;
// strings escape the quotation mark, the backslash and control characters, and copy every
// other character, "/" and non-ASCII included, unchanged. A string that is not valid UTF-8 is
// written in its display form (utf8.hpp: each invalid sequence becomes U+FFFD), so the text
// always reads back.
//
// Thread safety: a writer appends to its caller's buffer and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavren::contracts::json {

class Writer {
 public:
  // Compact writer appending to `out`.
  explicit Writer(std::string& out) : out_(out) {}
  // Indented writer appending to `out`, starting at `depth`.
  Writer(std::string& out, std::string_view indent, int depth = 0)
      : out_(out), indent_(indent), pretty_(true), base_depth_(depth) {}

  void begin_object();
  void key(std::string_view key);
  // A key known to need no escapes (the member names of record tables).
  void plain_key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool v);
  void f32(float v);
  void f64(double v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void string(std::string_view v);

  bool pretty() const { return pretty_; }
  std::string& buffer() { return out_; }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent(std::size_t depth);

  std::string& out_;
  std::string_view indent_;
  bool pretty_ = false;
  int base_depth_ = 0;
  bool after_key_ = false;
  // One entry per open container: whether it has a member or element yet.
  std::string open_;
};

// Appends `text` as a JSON string with the writers' escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace zavren::contracts::json
