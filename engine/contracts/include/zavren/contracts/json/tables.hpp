// Member tables: how a record, an enumeration or a tagged union declares its JSON form.
//
// This is all a record header needs, and it is light on purpose: a table only names members,
// keys and texts. The readers and writers behind a table are instantiated where json/codec.hpp is
// included, i.e. in the .cpp files that read or write the record, never in every file that merely
// uses the record.
//
// An enumeration of plain variants declares its name (the page's type of it) and its texts in
// declaration order (its values must be 0..N-1):
//
//   template <> struct EnumJson<CropAspect> {
//     static constexpr std::string_view name = "CropAspect";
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
// A numeric member's entry also carries what the page and the sanitizing know of it: its range
// (`.range(lo, hi)`, `.unbounded()`) or its slider (`.slider(label_key, min, max, step)`, which
// is its range too, and `.starts_at(v)` where the page's control starts away from the member's
// default). The member's default is the one in the record's declaration, never repeated here.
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
// in the header (with its PageForm, below) and define them in the type's .cpp with json/codec.hpp
// and its helpers, ending with explicit instantiations of read for TextReader and ValueReader.
//
// Thread safety: tables are compile-time constants.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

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

// ---- how the interface sees a value ----------------------------------------------------------
//
// Every member type has a page type: the form the studio writes and reads it in, as the page's
// settings module (ui-desktop/web/tools/settings_module) writes it out in TypeScript. Records,
// unions and named enumerations are described by their tables; lists, fixed arrays, optional
// values and maps by their element; a type with a codec of its own declares its form beside that
// codec, as `template <> struct PageForm<T> { static constexpr PageType type = {...}; };`.

enum class PageKind : std::uint8_t {
  Unknown,  // a type the tables cannot describe; the settings module refuses it
  Null,     // always null
  Number,
  Boolean,
  String,
  Json,  // any JSON value
  Enum,
  Record,
  Union,
  List,
  Tuple,
  Optional,  // the element, or null
  Map,       // an object of elements by text
};

struct PageMember;

struct PageType {
  PageKind kind = PageKind::Unknown;
  std::string_view name;              // Record, Union; Enum when it is named
  const PageType* element = nullptr;  // List, Optional, Map; Tuple when its elements are alike
  // Tuple: its elements; Enum: its texts; Union: its alternatives; Record: its members.
  std::size_t size = 0;
  const std::string_view* names = nullptr;  // Enum: its texts; Union: each alternative's tag
  std::string_view tag;                     // Union: the tag member
  const PageType* const* parts = nullptr;   // Union: the alternatives; Tuple of unlike elements
  const PageMember* members = nullptr;      // Record
};

// The range a numeric member is kept in: the record's sanitizing clamps a float member to it (a
// NaN becomes the member's default, an infinity the bound it passes; with infinite bounds any
// finite value is kept), and the page offers no value outside it.
struct Bounds {
  bool set = false;
  float lo = 0.0f;
  float hi = 0.0f;
};

// How the page shows a numeric member as a slider: the dictionary key of its label and its step.
// The slider starts at the member's default unless the page starts it elsewhere (`start`).
struct Slider {
  std::string_view label_key;
  float step = 1.0f;
  bool has_start = false;
  float start = 0.0f;
};

// What the page knows of one member of a record table.
struct PageMember {
  std::string_view key;
  Presence presence = Presence::Defaulted;
  const PageType* type = nullptr;
  Bounds bounds{};
  Slider control{};

  constexpr bool has_slider() const { return !control.label_key.empty(); }
  // Where the page starts the slider, given the member's default.
  constexpr float slider_start(float member_default) const {
    return control.has_start ? control.start : member_default;
  }
};

template <class T>
struct PageForm;

// Page forms of a plain kind, of an enumeration's texts and of a tuple of unlike elements, for the
// PageForm of a type with a codec of its own.
constexpr PageType page_form(PageKind kind) {
  PageType p;
  p.kind = kind;
  return p;
}
template <std::size_t N>
constexpr PageType page_enum_form(std::string_view name,
                                  const std::array<std::string_view, N>& names) {
  PageType p;
  p.kind = PageKind::Enum;
  p.name = name;
  p.size = N;
  p.names = names.data();
  return p;
}
template <std::size_t N>
constexpr PageType page_tuple_form(const PageType* const (&parts)[N]) {
  PageType p;
  p.kind = PageKind::Tuple;
  p.size = N;
  p.parts = parts;
  return p;
}

namespace detail {
template <class T>
constexpr PageType make_page_type();
}  // namespace detail

// The page type of T (see above).
template <class T>
inline constexpr PageType kPageType = detail::make_page_type<T>();

// One member of a record table: what the page knows of it, the member's reader for each source
// and its writer, and for a float member (or an array of two or three floats) the member itself,
// which the sanitizing clamps to its bounds.
template <class R>
struct Field : PageMember {
  JsonResult<void> (*read_text)(TextReader&, R&) = nullptr;
  JsonResult<void> (*read_value)(ValueReader&, R&) = nullptr;
  void (*write)(Writer&, const R&) = nullptr;
  float R::*number = nullptr;
  std::array<float, 2> R::*pair = nullptr;
  std::array<float, 3> R::*triple = nullptr;

