/*
 * Checks the skin corrections from single formulas up to whole images. The likelihoods and
 * corrections are first compared with values worked by hand. The image pass is then compared byte
 * by byte with those one-pixel functions, and the vector paths with the plain path. The remaining
 * tests cover settings that must leave an image alone, the measured tone target and the L*a*b*
 * round trip.
 */
#include "zavren/skin_lab_newborn/skin_lab.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "zavren/skin_lab_newborn/skin_likelihood.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/fast_lab.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::skin_lab_newborn {
namespace {

using contracts::ImageRgba8;
using contracts::SkinLabSettings;
using tool_common::Lab;
using namespace tool_common::testing;

TEST(SkinLikelihood, ChromaFormTable) {
  struct Case {
    float r, g, b, expected;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 0.5f, 0.0f},   // neutral grey: Cr = 0.5 below the window
      {0.8f, 0.6f, 0.5f, 1.0f},   // every window and weight at 1
      {0.0f, 0.0f, 0.0f, 0.0f},   // black
      {1.0f, 1.0f, 1.0f, 0.0f},   // white
      {0.3f, 0.2f, 0.15f, 1.0f},  // dark skin still inside the luma window
  };
  for (const Case& c : cases) {
    // The tolerance allows for float rounding in the window ramps; the streamed colour tells which
    // row failed.
    EXPECT_NEAR(chroma_skin_likelihood(c.r, c.g, c.b), c.expected, 1e-6f)
        << c.r << "," << c.g << "," << c.b;
  }
}

TEST(SkinLikelihood, LabAndCombinedForms) {
  EXPECT_FLOAT_EQ(lab_skin_likelihood(60.0f, 15.0f, 20.0f), 0.92f);
  EXPECT_FLOAT_EQ(lab_skin_likelihood(60.0f, 0.0f, 20.0f), 0.0f);
  // Grey scores 0 in the chroma form, as the table above shows, so the 0.92 can only come from the
  // L*a*b* form.
  EXPECT_FLOAT_EQ(skin_likelihood(0.5f, 0.5f, 0.5f, 60.0f, 15.0f, 20.0f), 0.92f);
  // The chroma form alone gives 1 for this colour, and the NaN L* must not spread into the result.
  EXPECT_FLOAT_EQ(skin_likelihood(0.8f, 0.6f, 0.5f, NAN, 0.0f, 0.0f), 1.0f);
}

TEST(SkinLab, WorkedCorrections) {
  const SkinToneTarget target;
  SkinLabStrengths redness;
  redness.r = 1.0f;
  // a* is 10 above the pivot of 13: 23 - 0.68 × 10 = 16.2, and L* gains 0.14 × 10 = 1.4. The cap
  // of 4.5 on that gain is not reached.
  Lab out = correct_skin_lab(Lab{50.0f, 23.0f, 10.0f}, 1.0f, 0.0f, redness, target);
  EXPECT_NEAR(out.a, 16.2f, 1e-4f);
  EXPECT_NEAR(out.l, 51.4f, 1e-4f);

  SkinLabStrengths jaundice;
  jaundice.j = 1.0f;
  // b* is 20 above the pivot of 16.5: it loses 0.66 × 20 = 13.2, a* gains 0.07 × 20 = 1.4 and L*
  // gains 0.1 × 20 = 2, both below their caps.
  out = correct_skin_lab(Lab{50.0f, 5.0f, 36.5f}, 1.0f, 0.0f, jaundice, target);
  EXPECT_NEAR(out.b, 23.3f, 1e-4f);
  EXPECT_NEAR(out.a, 6.4f, 1e-4f);
  EXPECT_NEAR(out.l, 52.0f, 1e-4f);

  // A green pixel that is not skin: only green bounce acts.
  SkinLabStrengths all{1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 20.0f};
  const Lab green{60.0f, -5.0f, 20.0f};
  const float zone = green_bounce_zone(green, all.g);
  ASSERT_GT(zone, 0.01f);
  // A likelihood of 0 cancels every term multiplied by s, and the shine strength is 0. The zone
  // weight is about 0.58, so a* rises from -5 to about -0.35 and b* falls from 20 to about 19.1.
  // The green step has no L* term, which is why L* must come back equal.
  out = correct_skin_lab(green, 0.0f, zone, all, target);
  EXPECT_GT(out.a, green.a);
  EXPECT_LT(out.b, green.b);
  EXPECT_FLOAT_EQ(out.l, green.l);
}

