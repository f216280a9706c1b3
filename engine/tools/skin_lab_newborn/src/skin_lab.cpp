#include "zavren/skin_lab_newborn/skin_lab.hpp"

#include <cmath>

#include "zavren/skin_lab_newborn/skin_likelihood.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"

namespace zavren::skin_lab_newborn {

using contracts::ImageRgba8;
using contracts::SkinLabSettings;
using tool_common::Lab;
using tool_common::smoothstep;

namespace {

float skin_of(const std::uint8_t* px, const Lab& lab) {
  return skin_likelihood(px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, lab.l, lab.a, lab.b);
}

// One pixel through the corrections; false when it is neither skin nor in the green zone.
bool correct_pixel(const std::uint8_t* in, std::uint8_t* out, const SkinLabStrengths& k,
                   SkinToneTarget target) {
  Lab lab = tool_common::lab_from_bytes(in[0], in[1], in[2]);
  const float s = skin_of(in, lab);
  const float green = green_bounce_zone(lab, k.g);
  if (std::max(s, 0.75f * green) < 0.0001f) return false;
  const auto rgb = tool_common::bytes_from_lab(correct_skin_lab(lab, s, green, k, target));
  out[0] = rgb[0];
  out[1] = rgb[1];
  out[2] = rgb[2];
  return true;
}

}  // namespace

float green_bounce_zone(const Lab& lab, float g) {
  if (!(g > 0.005f)) return 0.0f;
  return smoothstep(22.0f, 35.0f, lab.l) * (1.0f - smoothstep(88.0f, 96.0f, lab.l)) *
         smoothstep(-10.0f, -1.0f, lab.a) * (1.0f - smoothstep(8.0f, 13.0f, lab.a)) *
         smoothstep(6.0f, 14.0f, lab.b) * (1.0f - smoothstep(38.0f, 48.0f, lab.b));
}

Lab correct_skin_lab(Lab lab, float s, float green, const SkinLabStrengths& k,
                     SkinToneTarget target) {
  float& l = lab.l;
  float& a = lab.a;
  float& b = lab.b;
  if (a > 13.0f && k.r > 0.005f) {
    const float d = a - 13.0f;
    a = a - 0.68f * d * k.r * s;
    l = l + std::min(0.14f * d * k.r * s, 4.5f);
  }
  if (b > 16.5f && k.j > 0.005f) {
    const float d = b - 16.5f;
    b = b - 0.66f * d * k.j * s;
    a = a + std::min(0.07f * d * k.j * s, 2.2f);
    l = l + std::min(0.1f * d * k.j * s, 3.5f);
  }
  if (k.g > 0.005f && a < 9.5f && green > 0.01f) {
    a = a + (9.5f - a) * k.g * 0.55f * green;
    b = b - 0.25f * std::max(b - 14.0f, 0.0f) * k.g * green;
  }
  if (k.sh > 0.005f && l > 71.0f) {
    const float chroma = std::sqrt(a * a + b * b);
    const float ws = std::max(s, 0.35f * smoothstep(75.0f, 92.0f, l)) * k.sh *
                     smoothstep(71.0f, 90.0f, l) * (1.0f - smoothstep(16.0f, 32.0f, chroma));
    if (ws > 0.0001f) {
      l = l - 0.42f * (l - 71.0f) * ws;
      a = a + (target.a - a) * 0.48f * ws;
      b = b + (target.b - b) * 0.48f * ws;
    }
  }
  if (k.t > 0.005f) {
    const float wt = s * k.t * 0.48f;
    a = a + (target.a - a) * wt;
    b = b + (target.b - b) * wt;
  }
  if (std::fabs(k.sw) > 0.1f) {
    a = a + 0.05f * k.sw * s;
    b = b + 0.22f * k.sw * s;
  }
  return lab;
}

SkinToneTarget measure_skin_tone_target(const ImageRgba8& image) {
  SkinToneTarget target;
  const std::size_t n = std::size_t{image.width()} * image.height();
  if (n == 0) return target;
  const std::size_t step = std::max<std::size_t>(1, n / 12000);
  const std::uint8_t* px = image.data().data();
  double weight = 0.0;
  double sum_a = 0.0;
  double sum_b = 0.0;
  for (std::size_t i = 0; i < n; i += step) {
    const std::uint8_t* p = px + i * 4;
    const Lab lab = tool_common::lab_from_bytes(p[0], p[1], p[2]);
    const float s = skin_of(p, lab);
    if (s > 0.25f && lab.l > 30.0f && lab.l < 80.0f) {
      weight += s;
      sum_a += s * lab.a;
      sum_b += s * lab.b;
    }
  }
  if (weight > 1.0) {
    target.a = std::clamp(static_cast<float>(sum_a / weight), 9.0f, 16.5f);
    target.b = std::clamp(static_cast<float>(sum_b / weight), 11.0f, 20.5f);
  }
  return target;
}

tool_common::ImageResult apply_skin_lab(const ImageRgba8& image, const SkinLabSettings& settings) {
  const SkinLabSettings c = settings.clamped();
  const bool any = c.redness_reduce > 0.5f || c.jaundice_reduce > 0.5f ||
                   c.green_bounce_fix > 0.5f || c.shine_reduce > 0.5f || c.tone_unify > 0.5f ||
                   std::fabs(c.skin_warmth) > 0.5f;
  if (!c.enabled || !any) return tool_common::copy_image(image);
  const SkinLabStrengths k{c.redness_reduce / 100.0f,   c.jaundice_reduce / 100.0f,
                           c.green_bounce_fix / 100.0f, c.shine_reduce / 100.0f,
                           c.tone_unify / 100.0f,       c.skin_warmth};
  SkinToneTarget target;
  if (k.sh > 0.005f || k.t > 0.005f) target = measure_skin_tone_target(image);

  const std::uint32_t w = image.width();
  std::vector<std::uint8_t> out = tool_common::large_copy(image.data());
  const std::uint8_t* in = image.data().data();
  support::parallel_rows(image.height(), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      correct_pixel(in + i * 4, out.data() + i * 4, k, target);
    }
  });
  return tool_common::finish_image(w, image.height(), std::move(out));
}

}  // namespace zavren::skin_lab_newborn
