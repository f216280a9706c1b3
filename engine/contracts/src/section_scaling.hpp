// Intensity handling shared by the scaled forms of the develop sections.
#pragma once

#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts::detail {

// The intensity bounded to 0..1. A NaN intensity counts as 0: it would otherwise turn every
// scaled amount into NaN.
inline float section_intensity(float intensity) {
  return clamp_or_default(intensity, 0.0f, 1.0f, 0.0f);
}

// Switches that turn a section on survive scaling only above this intensity.
inline bool intensity_keeps_switches(float t) {
  return t > 0.01f;
}

}  // namespace zavren::contracts::detail
