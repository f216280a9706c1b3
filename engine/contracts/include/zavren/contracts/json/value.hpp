// A small JSON value tree for command arguments and ad-hoc documents, and a pull reader over it
// that speaks the same protocol as TextReader, so every record reader serves both.
//
// Parsed objects hold each key once, in ascending byte order of the keys; a key repeated in the
// text keeps its last value. Objects built in code keep the order in which members were set.
// Numbers keep their kind (unsigned, negative or float).
//
// Thread safety: a Value is a plain value; a ValueReader is used by one thread at a time and only
// reads the tree it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zavren/contracts/json/error.hpp"
#include "zavren/contracts/json/number.hpp"
#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/contracts/json/writer.hpp"

namespace zavren::contracts::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : data_(v) {}
  Value(Number v) : data_(v) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(Array v) : data_(std::move(v)) {}
  Value(Object v) : data_(std::move(v)) {}
  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }

  ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
  bool is_null() const { return kind() == ValueKind::Null; }
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const Number* as_number() const { return std::get_if<Number>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // The member under `key` (exact bytes), or nullptr when this is no object or has no such key.
  const Value* find(std::string_view key) const;
  // Sets an object member, replacing one with the same key; this must be an object.
  void set(std::string key, Value value);
  // Appends an element; this must be an array.
  void push(Value value);

  // Parses exactly one value (whitespace around it allowed), nesting at most 128 levels.
  static JsonResult<Value> parse(std::string_view text);
  // Parses the next value of a reader. With `document_order`, objects keep their members as
  // written, repeated keys included, for readers that must see the text as it stands. With
  // `counted`, the tree's arrays and member lists draw on the reader's list-memory budget, as
  // the lists of a record read from that text do: a stored text's held values cost no more than
  // its lists may.
  static JsonResult<Value> read(TextReader& reader, bool document_order = false,
                                bool counted = false);

  void write(Writer& w) const;
  std::string to_compact() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

// Makes room for one more element in `items`, growing by doubling and charging the growth to
// `reader`'s list-memory budget (TextReader::charge_list_memory and ValueReader's alike).
template <class Reader, class T>
JsonResult<void> reserve_counted(Reader& reader, std::vector<T>& items) {
  if (items.size() < items.capacity()) return {};
  const std::size_t grown = items.capacity() < 4 ? 4 : items.capacity() * 2;
  ZAVREN_TRY(reader.charge_list_memory(std::uint64_t{grown - items.capacity()} * sizeof(T)));
  items.reserve(grown);
  return {};
}

// Reads a parsed tree with the TextReader protocol; errors carry no position.
class ValueReader {
 public:
  static constexpr bool kHasPositions = false;

  explicit ValueReader(const Value& root) : current_(&root) {}
  // A reader over the held members of a tagged union's variant. Such content keeps a few rules
  // of its own: a sequence longer than its reader takes is "invalid length N, expected K
  // elements in sequence", and an enumeration's one-member object may hold {} as well as null.
  ValueReader(const Value& root, bool buffered) : current_(&root), buffered_(buffered) {}
  bool buffered() const { return buffered_; }

  JsonResult<ValueKind> peek();
  JsonResult<void> read_null();
  JsonResult<bool> read_bool();
  JsonResult<Number> read_number();
  JsonResult<std::string_view> read_string();
  JsonResult<bool> begin_array();
  JsonResult<bool> next_element();
  JsonResult<bool> begin_object();
  JsonResult<std::string_view> read_key();
  JsonResult<bool> next_member();
  JsonResult<void> skip_value();
  // As TextReader::describe_value, but the whole value is consumed, containers too.
  JsonResult<std::string> describe_value();
  // Consumes the next value and gives the tree node itself.
  JsonResult<const Value*> take_value();
  std::optional<std::size_t> container_size() const;
  Error error(std::string message) const { return Error{std::move(message)}; }

  // A tree parsed for a command argument is already in memory and lists read from it are not
  // counted; a tree held while reading a stored text draws on that text's budget.
  void draw_list_memory_from(std::uint64_t& budget) { list_memory_left_ = &budget; }
  JsonResult<void> charge_list_memory(std::uint64_t bytes) {
    if (list_memory_left_ == nullptr) return {};
    if (bytes > *list_memory_left_) return Err(error(list_memory_message()));
    *list_memory_left_ -= bytes;
    return {};
  }

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* take();
  void after_value();

  const Value* current_;
  std::vector<Frame> stack_;
  std::uint64_t* list_memory_left_ = nullptr;
  bool buffered_ = false;
};

}  // namespace zavren::contracts::json
