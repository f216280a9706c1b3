// Reply bodies: the compact JSON text that a command hands back through the bridge.
//
// Every reply record is written by its JSON-core declaration into one growing buffer; the writers
// cannot fail (floats that are not finite are written as null), so a body is always a text.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::bridge_records {

// The buffer every reply starts from.
inline constexpr std::size_t kReplyInitialCapacity = 128;

// The compact JSON text of a reply record (or of any value with a JSON form).
template <class T>
std::string to_ipc_body(const T& value) {
  std::string out;
  out.reserve(kReplyInitialCapacity);
  contracts::json::write_json_text(out, value);
  return out;
}

// A text result as one JSON string.
std::string string_to_ipc_body(std::string_view text);

// The two-element replies: [first, second or null].
template <class A, class B>
std::string pair_to_ipc_body(const A& first, const std::optional<B>& second) {
  std::string out;
  out.reserve(kReplyInitialCapacity);
  contracts::json::Writer w(out);
  w.begin_array();
  contracts::json::Codec<A>::write(w, first);
  if (second) {
    contracts::json::Codec<B>::write(w, *second);
  } else {
    w.null();
  }
  w.end_array();
  return out;
}

// The error of a reply whose writer failed: "JSON error: <message>".
std::string json_error_text(std::string_view message);

}  // namespace zavren::bridge_records
