// The JSON readers and writers: include this where a value is read or written.
//
// Every type that crosses JSON has a Codec<T> with
//   template <class Source> static JsonResult<void> read(Source&, T&);
//   static void write(Writer&, const T&);
// where Source is a TextReader (stored text: members in document order, a repeated known key
// refused, errors with line and column) or a ValueReader (a parsed command argument: members in
// ascending key order, each key once, errors without position). One table declaration
// (json/tables.hpp) therefore gives a record both of its reading modes and both writers.
//
// Plain values: float ("f32"), double ("f64"), uint8_t ("u8"), uint32_t ("u32"), uint64_t
// ("u64"), int32_t ("i32"), int64_t ("i64"), bool ("a boolean"), std::string ("a string"), Value
// (any JSON value, held as read),
// std::optional<T> (null is absent), std::vector<T> ("a sequence"), std::array<T, N> ("an array
// of length N"); enumerations, records and tagged unions through their tables.
//
// Record headers include only json/tables.hpp. This header instantiates the readers of every
// table it can see, so include it in .cpp files only.
//
// Thread safety: stateless functions over the caller's reader and writer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zavren/contracts/json/error.hpp"
#include "zavren/contracts/json/number.hpp"
#include "zavren/contracts/json/read_helpers.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/contracts/json/union_codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/json/writer.hpp"