  // The member shown as a slider: `field<&R::exposure>("exposure").slider("inspector.exposure",
  // -4, 4, 0.05)`, kept in min..max. An integer member's slider is the interface's alone.
  constexpr Field slider(std::string_view label_key, float min, float max,
                         float step = 1.0f) const {
    Field out = range(min, max);
    out.control.label_key = label_key;
    out.control.step = step;
    return out;
  }
  // Where the page starts the slider when that is not the member's default (a tool whose panel
  // opens on stronger settings than a record read without them).
  constexpr Field starts_at(float start) const {
    Field out = *this;
    out.control.has_start = true;
    out.control.start = start;
    return out;
  }
  // The member kept in lo..hi without a slider (every element, for an array of floats).
  constexpr Field range(float lo, float hi) const {
    Field out = *this;
    out.bounds = Bounds{true, lo, hi};
    return out;
  }
  // Any finite value: NaN and the infinities become the member's default.
  constexpr Field unbounded() const { return range(-__builtin_huge_valf(), __builtin_huge_valf()); }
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

template <class E>
constexpr std::string_view enum_name() {
  if constexpr (requires { EnumJson<E>::name; }) {
    return EnumJson<E>::name;
  } else {
    return {};
  }
}

// The members of record R as the page sees them, in table order.
template <class R>
struct PageMembers {
  static constexpr auto list = [] {
    std::array<PageMember, RecordJson<R>::fields.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = RecordJson<R>::fields[i];
    return out;
  }();
};

// The page types of a template's arguments: a union's alternatives, a pair's two elements.
template <class T>
struct PageParts;
template <template <class...> class V, class... A>
struct PageParts<V<A...>> {
  static constexpr const PageType* list[] = {&kPageType<A>...};
};

template <class T>
struct IsFixedArray : std::false_type {};
template <class T, std::size_t N>
struct IsFixedArray<std::array<T, N>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
concept OptionalLike = requires(const T& v) {
  typename T::value_type;
  v.has_value();
  *v;
};

template <class T>
concept MapLike = requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <class T>
concept ListLike = requires(const T& v) {
  typename T::value_type;
  v.begin();
  v.size();
};

template <class T>
constexpr PageType make_page_type() {
  PageType p;
  if constexpr (requires { PageForm<T>::type; }) {
    return PageForm<T>::type;
  } else if constexpr (std::is_same_v<T, bool>) {
    p.kind = PageKind::Boolean;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, Usize>) {
    p.kind = PageKind::Number;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    p.kind = PageKind::String;
  } else if constexpr (JsonEnum<T>) {
    p.kind = PageKind::Enum;
    p.name = enum_name<T>();
    p.size = EnumJson<T>::names.size();
    p.names = EnumJson<T>::names.data();
  } else if constexpr (JsonRecord<T>) {
    p.kind = PageKind::Record;
    p.name = RecordJson<T>::name;
    p.size = PageMembers<T>::list.size();
    p.members = PageMembers<T>::list.data();
  } else if constexpr (JsonUnion<T>) {
    p.kind = PageKind::Union;
    p.name = UnionJson<T>::name;
    p.tag = UnionJson<T>::tag;
    p.size = UnionJson<T>::names.size();
    p.names = UnionJson<T>::names.data();
    p.parts = PageParts<T>::list;
  } else if constexpr (IsFixedArray<T>::value) {
    p.kind = PageKind::Tuple;
    p.element = &kPageType<typename T::value_type>;
    p.size = std::tuple_size<T>::value;
  } else if constexpr (IsPair<T>::value) {
    p.kind = PageKind::Tuple;
    p.size = 2;
    p.parts = PageParts<T>::list;
  } else if constexpr (OptionalLike<T>) {
    p.kind = PageKind::Optional;
    p.element = &kPageType<typename T::value_type>;
  } else if constexpr (MapLike<T>) {
    p.kind = PageKind::Map;
    p.element = &kPageType<typename T::mapped_type>;
  } else if constexpr (ListLike<T>) {
    p.kind = PageKind::List;
    p.element = &kPageType<typename T::value_type>;
  }
  return p;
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
  Field<R> f;
  f.key = key;
  f.presence = presence;
  f.type = &kPageType<T>;
  f.read_text = &MemberIo<Member>::read_text;
  f.read_value = &MemberIo<Member>::read_value;
  f.write = &MemberIo<Member>::write;
  if constexpr (std::is_same_v<T, float>) f.number = Member;
  if constexpr (std::is_same_v<T, std::array<float, 2>>) f.pair = Member;
  if constexpr (std::is_same_v<T, std::array<float, 3>>) f.triple = Member;
  return f;
}

}  // namespace zavren::contracts::json
