// Keep and erase strokes on the subject matte: the painting itself, and the two commands'
// bodies recording their steps in the timeline and rebuilding the analysis in effect.
#include "zavren/backend/matte_strokes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "studio_state.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using provider_onnx_local::AiVisionMaskPack;

// Fills the whole matte with one value, so any pixel that differs afterwards was changed by a
// stroke. The cast widens the product before it is taken, and the fixed hash lets tests check that
// the pack's identity survives painting.
AiVisionMaskPack pack_of(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  AiVisionMaskPack pack;
  pack.photo_hash = "abc";
  pack.matte_w = w;
  pack.matte_h = h;
  pack.subject_matte.assign(static_cast<std::size_t>(w) * h, value);
  return pack;
}

// Points are fractions of the matte's width and height, and the radius is a fraction of its
// diagonal, so one stroke covers the same share of a matte of any size. With keep true it paints
// toward 255, with false toward 0.
MatteStroke stroke(std::vector<std::array<float, 2>> points, float radius, float softness,
                   bool keep) {
  MatteStroke s;
  s.id = "mr-test";
  s.points = std::move(points);
  s.radius = radius;
  s.softness = softness;
  s.keep_subject = keep;
  return s;
}

// Reads the matte row by row without a bounds check; x must stay below matte_w and y below
// matte_h.
std::uint8_t at(const AiVisionMaskPack& pack, std::uint32_t x, std::uint32_t y) {
  return pack.subject_matte[static_cast<std::size_t>(y) * pack.matte_w + x];
}

// With no strokes, a null pack gives no result instead of the prior; the prior comes in only once
// there is something to paint.
TEST(MatteStrokes, NoStrokeCopiesThePackOrGivesNone) {
  EXPECT_FALSE(apply_matte_strokes(nullptr, {}).has_value());
  const AiVisionMaskPack pack = pack_of(8, 6, 40);
  auto copy = apply_matte_strokes(&pack, {});
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->subject_matte, pack.subject_matte);
  EXPECT_EQ(copy->photo_hash, "abc");
}

TEST(MatteStrokes, PriorStandsInForAMissingOrDamagedMatte) {
  const std::vector<std::uint8_t> prior = default_subject_prior();
  ASSERT_EQ(prior.size(), 512u * 512u);
  EXPECT_EQ(prior[static_cast<std::size_t>(276) * 512 + 256], 255);  // the ellipse's centre
  EXPECT_EQ(prior[0], 0);                                            // a corner

  AiVisionMaskPack damaged = pack_of(100, 100, 200);
  damaged.subject_matte.resize(50);  // fewer bytes than its size says
  // Here the buffer holds 0 × 100 = 0 bytes, which agrees with the stated size, so comparing
  // lengths alone would not reject this pack.
  AiVisionMaskPack empty_side = pack_of(0, 100, 200);
  // On the 512-pixel prior the dab lands at 0.05 × 512 = 25.6 with a radius of 0.01 × 724 = 7.2
  // pixels, which covers pixel (26, 26).
  const MatteStroke dab = stroke({{0.05f, 0.05f}}, 0.01f, 0, true);
  struct Case {
    const char* name;
    const AiVisionMaskPack* pack;
  };
  for (const Case& c : {Case{"no pack", nullptr}, Case{"a short matte buffer", &damaged},
                        Case{"a side of 0", &empty_side}}) {
    SCOPED_TRACE(c.name);
    auto out = apply_matte_strokes(c.pack, std::span(&dab, 1));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->matte_w, 512u);
    EXPECT_EQ(out->matte_h, 512u);
    EXPECT_EQ(at(*out, 26, 26), 255);    // under the dab, where the prior is 0
    EXPECT_EQ(at(*out, 256, 276), 255);  // the prior's centre, untouched
    EXPECT_EQ(at(*out, 500, 20), 0);     // far from both
    // A replaced matte still carries the hash of the pack it came from; without a pack there is no
    // hash to compare.
    if (c.pack) {
      EXPECT_EQ(out->photo_hash, "abc");
    }
  }
}

// One stroke on a fresh matte and the single pixel that tells whether it reached there.
struct PaintCase {
  const char* name;
  MatteStroke stroke;
  std::uint32_t x, y;
  std::uint8_t expected;
};

