/*
 * Clamps the colour-match numbers and decides whether the match takes effect.
 */
#include "zavren/contracts/color_match.hpp"

#include <cstddef>

#include "zavren/contracts/color_match_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

ColorMatchState ColorMatchState::sanitized() const {
  ColorMatchState out = *this;
  clamp_ranges(out, *this);
  return out;
}

bool ColorMatchState::is_active() const {
  // Only the presence of a name is tested, so an empty one counts; a strength of exactly 0.5 does
  // not.
  return enabled && strength > 0.5f && reference_name.has_value();
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<ColorMatchState>;

}  // namespace zavren::contracts::json
