#include "settings_module.hpp"

#include <charconv>
#include <set>

namespace zavren::settings_module {

namespace {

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

std::string member_type(std::string_view type, const std::set<std::string_view>& described) {
  if (type == "number" || type == "boolean" || type == "string") return std::string(type);
  if (type == "list") return "unknown[]";
  if (described.count(type) != 0) return type_name(type);
  return "unknown";
}

std::string arg_type(std::string_view type, const std::set<std::string_view>& described) {
  if (type == "string" || type == "id") return "string";
  if (type == "bool") return "boolean";
  if (type == "f32" || type == "f64" || type == "i32" || type == "u32" || type == "usize" ||
      type == "u8" || type == "u64" || type == "i64") {
    return "number";
  }
  if (type == "list of strings") return "string[]";
  if (described.count(type) != 0) return type_name(type);
  return "unknown";
}

void write_records(std::string& out, std::span<const RecordDescription> records,
                   const std::set<std::string_view>& described) {
  for (const RecordDescription& r : records) {
    out += "export interface " + type_name(r.name) + " {\n";
    for (const MemberDescription& m : r.members) {
      out += "  " + std::string(m.key) + (m.required ? ": " : "?: ") +
             member_type(m.type, described) + ";\n";
    }
    out += "}\n\n";
  }
}

void write_sliders(std::string& out, std::span<const RecordDescription> records) {
  out += "// Each slider's label, range, default and step, by record and member.\n";
  out += "export const SLIDERS = {\n";
  for (const RecordDescription& r : records) {
    bool any = false;
    for (const MemberDescription& m : r.members) any = any || m.slider.has_value();
    if (!any) continue;
    out += "  " + type_name(r.name) + ": {\n";
    for (const MemberDescription& m : r.members) {
      if (!m.slider) continue;
      const contracts::json::Slider& s = *m.slider;
      out += "    " + std::string(m.key) + ": { labelKey: " + quoted(s.label_key) +
             ", min: " + number_text(s.min) + ", max: " + number_text(s.max) +
             ", default: " + number_text(s.default_value) + ", step: " + number_text(s.step) +
             " },\n";
    }
    out += "  },\n";
  }
  out += "} as const satisfies Record<string, Record<string, SliderSpec>>;\n\n";
}

void write_commands(std::string& out, std::span<const CommandDescription> commands,
                    const std::set<std::string_view>& described) {
  out += "// The arguments of every command of the studio; a command without a list reads none.\n";
  out += "export interface CommandArgs {\n";
  for (const CommandDescription& c : commands) {
    out += "  " + std::string(c.name) + ": ";
    if (!c.args) {
      out += "Record<string, unknown>;\n";
      continue;
    }
    out += "{";
    bool first = true;
    for (const ArgDescription& a : *c.args) {
      out += first ? " " : "; ";
      first = false;
      out += std::string(a.key) + (a.optional ? "?: " : ": ") + arg_type(a.type, described);
      if (a.optional) out += " | null";
    }
    out += first ? "};\n" : " };\n";
  }
  out += "}\n\n";
  out += "export type CommandName = keyof CommandArgs;\n\n";
  out += "export const COMMAND_NAMES: readonly CommandName[] = [\n";
  for (const CommandDescription& c : commands) out += "  " + quoted(c.name) + ",\n";
  out += "];\n";
}

}  // namespace

std::string settings_module_text(std::span<const RecordDescription> records,
                                 std::span<const CommandDescription> commands) {
  std::set<std::string_view> described;
  for (const RecordDescription& r : records) described.insert(r.name);

  std::string out;
  out += "// Written by the build (make_settings_module) from the studio's record and command\n";
  out += "// tables: edit those, not this file.\n";
  out += "import type { TextKey } from \"../i18n/keys\";\n\n";
  out += "export interface SliderSpec {\n";
  out += "  readonly labelKey: TextKey;\n";
  out += "  readonly min: number;\n";
  out += "  readonly max: number;\n";
  out += "  readonly default: number;\n";
  out += "  readonly step: number;\n";
  out += "}\n\n";
  write_records(out, records, described);
  write_sliders(out, records);
  write_commands(out, commands, described);
  return out;
}

}  // namespace zavren::settings_module