TEST(MatteStrokes, RadiusSoftnessAndShapeOnA100PixelMatte) {
  // 100 × 100 of 0: the diagonal is 141.42 pixels.
  const AiVisionMaskPack pack = pack_of(100, 100, 0);
  // Pixels are picked just inside or outside the computed edge: 76 is 26 pixels from the centre
  // and 79 is 29. The capsule runs from x 20 to 80 with a radius of 2.8 pixels, so (50, 20) is 30
  // pixels from both ends and is filled only if the segment between them is painted.
  const PaintCase cases[] = {
      // 0.5 acts as 0.2 of the diagonal (28.3 px); softness 5 keeps a core of 95.75 % (27.1 px).
      {"wide radius, inside the core", stroke({{0.5f, 0.5f}}, 0.5f, 5, true), 76, 50, 255},
      {"wide radius, beyond the edge", stroke({{0.5f, 0.5f}}, 0.5f, 5, true), 79, 50, 0},
      // 0 acts as 0.004 of the diagonal, raised to 2 pixels.
      {"tiny radius, one pixel away", stroke({{0.5f, 0.5f}}, 0, 5, true), 51, 50, 255},
      {"tiny radius, two pixels away", stroke({{0.5f, 0.5f}}, 0, 5, true), 52, 50, 0},
      // A two-point stroke paints the capsule between its points.
      {"capsule middle", stroke({{0.2f, 0.2f}, {0.8f, 0.2f}}, 0.02f, 0, true), 50, 20, 255},
      {"capsule beside", stroke({{0.2f, 0.2f}, {0.8f, 0.2f}}, 0.02f, 0, true), 50, 30, 0},
      {"no points", stroke({}, 0.1f, 50, true), 50, 50, 0},
      {"far outside the picture", stroke({{40.0f, -30.0f}}, 0.1f, 50, true), 99, 0, 0},
  };
  for (const PaintCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = apply_matte_strokes(&pack, std::span(&c.stroke, 1));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(at(*out, c.x, c.y), c.expected);
  }
  // Softness is held to 5..95.
  const MatteStroke hard = stroke({{0.5f, 0.5f}}, 0.1f, 0, true);
  // Whole buffers are compared below, so a difference anywhere in the feather would show, not just
  // at one probe pixel.
  const MatteStroke five = stroke({{0.5f, 0.5f}}, 0.1f, 5, true);
  const MatteStroke soft = stroke({{0.5f, 0.5f}}, 0.1f, 100, true);
  const MatteStroke ninety_five = stroke({{0.5f, 0.5f}}, 0.1f, 95, true);
  EXPECT_EQ(apply_matte_strokes(&pack, std::span(&hard, 1))->subject_matte,
            apply_matte_strokes(&pack, std::span(&five, 1))->subject_matte);
  EXPECT_EQ(apply_matte_strokes(&pack, std::span(&soft, 1))->subject_matte,
            apply_matte_strokes(&pack, std::span(&ninety_five, 1))->subject_matte);
}

TEST(MatteStrokes, EraseOverThePriorsCentreBlendsTowardBackground) {
  // The radius is 0.05 × 724 = 36.2 pixels, so the probe 33 pixels to the right of the centre is
  // still inside the edge but past the fully erased core.
  const MatteStroke erase = stroke({{0.5f, 0.54f}}, 0.05f, 50, false);
  auto out = apply_matte_strokes(nullptr, std::span(&erase, 1));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(at(*out, 256, 276), 0);
  // In the feather the value lies between the prior (255) and 0.
  const std::uint8_t feather = at(*out, 256 + 33, 276);
  EXPECT_GT(feather, 0);
  EXPECT_LT(feather, 255);
}

class MatteCommands : public testing::StudioStateTest {
 protected:
  void SetUp() override {
    StudioStateTest::SetUp();
    // A fatal assertion in the base SetUp ends only that function, so without this check the photo
    // would be opened on a half-built state.
    if (HasFatalFailure()) return;
    open_photo(testing::flat_photo(64, 48, 128));
  }
  // There are two ways to have no analysis, an empty optional and a null pack inside it, so
  // callers test both before dereferencing.
  std::optional<SharedMaskPack> current() { return (*s()->document.lock())->ai_analysis; }
  // A failed assertion here leaves only this helper, and the calling test goes on. The label is
  // what the reset test uses to recognise develop steps.
  void commit_exposure(float value) {
    contracts::PreviewAdjustments a;
    a.exposure = value;
    ASSERT_TRUE(apply_preview_adjustments_blocking(s(), a, "Exposure", std::nullopt));
  }
};

