// The JSON form of the records of liquify.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/liquify.hpp"

namespace zavren::contracts::json {

template <>
struct EnumJson<LiquifyToolMode> {
  static constexpr std::string_view name = "LiquifyToolMode";
  static constexpr std::array<std::string_view, 4> names = {"push", "bloat", "pucker",
                                                            "reconstruct"};
};

template <>
struct RecordJson<LiquifyStroke> {
  using R = LiquifyStroke;
  static constexpr std::string_view name = "LiquifyStroke";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::mode>("mode"),
      field<&R::points>("points"),
      field<&R::radius>("radius").range(0.01f, 0.35f),
      field<&R::strength>("strength").slider("liquify.strength", 1, 100),
  };
};

template <>
struct RecordJson<FreezeStroke> {
  using R = FreezeStroke;
  static constexpr std::string_view name = "FreezeStroke";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::points>("points"),
      field<&R::radius>("radius").range(0.01f, 0.35f),
      field<&R::thaw>("thaw"),
  };
};

template <>
struct RecordJson<ManualLiquifyState> {
  using R = ManualLiquifyState;
  static constexpr std::string_view name = "ManualLiquifyState";
  static constexpr bool has_record_default = true;
  // A section beyond the list limits of sanitize.hpp is refused.
  static std::optional<std::string> admit(R& r);
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::show_freeze_overlay>("showFreezeOverlay"),
      field<&R::strokes>("strokes"),
      field<&R::freeze_strokes>("freezeStrokes"),
  };
};

// Compiled once, in liquify.cpp.
extern template struct RecordIo<LiquifyStroke>;
extern template struct RecordIo<FreezeStroke>;
extern template struct RecordIo<ManualLiquifyState>;

}  // namespace zavren::contracts::json
