/*
 * Tests the posture and clothes pass end to end and the body model and warp offsets it is built
 * on. Most tests take a synthetic textured photo and a synthetic person analysis, run the pass,
 * and compare its bytes with the input, with another run or with a reference worked out pixel by
 * pixel. Offsets are inverse: an output pixel at (x, y) samples the source at (x + dx, y + dy), so
 * a negative dx moves content to the right. The vector path and the parallel switch are set from
 * outside the pass, so tests that change them do so before the run they want to affect.
 */
#include "zavren/posture_clothes_ai/posture_sculpt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zavren/posture_clothes_ai/dewrinkle.hpp"
#include "zavren/provider_onnx_local/synthetic_analysis.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/test_images.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::posture_clothes_ai {
namespace {

using analysis::AiVisionMaskPack;
using contracts::AiPostureClothesSettings;
using contracts::ImageRgba8;
using contracts::ManualLiquifyState;
using provider_onnx_local::SyntheticAnalysis;
using provider_onnx_local::SyntheticFace;
using tool_common::VectorPath;
using namespace tool_common::testing;

// A textured image, so any warp shows.
ImageRgba8 checker(std::uint32_t w, std::uint32_t h) {
  // Red steps by 37 per column and blue by 23 per row (mod 256), so a small shift changes the
  // bytes. Green alternates 40 and 220 in 4 × 4 blocks. Alpha runs from 100 to 149 and is never
  // 255, so tests can tell an untouched input from a warped image, whose alpha becomes 255.
  return make_image(w, h, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
    p[1] = static_cast<std::uint8_t>(((x / 4 + y / 4) % 2) * 180 + 40);
    p[2] = static_cast<std::uint8_t>((y * 23) % 256);
    p[3] = static_cast<std::uint8_t>(100 + (x % 50));
  });
}

// One person in the middle of the frame: the face box is centred at (0.5, 0.2) in fractions of the
// image. The matte is given its own 64 × 64 size whatever w and h are, so it has to be resampled
// to the image before use.
AiVisionMaskPack person_pack(std::uint32_t w, std::uint32_t h) {
  SyntheticFace face;
  face.bbox = {0.42f, 0.1f, 0.16f, 0.2f};
  return SyntheticAnalysis(w, h)
      .face(face)
      .ellipse_matte(64, 64, 0.5f, 0.55f, 0.25f, 0.45f)
      .pose()
      .pack();
}

// Slider values of up to 0.5 in magnitude count as neutral even with the section enabled. The
// comparison includes alpha, so the pass has to hand back the input itself: a warp with zero
// offsets would still have set alpha to 255.
TEST(PostureSculpt, NeutralSettingsAndEmptyImagesGiveTheInputBack) {
  const ImageRgba8 img = checker(80, 60);
  AiPostureClothesSettings s;
  s.enabled = true;
  s.level_shoulders = 0.5f;
  s.straighten_head = -0.5f;
  s.waist_sculpt = 0.4f;
  s.height_stretch = -0.5f;
  s.jawline_sculpt = 0.5f;
  s.dewrinkle_clothes = 0.5f;
  const AiVisionMaskPack pack = person_pack(80, 60);
  EXPECT_EQ(posture_clothes_pass(img, s, nullptr, &pack).value(), img);
  // Strength 0 everywhere with a liquify state that is switched off.
  ManualLiquifyState off;
  // The stroke has a real path, so only the switch keeps it from acting.
  off.enabled = false;
  off.strokes.resize(1);
  off.strokes[0].points = {{0.5f, 0.5f}, {0.6f, 0.5f}};
  EXPECT_EQ(posture_clothes_pass(img, s, &off, &pack).value(), img);
  // Active sliders on images without pixels.
  s.waist_sculpt = 80.0f;
  // Each way of having no pixels: both sides 0, only the width 0, only the height 0. The pass must
  // succeed and keep the side that is not 0.
  for (auto [w, h] : {std::pair{0u, 0u}, {0u, 5u}, {7u, 0u}}) {
    const auto out =
        posture_clothes_pass(make_image(w, h, [](auto, auto, auto) {}), s, &off, &pack);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), w);
    EXPECT_EQ(out->height(), h);
  }
}

