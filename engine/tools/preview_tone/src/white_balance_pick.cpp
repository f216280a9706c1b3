#include "zavren/preview_tone/white_balance_pick.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/preview_tone/global_develop.hpp"

namespace zavren::preview_tone {

namespace {

constexpr float kSliderBound = 100.0f;

using Sliders = std::array<double, 2>;
using Residual = std::array<double, 2>;

// How far from grey the develop puts the sample under (warmth, tint): the logarithms of its
// red/green and blue/green ratios in linear ACEScg after the light steps. The steps after white
// balance treat the three channels alike, so a grey there stays grey to the last byte.
Residual cast_after_develop(const Rgb& acescg, float luma, const Sliders& s) {
  contracts::PreviewAdjustments a;
  a.warmth = static_cast<float>(s[0]);
  a.tint = static_cast<float>(s[1]);
  const GlobalDevelopParams p = make_global_develop_params(a.sanitized(), color_mgmt::LabStats{});
  const Rgb v = develop_linear(acescg, luma, luma, luma, p);
  const double g = std::max(static_cast<double>(v[1]), 1e-9);
  return {std::log(std::max(static_cast<double>(v[0]), 1e-9) / g),
          std::log(std::max(static_cast<double>(v[2]), 1e-9) / g)};
}

double cast_size(const Residual& r) {
  return r[0] * r[0] + r[1] * r[1];
}

Sliders clamp_sliders(Sliders s) {
  for (double& v : s) v = std::clamp(v, -static_cast<double>(kSliderBound), double{kSliderBound});
  return s;
}

// Newton steps over the two sliders with a central-difference Jacobian, kept inside the sliders'
// range; a flat Jacobian (a sample the sliders do not move) ends the search.
Sliders newton_search(const Rgb& acescg, float luma) {
  constexpr double kStep = 0.5;
  Sliders s = {0.0, 0.0};
  for (int iteration = 0; iteration < 20; ++iteration) {
    const Residual r = cast_after_develop(acescg, luma, s);
    if (cast_size(r) < 1e-14) break;
    double j[2][2];
    for (int k = 0; k < 2; ++k) {
      Sliders up = s;
      Sliders down = s;
      up[k] += kStep;
      down[k] -= kStep;
      const Residual ru = cast_after_develop(acescg, luma, up);
      const Residual rd = cast_after_develop(acescg, luma, down);
      j[0][k] = (ru[0] - rd[0]) / (2 * kStep);
      j[1][k] = (ru[1] - rd[1]) / (2 * kStep);
    }
    const double det = j[0][0] * j[1][1] - j[0][1] * j[1][0];
    if (!(std::abs(det) > 1e-12)) break;
    const double dw = (j[1][1] * r[0] - j[0][1] * r[1]) / det;
    const double dt = (j[0][0] * r[1] - j[1][0] * r[0]) / det;
    const Sliders next = clamp_sliders({s[0] - dw, s[1] - dt});
    if (std::abs(next[0] - s[0]) < 1e-6 && std::abs(next[1] - s[1]) < 1e-6) break;
    s = next;
  }
  return s;
}

// The whole-number pair nearest the search's answer that leaves the least cast: from the rounded
// values, move one step at a time to a better neighbour (this also finds the best reachable
// values along the edge of the range when grey lies beyond it).
Sliders best_whole_numbers(const Rgb& acescg, float luma, const Sliders& found) {
  Sliders best = clamp_sliders({std::round(found[0]), std::round(found[1])});
  double best_size = cast_size(cast_after_develop(acescg, luma, best));
  for (int moves = 0; moves < 400; ++moves) {
    Sliders step = best;
    double step_size = best_size;
    for (int dw = -1; dw <= 1; ++dw) {
      for (int dt = -1; dt <= 1; ++dt) {
        const Sliders n = clamp_sliders({best[0] + dw, best[1] + dt});
        const double size = cast_size(cast_after_develop(acescg, luma, n));
        if (size < step_size) {
          step = n;
          step_size = size;
        }
      }
    }
    if (step == best) break;
    best = step;
    best_size = step_size;
  }
  return best;
}

}  // namespace

std::array<float, 2> estimate_white_balance(std::array<float, 3> rgb) {
  Rgb sample;
  for (int c = 0; c < 3; ++c) {
    // NaN counts as black.
    sample[c] = std::isnan(rgb[c]) ? 0.01f : std::clamp(rgb[c], 0.01f, 1.0f);
  }
  const Rgb acescg = srgb_to_acescg(sample);
  const float luma = rec709_luma(sample);
  const Sliders s = best_whole_numbers(acescg, luma, newton_search(acescg, luma));
  // 0 + 0 keeps a −0 from being written as "-0".
  return {static_cast<float>(s[0]) + 0.0f, static_cast<float>(s[1]) + 0.0f};
}

}  // namespace zavren::preview_tone
