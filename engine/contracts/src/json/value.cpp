/*
 * Builds a tree of JSON values from text, looks up and changes its members, writes it out again,
 * and reads a finished tree through the same calls that Value::read makes on a text reader.
 * Value::read and Value::write both recurse by kind. ValueReader keeps one pending value in
 * current_ and one stack frame for each open, non-empty container. Reading takes the pending
 * value, and next_element or read_key supplies another, so begin, read and next calls must
 * alternate in document order.
 */
#include "zavren/contracts/json/value.hpp"

#include <algorithm>

namespace zavren::contracts::json {

// Linear scan that returns the first match. The pointer leads into the object's own storage, so a
// later set() that appends a member may leave it dangling. Null means either no such key or not an
// object.
const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (!object) return nullptr;
  for (const Member& m : *object) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

void Value::set(std::string key, Value value) {
  // std::get throws std::bad_variant_access when this value is not an object; push() does the same
  // for arrays.
  Object& object = std::get<Object>(data_);
  for (Member& m : object) {
    if (m.first == key) {
      m.second = std::move(value);
      return;
    }
  }
  // A new key goes to the end, so an object that read() had sorted need not stay sorted.
  object.emplace_back(std::move(key), std::move(value));
}

void Value::push(Value value) {
  std::get<Array>(data_).push_back(std::move(value));
}

JsonResult<Value> Value::parse(std::string_view text) {
  TextReader reader(text);
  Value value = ZAVREN_TRY(read(reader));
  // An error from finish() fails the parse even though a whole value has been read.
  ZAVREN_TRY(reader.finish());
  return value;
}

// Recursion here is bounded: the reader refuses arrays and objects nested deeper than its limit.
JsonResult<Value> Value::read(TextReader& reader, bool document_order, bool counted) {
  const ValueKind kind = ZAVREN_TRY(reader.peek());
  switch (kind) {
    case ValueKind::Null:
      ZAVREN_TRY(reader.read_null());
      return Value();
    case ValueKind::Bool: {
      const bool b = ZAVREN_TRY(reader.read_bool());
      return Value(b);
    }
    case ValueKind::Number: {
      const Number n = ZAVREN_TRY(reader.read_number());
      return Value(n);
    }
    case ValueKind::String: {
      const std::string_view s = ZAVREN_TRY(reader.read_string());
      // The text is copied because the tree must own its strings once the reader moves on.
      return Value(std::string(s));
    }
    case ValueKind::Array: {
      Array items;
      // The begin call already tells whether a first element exists, so an empty array never
      // enters the loop.
      bool more = ZAVREN_TRY(reader.begin_array());
      while (more) {
        if (counted) ZAVREN_TRY(reserve_counted(reader, items));
        // Numbers, the bulk of large documents, go straight into the array.
        const ValueKind element = ZAVREN_TRY(reader.peek());
        if (element == ValueKind::Number) {
          items.emplace_back(ZAVREN_TRY(reader.read_number()));
        } else {
          items.push_back(ZAVREN_TRY(read(reader, document_order, counted)));
        }
        more = ZAVREN_TRY(reader.next_element());
      }
      return Value(std::move(items));
    }
    case ValueKind::Object: {
      Object members;
      bool more = ZAVREN_TRY(reader.begin_object());
      while (more) {
        if (counted) ZAVREN_TRY(reserve_counted(reader, members));
        std::string key(ZAVREN_TRY(reader.read_key()));
        Value item = ZAVREN_TRY(read(reader, document_order, counted));
        members.emplace_back(std::move(key), std::move(item));
        more = ZAVREN_TRY(reader.next_member());
      }
      // Here repeated keys all stay, and find() then sees the first of them, not the last as in
      // the sorted form.
      if (document_order) return Value(std::move(members));
      // Members in ascending byte order of their keys; of a repeated key the last value stays.
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return a.first < b.first; });
      Object unique;
      unique.reserve(members.size());
      for (Member& m : members) {
        if (!unique.empty() && unique.back().first == m.first) {
          unique.back().second = std::move(m.second);
        } else {
          unique.push_back(std::move(m));
        }
      }
      return Value(std::move(unique));
    }
  }
  return Value();
}

void Value::write(Writer& w) const {
  switch (kind()) {
    case ValueKind::Null:
      w.null();
      break;
    case ValueKind::Bool:
      w.boolean(*as_bool());
      break;
    case ValueKind::Number: {
      const Number& n = *as_number();
      // Each number kind has its own writer call so that integers keep all their digits:
      // 18446744073709551615 does not fit a signed 64-bit integer and would be rounded as a
      // double.
      if (n.kind == Number::Kind::Unsigned) {
        w.u64(n.u);
      } else if (n.kind == Number::Kind::Signed) {
        w.i64(n.i);
      } else {
        w.f64(n.f);
      }
      break;
    }
    case ValueKind::String:
      w.string(*as_string());
      break;
    case ValueKind::Array:
      w.begin_array();
      for (const Value& v : *as_array()) v.write(w);
      w.end_array();
      break;
    case ValueKind::Object:
      w.begin_object();
      for (const Member& m : *as_object()) {
        w.key(m.first);
        m.second.write(w);
      }
      w.end_object();
      break;
  }
}

