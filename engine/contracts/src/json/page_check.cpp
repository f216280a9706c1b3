/*
 * Compares a parsed JSON value with a table-driven type description and reports the first place
 * where they differ. The check descends through the value and its description together, carrying a
 * path such as effects[2].intensity for the message. Records and unions share one member check,
 * which calls back into the general one for nested values. An empty result means that no mismatch
 * was found, and it ends the search at no level but the outermost.
 */
#include "zavren/contracts/json/page_check.hpp"

#include <cstddef>
#include <string_view>

#include "zavren/contracts/json/value.hpp"

namespace zavren::contracts::json {
namespace {

using Found = std::optional<std::string>;

std::string member_path(const std::string& path, std::string_view key) {
  // The root has an empty path, so its members start without a dot: "a" first, then "a.b" below
  // it.
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

Found at(const std::string& path, std::string_view what) {
  return (path.empty() ? std::string("the value") : path) + ": " + std::string(what);
}

std::string_view kind_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return "null";
    case ValueKind::Bool:
      return "a boolean";
    case ValueKind::Number:
      return "a number";
    case ValueKind::String:
      return "a text";
    case ValueKind::Array:
      return "a list";
    case ValueKind::Object:
      return "an object";
  }
  return "a value";
}

Found not_a(const std::string& path, std::string_view wanted, const Value& v) {
  return at(path, std::string(kind_text(v)) + " where " + std::string(wanted) + " belongs");
}

// Declared ahead because the member check and this function call each other; the recursion goes as
// deep as the value is nested along its type.
Found check(const PageType& t, const Value& v, const std::string& path);

// The members of `object` against the record `record`, the union's tag `skip` aside.
Found check_members(const PageType& record, const Value::Object& object, std::string_view skip,
                    const std::string& path) {
  for (const auto& [key, value] : object) {
    if (key == skip) continue;
    const PageMember* member = nullptr;
    for (std::size_t i = 0; i < record.size && !member; ++i) {
      if (record.members[i].key == key) member = &record.members[i];
    }
    // A key the record does not list is a mismatch in itself, and is reported before any missing
    // member is looked for.
    if (!member) return at(member_path(path, key), "no member of " + std::string(record.name));
    if (Found f = check(*member->type, value, member_path(path, key))) return f;
  }
  for (std::size_t i = 0; i < record.size; ++i) {
    const PageMember& m = record.members[i];
    // Optional here means the key may be left out. When it is there, the loop above has already
    // checked its value, so null passes only if the member's type accepts it.
    if (m.presence == Presence::Optional) continue;
    bool present = false;
    for (const auto& member : object) present = present || member.first == m.key;
    if (!present) return at(member_path(path, m.key), "missing");
  }
  return std::nullopt;
}

Found check(const PageType& t, const Value& v, const std::string& path) {
  switch (t.kind) {
    case PageKind::Unknown:
      return at(path, "a type the member tables do not describe");
    case PageKind::Json:
      return std::nullopt;
    case PageKind::Null:
      return v.is_null() ? std::nullopt : not_a(path, "null", v);
    case PageKind::Number:
      return v.as_number() ? std::nullopt : not_a(path, "a number", v);
    case PageKind::Boolean:
      return v.as_bool() ? std::nullopt : not_a(path, "a boolean", v);
    case PageKind::String:
      return v.as_string() ? std::nullopt : not_a(path, "a text", v);
    case PageKind::Enum: {
      const std::string* s = v.as_string();
      if (!s) return not_a(path, "a text", v);
      for (std::size_t i = 0; i < t.size; ++i) {
        if (t.names[i] == *s) return std::nullopt;
      }
      return at(path, "\"" + *s + "\" is no value of " + std::string(t.name));
    }
    case PageKind::Record: {
      const Value::Object* object = v.as_object();
      if (!object) return not_a(path, "an object", v);
      return check_members(t, *object, {}, path);
    }
    case PageKind::Union: {
      const Value::Object* object = v.as_object();
      if (!object) return not_a(path, "an object", v);
      const Value* tag = v.find(t.tag);
      const std::string* name = tag ? tag->as_string() : nullptr;
      // A tag that is absent and one that is not a text give the same message.
      if (!name) return at(member_path(path, t.tag), "missing");
      for (std::size_t i = 0; i < t.size; ++i) {
        // names and parts run in parallel: the index of the matching name selects the record for
        // the other members. The tag is passed as the key to skip, so that record need not list
        // it.
        if (t.names[i] == *name) return check_members(*t.parts[i], *object, t.tag, path);
      }
      return at(member_path(path, t.tag), "\"" + *name + "\" is no kind of " + std::string(t.name));
    }
    case PageKind::List: {
      const Value::Array* items = v.as_array();
      if (!items) return not_a(path, "a list", v);
      for (std::size_t i = 0; i < items->size(); ++i) {
        if (Found f = check(*t.element, (*items)[i], path + "[" + std::to_string(i) + "]")) {
          return f;
        }
      }
      return std::nullopt;
    }
    case PageKind::Tuple: {
      const Value::Array* items = v.as_array();
      if (!items) return not_a(path, "a list", v);
      // The length is compared first, since the loop below indexes the items by the tuple's size.
      if (items->size() != t.size) {
        return at(path, std::to_string(items->size()) + " elements where " +
                            std::to_string(t.size) + " belong");
      }
      for (std::size_t i = 0; i < t.size; ++i) {
        // With parts set, each position has its own type; without it, all positions share the one
        // element type, as in a tuple of three numbers.
        const PageType& element = t.parts ? *t.parts[i] : *t.element;
        if (Found f = check(element, (*items)[i], path + "[" + std::to_string(i) + "]")) return f;
      }
      return std::nullopt;
    }
    case PageKind::Optional:
      // This concerns the value, not the key: null is accepted, and anything else must match the
      // element type under the same path.
      return v.is_null() ? std::nullopt : check(*t.element, v, path);
    case PageKind::Map: {
      const Value::Object* object = v.as_object();
      if (!object) return not_a(path, "an object", v);
      // Keys of a map are free and serve only to build the path; just the values are checked.
      for (const auto& [key, value] : *object) {
        if (Found f = check(*t.element, value, member_path(path, key))) return f;
      }
      return std::nullopt;
    }
  }
  // Each case above returns, so only a kind without a case gets here; it counts as a mismatch
  // rather than passing unchecked.
  return at(path, "a type the member tables do not describe");
}

}  // namespace

std::optional<std::string> page_form_mismatch(const PageType& type, const Value& value) {
  return check(type, value, {});
}

}  // namespace zavren::contracts::json
