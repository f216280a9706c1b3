// The records of a layer that cross the command bridge and the project file: the blend mode,
// the kind of layer (an internally tagged union on "type"), the adjustment, transform and
// blend-if settings every layer carries, the partial update the interface sends, and the summary
// of one layer that the layers state lists.
//
// Readers take every value as sent (no clamping); the engine applies the ranges the members
// describe. The kind's members are snake_case, the other records' camelCase.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::layers_engine {

struct Layer;  // layer_document.hpp

enum class BlendMode : std::uint8_t {
  Normal,
  Dissolve,
  Darken,
  Multiply,
  ColorBurn,
  LinearBurn,
  DarkerColor,
  Lighten,
  Screen,
  ColorDodge,
  LinearDodge,
  LighterColor,
  Overlay,
  SoftLight,
  HardLight,
  VividLight,
  LinearLight,
  PinLight,
  HardMix,
  Difference,
  Exclusion,
  Subtract,
  Divide,
  Hue,
  Saturation,
  Color,
  Luminosity,
};

enum class ShapeKind : std::uint8_t { Rectangle, Ellipse, Frame };

// Red, green, blue, alpha.
using Rgba8 = std::array<std::uint8_t, 4>;

struct AdjustmentLayerParams {
  float exposure = 0.0f;  // stops
  float contrast = 0.0f;
  float highlights = 0.0f;
  float shadows = 0.0f;
  float warmth = 0.0f;
  float saturation = 0.0f;
  float hue_shift_deg = 0.0f;
  float gamma = 1.0f;  // values raised to 1/gamma
  bool black_and_white = false;
  bool invert = false;
  bool operator==(const AdjustmentLayerParams&) const = default;
};

struct LayerTransform {
  float offset_x = 0.0f;  // fraction of the document width
  float offset_y = 0.0f;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  float rotation_deg = 0.0f;
  float skew_x = 0.0f;
  float skew_y = 0.0f;
  bool flip_h = false;
  bool flip_v = false;
  bool operator==(const LayerTransform&) const = default;
};

// Limits a layer's effect by the luma (0..1) of the composite beneath it.
struct BlendIfRange {
  bool enabled = false;
  float shadow_min = 0.0f;
  float shadow_soft = 0.0f;
  float highlight_soft = 1.0f;
  float highlight_max = 1.0f;
  bool operator==(const BlendIfRange&) const = default;
};

// The kinds of layer.
struct PixelLayer {
  bool operator==(const PixelLayer&) const = default;
};
struct AdjustmentLayer {
  AdjustmentLayerParams params;
  bool operator==(const AdjustmentLayer&) const = default;
};
struct SolidFillLayer {
  Rgba8 rgba{};
  bool operator==(const SolidFillLayer&) const = default;
};
struct GradientFillLayer {
  Rgba8 start_rgba{};
  Rgba8 end_rgba{};
  float angle_deg = 0.0f;
  bool radial = false;
  bool operator==(const GradientFillLayer&) const = default;
};
struct TextLayer {
  std::string text;
  float x_norm = 0.0f;  // centre of the line, fraction of the width
  float y_norm = 0.0f;
  float font_scale = 1.0f;  // the engine clamps it to 0.4..8
  Rgba8 rgba{};
  bool shadow = false;
  bool operator==(const TextLayer&) const = default;
};
// The most characters a text layer holds: its one line of glyphs never breaks, so a longer text
// only runs off the canvas.
inline constexpr std::size_t kMaxTextLayerChars = 1000;

// Why a text layer cannot be used ("Text layer of 1001 characters exceeds the limit of 1000
// characters"), or none; the kind's readers (project file, command arguments) refuse it so.
std::optional<std::string> text_layer_refusal(const TextLayer& text);

struct ShapeLayer {
  ShapeKind shape = ShapeKind::Rectangle;
  float x_norm = 0.0f;  // centre, fraction of the width
  float y_norm = 0.0f;
  float w_norm = 0.0f;  // full size, fraction of the width / height
  float h_norm = 0.0f;
  Rgba8 fill_rgba{};
  Rgba8 stroke_rgba{};
  float stroke_px = 0.0f;  // 0.5 or less: no outline
  bool operator==(const ShapeLayer&) const = default;
};
struct GroupLayer {
  bool collapsed = false;
  bool operator==(const GroupLayer&) const = default;
};

using LayerKind = std::variant<PixelLayer, AdjustmentLayer, SolidFillLayer, GradientFillLayer,
                               TextLayer, ShapeLayer, GroupLayer>;

// A partial update of one layer: absent and null both leave a field unchanged; a nested record
// replaces the layer's whole record (its own missing members taking their defaults).
struct LayerUpdatePatch {
  std::optional<std::string> name;
  std::optional<bool> visible;
  std::optional<bool> locked;
  std::optional<float> opacity;  // percent; the layers engine clamps to 0..100
  std::optional<float> fill;
  std::optional<BlendMode> blend_mode;
  std::optional<bool> clip_to_below;
  std::optional<BlendIfRange> blend_if;
  std::optional<LayerTransform> transform;
  std::optional<bool> mask_enabled;
  std::optional<bool> mask_inverted;
  std::optional<AdjustmentLayerParams> adjustment_params;  // adjustment layers only
  bool operator==(const LayerUpdatePatch&) const = default;
};

