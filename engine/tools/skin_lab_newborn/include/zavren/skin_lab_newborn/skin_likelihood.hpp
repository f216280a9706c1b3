// How much a pixel looks like skin, as a weight in 0..1, from its encoded sRGB values (each
// byte / 255, no linearisation) and, for the combined form, its CIE L*a*b* values.
//
// Thread safety: pure functions; no tables, no state.
#pragma once

#include "zavren/contracts/luma.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::skin_lab_newborn {

using tool_common::smoothstep;

// Windows on BT.601 luma and chroma times two warmth weights (red over blue, red over green)
// that never fall below 0.35.
inline float chroma_skin_likelihood(float r, float g, float b) {
  const float y = contracts::luma_rec601(r, g, b);
  const float cb = 0.5f - 0.168736f * r - 0.331264f * g + 0.5f * b;
  const float cr = 0.5f + 0.5f * r - 0.418688f * g - 0.081312f * b;
  const float luma = smoothstep(0.06f, 0.15f, y) * (1.0f - smoothstep(0.92f, 0.99f, y));
  const float cb_w = smoothstep(0.25f, 0.31f, cb) * (1.0f - smoothstep(0.49f, 0.54f, cb));
  const float cr_w = smoothstep(0.505f, 0.535f, cr) * (1.0f - smoothstep(0.69f, 0.75f, cr));
  const float rb = 0.35f + 0.65f * smoothstep(0.0f, 0.05f, r - b);
  const float rg = 0.35f + 0.65f * smoothstep(-0.02f, 0.035f, r - g);
  const float v = rb * rg * luma * cb_w * cr_w;
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Windows on L*, a* and b*; at most 0.92.
inline float lab_skin_likelihood(float l, float a, float b) {
  const float lw = smoothstep(14.0f, 26.0f, l) * (1.0f - smoothstep(93.0f, 99.0f, l));
  const float aw = smoothstep(1.0f, 6.5f, a) * (1.0f - smoothstep(34.0f, 44.0f, a));
  const float bw = smoothstep(3.0f, 8.5f, b) * (1.0f - smoothstep(42.0f, 54.0f, b));
  return 0.92f * lw * aw * bw;
}

// The larger of the two forms; the chroma form alone when the Lab form is not a number.
inline float skin_likelihood(float r, float g, float b, float l, float la, float lb) {
  const float c = chroma_skin_likelihood(r, g, b);
  const float lab = lab_skin_likelihood(l, la, lb);
  const float v = lab != lab ? c : (lab > c ? lab : c);
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

}  // namespace zavren::skin_lab_newborn
