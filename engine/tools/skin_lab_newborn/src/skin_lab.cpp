/*
 * Corrects the colour of skin in an 8-bit image by way of L*a*b*, leaving alpha and pixels that
 * are neither skin nor in the green zone byte for byte. apply_skin_lab turns the sliders into
 * strengths, measures the target tone if a correction needs it, and shares the rows out to the
 * pool. Each share goes through correct_pixels, which decodes short runs into float arrays, hands
 * them to the chosen form of the colour maths and encodes the result. correct_run_plain shows that
 * maths for one pixel after another, with correct_lab at its centre. The target has to be fixed
 * before the rows start, because every share reads the same one.
 */
#include "zavren/skin_lab_newborn/skin_lab.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "skin_lab_rows.hpp"
#include "zavren/skin_lab_newborn/skin_likelihood.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/fast_lab.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"

namespace zavren::skin_lab_newborn {

using contracts::ImageRgba8;
using contracts::SkinLabSettings;
using detail::Switches;
using tool_common::Lab;
using tool_common::smoothstep;

namespace {

float skin_of(const std::uint8_t* px, const Lab& lab) {
  return skin_likelihood(px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, lab.l, lab.a, lab.b);
}

// The product of three windows, so one value outside its range brings the weight to 0. It is full
// for L* 35 to 88, a* -1 to 8 and b* 14 to 38.
inline float green_zone(float l, float a, float b, float g) {
  const float v = smoothstep(22.0f, 35.0f, l) * (1.0f - smoothstep(88.0f, 96.0f, l)) *
                  smoothstep(-10.0f, -1.0f, a) * (1.0f - smoothstep(8.0f, 13.0f, a)) *
                  smoothstep(6.0f, 14.0f, b) * (1.0f - smoothstep(38.0f, 48.0f, b));
  return g > 0.005f ? v : 0.0f;
}

// A correction that is off gets an infinite threshold, which no finite value exceeds, so
// correct_lab needs no extra test; tone unification and warmth get a factor of 0 instead. The 13,
// 16.5 and 71 are also the values correct_lab subtracts, so those corrections grow from 0 at their
// threshold. Changing one without the other would make a visible step.
Switches switches_of(const SkinLabStrengths& k) {
  constexpr float kNever = std::numeric_limits<float>::infinity();
  return Switches{k.r > 0.005f ? 13.0f : kNever, k.j > 0.005f ? 16.5f : kNever,
                  k.g > 0.005f ? 0.01f : kNever, k.sh > 0.005f ? 71.0f : kNever,
                  k.t > 0.005f ? k.t : 0.0f,     std::fabs(k.sw) > 0.1f ? k.sw : 0.0f};
}

// The corrections in order. Each step's condition is a choice between the new and the old
// values rather than a branch, so a run of pixels compiles to vector code; every value is
// formed by the same operations as a branch would form it.
inline Lab correct_lab(Lab lab, float s, float green, const SkinLabStrengths& k, const Switches& sw,
                       SkinToneTarget target) {
  float l = lab.l;
  float a = lab.a;
  float b = lab.b;
  {
    const bool on = a > sw.redness_from;
    // Both new values are formed from the old a before either is stored. With a = 23 and full
    // strength and skin, d is 10: a falls by 6.8 to 16.2 and l rises by 1.4.
    const float d = a - 13.0f;
    const float na = a - 0.68f * d * k.r * s;
    const float nl = l + std::min(0.14f * d * k.r * s, 4.5f);
    a = on ? na : a;
    l = on ? nl : l;
  }
  {
    const bool on = b > sw.jaundice_from;
    // Works on the a and l that the redness step left. With b = 26.5 at full strength and skin, b
    // falls by 6.6 to 19.9, a rises by 0.7 and l by 1; the limits of 2.2 and 3.5 hold back very
    // yellow pixels.
    const float d = b - 16.5f;
    const float nb = b - 0.66f * d * k.j * s;
    const float na = a + std::min(0.07f * d * k.j * s, 2.2f);
    const float nl = l + std::min(0.1f * d * k.j * s, 3.5f);
    b = on ? nb : b;
    a = on ? na : a;
    l = on ? nl : l;
  }
  {
    // Weighted by the green zone and not by s, so it also reaches green-tinted pixels that score
    // low as skin. At full weight a = -0.5 moves 55 % of the way to 9.5, to 5. The single &
    // evaluates both sides and so adds no branch.
    const bool on = (a < 9.5f) & (green > sw.green_from);
    const float na = a + (9.5f - a) * k.g * 0.55f * green;
    const float nb = b - 0.25f * std::max(b - 14.0f, 0.0f) * k.g * green;
    a = on ? na : a;
    b = on ? nb : b;
  }
  {
    const float chroma = std::sqrt(a * a + b * b);
    // Bright pixels count with up to 0.35 even when their skin weight is low, as a highlight loses
    // the colour that marks it as skin. The last factor fades the step out as chroma rises, to
    // nothing from 32 on.
    const float ws = std::max(s, 0.35f * smoothstep(75.0f, 92.0f, l)) * k.sh *
                     smoothstep(71.0f, 90.0f, l) * (1.0f - smoothstep(16.0f, 32.0f, chroma));
    const bool on = (l > sw.shine_from) & (ws > 0.0001f);
    const float nl = l - 0.42f * (l - 71.0f) * ws;
    const float na = a + (target.a - a) * 0.48f * ws;
    const float nb = b + (target.b - b) * 0.48f * ws;
    l = on ? nl : l;
    a = on ? na : a;
    b = on ? nb : b;
  }
  // No condition is needed here: a factor of 0 leaves a and b as they are. At full strength and
  // skin the colour moves 48 % of the way to the target.
  const float wt = s * sw.unify * 0.48f;
  a = a + (target.a - a) * wt;
  b = b + (target.b - b) * wt;
  // Warmth comes last, so unification does not pull it back. At 30 and full skin it adds 1.5 to a
  // and 6.6 to b.
  a = a + 0.05f * sw.warmth * s;
  b = b + 0.22f * sw.warmth * s;
  return Lab{l, a, b};
}

// Pixels are corrected in runs of this many: the colour maths over a run first, then the bytes.
constexpr std::size_t kRun = 64;

// The pixels of `in` through the corrections into `out` (views of one size), a run of a row at a
// time; every pixel is corrected on its own, so the runs do not change the bytes.
void correct_pixels(contracts::ConstRgba8View in, contracts::Rgba8View out,
                    const SkinLabStrengths& k, SkinToneTarget target) {
  const auto& lin = tool_common::srgb_byte_to_linear_table();
  const tool_common::SrgbByteEncoder& enc = tool_common::srgb_byte_encoder();
  // The run buffers are local to the call, so shares running at the same time do not touch each
  // other's.
  float enc_in[3][kRun];
  float lin_in[3][kRun];
  float lin_out[3][kRun];
  float keep[kRun];
  const Switches sw = switches_of(k);
  const detail::CorrectRun correct = detail::correct_run_form();
  const std::size_t w = in.width();
  for (std::uint32_t y = 0; y < in.height(); ++y) {
    const std::uint8_t* in_row = in.row(y).data();
    std::uint8_t* out_row = out.row(y).data();
    for (std::size_t i = 0; i < w; i += kRun) {
      // The last run of a row may be shorter: a width of 150 gives runs of 64, 64 and 22. Only the
      // first n entries of the buffers are valid then.
      const std::size_t n = std::min(kRun, w - i);
      const std::uint8_t* p = in_row + i * 4;
      for (std::size_t j = 0; j < n; ++j) {
        for (int c = 0; c < 3; ++c) {
          enc_in[c][j] = p[j * 4 + c] / 255.0f;
          lin_in[c][j] = lin[p[j * 4 + c]];
        }
      }
      correct(enc_in[0], enc_in[1], enc_in[2], lin_in[0], lin_in[1], lin_in[2], lin_out[0],
              lin_out[1], lin_out[2], keep, n, k, sw, target);
      std::uint8_t* o = out_row + i * 4;
      for (std::size_t j = 0; j < n; ++j) {
        for (int c = 0; c < 3; ++c) {
          // Kept pixels take their source bytes, since a trip through L*a*b* and back could change
          // them by rounding.
          o[j * 4 + c] = keep[j] != 0.0f ? p[j * 4 + c] : enc(lin_out[c][j]);
        }
        o[j * 4 + 3] = p[j * 4 + 3];
      }
    }
  }
}

}  // namespace

// The colour maths of n pixels, from their encoded values (byte / 255) and decoded linear
// values, to the corrected linear values; keep is 1 where the pixel is neither skin nor in the
// green zone (it keeps its bytes). The reference of the vector forms (skin_lab_vector.cpp).
void detail::correct_run_plain(const float* __restrict er, const float* __restrict eg,
                               const float* __restrict eb, const float* __restrict lr,
                               const float* __restrict lg, const float* __restrict lb,
                               float* __restrict outr, float* __restrict outg,
                               float* __restrict outb, float* __restrict keep, std::size_t n,
                               const SkinLabStrengths& k, const Switches& sw,
                               SkinToneTarget target) {
  for (std::size_t j = 0; j < n; ++j) {
    const Lab lab = tool_common::lab_from_linear_fast(lr[j], lg[j], lb[j]);
    const float s = skin_likelihood(er[j], eg[j], eb[j], lab.l, lab.a, lab.b);
    const float green = green_zone(lab.l, lab.a, lab.b, k.g);
    // The colour is corrected even where keep is 1, and the caller ignores the result. This also
    // means that the highlight share in the shine step shows only on pixels that pass this test by
    // skin or green zone.
    keep[j] = std::max(s, 0.75f * green) < 0.0001f ? 1.0f : 0.0f;
    float c[3];
    tool_common::linear_from_lab_fast(correct_lab(lab, s, green, k, sw, target), c);
    outr[j] = c[0];
    outg[j] = c[1];
    outb[j] = c[2];
  }
}

float green_bounce_zone(const Lab& lab, float g) {
  return green_zone(lab.l, lab.a, lab.b, g);
}

Lab correct_skin_lab(Lab lab, float s, float green, const SkinLabStrengths& k,
                     SkinToneTarget target) {
  return correct_lab(lab, s, green, k, switches_of(k), target);
}

SkinToneTarget measure_skin_tone_target(const ImageRgba8& image) {
  SkinToneTarget target;
  const std::size_t n = std::size_t{image.width()} * image.height();
  if (n == 0) return target;
  // A photo of 6 000 000 pixels is read at every 500th pixel. Below 24 000 pixels the step is 1
  // and each pixel is read.
  const std::size_t step = std::max<std::size_t>(1, n / 12000);
  const contracts::ConstRgba8View px = contracts::view_of(image);
  const std::size_t w = image.width();
  double weight = 0.0;
  double sum_a = 0.0;
  double sum_b = 0.0;
  for (std::size_t i = 0; i < n; i += step) {
    const std::uint8_t* p =
        px.at(static_cast<std::uint32_t>(i % w), static_cast<std::uint32_t>(i / w)).data();
    const Lab lab = tool_common::lab_from_bytes(p[0], p[1], p[2]);
    const float s = skin_of(p, lab);
    // Deep shadows and highlights are left out, as their a* and b* say little about the skin's
    // tone.
    if (s > 0.25f && lab.l > 30.0f && lab.l < 80.0f) {
      weight += s;
      sum_a += s * lab.a;
      sum_b += s * lab.b;
    }
  }
  // Asks for more than one full pixel's worth of skin, such as two samples at 0.6, which also
  // keeps the division away from 0. The clamps hold the tone in a plausible range when the light
  // has a strong cast.
  if (weight > 1.0) {
    target.a = std::clamp(static_cast<float>(sum_a / weight), 9.0f, 16.5f);
    target.b = std::clamp(static_cast<float>(sum_b / weight), 11.0f, 20.5f);
  }
  return target;
}

tool_common::ImageResult apply_skin_lab(const ImageRgba8& image, const SkinLabSettings& settings) {
  const SkinLabSettings c = settings.clamped();
  // A slider at 0.5 is a strength of 0.005, the limit in switches_of. Warmth differs: 0.5 is
  // needed to start the pass, but once another correction starts it, anything above 0.1 is
  // applied.
  const bool any = c.redness_reduce > 0.5f || c.jaundice_reduce > 0.5f ||
                   c.green_bounce_fix > 0.5f || c.shine_reduce > 0.5f || c.tone_unify > 0.5f ||
                   std::fabs(c.skin_warmth) > 0.5f;
  if (!c.enabled || !any) return tool_common::copy_image(image);
  const SkinLabStrengths k{c.redness_reduce / 100.0f,   c.jaundice_reduce / 100.0f,
                           c.green_bounce_fix / 100.0f, c.shine_reduce / 100.0f,
                           c.tone_unify / 100.0f,       c.skin_warmth};
  SkinToneTarget target;
  // Only shine reduction and unification read the target, so the sampling pass is skipped for the
  // others.
  if (k.sh > 0.005f || k.t > 0.005f) target = measure_skin_tone_target(image);

  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  // correct_pixels writes all four bytes of every pixel, so nothing relies on what the buffer
  // holds at first.
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(image.data().size());
  const contracts::ConstRgba8View in = contracts::view_of(image);
  const contracts::Rgba8View dst = tool_common::packed_view(std::span<std::uint8_t>(out), w, h, 4);
  // The shares are separate row ranges, with y1 excluded, so they write to different parts of
  // `out` and need no lock.
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    const contracts::Roi rows{0, y0, w, y1 - y0};
    correct_pixels(in.region(rows), dst.region(rows), k, target);
  });
  return tool_common::finish_image(w, h, std::move(out));
}

}  // namespace zavren::skin_lab_newborn