std::string Value::to_compact() const {
  std::string out;
  Writer w(out);
  write(w);
  return out;
}

// ---- ValueReader ----------------------------------------------------------------------------

const Value* ValueReader::take() {
  const Value* v = current_;
  current_ = nullptr;
  return v;
}

JsonResult<ValueKind> ValueReader::peek() {
  if (!current_) return Err(error("EOF while parsing a value"));
  return current_->kind();
}

JsonResult<void> ValueReader::read_null() {
  const Value* v = take();
  if (!v || !v->is_null()) return Err(error("expected null"));
  return {};
}

JsonResult<bool> ValueReader::read_bool() {
  const Value* v = take();
  // This tests whether the value is a boolean, not whether it is true; a stored false passes.
  if (!v || !v->as_bool()) return Err(error("expected a boolean"));
  return *v->as_bool();
}

JsonResult<Number> ValueReader::read_number() {
  const Value* v = take();
  if (!v || !v->as_number()) return Err(error("expected a number"));
  return *v->as_number();
}

JsonResult<std::string_view> ValueReader::read_string() {
  const Value* v = take();
  if (!v || !v->as_string()) return Err(error("expected a string"));
  // The view refers to the string inside the tree, which must outlive it.
  return std::string_view(*v->as_string());
}

JsonResult<bool> ValueReader::begin_array() {
  const Value* v = take();
  if (!v || !v->as_array()) return Err(error("expected an array"));
  // An empty array pushes no frame, so next_element() must not follow a false result; it would act
  // on the enclosing container's frame or on an empty stack.
  if (v->as_array()->empty()) return false;
  stack_.push_back(Frame{v, 0});
  current_ = &v->as_array()->front();
  return true;
}

// Needs an open array on top of the stack. For [10, 20], begin_array() offers 10, the first call
// here moves the index to 1 and offers 20, and the second reaches 2, pops the frame and returns
// false. An element left unread is dropped.
JsonResult<bool> ValueReader::next_element() {
  Frame& frame = stack_.back();
  const Value::Array& items = *frame.container->as_array();
  current_ = nullptr;
  if (++frame.index < items.size()) {
    current_ = &items[frame.index];
    return true;
  }
  stack_.pop_back();
  return false;
}

JsonResult<bool> ValueReader::begin_object() {
  const Value* v = take();
  if (!v || !v->as_object()) return Err(error("expected an object"));
  if (v->as_object()->empty()) return false;
  stack_.push_back(Frame{v, 0});
  // No value is pending yet; read_key() has to come first.
  return true;
}

JsonResult<std::string_view> ValueReader::read_key() {
  const Frame& frame = stack_.back();
  const Value::Member& member = (*frame.container->as_object())[frame.index];
  // Makes the member's value pending. The index moves only in next_member(), so a second call
  // would return the same key.
  current_ = &member.second;
  return std::string_view(member.first);
}

JsonResult<bool> ValueReader::next_member() {
  Frame& frame = stack_.back();
  current_ = nullptr;
  if (++frame.index < frame.container->as_object()->size()) return true;
  stack_.pop_back();
  return false;
}

JsonResult<void> ValueReader::skip_value() {
  // Dropping the pointer skips the whole subtree, as no frame was pushed for it.
  take();
  return {};
}

JsonResult<const Value*> ValueReader::take_value() {
  const Value* v = take();
  if (!v) return Err(error("EOF while parsing a value"));
  return v;
}

JsonResult<std::string> ValueReader::describe_value() {
  const Value* v = take();
  if (!v) return Err(error("EOF while parsing a value"));
  switch (v->kind()) {
    case ValueKind::Null:
      return std::string("null");
    case ValueKind::Bool:
      return describe_bool(*v->as_bool());
    case ValueKind::Number: {
      const Number& n = *v->as_number();
      if (n.kind == Number::Kind::Unsigned) return describe_integer(n.u);
      if (n.kind == Number::Kind::Signed) return describe_integer(n.i);
      return describe_float(n.f);
    }
    case ValueKind::String:
      return describe_string(*v->as_string());
    case ValueKind::Array:
      return std::string("sequence");
    case ValueKind::Object:
      return std::string("map");
  }
  return std::string();
}

// Looks at the pending value without taking it, so it must be asked before begin_array() or
// begin_object(). After begin_array() the pending value is the first element, and its size would
// be reported instead.
std::optional<std::size_t> ValueReader::container_size() const {
  if (!current_) return std::nullopt;
  if (const auto* a = current_->as_array()) return a->size();
  if (const auto* o = current_->as_object()) return o->size();
  return std::nullopt;
}

}  // namespace zavren::contracts::json
