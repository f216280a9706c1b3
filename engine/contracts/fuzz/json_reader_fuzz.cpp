// libFuzzer target for the JSON core and the stored records: arbitrary bytes go through the
// value-tree parser and through every stored text form (the adjustments record, an edit-history
// list, the sidecar, the culling marks, the style-memory profile), in text mode and, where a tree
// parses, in argument mode. Every input must end in a value or an error. Whatever reads must
// survive sanitizing, writing and reading again:
// - sanitizing leaves only finite numbers, so a sanitized record writes and reads back equal,
//   in the compact and the indented form;
// - sanitizing a sanitized record changes nothing;
// - a record read from text and from the parsed tree of the same text are equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/edit_history.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/photo_culling.hpp"
#include "zavren/contracts/photo_sidecar.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/style_memory.hpp"

namespace {

namespace json = zavren::contracts::json;
using zavren::contracts::EditCommand;
using zavren::contracts::PhotoCullingState;
using zavren::contracts::PhotoSidecar;
using zavren::contracts::PreviewAdjustments;
using zavren::contracts::UserStyleMemoryProfile;

void check(bool ok) {
  if (!ok) std::abort();
}

// Compact and indented text of a record both read back to the same record.
template <class T>
void check_round_trip(const T& value) {
  auto compact = json::read_json_text<T>(json::to_json_text(value));
  check(static_cast<bool>(compact));
  check(*compact == value);
  auto pretty = json::read_json_text<T>(json::to_json_text_pretty(value));
  check(static_cast<bool>(pretty));
  check(*pretty == value);
}

// Bit-level equality is what the sidecar promises; a NaN read from text never compares equal to
// itself, so records with one are compared through their written text instead.
template <class T>
bool same_text(const T& a, const T& b) {
  return json::to_json_text(a) == json::to_json_text(b);
}

void adjustments(std::string_view text, const json::Value* tree) {
  auto read = json::read_json_text<PreviewAdjustments>(text);
  if (!read) {
    (void)read.error().to_string();
    return;
  }
  const PreviewAdjustments clean = read->sanitized();
  check(same_text(clean.sanitized(), clean));
  check_round_trip(clean);
  (void)read->is_neutral();
  if (tree != nullptr) {
    auto from_tree = json::read_json_value<PreviewAdjustments>(*tree);
    check(static_cast<bool>(from_tree));
    check(same_text(*from_tree, *read));
  }
}

void history(std::string_view text) {
  auto read = json::read_json_text_list<EditCommand>(text);
  if (!read) return;
  std::vector<EditCommand> clean = *read;
  for (EditCommand& entry : clean) entry.adjustments = entry.adjustments.sanitized();
  std::string written;
  json::write_json_text_list(written, clean);
  auto back = json::read_json_text_list<EditCommand>(written);
  check(static_cast<bool>(back));
  check(*back == clean);
}

void sidecar(std::string_view text) {
  auto read = PhotoSidecar::read_json_text(text);
  if (!read) return;
  PhotoSidecar clean = *read;
  clean.adjustments = clean.adjustments.sanitized();
  for (EditCommand& entry : clean.history) entry.adjustments = entry.adjustments.sanitized();
  auto back = PhotoSidecar::read_json_text(clean.write_json_text());
  check(static_cast<bool>(back));
  check(*back == clean);
}

void small_records(std::string_view text) {
  if (auto culling = json::read_json_text<PhotoCullingState>(text)) check_round_trip(*culling);
  if (auto profile = json::read_json_text<UserStyleMemoryProfile>(text)) {
    // Means that are not finite are written as their defaults; everything else comes back.
    auto back = json::read_json_text<UserStyleMemoryProfile>(json::to_json_text(*profile));
    check(static_cast<bool>(back));
    check(back->tool_usage == profile->tool_usage);
    check(back->disliked_actions == profile->disliked_actions);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto tree = json::Value::parse(text);
  if (tree) {
    // The tree keeps numbers as doubles, so it round-trips whatever it holds.
    const std::string compact = tree->to_compact();
    auto again = json::Value::parse(compact);
    check(static_cast<bool>(again));
    check(again->to_compact() == compact);
  } else {
    (void)tree.error().to_string();
  }

  adjustments(text, tree ? &*tree : nullptr);
  history(text);
  sidecar(text);
  small_records(text);
  return 0;
}