// Bytes of one stored 256 × 256 RGBA tile, in kilobytes.
inline constexpr std::uint64_t kTileKb = 256;

// The summary of one layer in the layers state (and in the project file, whose reader needs
// every member but parentGroupId).
struct LayerSummaryDto {
  std::string id;
  std::string name;
  LayerKind kind;
  bool visible = true;
  bool locked = false;
  float opacity = 100.0f;
  float fill = 100.0f;
  BlendMode blend_mode = BlendMode::Normal;
  bool clip_to_below = false;
  BlendIfRange blend_if;
  LayerTransform transform;
  std::optional<std::string> parent_group_id;
  bool has_mask = false;
  bool mask_inverted = false;
  bool mask_enabled = true;
  std::uint64_t tile_count = 0;
  std::uint64_t memory_kb = 0;  // tile_count × 256
  bool operator==(const LayerSummaryDto&) const = default;

  // The reported view of a layer: its fields, hasMask, tileCount and memoryKb (256 per tile).
  // Defined with the layer document (layers engine library).
  static LayerSummaryDto from_layer(const Layer& layer);
};

}  // namespace zavren::layers_engine

namespace zavren::contracts::json {

template <>
struct EnumJson<layers_engine::BlendMode> {
  static constexpr std::string_view name = "BlendMode";
  static constexpr std::array<std::string_view, 27> names = {
      "normal",       "dissolve",   "darken",     "multiply",    "color_burn",   "linear_burn",
      "darker_color", "lighten",    "screen",     "color_dodge", "linear_dodge", "lighter_color",
      "overlay",      "soft_light", "hard_light", "vivid_light", "linear_light", "pin_light",
      "hard_mix",     "difference", "exclusion",  "subtract",    "divide",       "hue",
      "saturation",   "color",      "luminosity",
  };
};

template <>
struct EnumJson<layers_engine::ShapeKind> {
  static constexpr std::string_view name = "ShapeKind";
  static constexpr std::array<std::string_view, 3> names = {"rectangle", "ellipse", "frame"};
};

template <>
struct RecordJson<layers_engine::AdjustmentLayerParams> {
  using R = layers_engine::AdjustmentLayerParams;
  static constexpr std::string_view name = "AdjustmentLayerParams";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::exposure>("exposure").slider("inspector.exposure", -3, 3, 0.05f),
      field<&R::contrast>("contrast").slider("inspector.contrast", -100, 100),
      field<&R::highlights>("highlights").slider("develop.highlights", -100, 100),
      field<&R::shadows>("shadows").slider("develop.shadows", -100, 100),
      field<&R::warmth>("warmth").slider("inspector.warmth", -100, 100),
      field<&R::saturation>("saturation").slider("inspector.saturation", -100, 100),
      field<&R::hue_shift_deg>("hueShiftDeg"),
      field<&R::gamma>("gamma"),
      field<&R::black_and_white>("blackAndWhite"),
      field<&R::invert>("invert"),
  };
};

template <>
struct RecordJson<layers_engine::LayerTransform> {
  using R = layers_engine::LayerTransform;
  static constexpr std::string_view name = "LayerTransform";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::offset_x>("offsetX"),
      field<&R::offset_y>("offsetY"),
      // The layers panel scales both axes together with this slider (shown in percent).
      field<&R::scale_x>("scaleX").slider("stage11.transformScale", 0.1f, 3, 0.01f),
      field<&R::scale_y>("scaleY"),
      field<&R::rotation_deg>("rotationDeg").slider("stage11.transformRotate", -180, 180),
      field<&R::skew_x>("skewX"),
      field<&R::skew_y>("skewY"),
      field<&R::flip_h>("flipH"),
      field<&R::flip_v>("flipV"),
  };
};

template <>
struct RecordJson<layers_engine::BlendIfRange> {
  using R = layers_engine::BlendIfRange;
  static constexpr std::string_view name = "BlendIfRange";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::shadow_min>("shadowMin"),
      field<&R::shadow_soft>("shadowSoft"),
      field<&R::highlight_soft>("highlightSoft"),
      field<&R::highlight_max>("highlightMax"),
  };
};

template <>
struct RecordJson<layers_engine::PixelLayer> {
  static constexpr std::string_view name = "variant LayerKind::Pixel";
  static constexpr bool has_record_default = false;
  static constexpr std::array<Field<layers_engine::PixelLayer>, 0> fields{};
};

template <>
struct RecordJson<layers_engine::AdjustmentLayer> {
  using R = layers_engine::AdjustmentLayer;
  static constexpr std::string_view name = "variant LayerKind::Adjustment";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::params>("params", Presence::Required)};
};

