// Local masks of the adjustments record ("manualMasks"): each mask selects part of the image
// (painted strokes, a linear or radial gradient, a colour range or a luminance range) and
// carries local corrections that the local-mask stage applies through it, mask after mask in
// list order.
//
// Positions are fractions of the image (x: 0 first column .. 1 last column, y: 0 first row ..
// 1 last row); brush radii are fractions of the shorter image side. The records keep whatever
// values they are given; consumers work on `sanitized()` copies.
//
// Thread safety: plain values; every operation is const and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavren::contracts {

// How a mask builds its coverage.
enum class MaskKind : std::uint8_t {
  Brush,           // from `strokes`
  LinearGradient,  // from `start` and `end`
  RadialGradient,  // from `center`, `radius_x`, `radius_y` and `feather`
  ColorRange,      // from `target_rgb`, `color_tolerance` and `feather`
  LuminanceRange,  // from `luma_min`, `luma_max` and `feather`
};

// One painted stroke of a brush mask.
struct MaskBrushStroke {
  std::vector<std::array<float, 2>> points = {};  // the path; no point paints nothing
  float radius = 0.06f;                           // 0.005..0.35 of the shorter side
  float feather = 0.65f;                          // fraction of the radius that fades, 0..1
  float opacity = 0.85f;                          // fraction, 0.05..1
  bool erase = false;                             // removes coverage instead of adding it
  bool edge_aware = true;                         // painting stops at colour edges

  // Coordinates in 0..1 (a point with a NaN coordinate is dropped, the others keep their
  // order), radius 0.005..0.35, feather 0..1, opacity 0.05..1; a NaN value takes its default.
  MaskBrushStroke sanitized() const;

  bool operator==(const MaskBrushStroke&) const = default;
};

// The corrections a mask applies locally.
struct MaskLocalAdjustments {
  float exposure = 0.0f;     // stops, -3..3
  float contrast = 0.0f;     // -100..100
  float highlights = 0.0f;   // -100..100
  float shadows = 0.0f;      // -100..100
  float warmth = 0.0f;       // -100..100
  float tint = 0.0f;         // -100..100
  float saturation = 0.0f;   // -100..100
  float clarity = 0.0f;      // -100..100
  float skin_smooth = 0.0f;  // 0..100

  // Each correction clamped to its range; a NaN correction becomes 0.
  MaskLocalAdjustments sanitized() const;
  // Whether some correction has a magnitude of 0.0001 or more (a NaN counts as none).
  bool has_edits() const;

  bool operator==(const MaskLocalAdjustments&) const = default;
};

// One local mask. Every mask carries the geometry of every kind; the fields its kind does not
// use are kept as they are.
struct ManualMask {
  std::string id = "mask-1";  // matched byte for byte against the state's active mask id
  std::string name = "Mask 1";
  MaskKind kind = MaskKind::Brush;
  bool enabled = true;
  bool inverted = false;                                  // coverage replaced by one minus coverage
  float opacity = 100.0f;                                 // percent, 0..100; 0.5 or less: skipped
  float feather = 45.0f;                                  // percent, 0..100
  std::vector<MaskBrushStroke> strokes = {};              // brush masks
  std::array<float, 2> start = {0.5f, 0.15f};             // linear gradient
  std::array<float, 2> end = {0.5f, 0.75f};               // linear gradient
  std::array<float, 2> center = {0.5f, 0.5f};             // radial gradient
  float radius_x = 0.28f;                                 // fraction of the width, 0.02..1
  float radius_y = 0.34f;                                 // fraction of the height, 0.02..1
  std::array<float, 3> target_rgb = {0.8f, 0.62f, 0.5f};  // sRGB, each 0..1
  float color_tolerance = 26.0f;                          // 2..100
  float luma_min = 0.0f;                                  // 0..1
  float luma_max = 0.45f;                                 // luma_min..1
  MaskLocalAdjustments adjustments;

  // Every value in range: positions and colour components in 0..1, opacity and feather in
  // 0..100, radii in 0.02..1, colorTolerance in 2..100, lumaMin in 0..1 and lumaMax in
  // lumaMin..1 (raised to lumaMin, never swapped), strokes and corrections sanitized. A NaN
  // value takes its default (lumaMax then still at least lumaMin). Texts, kind and switches are
  // copied.
  ManualMask sanitized() const;
  // Whether the local-mask stage uses the mask at all: enabled and opacity above 0.5.
  bool is_applied() const;

  bool operator==(const ManualMask&) const = default;
};

// The local-mask section.
struct ManualMasksState {
  bool show_overlay = false;  // tint the image with the active mask's coverage
  // The mask selected for editing, matched byte for byte against the masks' ids; it may name
  // no mask.
  std::optional<std::string> active_mask_id = std::nullopt;
  std::vector<ManualMask> masks = {};  // applied in list order

  // Every mask sanitized; count, order, the overlay switch and the active id (also a dangling
  // one) kept.
  ManualMasksState sanitized() const;
  // Whether the local-mask stage has anything to do: some applied mask (enabled, opacity above
  // 0.5) has a local correction, or shows the overlay.
  bool is_active() const;
  // Whether some applied mask has a local correction; a shown overlay alone does not count.
  bool has_local_edits() const;

  bool operator==(const ManualMasksState&) const = default;
};

}  // namespace zavren::contracts
