// Dodge and burn section of the adjustments record ("dodgeBurn"): painted strokes that lighten
// or darken one tonal band, with one opacity for all strokes and a section switch.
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

enum class DodgeBurnMode : std::uint8_t {
  Dodge,  // lightens
  Burn,   // darkens
};

// The band of pixel luminance a stroke acts on mainly.
enum class TonalRange : std::uint8_t { Shadows, Midtones, Highlights };

struct DodgeBurnStroke {
  std::string id = "db-1";  // the editor's identity of the stroke; never interpreted
  DodgeBurnMode mode = DodgeBurnMode::Dodge;
  TonalRange range = TonalRange::Midtones;
  std::vector<std::array<float, 2>> points = {};  // the path in painting order
  float radius = 0.04f;                           // 0.005..0.3 of the shorter side
  float feather = 0.75f;                          // fraction of the radius that fades, 0..1
  float flow = 22.0f;                             // strength, percent, 1..100

  // Coordinates in 0..1 (a point with a NaN coordinate is dropped, the others keep their
  // order), radius 0.005..0.3, feather 0..1, flow 1..100; a NaN value takes its default. id,
  // mode and range are copied.
  DodgeBurnStroke sanitized() const;

  bool operator==(const DodgeBurnStroke&) const = default;
};

struct DodgeBurnState {
  bool enabled = true;
  float global_opacity = 100.0f;  // percent, 0..100, multiplies every stroke
  std::vector<DodgeBurnStroke> strokes = {};

  // Every stroke sanitized (count and order kept, strokes without points included),
  // globalOpacity in 0..100 (NaN: 100), enabled copied.
  DodgeBurnState sanitized() const;
  // Whether the section changes the image: enabled, globalOpacity above 0.5 and at least one
  // stroke. The strokes themselves are not looked into.
  bool is_active() const;

  bool operator==(const DodgeBurnState&) const = default;
};

}  // namespace zavren::contracts