template <>
struct RecordJson<layers_engine::SolidFillLayer> {
  using R = layers_engine::SolidFillLayer;
  static constexpr std::string_view name = "variant LayerKind::SolidFill";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::rgba>("rgba", Presence::Required)};
};

template <>
struct RecordJson<layers_engine::GradientFillLayer> {
  using R = layers_engine::GradientFillLayer;
  static constexpr std::string_view name = "variant LayerKind::GradientFill";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::start_rgba>("start_rgba", Presence::Required),
      field<&R::end_rgba>("end_rgba", Presence::Required),
      field<&R::angle_deg>("angle_deg", Presence::Required),
      field<&R::radial>("radial", Presence::Required),
  };
};

template <>
struct RecordJson<layers_engine::TextLayer> {
  using R = layers_engine::TextLayer;
  static constexpr std::string_view name = "variant LayerKind::Text";
  static constexpr bool has_record_default = false;
  static std::optional<std::string> admit(R& r) { return layers_engine::text_layer_refusal(r); }
  static constexpr std::array fields = {
      field<&R::text>("text", Presence::Required),
      field<&R::x_norm>("x_norm", Presence::Required),
      field<&R::y_norm>("y_norm", Presence::Required),
      field<&R::font_scale>("font_scale", Presence::Required),
      field<&R::rgba>("rgba", Presence::Required),
      field<&R::shadow>("shadow", Presence::Required),
  };
};

template <>
struct RecordJson<layers_engine::ShapeLayer> {
  using R = layers_engine::ShapeLayer;
  static constexpr std::string_view name = "variant LayerKind::Shape";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::shape>("shape", Presence::Required),
      field<&R::x_norm>("x_norm", Presence::Required),
      field<&R::y_norm>("y_norm", Presence::Required),
      field<&R::w_norm>("w_norm", Presence::Required),
      field<&R::h_norm>("h_norm", Presence::Required),
      field<&R::fill_rgba>("fill_rgba", Presence::Required),
      field<&R::stroke_rgba>("stroke_rgba", Presence::Required),
      field<&R::stroke_px>("stroke_px", Presence::Required),
  };
};

template <>
struct RecordJson<layers_engine::GroupLayer> {
  using R = layers_engine::GroupLayer;
  static constexpr std::string_view name = "variant LayerKind::Group";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {field<&R::collapsed>("collapsed", Presence::Required)};
};

template <>
struct UnionJson<layers_engine::LayerKind> {
  static constexpr std::string_view name = "LayerKind";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 7> names = {
      "pixel", "adjustment", "solid_fill", "gradient_fill", "text", "shape", "group"};
};

template <>
struct RecordJson<layers_engine::LayerUpdatePatch> {
  using R = layers_engine::LayerUpdatePatch;
  static constexpr std::string_view name = "LayerUpdatePatch";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::name>("name", Presence::Optional),
      field<&R::visible>("visible", Presence::Optional),
      field<&R::locked>("locked", Presence::Optional),
      field<&R::opacity>("opacity", Presence::Optional),
      field<&R::fill>("fill", Presence::Optional),
      field<&R::blend_mode>("blendMode", Presence::Optional),
      field<&R::clip_to_below>("clipToBelow", Presence::Optional),
      field<&R::blend_if>("blendIf", Presence::Optional),
      field<&R::transform>("transform", Presence::Optional),
      field<&R::mask_enabled>("maskEnabled", Presence::Optional),
      field<&R::mask_inverted>("maskInverted", Presence::Optional),
      field<&R::adjustment_params>("adjustmentParams", Presence::Optional),
  };
};

template <>
struct RecordJson<layers_engine::LayerSummaryDto> {
  using R = layers_engine::LayerSummaryDto;
  static constexpr std::string_view name = "LayerSummaryDto";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::id>("id", Presence::Required),
      field<&R::name>("name", Presence::Required),
      field<&R::kind>("kind", Presence::Required),
      field<&R::visible>("visible", Presence::Required),
      field<&R::locked>("locked", Presence::Required),
      field<&R::opacity>("opacity", Presence::Required).slider("stage11.brushOpacity", 0, 100),
      field<&R::fill>("fill", Presence::Required),
      field<&R::blend_mode>("blendMode", Presence::Required),
      field<&R::clip_to_below>("clipToBelow", Presence::Required),
      field<&R::blend_if>("blendIf", Presence::Required),
      field<&R::transform>("transform", Presence::Required),
      field<&R::parent_group_id>("parentGroupId", Presence::Optional),
      field<&R::has_mask>("hasMask", Presence::Required),
      field<&R::mask_inverted>("maskInverted", Presence::Required),
      field<&R::mask_enabled>("maskEnabled", Presence::Required),
      field<&R::tile_count>("tileCount", Presence::Required),
      field<&R::memory_kb>("memoryKb", Presence::Required),
  };
};

}  // namespace zavren::contracts::json
