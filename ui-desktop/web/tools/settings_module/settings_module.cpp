#include "settings_module.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "zavren/contracts/json/value.hpp"

namespace zavren::settings_module {

namespace {

namespace json = contracts::json;
using json::PageKind;
using json::PageMember;

// The shortest text that reads back as the same float.
std::string number_text(float v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  std::string out(buf, end);
  return out == "-0" ? "0" : out;
}

// A string literal; keys and names are plain ASCII, but a quote or backslash stays harmless.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The TypeScript name of a record: its own name, or for an alternative of a tagged union
// ("variant SelectionGeometry::MagicWand") the union's name followed by the alternative's
// ("SelectionGeometryMagicWand").
std::string type_name(std::string_view name) {
  constexpr std::string_view kVariant = "variant ";
  if (!name.starts_with(kVariant)) return std::string(name);
  std::string out;
  for (char c : name.substr(kVariant.size())) {
    if (c != ':') out.push_back(c);
  }
  return out;
}

std::string literal_union(const PageType& t) {
  std::string out;
  for (std::size_t i = 0; i < t.size; ++i) out += (i ? " | " : "") + quoted(t.names[i]);
  return out;
}

// Two page types that describe the same form (the same record seen from two programs' copies).
bool same_form(const PageType* a, const PageType* b, int depth = 0);

bool same_members(const PageType& a, const PageType& b, int depth) {
  if (a.size != b.size) return false;
  for (std::size_t i = 0; i < a.size; ++i) {
    const PageMember& x = a.members[i];
    const PageMember& y = b.members[i];
    if (x.key != y.key || x.presence != y.presence || !same_form(x.type, y.type, depth + 1)) {
      return false;
    }
  }
  return true;
}

bool same_form(const PageType* a, const PageType* b, int depth) {
  if (a == b) return true;
  if (!a || !b || a->kind != b->kind || a->name != b->name || a->size != b->size) return false;
  // Named types are compared one level down only: their own members meet them again by name.
  if (depth > 1 && !a->name.empty()) return true;
  switch (a->kind) {
    case PageKind::Record:
      return same_members(*a, *b, depth);
    case PageKind::Enum:
      return literal_union(*a) == literal_union(*b);
    case PageKind::Union:
      for (std::size_t i = 0; i < a->size; ++i) {
        if (!same_form(a->parts[i], b->parts[i], depth + 1)) return false;
      }
      return a->tag == b->tag && literal_union(*a) == literal_union(*b);
    case PageKind::Tuple:
      if (a->parts || b->parts) {
        if (!a->parts || !b->parts) return false;
        for (std::size_t i = 0; i < a->size; ++i) {
          if (!same_form(a->parts[i], b->parts[i], depth + 1)) return false;
        }
        return true;
      }
      return same_form(a->element, b->element, depth + 1);
    case PageKind::List:
    case PageKind::Optional:
    case PageKind::Map:
      return same_form(a->element, b->element, depth + 1);
    default:
      return true;
  }
}

// The named types the module writes, found from the commands and the defaults.
class Catalogue {
 public:
  Result<void, std::string> add(const PageType* t, std::string_view where) {
    if (t == nullptr) return Err("no type for " + std::string(where));
    switch (t->kind) {
      case PageKind::Unknown:
        return Err(std::string(where) + " has a type the member tables do not describe");
      case PageKind::Enum:
        if (t->name.empty()) return {};
        return note(enums_, t);
      case PageKind::Record: {
        const std::string name = type_name(t->name);
        auto seen = records_.find(name);
        if (seen != records_.end()) return check_same(seen->second, t);
        records_[name] = t;
        found_.push_back(t);
        for (std::size_t i = 0; i < t->size; ++i) {
          const PageMember& m = t->members[i];
          ZAVREN_TRY(add(m.type, name + "." + std::string(m.key)));
        }
        return {};
      }
      case PageKind::Union: {
        auto seen = unions_.find(std::string(t->name));
        if (seen != unions_.end()) return check_same(seen->second, t);
        unions_[std::string(t->name)] = t;
        for (std::size_t i = 0; i < t->size; ++i) {
          ZAVREN_TRY(add(t->parts[i], std::string(t->name) + "." + std::string(t->names[i])));
        }
        return {};
      }
      case PageKind::Tuple:
        if (t->parts) {
          for (std::size_t i = 0; i < t->size; ++i) ZAVREN_TRY(add(t->parts[i], where));
          return {};
        }
        return add(t->element, where);
      case PageKind::List:
      case PageKind::Optional:
      case PageKind::Map:
        return add(t->element, where);
      default:
        return {};
    }
  }