TEST(SkinLab, InactiveSettingsAndNeutralImagesAreCopies) {
  const ImageRgba8 skin = noisy_skin_image(31, 17);
  SkinLabSettings s;
  s.enabled = true;
  s.skin_warmth = 0.3f;  // below the activation threshold alone
  s.redness_reduce = 0.5f;
  EXPECT_EQ(apply_skin_lab(skin, s).value(), skin);
  s.enabled = false;
  // A strong slider must still do nothing while the tool is disabled.
  s.redness_reduce = 80.0f;
  EXPECT_EQ(apply_skin_lab(skin, s).value(), skin);

  SkinLabSettings all{true, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 30.0f};
  // Grey has no skin likelihood, and its b* near 0 lies below the green zone's start at 6, so even
  // full sliders must keep its bytes.
  const ImageRgba8 grey = flat_image(9, 9, 128, 128, 128, 77);
  EXPECT_EQ(apply_skin_lab(grey, all).value(), grey);
  const ImageRgba8 empty;
  // An empty image must come back as a value, not as an error.
  EXPECT_EQ(apply_skin_lab(empty, all).value(), empty);
}

TEST(SkinLab, ChangesSkinKeepsAlphaAndIgnoresThreadCount) {
  const ImageRgba8 skin = noisy_skin_image(64, 40);
  SkinLabSettings s{true, 70.0f, 40.0f, 30.0f, 50.0f, 60.0f, -12.0f};
  const ImageRgba8 parallel = apply_skin_lab(skin, s).value();
  // Without this check a pass that changed nothing would satisfy the rest of the test.
  EXPECT_GT(changed_pixels(parallel, skin), 0u);
  EXPECT_FALSE(alpha_differs(parallel, skin));
  support::set_parallel_enabled(false);
  const ImageRgba8 serial = apply_skin_lab(skin, s).value();
  // The switch outlasts this test, so it is turned on again before the comparison.
  support::set_parallel_enabled(true);
  EXPECT_EQ(parallel, serial);
}

// Every colour on a grid of steps of 5, so every branch of every correction is met.
ImageRgba8 colour_sweep() {
  // Each channel takes 52 values, 0 to 255. Red follows the column, green the block of 52 rows and
  // blue the row within the block: x 3, y 107 gives 15, 10, 15. Alpha wraps at 256, so it varies
  // over the image too.
  return make_image(52, 52 * 52, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(x * 5);
    p[1] = static_cast<std::uint8_t>((y / 52) * 5);
    p[2] = static_cast<std::uint8_t>((y % 52) * 5);
    p[3] = static_cast<std::uint8_t>(x + y);
  });
}

