// The JSON form of internally tagged unions (UnionJson tables, see json/tables.hpp).
//
// The tag may stand anywhere in the object: all other members are held until the object ends,
// then the chosen alternative reads them as its own object. In the array form the tag comes
// first and the alternative reads the remaining elements positionally. Writing puts the tag
// first, then the alternative's members.
//
// Included by json/codec.hpp; the alternatives' own codecs come from there.
//
// Thread safety: stateless functions over the caller's reader and writer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "zavren/contracts/json/error.hpp"
#include "zavren/contracts/json/read_helpers.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/json/writer.hpp"

namespace zavren::contracts::json {

namespace detail {

// Held members of a stored text keep their order and repeats, so the record readers still
// refuse a repeated key inside them. Their trees count against the text's list-memory budget: a
// few bytes of text per array element or member would otherwise hold tens of bytes each.
inline JsonResult<Value> buffer_value(TextReader& src) {
  return Value::read(src, /*document_order=*/true, /*counted=*/true);
}
inline JsonResult<Value> buffer_value(ValueReader& src) {
  const Value* v = ZAVREN_TRY(src.take_value());
  return *v;
}

}  // namespace detail

template <JsonUnion U>
struct Codec<U> {
  using Table = UnionJson<U>;
  static constexpr std::size_t kCount = std::variant_size_v<U>;
  static_assert(Table::names.size() == kCount, "one tag name per alternative");

  template <std::size_t I = 0>
  static JsonResult<void> read_alternative(std::size_t index, ValueReader& r, U& out) {
    if constexpr (I < kCount) {
      if (index == I) {
        std::variant_alternative_t<I, U> alternative{};
        ZAVREN_TRY(Codec<std::variant_alternative_t<I, U>>::read(r, alternative));
        out = std::move(alternative);
        return {};
      }
      return read_alternative<I + 1>(index, r, out);
    } else {
      return {};
    }
  }

  template <class Source>
  static JsonResult<std::size_t> read_tag(Source& src) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind != ValueKind::String) {
      ZAVREN_TRY(detail::invalid_type(src, "variant identifier"));
    }
    std::string_view name = ZAVREN_TRY(src.read_string());
    for (std::size_t i = 0; i < kCount; ++i) {
      if (Table::names[i] == name) return i;
    }
    return Err(src.error(unknown_variant_message(name, Table::names.data(), kCount)));
  }

  template <class Source>
  static JsonResult<void> read_held(Source& src, std::size_t index, const Value& held, U& out) {
    ValueReader reader(held, /*buffered=*/true);
    if constexpr (std::is_same_v<Source, TextReader>) {
      reader.draw_list_memory_from(src.list_memory_left());
    }
    auto r = read_alternative(index, reader, out);
    if (!r) return Err(src.error(std::move(r).error().message));
    return {};
  }

  template <class Source>
  static JsonResult<void> read(Source& src, U& out) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind == ValueKind::Object) {
      Value::Object held;
      std::optional<std::size_t> index;
      bool more = ZAVREN_TRY(src.begin_object());
      while (more) {
        std::string key(ZAVREN_TRY(src.read_key()));
        if (key == Table::tag) {
          if (index) return Err(src.error(duplicate_field_message(key)));
          index = ZAVREN_TRY(read_tag(src));
        } else {
          ZAVREN_TRY(reserve_counted(src, held));
          Value v = ZAVREN_TRY(detail::buffer_value(src));
          held.emplace_back(std::move(key), std::move(v));
        }
        more = ZAVREN_TRY(src.next_member());
      }
      if (!index) return Err(src.error(missing_field_message(Table::tag)));
      return read_held(src, *index, Value(std::move(held)), out);
    }
    if (kind == ValueKind::Array) {
      bool more = ZAVREN_TRY(src.begin_array());
      if (!more) return Err(src.error(missing_field_message(Table::tag)));
      const std::size_t index = ZAVREN_TRY(read_tag(src));
      Value::Array rest;
      while (ZAVREN_TRY(src.next_element())) {
        ZAVREN_TRY(reserve_counted(src, rest));
        Value v = ZAVREN_TRY(detail::buffer_value(src));
        rest.push_back(std::move(v));
      }
      return read_held(src, index, Value(std::move(rest)), out);
    }
    return detail::invalid_type(src, std::string("internally tagged enum ").append(Table::name));
  }

  static void write(Writer& w, const U& value) {
    std::visit(
        [&](const auto& alternative) {
          w.begin_object();
          w.key(Table::tag);
          w.string(Table::names[value.index()]);
          Codec<std::decay_t<decltype(alternative)>>::write_fields(w, alternative);
          w.end_object();
        },
        value);
  }
};

}  // namespace zavren::contracts::json
