// Spot-repair section of the adjustments record ("healClone"): round spots that cover a target
// area with pixels from a source area, colour-matched (heal) or copied as they are (clone),
// applied in list order.
//
// Positions are fractions of the image (x: 0 first column .. 1 last column, y: 0 first row ..
// 1 last row); radii are fractions of the shorter image side. The records keep whatever values
// they are given; consumers work on `sanitized()` copies.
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

enum class HealMode : std::uint8_t {
  Heal,   // source shifted to the colour of the target's surroundings
  Clone,  // source copied unchanged
};

struct HealSpot {
  std::string id = "heal-1";  // the editor's identity of the spot; never interpreted
  HealMode mode = HealMode::Heal;
  float target_x = 0.5f;  // centre of the covered area, 0..1
  float target_y = 0.5f;
  // Centre of the source area. It is used only when both coordinates are present; otherwise
  // the stage picks a source near the target. A lone coordinate is kept as it is.
  std::optional<float> source_x = std::nullopt;
  std::optional<float> source_y = std::nullopt;
  float radius = 0.025f;   // 0.004..0.2 of the shorter side; the source area has the same size
  float feather = 0.55f;   // fraction of the radius that fades, 0..1
  float opacity = 100.0f;  // percent, 5..100

  // Target and present source coordinates in 0..1, radius 0.004..0.2, feather 0..1, opacity
  // 5..100. A NaN value takes its default; for a source coordinate that default is absent.
  // id and mode are copied.
  HealSpot sanitized() const;
  // Whether the spot carries its own source: both source coordinates present.
  bool has_source() const { return source_x.has_value() && source_y.has_value(); }

  bool operator==(const HealSpot&) const = default;
};

// Every spot is drawn over its box, one after another, on every preview: beyond these the
// section would hold the preview for seconds, and it is refused when read. The count, and the
// area of the spots' boxes together, in squares of the shorter image side (a spot of the
// largest radius covers 0.16 of it): 2,000 spots of the default size, or a hundred of the
// largest.
inline constexpr std::size_t kMaxHealSpots = 2000;
inline constexpr float kMaxHealSpotArea = 16.0f;

struct HealCloneState {
  bool enabled = true;
  std::vector<HealSpot> spots = {};  // applied in list order

  // Every spot sanitized, count and order kept; enabled copied.
  HealCloneState sanitized() const;
  // Whether the section changes the image: enabled and at least one spot.
  bool is_active() const { return enabled && !spots.empty(); }

  bool operator==(const HealCloneState&) const = default;
};

}  // namespace zavren::contracts
