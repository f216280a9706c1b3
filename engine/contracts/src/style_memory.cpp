/*
 * Reads and writes a tool usage entry as a two-item JSON array, name then count, and instantiates
 * the JSON code of the style memory profile. One template serves both the text and the value
 * reader.
 */
#include "zavren/contracts/style_memory.hpp"

#include <cmath>
#include <string_view>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/style_memory_json.hpp"

namespace zavren::contracts::json {

namespace {

constexpr std::string_view kToolUsageExpected = "a tuple of size 2";

}  // namespace

template <class Source>
JsonResult<void> Codec<ToolUsageEntry>::read(Source& src, ToolUsageEntry& out) {
  ValueKind kind = ZAVREN_TRY(src.peek());
  if (kind != ValueKind::Array) return detail::invalid_type(src, kToolUsageExpected);
  // Filled locally and moved to out only after the last check, so a failed read leaves out
  // unchanged.
  ToolUsageEntry entry;
  bool more = ZAVREN_TRY(src.begin_array());
  // An empty array fails with length 0, and an array holding just a name fails below with length
  // 1.
  if (!more) return Err(src.error(invalid_length_message(0, kToolUsageExpected)));
  ZAVREN_TRY(Codec<std::string>::read(src, entry.name));
  more = ZAVREN_TRY(src.next_element());
  if (!more) return Err(src.error(invalid_length_message(1, kToolUsageExpected)));
  ZAVREN_TRY(Codec<std::uint32_t>::read(src, entry.count));
  more = ZAVREN_TRY(src.next_element());
  // A third item: "trailing characters" in stored text, the array's length in a command argument.
  if (more) return Err(detail::too_many_elements(src, 2));
  out = std::move(entry);
  return {};
}

template JsonResult<void> Codec<ToolUsageEntry>::read(TextReader&, ToolUsageEntry&);
template JsonResult<void> Codec<ToolUsageEntry>::read(ValueReader&, ToolUsageEntry&);

void Codec<ToolUsageEntry>::write(Writer& w, const ToolUsageEntry& v) {
  w.begin_array();
  w.string(v.name);
  w.u64(v.count);
  w.end_array();
}

namespace detail {

void write_style_mean(Writer& w, float mean, float fallback) {
  // JSON has no NaN or infinity, so a non-finite mean is replaced; the fallback itself is written
  // unchecked and must be finite.
  w.f32(std::isfinite(mean) ? mean : fallback);
}

}  // namespace detail

}  // namespace zavren::contracts::json

namespace zavren::contracts::json {

template struct RecordIo<UserStyleMemoryProfile>;

}  // namespace zavren::contracts::json