  const std::map<std::string, const PageType*>& enums() const { return enums_; }
  const std::map<std::string, const PageType*>& records() const { return records_; }
  const std::map<std::string, const PageType*>& unions() const { return unions_; }
  // The records in the order they were first met: the defaults' records (each before the records
  // of its members), then the commands'.
  const std::vector<const PageType*>& records_as_found() const { return found_; }

 private:
  static Result<void, std::string> check_same(const PageType* have, const PageType* t) {
    if (same_form(have, t)) return {};
    return Err("two different types are named " + type_name(t->name));
  }
  static Result<void, std::string> note(std::map<std::string, const PageType*>& into,
                                        const PageType* t) {
    auto seen = into.find(std::string(t->name));
    if (seen != into.end()) return check_same(seen->second, t);
    into[std::string(t->name)] = t;
    return {};
  }

  std::map<std::string, const PageType*> enums_;
  std::map<std::string, const PageType*> records_;
  std::map<std::string, const PageType*> unions_;
  std::vector<const PageType*> found_;
};

// The TypeScript form of a value. `sent`: the form the page sends, where a record's members with
// a default may be left out.
std::string ts_type(const PageType& t, bool sent = false) {
  switch (t.kind) {
    case PageKind::Null:
      return "null";
    case PageKind::Number:
      return "number";
    case PageKind::Boolean:
      return "boolean";
    case PageKind::String:
      return "string";
    case PageKind::Json:
      return "JsonValue";
    case PageKind::Enum:
      return t.name.empty() ? literal_union(t) : std::string(t.name);
    case PageKind::Record:
      return sent ? "Sent<" + quoted(type_name(t.name)) + ">" : type_name(t.name);
    case PageKind::Union:
      return std::string(t.name);
    case PageKind::List: {
      const std::string e = ts_type(*t.element);
      const bool plain = e.find_first_of("|&") == std::string::npos;
      return plain ? e + "[]" : "(" + e + ")[]";
    }
    case PageKind::Tuple: {
      std::string out = "[";
      for (std::size_t i = 0; i < t.size; ++i) {
        out += (i ? ", " : "") + ts_type(t.parts ? *t.parts[i] : *t.element);
      }
      return out + "]";
    }
    case PageKind::Optional:
      return ts_type(*t.element, sent) + " | null";
    case PageKind::Map:
      return "Record<string, " + ts_type(*t.element) + ">";
    case PageKind::Unknown:
      break;
  }
  return "never";
}

void write_enums(std::string& out, const Catalogue& c) {
  for (const auto& [name, t] : c.enums()) {
    out += "export type " + name + " = " + literal_union(*t) + ";\n";
  }
  out += "\n// The values of each enumeration, in the studio's order.\n";
  out += "export const ENUMS = {\n";
  for (const auto& [name, t] : c.enums()) {
    out += "  " + name + ": [";
    for (std::size_t i = 0; i < t->size; ++i) out += (i ? ", " : "") + quoted(t->names[i]);
    out += "],\n";
  }
  out += "} as const satisfies { [N in keyof EnumTypes]: readonly EnumTypes[N][] };\n\n";
  out += "interface EnumTypes {\n";
  for (const auto& [name, t] : c.enums()) out += "  " + name + ": " + name + ";\n";
  out += "}\n\n";
}

void write_records(std::string& out, const Catalogue& c) {
  for (const auto& [name, t] : c.records()) {
    out += "export interface " + name + " {\n";
    for (std::size_t i = 0; i < t->size; ++i) {
      const PageMember& m = t->members[i];
      const bool may_lack = m.presence == json::Presence::Optional;
      out += "  " + std::string(m.key) + (may_lack ? "?: " : ": ") + ts_type(*m.type) + ";\n";
    }
    out += "}\n\n";
  }
  for (const auto& [name, t] : c.unions()) {
    out += "export type " + name + " =\n";
    for (std::size_t i = 0; i < t->size; ++i) {
      out += "  | ({ " + std::string(t->tag) + ": " + quoted(t->names[i]) + " } & " +
             ts_type(*t->parts[i]) + ")";
      out += i + 1 == t->size ? ";\n\n" : "\n";
    }
  }
}

// Every record by name, and the members each may leave out when the page sends it.
void write_record_index(std::string& out, const Catalogue& c) {
  out += "// Every record by its name.\n";
  out += "export interface Records {\n";
  for (const auto& [name, t] : c.records()) out += "  " + name + ": " + name + ";\n";
  out += "}\n\n";
  out += "// The members a record may leave out when the page sends it: the studio reads their\n";
  out += "// defaults.\n";
  out += "export interface Omittable {\n";
  for (const auto& [name, t] : c.records()) {
    std::string keys;
    for (std::size_t i = 0; i < t->size; ++i) {
      if (t->members[i].presence == json::Presence::Required) continue;
      keys += (keys.empty() ? "" : " | ") + quoted(t->members[i].key);
    }
    out += "  " + name + ": " + (keys.empty() ? "never" : keys) + ";\n";
  }
  out += "}\n\n";
  out += "export type RecordName = keyof Records;\n";
  out += "// A record as the page sends it.\n";
  out += "export type Sent<N extends RecordName> = Omit<Records[N], Omittable[N]> &\n";
  out += "  Partial<Pick<Records[N], Omittable[N] & keyof Records[N]>>;\n\n";
}

// The defaults, as the studio writes them; tsc checks each against its record's interface.
Result<void, std::string> write_defaults(std::string& out, std::span<const RecordDefault> defaults,
                                         std::map<const PageType*, json::Value>& parsed) {
  std::string names;
  for (const RecordDefault& d : defaults) {
    if (!d.type || d.type->kind != PageKind::Record)
      return Err(std::string("a default of no record"));
    names += "\n  | " + quoted(type_name(d.type->name));
  }
  out += "export type DefaultedRecord =" + names + ";\n";
  out += "export type Defaulted = { [N in DefaultedRecord]: Records[N] };\n\n";
  out += "const DEFAULT_VALUES: Defaulted = {\n";
  for (const RecordDefault& d : defaults) {
    auto value = json::Value::parse(d.json);
    if (!value) return Err("the default of " + type_name(d.type->name) + " is no JSON text");
    parsed[d.type] = std::move(*value);
    out += "  " + type_name(d.type->name) + ": " + d.json + ",\n";
  }
  out += "};\n\n";
  out += "// A fresh copy of a record's default value: the record as the studio starts it.\n";
  out += "export function defaultOf<N extends DefaultedRecord>(name: N): Defaulted[N] {\n";
  out += "  return structuredClone(DEFAULT_VALUES[name]);\n";
  out += "}\n\n";
  return {};
}

std::string range_text(const json::Bounds& b) {
  return "min: " + number_text(b.lo) + ", max: " + number_text(b.hi);
}

Result<void, std::string> write_sliders(std::string& out, const Catalogue& c,
                                        const std::map<const PageType*, json::Value>& defaults) {
  out += "// Each slider's label, range, start and step, by record and member.\n";
  out += "export const SLIDERS = {\n";
  for (const PageType* t : c.records_as_found()) {
    const std::string name = type_name(t->name);
    std::string rows;
    for (std::size_t i = 0; i < t->size; ++i) {
      const PageMember& m = t->members[i];
      if (!m.has_slider()) continue;
      if (m.type->kind != PageKind::Number || !m.bounds.set) {
        return Err(name + "." + std::string(m.key) + " has a slider but is no number");
      }
      float start = m.control.start;
      if (!m.control.has_start) {
        auto d = defaults.find(t);
        if (d == defaults.end()) {
          return Err("the sliders of " + name +
                     " start at its default: list it among the defaults");
        }
        const json::Value* v = d->second.find(m.key);
        if (!v || !v->as_number())
          return Err("no default number for " + name + "." + std::string(m.key));
        start = v->as_number()->as_f32();
      }
      rows += "    " + std::string(m.key) + ": { labelKey: " + quoted(m.control.label_key) + ", " +
              range_text(m.bounds) + ", default: " + number_text(start) +
              ", step: " + number_text(m.control.step) + " },\n";
    }
    if (!rows.empty()) out += "  " + name + ": {\n" + rows + "  },\n";
  }
  out += "} as const satisfies Record<string, Record<string, SliderSpec>>;\n\n";

  out += "// The range of each bounded member (sliders included), by record and member.\n";
  out += "export const RANGES = {\n";
  for (const auto& [name, t] : c.records()) {
    std::string rows;
    for (std::size_t i = 0; i < t->size; ++i) {
      const PageMember& m = t->members[i];
      if (!m.bounds.set || !std::isfinite(m.bounds.lo) || !std::isfinite(m.bounds.hi)) continue;
      rows += "    " + std::string(m.key) + ": { " + range_text(m.bounds) + " },\n";
    }
    if (!rows.empty()) out += "  " + name + ": {\n" + rows + "  },\n";
  }
  out += "} as const satisfies Record<string, Record<string, Range>>;\n\n";
  return {};
}

void write_commands(std::string& out, std::span<const CommandDescription> commands) {
  out += "// The arguments of every command of the studio; a command without a list reads none.\n";
  out += "export interface CommandArgs {\n";
  for (const CommandDescription& c : commands) {
    out += "  " + std::string(c.name) + ": ";
    if (!c.args || c.args->empty()) {
      out += "Record<string, never>;\n";
      continue;
    }
    out += "{";
    bool first = true;
    for (const ArgDescription& a : *c.args) {
      out += first ? " " : "; ";
      first = false;
      out += std::string(a.key) + (a.optional ? "?: " : ": ") + ts_type(*a.type, true);
      if (a.optional && a.type->kind != PageKind::Optional) out += " | null";
    }
    out += " };\n";
  }
  out += "}\n\n";
  out += "// What every command answers.\n";
  out += "export interface CommandReplies {\n";
  for (const CommandDescription& c : commands) {
    out += "  " + std::string(c.name) + ": " + ts_type(*c.reply) + ";\n";
  }
  out += "}\n\n";
  out += "export type CommandName = keyof CommandArgs;\n\n";
  out += "export const COMMAND_NAMES: readonly CommandName[] = [\n";
  for (const CommandDescription& c : commands) out += "  " + quoted(c.name) + ",\n";
  out += "];\n";
}

}  // namespace

Result<std::string, std::string> settings_module_text(std::span<const RecordDefault> defaults,
                                                      std::span<const CommandDescription> commands,
                                                      std::span<const PageType* const> others) {
  Catalogue catalogue;
  for (const RecordDefault& d : defaults) ZAVREN_TRY(catalogue.add(d.type, "a default"));
  for (const PageType* t : others) ZAVREN_TRY(catalogue.add(t, "a record of the page"));
  for (const CommandDescription& c : commands) {
    if (!c.reply) return Err("no reply declared for " + std::string(c.name));
    ZAVREN_TRY(catalogue.add(c.reply, std::string(c.name) + " (its reply)"));
    if (!c.args) continue;
    for (const ArgDescription& a : *c.args) {
      ZAVREN_TRY(catalogue.add(a.type, std::string(c.name) + "." + std::string(a.key)));
    }
  }

  std::string out;
  out += "// Written by the build (make_settings_module) from the studio's record and command\n";
  out += "// tables: edit those, not this file.\n";
  out += "import type { TextKey } from \"../i18n/keys\";\n\n";
  out += "export type JsonValue =\n";
  out += "  | null\n  | boolean\n  | number\n  | string\n  | JsonValue[]\n";
  out += "  | { [key: string]: JsonValue };\n\n";
  out += "export interface Range {\n";
  out += "  readonly min: number;\n";
  out += "  readonly max: number;\n";
  out += "}\n\n";
  out += "export interface SliderSpec extends Range {\n";
  out += "  readonly labelKey: TextKey;\n";
  out += "  readonly default: number;\n";
  out += "  readonly step: number;\n";
  out += "}\n\n";
  write_enums(out, catalogue);
  write_records(out, catalogue);
  write_record_index(out, catalogue);
  std::map<const PageType*, json::Value> parsed;
  ZAVREN_TRY(write_defaults(out, defaults, parsed));
  ZAVREN_TRY(write_sliders(out, catalogue, parsed));
  write_commands(out, commands);
  return out;
}

}  // namespace zavren::settings_module