TEST(PostureSculpt, ModelWithoutAnalysisIsEstimatedFromTheImageSize) {
  const AiPostureClothesSettings s;
  // A null pack and an empty matte leave only the image size to go by. The expected head centre is
  // x = 500 and y = 0.2528 × 800 = 202.24, and the face height is 1.25 times its width.
  const PostureBodyModel m = build_body_model(1000, 800, s, nullptr, {});
  EXPECT_NEAR(m.head_centre.x, 500.0f, 1e-3f);
  EXPECT_NEAR(m.head_centre.y, 0.2528f * 800.0f, 1e-3f);
  EXPECT_NEAR(m.face_width, 210.0f, 1e-3f);
  EXPECT_NEAR(m.face_height, 262.5f, 1e-3f);
  EXPECT_EQ(m.head_tilt, 0.0f);
  EXPECT_EQ(m.shoulder_tilt, 0.0f);

  // Straighten head at the head centre (full weight): a turn of -0.09 × k about the neck pivot.
  AiPostureClothesSettings straighten;
  straighten.enabled = true;
  straighten.straighten_head = 100.0f;
  const auto o = body_warp_offset(m.head_centre.x, m.head_centre.y, straighten, m);
  const float ly = m.head_centre.y - m.neck_pivot.y;
  // Turning the point (0, ly) about the pivot by angle a gives (−ly · sin a, ly · cos a); the
  // offset is that minus the starting point. The formula has no horizontal lever because the
  // estimated head centre sits straight above or below the pivot. The slider at 100 makes k = 1,
  // so a = −0.09.
  EXPECT_NEAR(o[0], -ly * std::sin(-0.09f), 1e-3f);
  EXPECT_NEAR(o[1], ly * std::cos(-0.09f) - ly, 1e-3f);
  // Level shoulders at the shoulder middle turns nothing (the lever is 0) but just beside it
  // the fixed angle -0.085 × k applies.
  AiPostureClothesSettings level;
  level.enabled = true;
  level.level_shoulders = -100.0f;
  const float mx = (m.left_shoulder.x + m.right_shoulder.x) / 2.0f;
  const float my = (m.left_shoulder.y + m.right_shoulder.y) / 2.0f;
  const auto at_mid = body_warp_offset(mx, my, level, m);
  EXPECT_NEAR(at_mid[0], 0.0f, 1e-4f);
  EXPECT_NEAR(at_mid[1], 0.0f, 1e-4f);
}

TEST(PostureSculpt, ModelFollowsTheChosenPersonAndClampsTilts) {
  SyntheticFace a;
  a.bbox = {0.1f, 0.1f, 0.15f, 0.2f};
  SyntheticFace b;
  b.bbox = {0.6f, 0.1f, 0.15f, 0.2f};
  const AiVisionMaskPack pack = SyntheticAnalysis(600, 400).face(a).face(b).pose().pack();
  AiPostureClothesSettings s;
  s.target_person_index = 1;
  const PostureBodyModel second = build_body_model(600, 400, s, &pack, {});
  // Index 1 picks the second face, whose centre is 0.675 × 600 = 405 pixels.
  EXPECT_NEAR(second.head_centre.x, (0.6f + 0.075f) * 600.0f, 1e-3f);
  s.target_person_index = 9;  // beyond the lists: the first person
  const PostureBodyModel fallback = build_body_model(600, 400, s, &pack, {});
  // No index at all also means the first person, so this model must equal the fallback exactly.
  s.target_person_index.reset();
  const PostureBodyModel first = build_body_model(600, 400, s, &pack, {});
  EXPECT_EQ(fallback.head_centre.x, first.head_centre.x);
  EXPECT_EQ(fallback.left_shoulder.x, first.left_shoulder.x);
  // Pose shoulders and hips are used (score 0.9), ordered by x.
  EXPECT_NEAR(first.left_shoulder.x, pack.poses[0].keypoints[5][0] * 600.0f, 1e-3f);
  // Left is the smaller x in the image, not the person's own left side.
  EXPECT_LT(first.left_hip.x, first.right_hip.x);

  // Iris centres level and apart: tilt 0. Fewer than 474 landmarks: the pose's head tilt,
  // clamped to 0.35 radians.
  AiVisionMaskPack tilted = pack;
  tilted.poses[0].head_tilt_deg = 40.0f;
  // The 40 degree pose tilt must not show while iris landmarks are there: they take precedence.
  EXPECT_EQ(build_body_model(600, 400, s, &tilted, {}).head_tilt, 0.0f);
  // Cutting the list to 468 removes the iris centres at indices 468 and 473. The pose then
  // decides: 40 degrees is 0.698 radians and is clamped to 0.35, while 10 degrees is 0.1745 and
  // passes through unchanged.
  tilted.faces[0].landmarks2d.resize(468);
  EXPECT_NEAR(build_body_model(600, 400, s, &tilted, {}).head_tilt, 0.35f, 1e-6f);
  tilted.poses[0].head_tilt_deg = 10.0f;
  EXPECT_NEAR(build_body_model(600, 400, s, &tilted, {}).head_tilt, 10.0f * 0.0174532924f, 1e-6f);
  // Iris centres at most 2 pixels apart horizontally: tilt 0.
  AiVisionMaskPack close = pack;
  // 0.003 × 600 = 1.8 pixels apart in x, just under the limit of 2. So short a horizontal span
  // would make the slope between the two points meaningless.
  close.faces[0].landmarks2d[473] = {close.faces[0].landmarks2d[468][0] + 0.003f, 0.5f};
  EXPECT_EQ(build_body_model(600, 400, s, &close, {}).head_tilt, 0.0f);
}

