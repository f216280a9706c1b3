/*
 * Reports whether the develop parameters leave every step on encoded values with nothing to do.
 */
#include "zavren/preview_tone/global_develop.hpp"

namespace zavren::preview_tone {

bool encoded_steps_idle(const GlobalDevelopParams& p) {
  // The negated comparisons count NaN as idle.
  return !p.hsl_mixer && !p.black_and_white && !p.curves && !p.colour_match &&
         !(std::abs(p.vignette) > 1e-3f) && !(p.grain > 1e-3f);
}

}  // namespace zavren::preview_tone
