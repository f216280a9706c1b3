/*
 * Simulates how an image would look printed: each pixel goes through the press conversion, and its
 * inks are then laid over the paper colour. The same pass gathers the share of out-of-gamut pixels
 * and the heaviest ink sum for the report. Source alpha is ignored and the result is opaque.
 */
#include "zavren/print_scopes/soft_proof.hpp"

#include <algorithm>
#include <vector>

namespace zavren::print_scopes {

namespace {

// Black ink darkens through k, and bp lifts the darkest result off zero. The result is truncated:
// ink 0, k 1, paper 0.97 and bp 0.035 give 247.6, stored as 247.
std::uint8_t on_paper(std::uint8_t ink, float k, float paper, float bp) {
  const float v = ((1.0f - ink / 255.0f) * k * paper * (1.0f - bp) + bp) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

std::pair<contracts::ImageRgba8, SoftProofReport> render_soft_proof(
    const contracts::ImageRgba8& image, CmykPressProfile profile, bool show_gamut_warning) {
  const PressProfileConstants& p = press_profile_constants(profile);
  const std::size_t pixels = std::size_t{image.width()} * image.height();
  std::vector<std::uint8_t> out(pixels * 4);
  const std::uint8_t* src = image.data().data();
  std::uint64_t flagged = 0;
  float max_ink = 0.0f;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* px = src + i * 4;
    const PressCmykPixel ink =
        convert_rgb_to_press_cmyk({px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f}, profile);
    max_ink = std::max(max_ink, ink.total_ink_pct);
    std::uint8_t* o = out.data() + i * 4;
    // Counted even when the warning colour is off, so the report doesn't depend on that flag.
    if (ink.out_of_gamut) ++flagged;
    if (ink.out_of_gamut && show_gamut_warning) {
      o[0] = 220;
      o[1] = 60;
      o[2] = 190;
    } else {
      const float k = 1.0f - ink.k / 255.0f;
      o[0] = on_paper(ink.c, k, p.paper_white_red, p.paper_black_point);
      o[1] = on_paper(ink.m, k, p.paper_white_green, p.paper_black_point);
      o[2] = on_paper(ink.y, k, p.paper_white_blue, p.paper_black_point);
    }
    o[3] = 255;
  }
  SoftProofReport report;
  report.profile = profile;
  report.out_of_gamut_pct = static_cast<float>(
      static_cast<double>(flagged) / static_cast<double>(pixels == 0 ? 1 : pixels) * 100.0);
  report.max_tac_ink_pct = max_ink;
  auto proof = contracts::ImageRgba8::from_raw(image.width(), image.height(), std::move(out));
  return {std::move(proof).value(), report};
}

}  // namespace zavren::print_scopes
