// Member tables: how a record, an enumeration or a tagged union declares its JSON form.
//
// This is all a record header needs, and it is light on purpose: a table only names members,
// keys and texts. The readers and writers behind a table are instantiated where json/codec.hpp is
// included, i.e. in the .cpp files that read or write the record, never in every file that merely
// uses the record.
//
// An enumeration of plain variants declares its texts in declaration order (its values must be
// 0..N-1):
//
//   template <> struct EnumJson<CropAspect> {
//     static constexpr std::array<std::string_view, 3> names = {"free", "original", "square"};
//   };
//
// A record declares its name, whether it has a record default (its value-initialised T{}, which
// is the record's default value) and its members in declaration order:
//
//   template <> struct RecordJson<HslBand> {
//     static constexpr std::string_view name = "HslBand";
//     static constexpr bool has_record_default = true;
//     static constexpr std::array fields = {
//         field<&HslBand::hue>("hue"),
//         field<&HslBand::saturation>("saturation"),
//         field<&HslBand::luminance>("luminance"),
//     };
//   };
//
// Members are Presence::Defaulted (absent: keeps the value T{} holds), Presence::Optional
// (absent from an object: T{}'s value, which for std::optional is empty; missing at the end of
// the array form: the default where the record has one, else the length error) or
// Presence::Required (absent: "missing field `key`"; missing from the array form: "invalid length
// n, expected struct Name with N elements"). A table holds at most 64 members. See RecordIo below
// for compiling a record's readers once.
//
// An internally tagged union is a std::variant of records whose JSON object names its
// alternative in a tag member:
//
//   using SelectionGeometry = std::variant<RectSelection, EllipseSelection>;
//   template <> struct UnionJson<SelectionGeometry> {
//     static constexpr std::string_view name = "SelectionGeometry";
//     static constexpr std::string_view tag = "type";
//     static constexpr std::array<std::string_view, 2> names = {"rect", "ellipse"};
//   };
//
// The tag may stand anywhere in the object; in the array form it comes first (union_codec.hpp).
// The alternatives' record names appear in their messages; name them like
// "variant SelectionGeometry::Rect".
//
// A type whose form the tables cannot express specialises Codec<T> itself: declare
//   template <class Source> static JsonResult<void> read(Source&, T&);
//   static void write(Writer&, const T&);
// in the header and define them in the type's .cpp with json/codec.hpp and its helpers, ending
// with explicit instantiations of read for TextReader and ValueReader.
//
// Thread safety: tables are compile-time constants.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "zavren/contracts/json/error.hpp"

namespace zavren::contracts::json {

class TextReader;
class Value;
class ValueReader;
class Writer;

// The JSON form of T: read from stored text (TextReader) or from a parsed command argument
// (ValueReader), and written. Defined for plain values, lists and tables in json/codec.hpp.
template <class T, class Enable = void>
struct Codec;

// The type name of an integer in messages ("u8", "u32", …); json/codec.hpp names the usual ones,
// and a record header may name another integer type its members use.
template <class I>
struct IntegerName;

template <class E>
struct EnumJson;

template <class R>
struct RecordJson;

template <class U>
struct UnionJson;

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires {
  EnumJson<E>::names;
};

template <class R>
concept JsonRecord = requires {
  RecordJson<R>::fields;
};

template <class U>
concept JsonUnion = requires {
  UnionJson<U>::names;
  UnionJson<U>::tag;
};

enum class Presence : std::uint8_t { Defaulted, Optional, Required };

// An unsigned count or position: any non-negative integer, named "usize" in messages.
struct Usize {
  std::uint64_t value = 0;
  bool operator==(const Usize&) const = default;
};

// How the develop panel shows a numeric member: the dictionary key of its label, its range (the
// range the record's sanitizing clamps to as well), its default and its step. An empty label key
// means the member has no slider.
struct Slider {
  std::string_view label_key;
  float min = 0.0f;
  float max = 0.0f;
  float default_value = 0.0f;
  float step = 1.0f;
};

// One member of a record table: its key, its presence rule and the member's reader for each
// source and its writer; for the interface, the JSON type of its value ("number", "boolean",
// "string", "list", a record's or union's name, or "unknown") and, for a float member, the member
// itself and its slider when it has one.
template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  JsonResult<void> (*read_text)(TextReader&, R&);
  JsonResult<void> (*read_value)(ValueReader&, R&);
  void (*write)(Writer&, const R&);
  std::string_view type = "unknown";
  float R::*number = nullptr;
  Slider control{};