// Waist, arms, hips, height and jawline are ignored in this mode, so with only those set the input
// comes back byte for byte, alpha included. Levelling the shoulders is not locked and still warps,
// here with a body estimated from the image size because there is no pack.
TEST(PostureSculpt, ChildSafeModeLocksTheBodySliders) {
  const ImageRgba8 img = checker(96, 96);
  AiPostureClothesSettings s;
  s.enabled = true;
  s.child_safe_mode = true;
  s.waist_sculpt = 80.0f;
  s.arms_sculpt = -60.0f;
  s.hips_sculpt = 70.0f;
  s.height_stretch = 40.0f;
  s.jawline_sculpt = 90.0f;
  EXPECT_EQ(posture_clothes_pass(img, s, nullptr, nullptr).value(), img);
  s.level_shoulders = 80.0f;
  EXPECT_GT(changed_pixels(posture_clothes_pass(img, s, nullptr, nullptr).value(), img), 0u);
}

TEST(PostureSculpt, HeightStretchKeepsEverythingAboveTheWaist) {
  const PostureBodyModel m = build_body_model(400, 600, AiPostureClothesSettings{}, nullptr, {});
  AiPostureClothesSettings s;
  s.enabled = true;
  s.height_stretch = 50.0f;
  for (float y = 0.0f; y <= m.waist.y; y += 7.0f) {
    // Exactly 0, not merely close: a tiny vertical offset would already blend neighbouring rows
    // above the waist.
    ASSERT_EQ(body_warp_offset(200.0f, y, s, m)[1], 0.0f) << y;
  }
  // Half a torso length below the waist the offset must be negative: the pixel samples from higher
  // up, so content moves down and the lower body gets longer.
  const float below = m.waist.y + 0.5f * m.torso_length;
  EXPECT_LT(body_warp_offset(200.0f, below, s, m)[1], 0.0f);
}

// The section's own switch governs the sliders only. Strokes in an enabled liquify state are
// applied regardless, and then the output is a warped image with opaque alpha.
TEST(PostureSculpt, LiquifyStrokesWarpEvenWhenTheSectionIsOff) {
  const ImageRgba8 img = checker(120, 90);
  AiPostureClothesSettings s;  // not enabled
  ManualLiquifyState l;
  l.strokes.resize(1);
  l.strokes[0].points = {{0.3f, 0.5f}, {0.6f, 0.5f}};
  l.strokes[0].radius = 0.2f;
  const auto out = posture_clothes_pass(img, s, &l, nullptr).value();
  EXPECT_GT(changed_pixels(out, img), 100u);
  for (std::size_t i = 3; i < out.data().size(); i += 4) ASSERT_EQ(out.data()[i], 255);
  // (54, 45) in a 120 × 90 image is (0.45, 0.5), halfway along the stroke. The stroke pushes to
  // the right, so the pixel has to sample from its left, hence a negative offset.
  const auto offset = liquify_warp_offset(54.0f, 45.0f, 120.0f, 90.0f, l.sanitized());
  EXPECT_LT(offset[0], -1.0f);

  // A freeze stroke over the point zeroes the offset there; a thaw stroke over it restores it.
  contracts::FreezeStroke freeze;
  freeze.points = {{0.45f, 0.5f}};
  freeze.radius = 0.2f;
  l.freeze_strokes = {freeze};
  EXPECT_EQ(liquify_warp_offset(54.0f, 45.0f, 120.0f, 90.0f, l.sanitized())[0], 0.0f);
  freeze.thaw = true;
  // The thaw is added after the freeze and covers the same circle, so it must cancel it
  // completely: the offset returns to the exact earlier value, not an approximation.
  l.freeze_strokes.push_back(freeze);
  EXPECT_EQ(liquify_warp_offset(54.0f, 45.0f, 120.0f, 90.0f, l.sanitized())[0], offset[0]);
}

