// A pull reader over JSON text in UTF-8 that knows its line and column.
//
// The reader hands out one token at a time; the record readers (codec.hpp) drive it. Arrays and
// objects opened with begin_array/begin_object count against a nesting limit of 128 levels;
// skip_value scans a value of any depth without recursion and without that limit, so a crafted
// text can neither overflow the stack nor be refused merely for a deep unknown member.
//
// Thread safety: a reader is used by one thread at a time; it only reads the text it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/error.hpp"
#include "zavren/contracts/json/number.hpp"

namespace zavren::contracts::json {

enum class ValueKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// Bounds on what one stored text may cost. A text read from disk (a sidecar file, a catalogue
// column) must not cost memory out of proportion to its size: a list entry written as `[]` can
// stand for a whole record (an edit-history entry holds a full adjustments record of about
// 1.4 KB), so the memory of list buffers is counted against a budget of 16 MiB plus 4 bytes per
// byte of text. Text the writers produce takes about one byte of list memory per byte of text or
// less. A whole stored text is at most 256 MiB; callers that read files check the file's size
// against kMaxStoredTextBytes before reading it.
inline constexpr std::size_t kMaxStoredTextBytes = std::size_t{256} << 20;
inline constexpr std::uint64_t kListMemoryFloor = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kListMemoryPerTextByte = 4;

// "list entries would take more memory than a text of this size may hold"
std::string list_memory_message();
// "text of N bytes is larger than the limit of 268435456 bytes"
std::string stored_text_too_large_message(std::size_t size);

class TextReader {
 public:
  static constexpr int kMaxDepth = 128;
  static constexpr bool kHasPositions = true;

  explicit TextReader(std::string_view text)
      : text_(text), list_memory_left_(kListMemoryFloor + kListMemoryPerTextByte * text.size()) {}

  // The kind of the next value after whitespace; fails at the end of the text or at a
  // character that starts no JSON value.
  JsonResult<ValueKind> peek() {
    skip_whitespace();
    if (pos_ < text_.size()) {
      const char c = text_[pos_];
      switch (c) {
        case '"':
          return ValueKind::String;
        case '{':
          return ValueKind::Object;
        case '[':
          return ValueKind::Array;
        case 'n':
          return ValueKind::Null;
        case 't':
        case 'f':
          return ValueKind::Bool;
        default:
          if (c == '-' || (c >= '0' && c <= '9')) return ValueKind::Number;
      }
    }
    return Err(peek_error());
  }

  JsonResult<void> read_null();
  JsonResult<bool> read_bool();
  JsonResult<Number> read_number();
  // The string's text with its escapes resolved; valid until the next read from this reader.
  JsonResult<std::string_view> read_string();

  // Opens an array: true when an element follows, false when the array is empty (and closed).
  JsonResult<bool> begin_array();
  // After an element: true when another element follows, false when the array closed.
  JsonResult<bool> next_element() {
    skip_whitespace();
    if (pos_ < text_.size()) {
      if (text_[pos_] == ']') {
        ++pos_;
        --depth_;
        return false;
      }
      if (text_[pos_] == ',') {
        ++pos_;
        skip_whitespace();
        if (pos_ < text_.size() && text_[pos_] != ']') return true;
      }
    }
    return Err(separator_error(']'));
  }
  // Opens an object: true when a member follows, false when the object is empty (and closed).
  JsonResult<bool> begin_object();
  // A member's key and the colon after it; valid until the next read from this reader.
  JsonResult<std::string_view> read_key();
  // After a member's value: true when another member follows, false when the object closed.
  JsonResult<bool> next_member() {
    skip_whitespace();
    if (pos_ < text_.size()) {
      if (text_[pos_] == '}') {
        ++pos_;
        --depth_;
        return false;
      }
      if (text_[pos_] == ',') {
        ++pos_;
        skip_whitespace();
        if (pos_ < text_.size() && text_[pos_] != '}') return true;
      }
    }
    return Err(separator_error('}'));
  }

  // Skips one well-formed value of any depth.
  JsonResult<void> skip_value();
  // Describes the next value for an "invalid type" message: "null", "boolean `true`",
  // "integer `5`", "floating point `3.0`", "string \"x\"", "sequence", "map". A scalar is
  // consumed; an array or object is left unread (its opening bracket stays next), because the
  // read that asked fails with that message and goes no further.
  JsonResult<std::string> describe_value();
  // Only a parsed tree knows the size of a container before reading it.
  std::optional<std::size_t> container_size() const { return std::nullopt; }

  // Accounts for `bytes` of list buffer about to be allocated; fails once the lists of this read
  // would take more than the text's budget.
  JsonResult<void> charge_list_memory(std::uint64_t bytes) {
    if (bytes > list_memory_left_) return Err(error(list_memory_message()));
    list_memory_left_ -= bytes;
    return {};
  }
  // The budget left, for a tree reader working on values held from this text.
  std::uint64_t& list_memory_left() { return list_memory_left_; }

  // After the whole value only whitespace may remain.
  JsonResult<void> finish();

  // An error at the reader's current position.
  Error error(std::string message) const { return error_at(pos_, std::move(message)); }
  Error error_at(std::size_t offset, std::string message) const;

  std::size_t offset() const { return pos_; }
  int depth() const { return depth_; }

 private:
  void skip_whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }
  // The error at a place where a value should start, or after a container's element.
  Error peek_error() const;
  Error separator_error(char close) const;
  JsonResult<void> expect_literal(std::string_view literal);
  JsonResult<std::string_view> scan_string();
  JsonResult<void> enter();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::uint64_t list_memory_left_;
  std::string scratch_;
};

}  // namespace zavren::contracts::json
