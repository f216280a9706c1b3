// Building blocks of the JSON readers, for the codecs of json/codec.hpp and json/union_codec.hpp
// and for hand-written Codec specialisations (see json/tables.hpp). Each works on either source
// (TextReader or ValueReader) and returns the source's error, so text errors keep their line and
// column.
//
// Thread safety: stateless functions over the caller's reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zavren/contracts/json/error.hpp"
#include "zavren/contracts/json/number.hpp"
#include "zavren/contracts/json/text_reader.hpp"

namespace zavren::contracts::json::detail {

// Builds "invalid type: <found>, expected <expected>" from the unexpected value (see
// describe_value: a scalar is consumed, an array or object is not).
template <class Source>
JsonResult<void> invalid_type(Source& src, std::string_view expected) {
  std::string found = ZAVREN_TRY(src.describe_value());
  return Err(src.error(invalid_type_message(found, expected)));
}

// Counts the elements from the current one to the end of the open array, consuming them.
template <class Source>
JsonResult<std::uint64_t> count_remaining_elements(Source& src) {
  std::uint64_t n = 0;
  do {
    ZAVREN_TRY(src.skip_value());
    ++n;
  } while (ZAVREN_TRY(src.next_element()));
  return n;
}

template <class Source>
JsonResult<Number> read_number_or_type_error(Source& src, std::string_view expected) {
  ValueKind kind = ZAVREN_TRY(src.peek());
  if (kind != ValueKind::Number) {
    ZAVREN_TRY(invalid_type(src, expected));
  }
  return src.read_number();
}

// "struct Name with N elements" (one: "element").
std::string record_length_expectation(std::string_view name, std::size_t members);
// "an array of length N".
std::string fixed_length_expectation(std::size_t n);

}  // namespace zavren::contracts::json::detail