namespace zavren::contracts::json {

namespace detail {

// Whether a reader reads held (buffered) union content; stored text never is.
inline bool is_buffered(const TextReader&) {
  return false;
}
inline bool is_buffered(const ValueReader& r) {
  return r.buffered();
}

// The expectation of a sequence that held `taken` elements too few: "K elements in sequence".
std::string in_sequence_expectation(std::size_t taken);

// The error of an array longer than the `taken` elements its reader wants. In stored text the
// array must close after its last element, so a further element is the reader's syntax error
// "trailing characters" at that element. In command arguments it is "invalid length N, expected
// fewer elements in array", in held union content "invalid length N, expected K elements in
// sequence"; both consume the rest of the array first.
inline Error too_many_elements(TextReader& src, std::size_t) {
  return src.error("trailing characters");
}

template <class Source>
Error too_many_elements(Source& src, std::size_t taken) {
  auto rest = count_remaining_elements(src);
  if (!rest) return std::move(rest).error();
  const std::uint64_t length = taken + *rest;
  return src.error(invalid_length_message(
      length, is_buffered(src) ? in_sequence_expectation(taken) : "fewer elements in array"));
}

}  // namespace detail

// ---- floats --------------------------------------------------------------------------------

template <>
struct Codec<float> {
  static constexpr std::string_view expected = "f32";
  template <class Source>
  static JsonResult<void> read(Source& src, float& out) {
    Number n = ZAVREN_TRY(detail::read_number_or_type_error(src, expected));
    out = n.as_f32();
    return {};
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  template <class Source>
  static JsonResult<void> read(Source& src, double& out) {
    Number n = ZAVREN_TRY(detail::read_number_or_type_error(src, expected));
    out = n.as_f64();
    return {};
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

// ---- integers ------------------------------------------------------------------------------

template <class I>
struct IntegerName;
template <>
struct IntegerName<std::uint8_t> {
  static constexpr std::string_view value = "u8";
};
template <>
struct IntegerName<std::uint32_t> {
  static constexpr std::string_view value = "u32";
};
template <>
struct IntegerName<std::uint64_t> {
  static constexpr std::string_view value = "u64";
};
template <>
struct IntegerName<std::int32_t> {
  static constexpr std::string_view value = "i32";
};
template <>
struct IntegerName<std::int64_t> {
  static constexpr std::string_view value = "i64";
};

template <class I>
concept JsonInteger = requires {
  IntegerName<I>::value;
};

template <JsonInteger I>
struct Codec<I> {
  static constexpr std::string_view expected = IntegerName<I>::value;
  template <class Source>
  static JsonResult<void> read(Source& src, I& out) {
    Number n = ZAVREN_TRY(detail::read_number_or_type_error(src, expected));
    switch (n.kind) {
      case Number::Kind::Float:
        return Err(src.error(invalid_type_message(describe_float(n.f), expected)));
      case Number::Kind::Unsigned:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
          return Err(src.error(invalid_value_message(describe_integer(n.u), expected)));
        }
        out = static_cast<I>(n.u);
        return {};
      case Number::Kind::Signed:
        if constexpr (std::is_unsigned_v<I>) {
          // "-0" is read as a signed zero; it is still an integer in range.
          if (n.i == 0) {
            out = 0;
            return {};
          }
          return Err(src.error(invalid_value_message(describe_integer(n.i), expected)));
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
            return Err(src.error(invalid_value_message(describe_integer(n.i), expected)));
          }
          out = static_cast<I>(n.i);
          return {};
        }
    }
    return {};
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) {
      w.u64(v);
    } else {
      w.i64(v);
    }
  }
};

template <>
struct Codec<Usize> {
  static constexpr std::string_view expected = "usize";
  template <class Source>
  static JsonResult<void> read(Source& src, Usize& out) {
    Number n = ZAVREN_TRY(detail::read_number_or_type_error(src, expected));
    switch (n.kind) {
      case Number::Kind::Float:
        return Err(src.error(invalid_type_message(describe_float(n.f), expected)));
      case Number::Kind::Signed:
        if (n.i == 0) {  // "-0"
          out.value = 0;
          return {};
        }
        return Err(src.error(invalid_value_message(describe_integer(n.i), expected)));
      case Number::Kind::Unsigned:
        out.value = n.u;
        return {};
    }
    return {};
  }
  static void write(Writer& w, Usize v) { w.u64(v.value); }
};

// ---- booleans and texts --------------------------------------------------------------------

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  template <class Source>
  static JsonResult<void> read(Source& src, bool& out) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind != ValueKind::Bool) return detail::invalid_type(src, expected);
    out = ZAVREN_TRY(src.read_bool());
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  template <class Source>
  static JsonResult<void> read(Source& src, std::string& out) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind != ValueKind::String) return detail::invalid_type(src, expected);
    std::string_view text = ZAVREN_TRY(src.read_string());
    out.assign(text);
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// A JSON value held as read, for a stored document's part that another layer reads (the stored
// text's values draw on its list-memory budget, as its lists do).
template <>
struct Codec<Value> {
  static JsonResult<void> read(TextReader& src, Value& out) {
    out = ZAVREN_TRY(Value::read(src, false, true));
    return {};
  }
  static JsonResult<void> read(ValueReader& src, Value& out) {
    const Value* held = ZAVREN_TRY(src.take_value());
    out = *held;
    return {};
  }
  static void write(Writer& w, const Value& v) { v.write(w); }
};

