// libFuzzer target for the JSON core: arbitrary bytes go through the value-tree parser and the
// declared record reader (text mode, then argument mode over the parsed tree). Every input must
// end in a value or an error; whatever parses must write back out and read again to the same
// value.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"

namespace {

namespace json = zavren::contracts::json;

enum class Shade : std::uint8_t { Dark, Mid, Light };

struct Point {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Point&) const = default;
};

struct Sample {
  std::string id;
  std::uint32_t count = 0;
  std::int64_t offset = 0;
  double weight = 1.0;
  bool enabled = true;
  Shade shade = Shade::Mid;
  Point origin;
  std::vector<Point> points;
  std::optional<std::string> label;
  std::array<std::uint8_t, 3> rgb{};
  std::vector<std::vector<float>> grid;
  bool operator==(const Sample&) const = default;
};

}  // namespace

namespace zavren::contracts::json {

template <>
struct EnumJson<Shade> {
  static constexpr std::array<std::string_view, 3> names = {"dark", "mid", "light"};
};

template <>
struct RecordJson<Point> {
  static constexpr std::string_view name = "Point";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&Point::x>("x", Presence::Required),
      field<&Point::y>("y", Presence::Required),
  };
};

template <>
struct RecordJson<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&Sample::id>("id", Presence::Required),
      field<&Sample::count>("count"),
      field<&Sample::offset>("offset"),
      field<&Sample::weight>("weight"),
      field<&Sample::enabled>("enabled"),
      field<&Sample::shade>("shade"),
      field<&Sample::origin>("origin"),
      field<&Sample::points>("points"),
      field<&Sample::label>("label", Presence::Optional),
      field<&Sample::rgb>("rgb"),
      field<&Sample::grid>("grid"),
  };
};

}  // namespace zavren::contracts::json

namespace {

// A float beyond the 32-bit range reads as an infinity, which is written as null and does not
// read back; only finite records must survive the round trip.
bool has_non_finite(const Sample& s) {
  auto nan = [](double v) { return !std::isfinite(v); };
  if (nan(s.weight) || nan(s.origin.x) || nan(s.origin.y)) return true;
  for (const Point& p : s.points) {
    if (nan(p.x) || nan(p.y)) return true;
  }
  for (const auto& row : s.grid) {
    for (float v : row) {
      if (nan(v)) return true;
    }
  }
  return false;
}

void check(bool ok) {
  if (!ok) std::abort();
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

    auto from_tree = json::read_json_value<Sample>(*tree);
    if (from_tree && !has_non_finite(*from_tree)) {
      const std::string written = json::to_json_text(*from_tree);
      auto reread = json::read_json_text<Sample>(written);
      check(static_cast<bool>(reread));
      check(*reread == *from_tree);
    }
  }

  auto record = json::read_json_text<Sample>(text);
  if (record && !has_non_finite(*record)) {
    const std::string pretty = json::to_json_text_pretty(*record);
    auto reread = json::read_json_text<Sample>(pretty);
    check(static_cast<bool>(reread));
    check(*reread == *record);
  } else if (!record) {
    (void)record.error().to_string();
  }
  return 0;
}
