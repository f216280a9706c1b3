/*
 * Table-driven checks of how JSON arguments turn into selection shapes and combine modes. Rows
 * pair a JSON text with either the value it must produce or the exact error message, and
 * expect_arg_reads works through the table. The shape table covers both accepted layouts, an
 * object with a `type` key and an array led by the tag. A last check ties a slider's range to the
 * wand's tolerance limits.
 */
#include "zavren/selection_engine/selection_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record_test_support.hpp"
#include "slider_test_support.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::selection_engine {
namespace {

namespace json = contracts::json;

using contracts::test::expect_arg_reads;
using contracts::test::read_arg;
template <class T>
using Case = contracts::test::ArgCase<T>;

// Tail of the unknown-tag message, appended by the two rows that feed a bad tag. Adding, renaming
// or reordering a shape tag means editing this text as well.
constexpr std::string_view kTags =
    "`rect`, `ellipse`, `lasso`, `magic_wand`, `smart_object1_click`, `all`, `clear`";

// In the object layout `type` may come last and unknown keys such as `opacity` are ignored, while
// the array layout rejects extra elements: `{"type":"all","x0":1}` reads, `["all",1]` fails.
// Lengths in messages leave out the tag, so `["ellipse",0.5,0.5,0.2]` is length 3. Too few and too
// many elements have different wordings. Reversed rectangle corners (x0 0.8, x1 0.1) are kept as
// given, not sorted.
TEST(SelectionGeometry, Reads) {
  // Expected by both lasso rows, which shows that the array and object layouts give the same
  // points.
  const LassoSelection triangle{{{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}}};
  expect_arg_reads<SelectionGeometry>({
      {R"({"type":"rect","x0":0.8,"y0":0.9,"x1":0.1,"y1":0.2})",
       RectSelection{0.8f, 0.9f, 0.1f, 0.2f}},
      {R"({"x0":0,"y0":0,"x1":1,"y1":1,"type":"rect","opacity":5})", RectSelection{0, 0, 1, 1}},
      {R"(["rect",0.1,0.2,0.6,0.7])", RectSelection{0.1f, 0.2f, 0.6f, 0.7f}},
      {R"({"type":"smart_object_1click"})",
       std::string("unknown variant `smart_object_1click`, expected one of ").append(kTags)},
      {R"({"type":"RECT"})", std::string("unknown variant `RECT`, expected one of ").append(kTags)},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("rect")",
       "invalid type: string \"rect\", expected internally tagged enum SelectionGeometry"},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":"magic_wand","nx":0.5,"ny":0.5,"tolerance":30})", "missing field `contiguous`"},
      {R"({"type":"magic_wand","nx":0.5,"ny":0.5,"tolerance":30,"contiguous":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"magic_wand","nx":0.5,"ny":0.5,"tolerance":30,"contiguous":true})",
       MagicWandSelection{0.5f, 0.5f, 30.0f, true}},
      {R"({"type":"ellipse","cy":0.5,"rx":0.2})", "missing field `cx`"},
      {R"({"type":"ellipse","cx":0.5,"cy":0.5,"rx":null,"ry":0.2})",
       "invalid type: null, expected f32"},
      {R"(["ellipse",0.5,0.5,0.2])",
       "invalid length 3, expected struct variant SelectionGeometry::Ellipse with 4 elements"},
      {R"(["ellipse",0.5,0.5,0.2,0.2,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["lasso",[[0.1,0.1],[0.9,0.1],[0.5,0.9]]])", triangle},
      {R"({"type":"lasso","points":[[0.1,0.1],[0.9,0.1],[0.5,0.9]]})", triangle},
      {R"({"type":"lasso","points":[[0.1,0.1,0.0]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"lasso","points":[[0.1]]})", "invalid length 1, expected an array of length 2"},
      {R"({"type":"lasso","points":[0.1]})",
       "invalid type: floating point `0.1`, expected an array of length 2"},
      {R"({"type":"lasso","points":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"type":"lasso","points":[]})", LassoSelection{}},
      {R"(["lasso",[],1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"all","x0":1})", SelectAll{}},
      {R"(["all"])", SelectAll{}},
      {R"(["all",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["clear"])", SelectClear{}},
      {R"(["smart_object1_click",0.5,0.5,40])", SmartObjectSelection{0.5f, 0.5f, 40.0f}},
  });
}

// A mode is either a bare string or a map with one key whose value is null. Names are
// case-sensitive, so `Add` fails, and a map with no key or two keys gets the same message.
TEST(SelectionOp, Reads) {
  expect_arg_reads<SelectionOp>({
      {R"("add")", SelectionOp::Add},
      {R"({"add":null})", SelectionOp::Add},
      {R"("Add")",
       "unknown variant `Add`, expected one of `replace`, `add`, `subtract`, `intersect`"},
      {R"("union")",
       "unknown variant `union`, expected one of `replace`, `add`, `subtract`, `intersect`"},
      {R"({"add":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"add":null,"subtract":null})", "invalid value: map, expected map with a single key"},
      {"1", "invalid type: integer `1`, expected string or map"},
  });
}

// The Select tab's wand slider never offers a tolerance the wand clamps (2..180).
TEST(SelectionGeometry, WandSliderStaysWithinTheWandsTolerances) {
  EXPECT_EQ(contracts::test::check_sliders_within<MagicWandSelection>({{"tolerance", 2, 180}}), 1);
}

}  // namespace
}  // namespace zavren::selection_engine