// The pass over whole rows against the one-pixel functions, slider by slider: the same bytes
// with the pass's own L*a*b* conversion, within one level of the library's cube root.
TEST(SkinLab, WholeImagePassMatchesTheOnePixelFormulas) {
  const ImageRgba8 images[] = {colour_sweep(), noisy_skin_image(203, 37)};
  const SkinLabSettings cases[] = {
      {true, 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {true, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {true, 0.0f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f},
      {true, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f, 0.0f},
      {true, 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f},
      {true, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -30.0f},
      {true, 60.0f, 40.0f, 30.0f, 50.0f, 50.0f, 10.0f},
      {true, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f, 0.6f},
  };
  const auto& lin = tool_common::srgb_byte_to_linear_table();
  for (const ImageRgba8& img : images) {
    for (const SkinLabSettings& c : cases) {
      const ImageRgba8 out = apply_skin_lab(img, c).value();
      // The sliders are percentages and the strengths fractions, but warmth goes through in its
      // own units.
      const SkinLabStrengths k{c.redness_reduce / 100.0f,   c.jaundice_reduce / 100.0f,
                               c.green_bounce_fix / 100.0f, c.shine_reduce / 100.0f,
                               c.tone_unify / 100.0f,       c.skin_warmth};
      // Tone unify and shine pull towards this target, so it must be measured on the input image
      // and not on the result.
      const SkinToneTarget target = measure_skin_tone_target(img);
      int far = 0;
      for (std::size_t i = 0; i < img.data().size(); i += 4) {
        const std::uint8_t* p = img.data().data() + i;
        const std::uint8_t* o = out.data().data() + i;
        ASSERT_EQ(o[3], p[3]);
        for (const bool fast : {true, false}) {
          const Lab lab = fast ? tool_common::lab_from_bytes_fast(lin, p[0], p[1], p[2])
                               : tool_common::lab_from_bytes(p[0], p[1], p[2]);
          const float s =
              skin_likelihood(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, lab.l, lab.a, lab.b);
          const float green = green_bounce_zone(lab, k.g);
          // Starts as the source bytes, because a pixel below the weight threshold must come
          // through untouched rather than go to L*a*b* and back, which can shift it by a level.
          std::array<std::uint8_t, 3> want{p[0], p[1], p[2]};
          // The same weight and limit as the keep flag of the vector form: no skin but a green
          // weight of 0.5 gives 0.375, so the pixel is corrected.
          if (std::max(s, 0.75f * green) >= 0.0001f) {
            want = tool_common::bytes_from_lab(correct_skin_lab(lab, s, green, k, target));
          }
          for (int ch = 0; ch < 3; ++ch) {
            if (fast) {
              ASSERT_EQ(o[ch], want[ch]) << "pixel " << i / 4 << " channel " << ch;
            } else {
              ASSERT_NEAR(o[ch], want[ch], 1) << "pixel " << i / 4 << " channel " << ch;
              far += o[ch] != want[ch];
            }
          }
        }
      }
      // One level of difference is allowed but must stay rare: fewer than 20 channel values per
      // image and setting, where the sweep has 421,824.
      EXPECT_LT(far, 20);
    }
  }
}

// The vector form of the colour maths does the plain operations in the plain order (the cube
// root's steps in double too), so every path gives the plain bytes: every colour of the sweep
// under every slider, widths that end inside a vector, one row, one column and 3000 x 2000.
TEST(SkinLab, EveryVectorPathGivesThePlainBytes) {
  using tool_common::VectorPath;
  const SkinLabSettings cases[] = {
      {true, 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},    {true, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {true, 0.0f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f},    {true, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f, 0.0f},
      {true, 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f},    {true, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -30.0f},
      {true, 60.0f, 40.0f, 30.0f, 50.0f, 50.0f, 10.0f}};
  const auto same_on_every_path = [](const ImageRgba8& img, const SkinLabSettings& c) {
    const std::string why =
        tool_common::vector_forms_within_tolerance([&] { return apply_skin_lab(img, c).value(); });
    EXPECT_EQ(why, "") << img.width() << "x" << img.height();
    tool_common::VectorPathGuard paths(VectorPath::Plain);
    // The reference is made while the plain path is forced; the loop below then forces the wider
    // paths through the same guard.
    const ImageRgba8 plain = apply_skin_lab(img, c).value();
    for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
      // Relies on VectorPath being ordered from narrow to wide. Running a path the processor lacks
      // would stop the test with an illegal instruction.
      if (path > tool_common::processor_vector_path()) continue;
      paths.force(path);
      EXPECT_EQ(apply_skin_lab(img, c).value(), plain)
          << img.width() << "x" << img.height() << " " << tool_common::vector_path_name(path);
    }
  };
  const ImageRgba8 sweep = colour_sweep();
  for (const SkinLabSettings& c : cases) same_on_every_path(sweep, c);
  // AVX2 holds 8 floats and AVX-512 16: a width of 7 fills no vector, 9 fills one AVX2 vector with
  // a pixel over, and 17 and 65 leave one pixel over with either.
  for (const auto& [w, h] : {std::pair{1u, 1u},
                             {7u, 3u},
                             {9u, 5u},
                             {15u, 4u},
                             {17u, 6u},
                             {63u, 2u},
                             {65u, 3u},
                             {3000u, 1u},
                             {1u, 3000u},
                             {3000u, 2000u}}) {
    // The last setting has every slider active, so one run per size covers all the steps.
    same_on_every_path(noisy_skin_image(w, h, w + h), cases[6]);
  }
}

TEST(SkinLab, ToneTargetIsMeasuredAndClamped) {
  // Neutral grey has no skin: the default target stays.
  const SkinToneTarget none = measure_skin_tone_target(flat_image(50, 50, 128, 128, 128));
  EXPECT_FLOAT_EQ(none.a, 12.5f);
  EXPECT_FLOAT_EQ(none.b, 15.5f);
  // A very red skin tone gives a mean a* above 16.5 and is clamped there.
  const ImageRgba8 red = flat_image(50, 50, 220, 120, 110);
  const Lab lab = tool_common::lab_from_bytes(220, 120, 110);
  // These two conditions make the case meaningful: the colour must count as skin and its a* must
  // lie above the cap, or the clamp would not be tested.
  ASSERT_GT(lab.a, 16.5f);
  ASSERT_GT(skin_likelihood(220 / 255.0f, 120 / 255.0f, 110 / 255.0f, lab.l, lab.a, lab.b), 0.25f);
  const SkinToneTarget t = measure_skin_tone_target(red);
  EXPECT_FLOAT_EQ(t.a, 16.5f);
  // Every pixel is the same, so the mean b* is this pixel's own, held to 11..20.5.
  EXPECT_FLOAT_EQ(t.b, std::clamp(lab.b, 11.0f, 20.5f));
}

TEST(LabConversion, RoundTripsBytes) {
  // Eighteen colours, with red rising while green falls and blue at half of red, so the channels
  // differ and a swap of two would show.
  for (int v = 0; v < 256; v += 15) {
    const auto b = static_cast<std::uint8_t>(v);
    const auto back = tool_common::bytes_from_lab(tool_common::lab_from_bytes(b, 255 - b, b / 2));
    EXPECT_NEAR(back[0], b, 1);
    EXPECT_NEAR(back[1], 255 - b, 1);
    EXPECT_NEAR(back[2], b / 2, 1);
  }
}

}  // namespace
}  // namespace zavren::skin_lab_newborn
