// The colour maths of the skin corrections over a run of pixels (skin_lab.cpp): the switches of
// the corrections, the plain form (the reference) and the form one vector path takes
// (skin_lab_vector.cpp).
//
// Thread safety: pure functions over the runs they are given.
#pragma once

#include <cstddef>

#include "zavren/skin_lab_newborn/skin_lab.hpp"

namespace zavren::skin_lab_newborn::detail {

// The sliders' switches of the corrections as thresholds: a switched-off step gets a threshold
// no value passes (+infinity), or a strength of 0 where the step has no condition of its own
// (then it adds exactly 0).
struct Switches {
  float redness_from;   // a* above this
  float jaundice_from;  // b* above this
  float green_from;     // zone weight above this
  float shine_from;     // L* above this
  float unify;          // t, or 0
  float warmth;         // sw, or 0
};

// The colour maths of n pixels, from their encoded values (byte / 255) and decoded linear
// values, to the corrected linear values; keep is 1 where the pixel is neither skin nor in the
// green zone (it keeps its bytes).
using CorrectRun = void (*)(const float* er, const float* eg, const float* eb, const float* lr,
                            const float* lg, const float* lb, float* outr, float* outg, float* outb,
                            float* keep, std::size_t n, const SkinLabStrengths& k,
                            const Switches& sw, SkinToneTarget target);

// The plain form; a vector form takes whole vectors and leaves the rest of a run to it.
void correct_run_plain(const float* er, const float* eg, const float* eb, const float* lr,
                       const float* lg, const float* lb, float* outr, float* outg, float* outb,
                       float* keep, std::size_t n, const SkinLabStrengths& k, const Switches& sw,
                       SkinToneTarget target);

// The form the vector path takes.
CorrectRun correct_run_form();

}  // namespace zavren::skin_lab_newborn::detail