// ---- optional, lists and fixed arrays ------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  template <class Source>
  static JsonResult<void> read(Source& src, std::optional<T>& out) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind == ValueKind::Null) {
      ZAVREN_TRY(src.read_null());
      out.reset();
      return {};
    }
    T value{};
    ZAVREN_TRY(Codec<T>::read(src, value));
    out = std::move(value);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  template <class Source>
  static JsonResult<void> read(Source& src, std::vector<T>& out) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind != ValueKind::Array) return detail::invalid_type(src, expected);
    std::vector<T> items;
    std::size_t reserved = 0;
    if (auto size = src.container_size()) {
      // Reserve what the array holds, but never more than 1 MiB worth up front.
      reserved = std::min<std::size_t>(*size, (std::size_t{1} << 20) / sizeof(T));
    }
    bool more = ZAVREN_TRY(src.begin_array());
    while (more) {
      // The buffer grows by doubling here, so that every allocation is known and counted
      // against the reader's budget.
      if (items.size() == items.capacity()) {
        const std::size_t grown = std::max({items.capacity() * 2, reserved, std::size_t{4}});
        ZAVREN_TRY(src.charge_list_memory(std::uint64_t{grown - items.capacity()} * sizeof(T)));
        items.reserve(grown);
      }
      T item{};
      ZAVREN_TRY(Codec<T>::read(src, item));
      items.push_back(std::move(item));
      more = ZAVREN_TRY(src.next_element());
    }
    out = std::move(items);
    return {};
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  template <class Source>
  static JsonResult<void> read(Source& src, std::array<T, N>& out) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind != ValueKind::Array) {
      return detail::invalid_type(src, detail::fixed_length_expectation(N));
    }
    std::array<T, N> items{};
    std::size_t count = 0;
    bool more = ZAVREN_TRY(src.begin_array());
    while (more) {
      if (count == N) return Err(detail::too_many_elements(src, N));
      ZAVREN_TRY(Codec<T>::read(src, items[count]));
      ++count;
      more = ZAVREN_TRY(src.next_element());
    }
    if (count < N) {
      return Err(src.error(invalid_length_message(count, detail::fixed_length_expectation(N))));
    }
    out = items;
    return {};
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// A pair read from a two-element array ("a tuple of size 2"), written as one.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view expected = "a tuple of size 2";
  template <class Source>
  static JsonResult<void> read(Source& src, std::pair<A, B>& out) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind != ValueKind::Array) return detail::invalid_type(src, expected);
    std::pair<A, B> item{};
    bool more = ZAVREN_TRY(src.begin_array());
    if (!more) return Err(src.error(invalid_length_message(0, expected)));
    ZAVREN_TRY(Codec<A>::read(src, item.first));
    more = ZAVREN_TRY(src.next_element());
    if (!more) return Err(src.error(invalid_length_message(1, expected)));
    ZAVREN_TRY(Codec<B>::read(src, item.second));
    more = ZAVREN_TRY(src.next_element());
    if (more) return Err(detail::too_many_elements(src, 2));
    out = std::move(item);
    return {};
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

// ---- enumerations of plain variants --------------------------------------------------------

template <JsonEnum E>
struct Codec<E> {
  static constexpr const auto& names = EnumJson<E>::names;

  static std::string unknown(std::string_view name) {
    return unknown_variant_message(name, names.data(), names.size());
  }
  static std::optional<E> match(std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
  }

  template <class Source>
  static JsonResult<void> read(Source& src, E& out) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind == ValueKind::String) {
      std::string_view name = ZAVREN_TRY(src.read_string());
      std::optional<E> variant = match(name);
      if (!variant) return Err(src.error(unknown(name)));
      out = *variant;
      return {};
    }
    if (kind == ValueKind::Object) {
      if (auto size = src.container_size(); size && *size != 1) {
        ZAVREN_TRY(src.skip_value());
        return Err(src.error(invalid_value_message("map", "map with a single key")));
      }
      bool has_member = ZAVREN_TRY(src.begin_object());
      if (!has_member) return Err(src.error(invalid_value_message("map", "map with a single key")));
      std::string_view name = ZAVREN_TRY(src.read_key());
      std::optional<E> variant = match(name);
      if (!variant) return Err(src.error(unknown(name)));
      ValueKind content = ZAVREN_TRY(src.peek());
      if (content == ValueKind::Object && detail::is_buffered(src) && src.container_size() == 0) {
        ZAVREN_TRY(src.skip_value());
      } else {
        if (content != ValueKind::Null) return detail::invalid_type(src, "unit");
        ZAVREN_TRY(src.read_null());
      }
      bool more = ZAVREN_TRY(src.next_member());
      if (more) return Err(src.error(invalid_value_message("map", "map with a single key")));
      out = *variant;
      return {};
    }
    return detail::invalid_type(src, "string or map");
  }
  static void write(Writer& w, E v) { w.string(names[static_cast<std::size_t>(v)]); }
};