  // The member shown as a slider: `field<&R::exposure>("exposure").slider("inspector.exposure",
  // -4, 4, 0, 0.05)`. Numeric members take a slider; the sanitizing range tables read the float
  // ones (`has_float_slider`), an integer member's slider is the interface's alone.
  constexpr Field slider(std::string_view label_key, float min, float max, float default_value,
                         float step = 1.0f) const {
    Field out = *this;
    out.control = Slider{label_key, min, max, default_value, step};
    return out;
  }
  constexpr bool has_slider() const { return type == "number" && !control.label_key.empty(); }
  constexpr bool has_float_slider() const { return number != nullptr && has_slider(); }
};

namespace detail {

template <class M>
struct MemberPointer;
template <class C, class T>
struct MemberPointer<T C::*> {
  using Class = C;
  using Type = T;
};

// The JSON type of a member's value as the interface names it.
template <class T>
constexpr std::string_view page_type_name() {
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return "string";
  } else if constexpr (JsonEnum<T>) {
    return "string";
  } else if constexpr (JsonRecord<T>) {
    return RecordJson<T>::name;
  } else if constexpr (JsonUnion<T>) {
    return UnionJson<T>::name;
  } else if constexpr (requires(const T& v) {
                         v.begin();
                         v.size();
                       }) {
    return "list";
  } else {
    return "unknown";
  }
}

}  // namespace detail

// The reader and writer of one member. Only declared here; json/codec.hpp defines them, so a
// table costs no reader code where it is not read.
template <auto Member>
struct MemberIo {
  using R = typename detail::MemberPointer<decltype(Member)>::Class;
  using T = typename detail::MemberPointer<decltype(Member)>::Type;
  static JsonResult<void> read_text(TextReader& src, R& record);
  static JsonResult<void> read_value(ValueReader& src, R& record);
  static void write(Writer& w, const R& record);
};

// The reader and writer of a whole record; json/codec.hpp defines them. A record header may
// follow its table with
//   extern template struct RecordIo<HslBand>;
// and the record's .cpp then holds, after including json/codec.hpp,
//   template struct RecordIo<HslBand>;
// so the record's readers and writers are compiled once, in that .cpp, instead of in every file
// that reads or writes the record (or a record holding it).
template <class R>
struct RecordIo {
  static JsonResult<R> read_new(TextReader& src);
  static JsonResult<R> read_new(ValueReader& src);
  static void write(Writer& w, const R& record);
  // The members alone, for writers that add members of their own (a union's tag).
  static void write_fields(Writer& w, const R& record);
};

// Reads a value of a parsed tree (json/codec.hpp defines it); declared here so that headers of
// argument readers can name it without the codecs.
template <class T>
JsonResult<T> read_json_value(const Value& value);

template <auto Member>
constexpr auto field(std::string_view key, Presence presence = Presence::Defaulted) {
  using R = typename MemberIo<Member>::R;
  using T = typename MemberIo<Member>::T;
  float R::*number = nullptr;
  if constexpr (std::is_same_v<T, float>) number = Member;
  return Field<R>{key,
                  presence,
                  &MemberIo<Member>::read_text,
                  &MemberIo<Member>::read_value,
                  &MemberIo<Member>::write,
                  detail::page_type_name<T>(),
                  number};
}

}  // namespace zavren::contracts::json
