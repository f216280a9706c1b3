// The page's settings module (src/generated/settings.ts), written from the tables the studio
// already keeps: the records' member tables (JSON names, value types and sliders) and the command
// tables (names, argument keys and types).
//
//   std::vector<RecordDescription> records = {describe_record<contracts::PreviewAdjustments>()};
//   std::string text = settings_module_text(records, commands);
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::settings_module {

struct MemberDescription {
  std::string_view key;
  std::string_view type;  // as json::Field::type names it
  bool required = false;
  std::optional<contracts::json::Slider> slider;
};

struct RecordDescription {
  std::string_view name;
  std::vector<MemberDescription> members;
};

struct ArgDescription {
  std::string_view key;
  std::string_view type;  // as the argument table names it: "string", "f32", a record's name, ...
  bool optional = false;
};

struct CommandDescription {
  std::string_view name;
  // Null: the command reads no JSON argument (any payload is accepted).
  std::optional<std::vector<ArgDescription>> args;
};

template <class R>
RecordDescription describe_record() {
  using Json = contracts::json::RecordJson<R>;
  RecordDescription out{Json::name, {}};
  for (const auto& f : Json::fields) {
    MemberDescription m{f.key, f.type, f.presence == contracts::json::Presence::Required, {}};
    if (f.has_slider()) m.slider = f.control;
    out.members.push_back(m);
  }
  return out;
}

// The module's text, laid out as Prettier lays it out. Commands are listed in the given order;
// a record member whose type is another described record refers to its interface.
std::string settings_module_text(std::span<const RecordDescription> records,
                                 std::span<const CommandDescription> commands);

}  // namespace zavren::settings_module