// ---- members of record tables --------------------------------------------------------------

template <auto Member>
JsonResult<void> MemberIo<Member>::read_text(TextReader& src, R& record) {
  return Codec<T>::read(src, record.*Member);
}

template <auto Member>
JsonResult<void> MemberIo<Member>::read_value(ValueReader& src, R& record) {
  return Codec<T>::read(src, record.*Member);
}

template <auto Member>
void MemberIo<Member>::write(Writer& w, const R& record) {
  Codec<T>::write(w, record.*Member);
}

// ---- records -------------------------------------------------------------------------------

namespace detail {

// The record readers over a table, for either source.
template <class R>
struct RecordReader {
  using Table = RecordJson<R>;
  static constexpr std::size_t kCount = Table::fields.size();
  static_assert(kCount <= 64, "a record table holds at most 64 members");

  template <class Source>
  static JsonResult<void> read_member(Source& src, const Field<R>& f, R& r) {
    if constexpr (std::is_same_v<Source, TextReader>) {
      return f.read_text(src, r);
    } else {
      return f.read_value(src, r);
    }
  }

  // The member named `key`. Stored texts list members in declaration order, so the member after
  // the previous one (`hint`) is tried first.
  static int find(std::string_view key, std::size_t hint) {
    if (hint < kCount && Table::fields[hint].key == key) return static_cast<int>(hint);
    for (std::size_t i = 0; i < kCount; ++i) {
      if (Table::fields[i].key == key) return static_cast<int>(i);
    }
    return -1;
  }

  // A table may bring a record whose members are each valid into the bounds of its use, or
  // refuse it (`static std::optional<std::string> admit(R&)`: a curve thinned to its most
  // points, a text over its length cap refused): the refusal is the read's error, at the end of
  // the record. Every reader of the record (stored text, command arguments) goes through it.
  template <class Source>
  static JsonResult<R> admitted(Source& src, JsonResult<R> read) {
    if constexpr (requires(R & r) { Table::admit(r); }) {
      if (read) {
        if (auto refused = Table::admit(*read)) return Err(src.error(*refused));
      }
    }
    return read;
  }

  // Reads a record into a fresh value, starting from the one default value the read makes.
  template <class Source>
  static JsonResult<R> read_new(Source& src) {
    ValueKind kind = ZAVREN_TRY(src.peek());
    if (kind == ValueKind::Object) return admitted(src, read_object(src));
    if (kind == ValueKind::Array) return admitted(src, read_array(src));
    ZAVREN_TRY(detail::invalid_type(src, std::string("struct ").append(Table::name)));
    return R{};
  }

  template <class Source>
  static JsonResult<R> read_object(Source& src) {
    R record{};
    std::uint64_t seen = 0;
    std::size_t hint = 0;
    bool more = ZAVREN_TRY(src.begin_object());
    while (more) {
      std::string_view key = ZAVREN_TRY(src.read_key());
      int index = find(key, hint);
      if (index < 0) {
        ZAVREN_TRY(src.skip_value());
      } else {
        hint = static_cast<std::size_t>(index) + 1;
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit) return Err(src.error(duplicate_field_message(key)));
        seen |= bit;
        ZAVREN_TRY(read_member(src, Table::fields[index], record));
      }
      more = ZAVREN_TRY(src.next_member());
    }
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!(seen & (std::uint64_t{1} << i)) && Table::fields[i].presence == Presence::Required) {
        return Err(src.error(missing_field_message(Table::fields[i].key)));
      }
    }
    return record;
  }

  template <class Source>
  static JsonResult<R> read_array(Source& src) {
    R record{};
    std::size_t count = 0;
    bool more = ZAVREN_TRY(src.begin_array());
    while (more) {
      if (count == kCount) return Err(detail::too_many_elements(src, kCount));
      ZAVREN_TRY(read_member(src, Table::fields[count], record));
      ++count;
      more = ZAVREN_TRY(src.next_element());
    }
    for (std::size_t i = count; i < kCount; ++i) {
      const Presence p = Table::fields[i].presence;
      const bool filled =
          p == Presence::Defaulted || (p == Presence::Optional && Table::has_record_default);
      if (!filled) {
        return Err(src.error(
            invalid_length_message(i, detail::record_length_expectation(Table::name, kCount))));
      }
    }
    return record;
  }
};

}  // namespace detail

