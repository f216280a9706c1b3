// Newborn skin lab: corrects skin colour in CIE L*a*b* (redness, jaundice, green bounce, shine,
// tone unification towards a tone measured in the photo, warmth), each correction weighted per
// pixel by the skin likelihood.
//
// Thread safety: stateless; may run on any thread. The per-pixel pass runs on the data-parallel
// pool; its result does not depend on the number of threads.
#pragma once

#include <cstdint>

#include "zavren/contracts/skin_retouch.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::skin_lab_newborn {

// The a*, b* pair that shine reduction and tone unification pull skin towards.
struct SkinToneTarget {
  float a = 12.5f;
  float b = 15.5f;
};

// The strengths of the corrections: the sliders / 100, warmth as it is.
struct SkinLabStrengths {
  float r = 0.0f;   // redness
  float j = 0.0f;   // jaundice
  float g = 0.0f;   // green bounce
  float sh = 0.0f;  // shine
  float t = 0.0f;   // tone unify
  float sw = 0.0f;  // warmth, -30..30
};

// The green-bounce zone weight of a colour (0 unless g > 0.005).
float green_bounce_zone(const tool_common::Lab& lab, float g);
// One colour through the corrections in order, with skin likelihood `skin` and zone weight
// `green`.
tool_common::Lab correct_skin_lab(tool_common::Lab lab, float skin, float green,
                                  const SkinLabStrengths& k, SkinToneTarget target);

// The target measured on about 12 000 evenly spaced pixels; the default when too little skin.
SkinToneTarget measure_skin_tone_target(const contracts::ImageRgba8& image);

// A new image with the `skinLab` section applied; a byte-for-byte copy when it asks for nothing.
tool_common::ImageResult apply_skin_lab(const contracts::ImageRgba8& image,
                                        const contracts::SkinLabSettings& settings);

}  // namespace zavren::skin_lab_newborn