TEST(PostureSculpt, BackgroundRepairKeepsUntouchedBackgroundAndIsThreadIndependent) {
  const ImageRgba8 img = checker(128, 128);
  const AiVisionMaskPack pack = person_pack(128, 128);
  AiPostureClothesSettings s;
  s.enabled = true;
  s.waist_sculpt = 90.0f;
  s.arms_sculpt = 60.0f;
  s.level_shoulders = 40.0f;
  // The switch outlives the call, so it is turned back on before the threaded run; otherwise both
  // runs would be serial and the comparison would prove nothing.
  support::set_parallel_enabled(false);
  const auto serial = posture_clothes_pass(img, s, nullptr, &pack).value();
  support::set_parallel_enabled(true);
  const auto out = posture_clothes_pass(img, s, nullptr, &pack).value();
  EXPECT_EQ(out, serial);
  EXPECT_GT(changed_pixels(out, img), 50u);
  // The corners are far outside the matte: their colour stays, alpha becomes 255.
  for (std::size_t i : {std::size_t{0}, std::size_t{127}, std::size_t{127 * 128}}) {
    // Pixels 0, 127 and 16256 (127 × 128) are the top left, top right and bottom left corners;
    // times 4 gives the byte offset.
    for (int c = 0; c < 3; ++c) ASSERT_EQ(out.data()[i * 4 + c], img.data()[i * 4 + c]);
    ASSERT_EQ(out.data()[i * 4 + 3], 255);
  }
  // Without repair the warp samples plainly; both run with the same model.
  s.bg_repair_enabled = false;
  // Must differ from the repaired result, which shows that the repair really took part in the runs
  // above.
  EXPECT_NE(posture_clothes_pass(img, s, nullptr, &pack).value(), out);
}

TEST(PostureSculpt, MalformedAnalysisFallsBackToEstimates) {
  const ImageRgba8 img = checker(64, 48);
  AiVisionMaskPack pack = person_pack(64, 48);
  pack.subject_matte.resize(10);  // shorter than matte_w × matte_h: reads as no subject
  // Three keypoints end before index 5, where the shoulder is read, so the pose cannot supply the
  // shoulders.
  pack.poses[0].keypoints.resize(3);
  pack.faces[0].landmarks2d.clear();
  // NaN and infinity have to be caught before they reach the model, where they would spread into
  // the offsets and sample positions.
  pack.faces[0].bbox = {NAN, 0.2f, INFINITY, 0.1f};
  AiPostureClothesSettings s;
  s.enabled = true;
  s.waist_sculpt = 80.0f;
  s.straighten_head = 60.0f;
  s.dewrinkle_clothes = 70.0f;
  const auto out = posture_clothes_pass(img, s, nullptr, &pack);
  // Only success and size are checked: the estimates may change, but bad analysis must neither
  // fail the pass nor make it read past the short arrays.
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width(), 64u);
  // A one-pixel image.
  const auto one = posture_clothes_pass(checker(1, 1), s, nullptr, &pack);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->data().size(), 4u);
}