template <class R>
JsonResult<R> RecordIo<R>::read_new(TextReader& src) {
  return detail::RecordReader<R>::read_new(src);
}

template <class R>
JsonResult<R> RecordIo<R>::read_new(ValueReader& src) {
  return detail::RecordReader<R>::read_new(src);
}

template <class R>
void RecordIo<R>::write(Writer& w, const R& record) {
  w.begin_object();
  write_fields(w, record);
  w.end_object();
}

template <class R>
void RecordIo<R>::write_fields(Writer& w, const R& record) {
  for (const Field<R>& f : RecordJson<R>::fields) {
    w.plain_key(f.key);
    f.write(w, record);
  }
}

template <JsonRecord R>
struct Codec<R> {
  template <class Source>
  static JsonResult<void> read(Source& src, R& out) {
    out = ZAVREN_TRY(RecordIo<R>::read_new(src));
    return {};
  }
  // Reads a record into a fresh value.
  template <class Source>
  static JsonResult<R> read_new(Source& src) {
    return RecordIo<R>::read_new(src);
  }
  static void write(Writer& w, const R& r) { RecordIo<R>::write(w, r); }
  static void write_fields(Writer& w, const R& r) { RecordIo<R>::write_fields(w, r); }
};

// ---- entry points --------------------------------------------------------------------------

// Reads one value at the reader's current position.
template <class T>
JsonResult<T> read_json_text(TextReader& reader) {
  if constexpr (JsonRecord<T>) {
    return Codec<T>::read_new(reader);
  } else {
    T value{};
    ZAVREN_TRY(Codec<T>::read(reader, value));
    return value;
  }
}

// Reads a whole text that holds exactly one value (whitespace may surround it); a text larger
// than kMaxStoredTextBytes is refused unread.
template <class T>
JsonResult<T> read_json_text(std::string_view text) {
  TextReader reader(text);
  if (text.size() > kMaxStoredTextBytes) {
    return Err(reader.error_at(0, stored_text_too_large_message(text.size())));
  }
  T value = ZAVREN_TRY(read_json_text<T>(reader));
  ZAVREN_TRY(reader.finish());
  return value;
}

template <class T>
JsonResult<std::vector<T>> read_json_text_list(std::string_view text) {
  return read_json_text<std::vector<T>>(text);
}

// Reads a value of a parsed tree (a command argument or a member of one).
template <class T>
JsonResult<T> read_json_value(const Value& value) {
  ValueReader reader(value);
  if constexpr (JsonRecord<T>) {
    return Codec<T>::read_new(reader);
  } else {
    T out{};
    ZAVREN_TRY(Codec<T>::read(reader, out));
    return out;
  }
}

// Appends the compact text of a value.
template <class T>
void write_json_text(std::string& out, const T& value) {
  Writer w(out);
  Codec<T>::write(w, value);
}

template <class T>
std::string to_json_text(const T& value) {
  std::string out;
  write_json_text(out, value);
  return out;
}

template <class T>
void write_json_text_list(std::string& out, const std::vector<T>& values) {
  write_json_text(out, values);
}

// Appends the indented text of a value at the writer's current depth.
template <class T>
void write_json_text_pretty(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

// The indented text of a value as a whole document.
template <class T>
std::string to_json_text_pretty(const T& value, std::string_view indent = "  ") {
  std::string out;
  Writer w(out, indent);
  Codec<T>::write(w, value);
  return out;
}

}  // namespace zavren::contracts::json
