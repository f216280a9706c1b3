#include "zavren/contracts/heal_clone.hpp"

#include <fmt/format.h>

#include <cmath>

#include "zavren/contracts/heal_clone_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

namespace {

// A present coordinate clamped to 0..1; an absent one, or one that is not a number, absent.
std::optional<float> sanitized_source(std::optional<float> v) {
  if (!v || std::isnan(*v)) return std::nullopt;
  return clamp_or_default(*v, 0.0f, 1.0f, 0.0f);
}

}  // namespace

HealSpot HealSpot::sanitized() const {
  HealSpot out;
  out.id = id;
  out.mode = mode;
  out.source_x = sanitized_source(source_x);
  out.source_y = sanitized_source(source_y);
  clamp_ranges(out, *this);
  return out;
}

HealCloneState HealCloneState::sanitized() const {
  HealCloneState out;
  out.enabled = enabled;
  out.spots.reserve(spots.size());
  for (const HealSpot& s : spots) out.spots.push_back(s.sanitized());
  return out;
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

std::optional<std::string> RecordJson<HealCloneState>::admit(HealCloneState& r) {
  if (r.spots.size() > kMaxHealSpots) {
    return fmt::format("{} heal spots exceed the limit of {}", r.spots.size(), kMaxHealSpots);
  }
  double area = 0.0;
  for (const HealSpot& spot : r.spots) {
    const double side = 2.0 * spot.sanitized().radius;
    area += side * side;
  }
  // A hundred spots of the largest radius (0.2 in single precision, a hair above it) fit.
  if (area > kMaxHealSpotArea * (1.0 + 1e-6)) {
    return fmt::format(
        "{} heal spots covering {:.1f} times the photo's shorter side squared exceed the limit of "
        "{} times",
        r.spots.size(), area, kMaxHealSpotArea);
  }
  return std::nullopt;
}

template struct RecordIo<HealSpot>;
template struct RecordIo<HealCloneState>;

}  // namespace zavren::contracts::json
