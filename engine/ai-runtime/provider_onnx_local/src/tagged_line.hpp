// The reader of one protocol line of the AI worker: a tagged union ("op") in its object or
// array form, followed by nothing but JSON white space.
//
// The line is scanned first (syntax, nesting, the tag: errors with their position); the
// variant is then built from the held members, and its refusals (absent, repeated or mistyped
// members, wrong element counts) carry no position. Trailing text is checked last. Arrays and
// objects nest at most 127 deep, the line's own value included.
//
// Thread safety: stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::provider_onnx_local {

namespace tagged_line_detail {

// The offset of the first bracket that opens a 128th level, if any (brackets inside strings do
// not count).
inline std::optional<std::size_t> first_too_deep_bracket(std::string_view line) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto has_byte = [](std::uint64_t word, char c) {
    const std::uint64_t v = word ^ (kOnes * static_cast<unsigned char>(c));
    return ((v - kOnes) & ~v & kHigh) != 0;
  };
  // Whether any of the 32 bytes at `p` is a quote or a backslash, with one branch (a loop the
  // compiler turns into vector compares).
  const auto block_stops = [](const char* p) {
    unsigned char any = 0;
    for (int k = 0; k < 32; ++k) any |= static_cast<unsigned char>((p[k] == '"') | (p[k] == '\\'));
    return any != 0;
  };
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (in_string) {
      // A long string (an image's base64 text) is passed over 32 and then eight bytes at a time
      // up to the block that holds its closing quote or an escape.
      while (i + 32 <= line.size() && !block_stops(line.data() + i)) i += 32;
      while (i + 8 <= line.size()) {
        std::uint64_t word;
        std::memcpy(&word, line.data() + i, sizeof word);
        if (has_byte(word, '"') || has_byte(word, '\\')) break;
        i += 8;
      }
      if (i >= line.size()) break;
    }
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= 128) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

template <class U>
contracts::json::JsonResult<U> read_union(std::string_view line) {
  namespace json = contracts::json;
  using C = json::Codec<U>;
  json::TextReader src(line);
  const json::ValueKind kind = ZAVREN_TRY(src.peek());
  std::size_t index = 0;
  json::Value held;
  if (kind == json::ValueKind::Object) {
    json::Value::Object members;
    std::optional<std::size_t> tag;
    bool more = ZAVREN_TRY(src.begin_object());
    while (more) {
      std::string key(ZAVREN_TRY(src.read_key()));
      if (key == "op") {
        if (tag) return Err(src.error(json::duplicate_field_message(key)));
        tag = ZAVREN_TRY(C::read_tag(src));
      } else {
        json::Value v = ZAVREN_TRY(json::detail::buffer_value(src));
        members.emplace_back(std::move(key), std::move(v));
      }
      more = ZAVREN_TRY(src.next_member());
    }
    if (!tag) return Err(src.error(json::missing_field_message("op")));
    index = *tag;
    held = json::Value(std::move(members));
  } else if (kind == json::ValueKind::Array) {
    bool more = ZAVREN_TRY(src.begin_array());
    if (!more) return Err(src.error(json::missing_field_message("op")));
    index = ZAVREN_TRY(C::read_tag(src));
    json::Value::Array rest;
    while (ZAVREN_TRY(src.next_element())) {
      json::Value v = ZAVREN_TRY(json::detail::buffer_value(src));
      rest.push_back(std::move(v));
    }
    held = json::Value(std::move(rest));
  } else {
    ZAVREN_TRY(json::detail::invalid_type(
        src, std::string("internally tagged enum ").append(json::UnionJson<U>::name)));
    return Err(src.error("expected value"));
  }
  json::ValueReader reader(held, /*buffered=*/true);
  reader.draw_list_memory_from(src.list_memory_left());
  U out;
  auto built = C::read_alternative(index, reader, out);
  if (!built) return Err(json::Error{std::move(built).error().message});
  ZAVREN_TRY(src.finish());
  return out;
}

}  // namespace tagged_line_detail

template <class U>
contracts::json::JsonResult<U> read_tagged_line(std::string_view line) {
  namespace json = contracts::json;
  const std::optional<std::size_t> deep = tagged_line_detail::first_too_deep_bracket(line);
  auto parsed = tagged_line_detail::read_union<U>(line);
  if (!deep) return parsed;
  // The reading stops at the bracket that nests too deep, unless it failed before reaching it.
  const json::Error limit = json::TextReader(line).error_at(*deep, "recursion limit exceeded");
  if (!parsed && parsed.error().has_position() &&
      std::pair(parsed.error().line, parsed.error().column) < std::pair(limit.line, limit.column)) {
    return parsed;
  }
  return Err(limit);
}

}  // namespace zavren::provider_onnx_local
