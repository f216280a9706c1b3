#include "zavren/contracts/color_match.hpp"

#include <cstddef>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

ColorMatchState ColorMatchState::sanitized() const {
  static const ColorMatchState kDefault{};
  ColorMatchState out = *this;
  for (std::size_t c = 0; c < 3; ++c) {
    out.target_mean_lab[c] = finite_or_default(target_mean_lab[c], kDefault.target_mean_lab[c]);
    out.target_std_lab[c] =
        clamp_or_default(target_std_lab[c], 0.5f, 100.0f, kDefault.target_std_lab[c]);
  }
  out.strength = clamp_or_default(strength, 0.0f, 100.0f, kDefault.strength);
  return out;
}

bool ColorMatchState::is_active() const {
  return enabled && strength > 0.5f && reference_name.has_value();
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<ColorMatchState>;

}  // namespace zavren::contracts::json
