// Manual liquify section of the adjustments record ("manualLiquify"): warp strokes (push,
// bloat, pucker, reconstruct) applied in list order, and freeze strokes that paint a mask
// protecting areas from the warp, with a warp switch and a switch that shows the freeze mask.
//
// Positions are fractions of the image (x: 0 first column .. 1 last column, y: 0 first row ..
// 1 last row); brush radii are fractions of the shorter image side. The records keep whatever
// values they are given; consumers work on `sanitized()` copies.
//
// Thread safety: plain values; every operation is const and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavren::contracts {

enum class LiquifyToolMode : std::uint8_t {
  Push,         // drags the image along the path; needs two points
  Bloat,        // enlarges around every point
  Pucker,       // shrinks towards every point
  Reconstruct,  // pulls earlier warps back towards the unwarped image around every point
};

struct LiquifyStroke {
  std::string id = "liq-1";  // the editor's identity of the stroke; never interpreted
  LiquifyToolMode mode = LiquifyToolMode::Push;
  std::vector<std::array<float, 2>> points = {};  // the path in painting order
  float radius = 0.08f;                           // 0.01..0.35 of the shorter side
  float strength = 45.0f;                         // percent, 1..100

  // Coordinates in 0..1 (a point with a NaN coordinate is dropped, the others keep their
  // order), radius 0.01..0.35, strength 1..100; a NaN value takes its default. id and mode are
  // copied.
  LiquifyStroke sanitized() const;

  bool operator==(const LiquifyStroke&) const = default;
};

// A stroke of the freeze mask: freezes the area under the brush, or thaws it. Freeze and thaw
// strokes work in list order, each on the mask left by the earlier ones.
struct FreezeStroke {
  std::string id = "frz-1";  // the editor's identity of the stroke; never interpreted
  std::vector<std::array<float, 2>> points = {};
  float radius = 0.07f;  // 0.01..0.35 of the shorter side
  bool thaw = false;

  // Coordinates in 0..1 (a point with a NaN coordinate is dropped), radius 0.01..0.35 (NaN:
  // its default); id and thaw copied.
  FreezeStroke sanitized() const;

  bool operator==(const FreezeStroke&) const = default;
};

struct ManualLiquifyState {
  bool enabled = true;               // switch of the warp; the freeze mask ignores it
  bool show_freeze_overlay = false;  // tint the frozen areas in the rendered image
  std::vector<LiquifyStroke> strokes = {};
  std::vector<FreezeStroke> freeze_strokes = {};

  // Both lists sanitized stroke by stroke, counts and order kept; the switches copied.
  ManualLiquifyState sanitized() const;
  // Whether the warp changes the image: enabled and at least one warp stroke. Freeze strokes
  // and their overlay never count.
  bool is_active() const { return enabled && !strokes.empty(); }
  // Whether the freeze overlay is drawn: shown and at least one freeze stroke, whatever
  // enabled says.
  bool draws_freeze_overlay() const { return show_freeze_overlay && !freeze_strokes.empty(); }
  // Whether the liquify stage runs at all: to warp or to draw the freeze overlay.
  bool runs_stage() const { return is_active() || draws_freeze_overlay(); }

  bool operator==(const ManualLiquifyState&) const = default;
};

}  // namespace zavren::contracts
