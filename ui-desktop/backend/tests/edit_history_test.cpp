/*
 * Exercises a photo's edit timeline through its public calls: push, undo, redo, seek, restore,
 * copy and reset. Each test builds its own EditHistory, so no state passes between tests. The list
 * starts with "Original" at index 0, and a push that changes something adds an entry and moves the
 * cursor onto it. Most entries differ only in exposure, so a label or an exposure value is enough
 * to recognise them.
 */
#include "zavren/backend/edit_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavren::backend {
namespace {

using contracts::PreviewAdjustments;

PreviewAdjustments with_exposure(float ev) {
  PreviewAdjustments a;
  a.exposure = ev;
  return a;
}

std::vector<std::string> labels(const EditHistory& h) {
  std::vector<std::string> out;
  for (const auto& e : h.entries()) out.push_back(e.label);
  return out;
}

TEST(EditHistory, StartsWithOriginalAndNoUndoOrRedo) {
  EditHistory h;
  EXPECT_EQ(labels(h), std::vector<std::string>{"Original"});
  EXPECT_EQ(h.cursor(), 0u);
  EXPECT_EQ(h.current().adjustments, PreviewAdjustments{});
  EXPECT_FALSE(h.can_undo());
  EXPECT_FALSE(h.can_redo());
  EXPECT_EQ(h.undo(), nullptr);
  EXPECT_EQ(h.redo(), nullptr);
  // Default settings equal those of Original, so even the first push on a new history can add
  // nothing.
  h.push("Nothing", PreviewAdjustments{});
  EXPECT_EQ(h.entries().size(), 1u);
}

TEST(EditHistory, PushStoresSanitizedSettingsAndSkipsEqualOnes) {
  EditHistory h;
  h.push("Bright", with_exposure(7.0f));
  ASSERT_EQ(h.entries().size(), 2u);
  // The value is clamped before it is stored: 7 becomes 4, the top of the exposure range.
  EXPECT_EQ(h.current().adjustments.exposure, 4.0f);
  // 9 clamps to the same 4: unchanged, and the label stays the first one.
  h.push("Brighter", with_exposure(9.0f));
  EXPECT_EQ(labels(h), (std::vector<std::string>{"Original", "Bright"}));
  // A tiny change inside the range is a change.
  h.push("Nudge", with_exposure(3.99999f));
  EXPECT_EQ(h.entries().size(), 3u);
}

TEST(EditHistory, PushAfterUndoDropsRedoButAnUnchangedPushKeepsIt) {
  EditHistory h;
  h.push("E1", with_exposure(1));
  h.push("E2", with_exposure(2));
  h.push("E3", with_exposure(3));
  ASSERT_EQ(h.cursor(), 3u);
  ASSERT_NE(h.undo(), nullptr);
  // The cursor goes 3, 2, 1 over the two undos, and undo returns the entry it lands on, not the
  // one it leaves.
  const contracts::EditCommand* back = h.undo();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->label, "E1");

  // Equal to the current entry: nothing changes, E2 can still be redone.
  h.push("Same as E1", with_exposure(1));
  EXPECT_EQ(h.cursor(), 1u);
  EXPECT_TRUE(h.can_redo());
  EXPECT_EQ(h.entries().size(), 4u);

  // From cursor 1 a real change cuts off E2 and E3 and takes index 2.
  h.push("E4", with_exposure(-1));
  EXPECT_EQ(labels(h), (std::vector<std::string>{"Original", "E1", "E4"}));
  EXPECT_EQ(h.cursor(), 2u);
  EXPECT_FALSE(h.can_redo());
  EXPECT_EQ(h.redo(), nullptr);
}

// The cursor follows a step through the timeline to the nearest entry with its settings and turn.
TEST(EditHistory, SeekFindsTheNearestEntryWithTheSettingsAndTheTurn) {
  EditHistory h;
  h.push("One", with_exposure(1.0f));
  // Only the turn differs from "One", and that is enough for an entry of its own.
  h.push("Rotate", with_exposure(1.0f), 90);
  h.push("Two", with_exposure(2.0f), 90);
  h.push("One again", with_exposure(1.0f), 90);
  struct Case {
    std::size_t from;
    float exposure;
    std::int32_t rotation;
    bool found;
    std::size_t to;
  };
  // Entries 1, 2 and 4 share exposure 1, but entry 1 has no turn. From 3, entries 2 and 4 are
  // equally near and the earlier one wins. A turn of -270 counts as 90. A failed search leaves the
  // cursor where it was.
  for (const Case& c :
       {Case{4, 1.0f, 90, true, 4}, Case{3, 1.0f, 90, true, 2}, Case{4, 1.0f, 0, true, 1},
        Case{4, 1.0f, -270, true, 4}, Case{2, 0.0f, 0, true, 0}, Case{1, 2.0f, 90, true, 3},
        Case{4, 3.0f, 0, false, 4}, Case{4, 2.0f, 0, false, 4}}) {
    // Puts the cursor at the case's start, so no case depends on where the last one ended.
    h.restore(h.entries(), c.from);
    EXPECT_EQ(h.seek(with_exposure(c.exposure), c.rotation), c.found) << c.from << c.exposure;
    EXPECT_EQ(h.cursor(), c.to) << c.from << " " << c.exposure << " " << c.rotation;
  }
}

TEST(EditHistory, StrokeOrderCountsAsAChange) {
  PreviewAdjustments a;
  contracts::DodgeBurnStroke s1;
  s1.id = "one";
  s1.points = {{0.1f, 0.1f}};
  contracts::DodgeBurnStroke s2 = s1;
  s2.id = "two";
  a.dodge_burn.strokes = {s1, s2};
  PreviewAdjustments swapped = a;
  std::swap(swapped.dodge_burn.strokes[0], swapped.dodge_burn.strokes[1]);

  EditHistory h;
  h.push("Strokes", a);
  h.push("Swapped", swapped);
  EXPECT_EQ(h.entries().size(), 3u);
}

TEST(EditHistory, KeepsOriginalAndTheNewestEntriesResetsAndCopiesDeeply) {
  EditHistory h;
  // Every step has its own exposure, 0.001 up to 1.0, so none is skipped as unchanged.
  for (int i = 1; i <= 1000; ++i) h.push("Step", with_exposure(static_cast<float>(i) / 1000.0f));
  EXPECT_EQ(h.entries().size(), EditHistory::kMaxEditsKept + 1);
  EXPECT_EQ(h.cursor(), EditHistory::kMaxEditsKept);
  EXPECT_EQ(h.entries().front().label, "Original");

  EditHistory copy = h.copy();
  h.push("After copy", with_exposure(-2));
  EXPECT_EQ(copy.entries().size(), EditHistory::kMaxEditsKept + 1);
  // The last step was 1000 / 1000 = 1.0; the later push of -2 must not show in the copy.
  EXPECT_EQ(copy.current().adjustments.exposure, 1.0f);

  h.reset_to_original();
  EXPECT_EQ(labels(h), std::vector<std::string>{"Original"});
  EXPECT_EQ(h.cursor(), 0u);
}

}  // namespace
}  // namespace zavren::backend
