// The selection shapes the selection tools produce and the operation that combines a new shape
// with the current selection. Both are read from command arguments only.
//
// Positions are fractions of the image (x of the width, y of the height). Readers take every
// value as sent; the engine clamps coordinates, radii, tolerances and sensitivities.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::selection_engine {

// First alternative of SelectionGeometry, so a default-constructed geometry is this rectangle with
// both corners at 0, 0.
struct RectSelection {
  float x0 = 0.0f, y0 = 0.0f;  // one corner
  float x1 = 0.0f, y1 = 0.0f;  // the opposite corner, in either order
  // The defaulted comparison is exact on floats, so a shape holding a NaN is unequal even to
  // itself.
  bool operator==(const RectSelection&) const = default;
};
// The radii scale with different sides, so equal fractions give a circle only on a square image:
// 0.1 and 0.1 on 3000 × 2000 pixels reach 300 across and 200 down.
struct EllipseSelection {
  float cx = 0.0f, cy = 0.0f;  // centre
  float rx = 0.0f, ry = 0.0f;  // radii, fractions of width and height
  bool operator==(const EllipseSelection&) const = default;
};
struct LassoSelection {
  std::vector<std::array<float, 2>> points;  // polygon corners in drawing order
  // Compares corner by corner in stored order: the same polygon begun at another corner is a
  // different value.
  bool operator==(const LassoSelection&) const = default;
};
// A default-constructed wand has tolerance 0, which is below the wand's own minimum of 2; the
// slider's starting value of 28 belongs to the field table further down and is not applied here.
struct MagicWandSelection {
  float nx = 0.0f, ny = 0.0f;  // the clicked pixel
  float tolerance = 0.0f;
  bool contiguous = true;
  bool operator==(const MagicWandSelection&) const = default;
};
struct SmartObjectSelection {
  float nx = 0.0f, ny = 0.0f;  // the clicked point
  float sensitivity = 0.0f;
  bool operator==(const SmartObjectSelection&) const = default;
};
// Carries no data: the type alone tells the variant which shape is meant, and two values are
// always equal.
struct SelectAll {
  bool operator==(const SelectAll&) const = default;
};
struct SelectClear {
  bool operator==(const SelectClear&) const = default;
};

using SelectionGeometry =
    std::variant<RectSelection, EllipseSelection, LassoSelection, MagicWandSelection,
                 SmartObjectSelection, SelectAll, SelectClear>;

// The enumerators count up from 0, and EnumJson below lists their names in the same order. Insert
// or move an entry in both places together.
enum class SelectionOp : std::uint8_t { Replace, Add, Subtract, Intersect };

}  // namespace zavren::selection_engine

namespace zavren::contracts::json {

// Each field entry ties a JSON key to a member through a member pointer. Renaming a member must be
// followed here to compile, while the quoted key can stay, which keeps existing commands readable.
template <>
struct RecordJson<selection_engine::RectSelection> {
  using R = selection_engine::RectSelection;
  // This is the record's own name. The value that selects the shape in JSON is the separate
  // spelling "rect" in UnionJson below.
  static constexpr std::string_view name = "variant SelectionGeometry::Rect";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::x0>("x0", Presence::Required), field<&R::y0>("y0", Presence::Required),
      field<&R::x1>("x1", Presence::Required), field<&R::y1>("y1", Presence::Required)};
};

template <>
struct RecordJson<selection_engine::EllipseSelection> {
  using R = selection_engine::EllipseSelection;
  static constexpr std::string_view name = "variant SelectionGeometry::Ellipse";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::cx>("cx", Presence::Required), field<&R::cy>("cy", Presence::Required),
      field<&R::rx>("rx", Presence::Required), field<&R::ry>("ry", Presence::Required)};
};

template <>
struct RecordJson<selection_engine::LassoSelection> {
  using R = selection_engine::LassoSelection;
  static constexpr std::string_view name = "variant SelectionGeometry::Lasso";
  static constexpr bool has_record_default = false;
  // The one field holds the whole corner list, and the table sets no minimum number of corners.
  static constexpr std::array fields = {field<&R::points>("points", Presence::Required)};
};

template <>
struct RecordJson<selection_engine::MagicWandSelection> {
  using R = selection_engine::MagicWandSelection;
  static constexpr std::string_view name = "variant SelectionGeometry::MagicWand";
  static constexpr bool has_record_default = false;
  // The slider bounds describe the control and lie inside the wand's clamp, so a command sent
  // without the slider can carry a tolerance such as 150 and still have it used in full.
  static constexpr std::array fields = {field<&R::nx>("nx", Presence::Required),
                                        field<&R::ny>("ny", Presence::Required),
                                        // The Select tab's slider; the wand clamps to 2..180.
                                        field<&R::tolerance>("tolerance", Presence::Required)
                                            .slider("stage11.wandTolerance", 5, 120)
                                            .starts_at(28),
                                        field<&R::contiguous>("contiguous", Presence::Required)};
};

template <>
struct RecordJson<selection_engine::SmartObjectSelection> {
  using R = selection_engine::SmartObjectSelection;
  static constexpr std::string_view name = "variant SelectionGeometry::SmartObject1Click";
  static constexpr bool has_record_default = false;
  // Sensitivity has no slider range here, unlike the wand's tolerance; limiting it is left to the
  // engine.
  static constexpr std::array fields = {field<&R::nx>("nx", Presence::Required),
                                        field<&R::ny>("ny", Presence::Required),
                                        field<&R::sensitivity>("sensitivity", Presence::Required)};
};

template <>
struct RecordJson<selection_engine::SelectAll> {
  static constexpr std::string_view name = "variant SelectionGeometry::All";
  static constexpr bool has_record_default = false;
  // The element type and the size 0 are written out because an empty initialiser gives std::array
  // nothing to deduce them from.
  static constexpr std::array<Field<selection_engine::SelectAll>, 0> fields{};
};

template <>
struct RecordJson<selection_engine::SelectClear> {
  static constexpr std::string_view name = "variant SelectionGeometry::Clear";
  static constexpr bool has_record_default = false;
  static constexpr std::array<Field<selection_engine::SelectClear>, 0> fields{};
};

// Nothing but position links a name to its shape: entry i of names belongs to alternative i of the
// SelectionGeometry variant. "magic_wand" is entry 3, as MagicWandSelection is alternative 3.
// Reordering one list alone would still compile and read commands as the wrong shape.
template <>
struct UnionJson<selection_engine::SelectionGeometry> {
  static constexpr std::string_view name = "SelectionGeometry";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 7> names = {
      "rect", "ellipse", "lasso", "magic_wand", "smart_object1_click", "all", "clear"};
};

template <>
struct EnumJson<selection_engine::SelectionOp> {
  static constexpr std::string_view name = "SelectionOp";
  // Indexed by the enumerator's value: "subtract" is entry 2 and SelectionOp::Subtract is 2.
  static constexpr std::array<std::string_view, 4> names = {"replace", "add", "subtract",
                                                            "intersect"};
};

}  // namespace zavren::contracts::json