TEST_F(MatteCommands, StrokesAreTimelineStepsThatUndoAndClampTheirSettings) {
  // Radius 0 and softness 150 lie outside the command's range and are stored as 0.005 and 100.
  // These limits are separate from the painter's own, which holds softness to 5..95 when the
  // stroke is drawn.
  auto added = matte_refine_add_stroke_blocking(s(), true, 0, 150, {{0.05f, 0.05f}});
  ASSERT_TRUE(added.has_value()) << added.error();
  ASSERT_EQ(added->steps.size(), 1u);
  EXPECT_EQ(added->steps[0].label, "Cutout +Person");
  EXPECT_EQ(added->cursor, 1u);
  ASSERT_TRUE(added->rendered_frame.has_value());
  const TimelineStep step = ((*s()->document.lock())->timeline)[0];
  ASSERT_TRUE(step.matte.has_value());
  EXPECT_EQ(step.kind, "matte");
  EXPECT_EQ(step.matte->id.rfind("mr-", 0), 0u);
  // The prefix takes 3 characters, leaving 32 for the unique part.
  EXPECT_EQ(step.matte->id.size(), 35u);
  EXPECT_FLOAT_EQ(step.matte->radius, 0.005f);
  EXPECT_FLOAT_EQ(step.matte->softness, 100.0f);
  // No analysis ran: the stroke went into the prior.
  auto painted = current();
  ASSERT_TRUE(painted && *painted);
  EXPECT_EQ((*painted)->matte_w, 512u);
  EXPECT_EQ((*painted)->subject_matte[static_cast<std::size_t>(26) * 512 + 26], 255);

  // A stroke without points is still recorded as a step. Its radius of 1 is lowered to 0.18 and
  // its softness of -5 raised to 0.
  auto erased = matte_refine_add_stroke_blocking(s(), false, 1, -5, {});
  ASSERT_TRUE(erased.has_value());
  EXPECT_EQ(erased->steps.back().label, "Cutout -BG");
  EXPECT_FLOAT_EQ(((*s()->document.lock())->timeline)[1].matte->radius, 0.18f);
  EXPECT_FLOAT_EQ(((*s()->document.lock())->timeline)[1].matte->softness, 0.0f);

  // Undoing both strokes brings back the analysis as it was: none.
  ASSERT_TRUE(timeline_undo_blocking(s()));
  ASSERT_TRUE(timeline_undo_blocking(s()));
  EXPECT_FALSE(current().has_value() && *current());
  // One redo brings back the first stroke alone, which is enough for a painted matte to exist
  // again.
  ASSERT_TRUE(timeline_redo_blocking(s()));
  ASSERT_TRUE(current().has_value() && *current());
}

TEST_F(MatteCommands, FirstStrokeKeepsTheAnalysedMatteAsTheBase) {
  // Puts a finished analysis straight into the document, so the stroke has a real matte to start
  // from and not the prior.
  auto analysed = std::make_shared<const AiVisionMaskPack>(pack_of(100, 100, 200));
  (*s()->document.lock())->ai_analysis = SharedMaskPack(analysed);
  ASSERT_TRUE(matte_refine_add_stroke_blocking(s(), false, 0.05f, 0, {{0.5f, 0.5f}}));
  // The base must be the very pack that was analysed, since reset hands it back as the analysis in
  // effect.
  EXPECT_EQ((*s()->document.lock())->matte_base, SharedMaskPack(analysed));
  auto refined = current();
  ASSERT_TRUE(refined && *refined);
  EXPECT_EQ((*refined)->subject_matte[50 * 100 + 50], 0);
  // Pixel (5, 5) is about 64 pixels from the stroke's centre, far beyond its 7.1-pixel radius, so
  // it keeps the analysed 200.
  EXPECT_EQ((*refined)->subject_matte[5 * 100 + 5], 200);
  ASSERT_TRUE(matte_refine_reset_blocking(s()));
  EXPECT_EQ(current(), std::optional<SharedMaskPack>(analysed));
}

TEST_F(MatteCommands, ResetDropsEveryMatteStepAndKeepsTheOthersInEffect) {
  // develop, matte, develop, matte (switched off), develop, and a matte step undone after them.
  commit_exposure(0.1f);
  ASSERT_TRUE(matte_refine_add_stroke_blocking(s(), true, 0.05f, 50, {{0.5f, 0.5f}}));
  commit_exposure(0.2f);
  // The answer is kept because its last step is the stroke just added, and toggling needs that
  // step's id.
  auto fourth = matte_refine_add_stroke_blocking(s(), false, 0.05f, 50, {{0.5f, 0.5f}});
  ASSERT_TRUE(fourth);
  ASSERT_TRUE(timeline_toggle_blocking(s(), fourth->steps.back().id));
  commit_exposure(0.3f);
  ASSERT_TRUE(matte_refine_add_stroke_blocking(s(), true, 0.05f, 50, {{0.2f, 0.2f}}));
  ASSERT_TRUE(timeline_undo_blocking(s()));
  // Six steps exist and five are in effect; the cursor counts the switched-off step but not the
  // undone one.
  ASSERT_EQ((*s()->document.lock())->timeline_cursor, 5u);

  auto reset = matte_refine_reset_blocking(s());
  ASSERT_TRUE(reset.has_value()) << reset.error();
  EXPECT_EQ(reset->steps.size(), 3u);
  // All three matte steps go, but only two stood before the cursor, so it moves from 5 to 3.
  // Subtracting all three would leave it at 2 and drop the last exposure from effect.
  EXPECT_EQ(reset->cursor, 3u);
  for (const auto& st : reset->steps) EXPECT_EQ(st.label, "Exposure");
  // The value of the last remaining develop step shows that the edits were replayed up to the new
  // cursor.
  EXPECT_FLOAT_EQ(((*s()->document.lock())->adjustments).exposure, 0.3f);
  EXPECT_FALSE(current().has_value() && *current());

  // Nothing left to remove: the same timeline, replayed.
  auto again = matte_refine_reset_blocking(s());
  // Resetting with no matte steps succeeds and changes nothing, so callers need not check first.
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->steps.size(), 3u);
  EXPECT_EQ(again->cursor, 3u);
}

}  // namespace
}  // namespace zavren::backend