TEST(PostureSculpt, PlainWarpSamplesAtEveryTermsOffsetEverywhere) {
  tool_common::VectorPathGuard paths;
  // The pass skips slider terms on rows and runs of columns they cannot reach; every pixel must
  // still sample where the full offset of every term sends it.
  const std::uint32_t w = 150;
  const std::uint32_t h = 210;
  const ImageRgba8 img = checker(w, h);
  const AiVisionMaskPack pack = person_pack(w, h);
  // build_body_model takes the matte at image size, one value per pixel. The model here has to
  // match the one inside the pass, or the reference offsets would differ.
  std::vector<float> matte(std::size_t{w} * h);
  resample_mask_bilinear(mask_plane(pack.matte_w, pack.matte_h, pack.subject_matte),
                         contracts::plane_view(std::span<float>(matte), w, h));
  auto with = [](auto set) {
    AiPostureClothesSettings s;
    s.enabled = true;
    // The reference below is a plain bilinear sample of the source, which the background repair
    // would not match.
    s.bg_repair_enabled = false;
    set(s);
    return s;
  };
  // Single sliders come first, so that a wrongly skipped region shows up without other terms
  // hiding it; the last case checks that overlapping terms add up.
  const AiPostureClothesSettings cases[] = {
      with([](auto& s) { s.level_shoulders = 80.0f; }),
      with([](auto& s) { s.straighten_head = -70.0f; }),
      with([](auto& s) { s.waist_sculpt = 90.0f; }),
      with([](auto& s) { s.hips_sculpt = -90.0f; }),
      with([](auto& s) { s.arms_sculpt = 100.0f; }),
      with([](auto& s) { s.jawline_sculpt = 100.0f; }),
      with([](auto& s) {
        s.level_shoulders = -40.0f;
        s.straighten_head = 30.0f;
        s.waist_sculpt = 50.0f;
        s.arms_sculpt = -60.0f;
        s.hips_sculpt = 30.0f;
        s.height_stretch = 20.0f;
        s.jawline_sculpt = 40.0f;
      }),
  };
  // The plain path and the vector paths (where the processor has them) alike.
  for (const VectorPath path : tool_common::kVectorPaths) {
    paths.force(path);
    for (const AiPostureClothesSettings& settings : cases) {
      // The pass receives the raw settings, while the helpers called directly here are given the
      // sanitized ones.
      const AiPostureClothesSettings s = settings.sanitized();
      const PostureBodyModel model = build_body_model(w, h, s, &pack, matte);
      const ImageRgba8 out = posture_clothes_pass(img, settings, nullptr, &pack).value();
      std::size_t moved = 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const auto fx = static_cast<float>(x);
          const auto fy = static_cast<float>(y);
          const auto o = body_warp_offset(fx, fy, s, model);
          // Counts pixels with a non-zero offset. The check after the loops needs more than 200 of
          // the 31500, so a case whose slider does nothing cannot pass unnoticed.
          moved += o[0] != 0.0f || o[1] != 0.0f;
          const auto smp = sample_rgba_bilinear(img, fx + o[0], fy + o[1]);
          const std::uint8_t* p = out.data().data() + (std::size_t{y} * w + x) * 4;
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(p[c], tool_common::trunc_byte(smp[c])) << x << "," << y;
          ASSERT_EQ(p[3], 255);
        }
      }
      EXPECT_GT(moved, 200u);
    }
  }
}

// The serial plain path is the reference. Each vector path must equal it byte for byte, both
// serial and threaded, so neither the processor nor the number of threads shows in the output.
TEST(PostureSculpt, VectorPathsAndThreadCountsGiveTheSameBytes) {
  tool_common::VectorPathGuard paths;
  // Widths around the eight and sixteen pixels the vector paths take at once, with the
  // background repair (the matte and the plate), liquify strokes and every slider on, and
  // without the repair.
  ManualLiquifyState liquify;
  liquify.strokes.resize(2);
  liquify.strokes[0].points = {{0.3f, 0.5f}, {0.6f, 0.55f}};
  liquify.strokes[0].radius = 0.15f;
  liquify.strokes[1].points = {{0.5f, 0.3f}};
  liquify.strokes[1].mode = contracts::LiquifyToolMode::Bloat;
  liquify.strokes[1].radius = 0.2f;
  AiPostureClothesSettings s;
  s.enabled = true;
  s.level_shoulders = -60.0f;
  s.straighten_head = 45.0f;
  s.waist_sculpt = 70.0f;
  s.arms_sculpt = -50.0f;
  s.hips_sculpt = 40.0f;
  s.height_stretch = 30.0f;
  s.jawline_sculpt = 60.0f;
  // 7 to 9 and 15 to 17 lie one below, on and one above a full vector; 157 leaves a remainder for
  // both vector widths (5 past 19 × 8, 13 past 9 × 16), and 64 leaves none.
  for (const auto& [w, h] : {std::pair{7u, 31u},
                             {8u, 40u},
                             {9u, 33u},
                             {15u, 30u},
                             {16u, 28u},
                             {17u, 35u},
                             {157u, 203u},
                             {64u, 96u}}) {
    const ImageRgba8 img = checker(w, h);
    const AiVisionMaskPack pack = person_pack(w, h);
    for (const bool repair : {true, false}) {
      // The casts give both list entries one type; a bare nullptr beside a pointer would not
      // compile here.
      for (const ManualLiquifyState* l : {static_cast<const ManualLiquifyState*>(nullptr),
                                          static_cast<const ManualLiquifyState*>(&liquify)}) {
        s.bg_repair_enabled = repair;
        paths.force(VectorPath::Plain);
        support::set_parallel_enabled(false);
        const ImageRgba8 plain = posture_clothes_pass(img, s, l, &pack).value();
        support::set_parallel_enabled(true);
        for (const VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
          paths.force(path);
          // Runs the vector path on one thread and switches threads back on before returning, so
          // the next run is threaded. Comparing both separately tells a fault in the vector code
          // from one in splitting the rows.
          const ImageRgba8 serial_vectors = [&] {
            support::set_parallel_enabled(false);
            auto out = posture_clothes_pass(img, s, l, &pack).value();
            support::set_parallel_enabled(true);
            return out;
          }();
          const ImageRgba8 vectors = posture_clothes_pass(img, s, l, &pack).value();
          EXPECT_EQ(vectors, plain) << w << "x" << h << " repair " << repair << " "
                                    << tool_common::vector_path_name(path);
          EXPECT_EQ(serial_vectors, plain) << w << "x" << h << " repair " << repair;
        }
        // Without this, a pass that returned its input on every path would satisfy all the
        // comparisons.
        EXPECT_GT(changed_pixels(plain, img), 0u);
      }
    }
  }
}

