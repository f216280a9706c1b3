// The equality the edit history and the timeline rely on: every member takes part, floats by
// IEEE equality, lists by position, optionals by presence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/raw_io/photo_metadata.hpp"

namespace zavren::contracts {
namespace {

TEST(EditRecordEquality, Rules) {
  const PreviewAdjustments base{};
  struct Row {
    const char* what;
    void (*edit)(PreviewAdjustments&);
    bool equal;
  };
  const Row rows[] = {
      {"a NaN slider is unequal to everything, itself included",
       [](PreviewAdjustments& a) { a.exposure = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"-0.0 equals 0.0", [](PreviewAdjustments& a) { a.contrast = -0.0f; }, true},
      {"one unit in the last place differs",
       [](PreviewAdjustments& a) { a.warmth = std::nextafter(0.0f, 1.0f); }, false},
      {"an absent reference name differs from an empty one",
       [](PreviewAdjustments& a) { a.color_match.reference_name = ""; }, false},
      {"a curve with one more point on the diagonal differs",
       [](PreviewAdjustments& a) {
         a.tone_curves.rgb.insert(a.tone_curves.rgb.begin() + 1, {0.5f, 0.5f});
       },
       false},
  };
  for (const Row& r : rows) {
    PreviewAdjustments a = base;
    r.edit(a);
    EXPECT_EQ(a == base, r.equal) << r.what;
    PreviewAdjustments copy = a;
    EXPECT_EQ(copy == a, a == a) << r.what;  // a copy equals its source unless it holds a NaN
  }
}

TEST(EditRecordEquality, ListsCompareByPosition) {
  PreviewAdjustments a;
  DodgeBurnStroke s1;
  s1.id = "db-1";
  DodgeBurnStroke s2;
  s2.id = "db-2";
  a.dodge_burn.strokes = {s1, s2};
  PreviewAdjustments b = a;
  EXPECT_EQ(a, b);
  std::swap(b.dodge_burn.strokes[0], b.dodge_burn.strokes[1]);
  EXPECT_NE(a, b);
  // Copies own their lists.
  PreviewAdjustments c = a;
  c.dodge_burn.strokes[0].id = "changed";
  EXPECT_EQ(a.dodge_burn.strokes[0].id, "db-1");
}

TEST(EditRecordEquality, MetadataCopiesAreIndependent) {
  raw_io::PhotoMetadata m;
  m.camera_make = "Canon";
  raw_io::PhotoMetadata copy = m;
  copy.camera_make->append(" EOS");
  EXPECT_EQ(*m.camera_make, "Canon");
  EXPECT_NE(m, copy);
}

}  // namespace
}  // namespace zavren::contracts
