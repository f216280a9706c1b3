// The white-balance estimate behind the eyedropper: the warmth and tint that make a sampled
// colour neutral in the developed picture. The answer is searched through the develop's own
// arithmetic (the white-balance factors of `make_global_develop_params` and the linear steps of
// `develop_linear`), so it stays right whatever those factors are.
//
//   const auto [warmth, tint] = estimate_white_balance({0.59f, 0.50f, 0.39f});  // warm grey
//
// Thread safety: a pure function; safe on any thread.
#pragma once

#include <array>

namespace zavren::preview_tone {

// The whole-number (warmth, tint) slider values, each in −100..100, under which the develop
// renders the given average sRGB-encoded colour (R, G, B nominally 0..1) as a grey. A colour the
// sliders cannot bring to grey gets the values that bring it closest. A bluish sample gives a
// positive warmth, a greenish one a positive tint; grey gives (0, 0), and black counts as a 0.01
// grey.
std::array<float, 2> estimate_white_balance(std::array<float, 3> rgb);

}  // namespace zavren::preview_tone