TEST(PostureSculpt, VectorFormsStayWithinTheToleranceOverEdgeSizes) {
  // Every slider, the background repair and the de-wrinkle on a single pixel, odd widths that end
  // inside a vector, one long row, one long column and a large frame.
  AiPostureClothesSettings s;
  s.enabled = true;
  s.level_shoulders = 50.0f;
  s.straighten_head = -40.0f;
  s.waist_sculpt = 70.0f;
  s.arms_sculpt = 60.0f;
  s.hips_sculpt = -40.0f;
  s.height_stretch = 25.0f;
  s.jawline_sculpt = 50.0f;
  s.dewrinkle_clothes = 80.0f;
  for (const auto& [w, h] : {std::pair{1u, 1u},
                             {3u, 5u},
                             {13u, 29u},
                             {31u, 47u},
                             {3000u, 1u},
                             {1u, 3000u},
                             {3000u, 2000u}}) {
    const ImageRgba8 img = checker(w, h);
    const AiVisionMaskPack pack = person_pack(w, h);
    // The pass is handed over as a callable, not as a finished image, so that the helper can run
    // it itself. With the de-wrinkle on, the check is for a tolerance rather than for equal bytes.
    EXPECT_EQ(tool_common::vector_forms_within_tolerance(
                  [&] { return posture_clothes_pass(img, s, nullptr, &pack).value(); }),
              "")
        << w << "x" << h;
  }
}

TEST(PostureSculpt, DewrinkleWorksOnTheWarpedImage) {
  // The pass de-wrinkles the warped pixels in the returned image itself; the bytes must be those
  // of the warp alone followed by the de-wrinkle of its result.
  const std::uint32_t w = 97;
  const std::uint32_t h = 130;
  const ImageRgba8 img = checker(w, h);
  const AiVisionMaskPack pack = person_pack(w, h);
  AiPostureClothesSettings s;
  s.enabled = true;
  s.waist_sculpt = 70.0f;
  s.level_shoulders = 40.0f;
  s.height_stretch = 30.0f;
  s.dewrinkle_clothes = 90.0f;
  s.dewrinkle_preserve_lace = 20.0f;
  std::vector<float> matte(std::size_t{w} * h);
  resample_mask_bilinear(mask_plane(pack.matte_w, pack.matte_h, pack.subject_matte),
                         contracts::plane_view(std::span<float>(matte), w, h));
  // The de-wrinkle needs the chin height, so the model is built from the same sanitized settings,
  // pack and resampled matte as in the pass; another chin could change which rows are smoothed.
  const float chin = build_body_model(w, h, s.sanitized(), &pack, matte).chin.y;
  AiPostureClothesSettings warp_only = s;
  // Only this slider differs from s, so the two runs share the same warp.
  warp_only.dewrinkle_clothes = 0.0f;
  const ImageRgba8 warped = posture_clothes_pass(img, warp_only, nullptr, &pack).value();
  // The pack still describes the photo before the warp; the de-wrinkle gets it unchanged along
  // with the warped pixels.
  const ImageRgba8 expected = dewrinkle_clothing(warped, s, &pack, chin).value();
  // Shows that the de-wrinkle changes something here, so the equality below is not met by a pass
  // that leaves it out.
  EXPECT_NE(expected, warped);
  EXPECT_EQ(posture_clothes_pass(img, s, nullptr, &pack).value(), expected);
}

}  // namespace
}  // namespace zavren::posture_clothes_ai
