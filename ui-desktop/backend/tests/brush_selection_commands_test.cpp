// The brush stroke, brush catalogue and selection commands over the loopback bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/brush_commands.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend::testing {
namespace {

namespace json = contracts::json;

// Gives the JSON text of one reply member, so numbers compare in their printed form, such as
// "25.0". A missing member yields "<absent>", which keeps it apart from a member that is present
// but null and prints "null".
std::string compact(const Answer& a, std::string_view key) {
  const json::Value* m = a.result.find(key);
  return m ? m->to_compact() : std::string("<absent>");
}

// The id and effect go between quotes without escaping, while points is spliced in raw and must
// already be JSON array text. Strength is fixed at 80, which is why replies to these strokes show
// "80.0".
std::string stroke(std::string_view id, std::string_view effect, std::string_view points) {
  return std::string(R"({"stroke":{"id":")") + std::string(id) + R"(","effect":")" +
         std::string(effect) + R"(","points":)" + std::string(points) +
         R"(,"radius":0.2,"hardness":0.5,"opacity":100,"flow":100,"strength":80,)"
         R"("autoMaskEdges":false,"colorRgba":[255,0,0,255],"enabled":true}})";
}

// "id:strength:enabled" of every stroke in the reply.
std::vector<std::string> strokes_of(const Answer& a) {
  std::vector<std::string> out;
  const json::Value* list = a.result.find("brushStrokes");
  // A missing list and an empty one both give an empty vector; use compact where the difference
  // matters.
  if (!list || !list->as_array()) return out;
  for (const json::Value& s : *list->as_array()) {
    // Each entry must have a string id, a strength and an enabled member, because the pointers are
    // followed unchecked.
    out.push_back(*s.find("id")->as_string() + ":" + s.find("strength")->to_compact() + ":" +
                  s.find("enabled")->to_compact());
  }
  return out;
}

struct Studio {
  // Declared before the client because members are built in order and destroyed in reverse: main
  // needs a running studio to connect to, and goes away before it does.
  RunningStudio studio{CommandHandlers::builtin(), 0, start_engines(nullptr)};
  std::unique_ptr<WsClient> main = studio.connect("main");

  // A w × h grey photo as the open source image.
  void open_source(std::uint32_t w, std::uint32_t h) {
    // Four bytes per pixel, all 128, alpha included. Widening w to size_t first keeps the product
    // out of 32-bit arithmetic.
    auto image = contracts::ImageRgba8::from_raw(
        w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 128));
    // A failed assertion here only leaves this helper; the calling test carries on.
    ASSERT_TRUE(image.has_value());
    (*studio.state->document.lock())->source =
        std::make_shared<const contracts::ImageRgba8>(*image);
    raw_io::ImageMeta meta;
    meta.id = "grey";
    meta.filename = "grey.png";
    meta.width = w;
    meta.height = h;
    meta.format = "PNG";
    (*studio.state->document.lock())->meta = meta;
  }
  // The coverage is copied while the guard is held, so the caller can inspect it freely
  // afterwards. No selection gives an empty vector, whereas a stored mask with nothing selected
  // gives width times height zeros.
  std::vector<std::uint8_t> selection() {
    auto l = studio.state->document.lock();
    return (*l)->selection ? ((*l)->selection)->coverage : std::vector<std::uint8_t>{};
  }
};

TEST(BrushCommands, StrokeListWithoutAPhoto) {
  Studio s;
  ASSERT_TRUE(s.main);
  // Undoing with no strokes succeeds and reports an empty list.
  Answer a = call(*s.main, "brush_undo_stroke", "{}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(compact(a, "brushStrokes"), "[]");

  a = call(*s.main, "brush_add_stroke", stroke("s1", "de_shine_glare", "[[0.5,0.5,1.0]]"));
  ASSERT_TRUE(a.ok) << a.error;
  // Strokes are accepted without a photo, but there is nothing to render, so the frame is null.
  EXPECT_EQ(compact(a, "renderedFrame"), "null");
  // The repeated id is appended as a second stroke, not merged into the first, and an empty point
  // list is accepted.
  a = call(*s.main, "brush_add_stroke", stroke("s1", "teeth_whiten", "[]"));
  EXPECT_EQ(strokes_of(a), (std::vector<std::string>{"s1:80.0:true", "s1:80.0:true"}));
  {
    // The braces release the document guard before the next command needs the document.
    auto steps = s.studio.state->document.lock();
    ASSERT_EQ((*steps)->timeline.size(), 2u);
    EXPECT_EQ(((*steps)->timeline)[0].label, "Brush: DeShineGlare");
    EXPECT_EQ(((*steps)->timeline)[1].label, "Brush: TeethWhiten");
    EXPECT_EQ(((*steps)->timeline)[1].kind, "brush");
  }

  // Updates reach the older of two strokes sharing an id; strength is clamped to ±100.
  struct Case {
    std::string args;
    std::string first;
  };
  // The rows run in order on the same strokes and build on each other. Row three leaves 30.5 and
  // false; the nulls in row four mean "unchanged", and "S1" in row five matches nothing because
  // ids are case-sensitive, yet that call still succeeds.
  const Case cases[] = {
      {R"({"strokeId":"s1","strength":250})", "s1:100.0:true"},
      {R"({"strokeId":"s1","strength":-250})", "s1:-100.0:true"},
      {R"({"strokeId":"s1","strength":30.5,"enabled":false})", "s1:30.5:false"},
      {R"({"strokeId":"s1","strength":null,"enabled":null})", "s1:30.5:false"},
      {R"({"strokeId":"S1","strength":1})", "s1:30.5:false"},
  };
  for (const Case& c : cases) {
    a = call(*s.main, "brush_update_stroke", c.args);
    ASSERT_TRUE(a.ok) << c.args << " " << a.error;
    EXPECT_EQ(strokes_of(a), (std::vector<std::string>{c.first, "s1:80.0:true"})) << c.args;
  }
  // Unlike null, a value of the wrong type is refused, and so is a missing strokeId.
  for (const char* bad : {R"({"strokeId":"s1","strength":"1"})", R"({"strokeId":"s1","enabled":1})",
                          R"({"strength":1})"}) {
    EXPECT_FALSE(call(*s.main, "brush_update_stroke", bad).ok) << bad;
  }
  EXPECT_FALSE(call(*s.main, "brush_add_stroke", R"({"stroke":{"id":"x"}})").ok);

  // The newest stroke goes first, leaving the older one with the values from the updates above.
  a = call(*s.main, "brush_undo_stroke", "{}");
  EXPECT_EQ(strokes_of(a), (std::vector<std::string>{"s1:30.5:false"}));
  a = call(*s.main, "brush_clear_strokes", "{}");
  EXPECT_EQ(strokes_of(a), std::vector<std::string>{});
  // Only the two adds made timeline steps; updates, undo and clear neither add nor remove any.
  EXPECT_EQ((*s.studio.state->document.lock())->timeline.size(), 2u);
}

TEST(BrushCommands, TimelineReplayRebuildsTheStrokes) {
  Studio s;
  ASSERT_TRUE(s.main);
  s.open_source(16, 16);
  Answer a = call(*s.main, "brush_add_stroke", stroke("a", "exposure_paint", "[[0.5,0.5,1.0]]"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_NE(a.result.find("renderedFrame")->as_object(), nullptr);
  call(*s.main, "brush_add_stroke", stroke("b", "warmth_paint", "[[0.2,0.2,1.0]]"));
  // Clearing empties the live list but keeps both timeline steps, so the strokes seen below can
  // only come from replaying the timeline.
  call(*s.main, "brush_clear_strokes", "{}");

  // Stepping back over "b" brings back "a" alone; stepping forward brings both.
  ASSERT_TRUE(call(*s.main, "timeline_undo", "{}").ok);
  EXPECT_EQ(strokes_of(call(*s.main, "layers_get_state", "{}")),
            (std::vector<std::string>{"a:80.0:true"}));
  ASSERT_TRUE(call(*s.main, "timeline_redo", "{}").ok);
  EXPECT_EQ(strokes_of(call(*s.main, "layers_get_state", "{}")),
            (std::vector<std::string>{"a:80.0:true", "b:80.0:true"}));
}

TEST(BrushCommands, Catalogue) {
  Studio s;
  ASSERT_TRUE(s.main);
  Answer a = call(*s.main, "brush_list_catalog", "{}");
  ASSERT_TRUE(a.ok) << a.error;
  const auto* items = a.result.as_array();
  ASSERT_TRUE(items);
  // Adding or removing a catalogue effect means changing this count.
  ASSERT_EQ(items->size(), 31u);
  // The members keep their order in the reply text.
  auto text = s.main->call("brush_list_catalog", "{}");
  ASSERT_TRUE(text.has_value());
  // Matching raw text also pins how the numbers are written, such as 70.0 and 0.045.
  EXPECT_NE(text->find(R"({"effect":"de_shine_glare","category":"cleanup","defaultStrength":70.0,)"
                       R"("defaultRadius":0.045,"defaultAutoMask":true})"),
            std::string::npos);
  EXPECT_EQ(*items->back().find("effect")->as_string(), "healing_poisson");
}

TEST(SelectionCommands, ApplyShapesAndCombine) {
  Studio s;
  ASSERT_TRUE(s.main);
  const std::string rect = R"({"type":"rect","x0":0.25,"y0":0.25,"x1":0.75,"y1":0.75})";
  auto apply = [&](const std::string& geom, const char* op) {
    return call(*s.main, "selection_apply",
                R"({"geom":)" + geom + R"(,"op":")" + std::string(op) + R"("})");
  };
  EXPECT_EQ(apply(rect, "replace").error, "No image loaded");
  EXPECT_FALSE(call(*s.main, "selection_apply", R"({"geom":{"type":"star"},"op":"add"})").ok);

  s.open_source(4, 4);
  Answer a = apply(rect, "subtract");  // without a selection every operation replaces
  ASSERT_TRUE(a.ok) << a.error;
  // On a 4 by 4 photo the rectangle runs from 0.25 * 4 = 1 to 0.75 * 4 = 3, covering columns and
  // rows 1 and 2: 4 of 16 pixels, or 25%.
  EXPECT_EQ(compact(a, "selectionCoveragePct"), "25.0");
  EXPECT_EQ(compact(a, "showSelectionOverlay"), "true");
  EXPECT_EQ(s.selection(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 255, 255, 0,  //
                                                      0, 255, 255, 0, 0, 0, 0, 0}));
  // Subtracting the same rectangle leaves nothing, and an empty result drops the selection and
  // hides the overlay instead of storing a mask of zeros.
  a = apply(rect, "subtract");
  EXPECT_EQ(compact(a, "selectionCoveragePct"), "0.0");
  EXPECT_EQ(compact(a, "showSelectionOverlay"), "false");
  EXPECT_FALSE((*s.studio.state->document.lock())->selection.has_value());

  apply(R"({"type":"all"})", "replace");
  // Starts from a full selection to show that the clear shape empties it even when the operation
  // is "add".
  a = apply(R"({"type":"clear"})", "add");
  EXPECT_EQ(compact(a, "selectionCoveragePct"), "0.0");
  // Two points enclose no area, so no selection is stored.
  a = apply(R"({"type":"lasso","points":[[0.1,0.1],[0.9,0.9]]})", "replace");
  EXPECT_FALSE((*s.studio.state->document.lock())->selection.has_value());

  // A stored mask of another size counts as no selection: the new shape replaces it.
  (*s.studio.state->document.lock())->selection =
      SelectionMask{3, 3, std::vector<std::uint8_t>(9, 255)};
  // Sixteen bytes and 25% are the rectangle alone at the photo's 4 by 4 size; nothing of the
  // nine-byte mask remains.
  apply(rect, "intersect");
  EXPECT_EQ(s.selection().size(), 16u);
  EXPECT_EQ(compact(call(*s.main, "layers_get_state", "{}"), "selectionCoveragePct"), "25.0");
}

TEST(SelectionCommands, ModifyActions) {
  Studio s;
  ASSERT_TRUE(s.main);
  auto modify = [&](const std::string& args) { return call(*s.main, "selection_modify", args); };
  // Even toggling the overlay needs a photo.
  for (const char* action : {"toggle_overlay", "clear", "invert"}) {
    EXPECT_EQ(modify(std::string(R"({"action":")") + action + R"("})").error, "No image loaded");
  }
  EXPECT_FALSE(modify(R"({"action":"expand","amount":1.5})").ok);
  EXPECT_FALSE(modify(R"({"action":"expand","amount":4294967296})").ok);

  s.open_source(8, 8);
  // Without a selection, invert selects nothing; toggling the overlay works all the same.
  Answer a = modify(R"({"action":"invert"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE((*s.studio.state->document.lock())->selection.has_value());
  EXPECT_EQ(compact(modify(R"({"action":"toggle_overlay"})"), "showSelectionOverlay"), "true");
  EXPECT_EQ(compact(modify(R"({"action":"toggle_overlay"})"), "showSelectionOverlay"), "false");

  std::vector<std::uint8_t> dot(64, 0);
  // One selected pixel at column 4, row 4, index 36 of 64.
  dot[4 * 8 + 4] = 255;
  struct Case {
    std::string args;
    std::size_t selected;  // bytes above 0 afterwards
  };
  // Zero changes nothing, and negative amounts are accepted: expanding by -1 turns one pixel into
  // nine. Leaving the amount out expands by 4, reaching columns and rows 0 to 7. The unknown
  // action "grow" succeeds without touching the mask.
  const Case cases[] = {
      {R"({"action":"expand","amount":0})", 1},
      {R"({"action":"expand","amount":-1})", 9},
      {R"({"action":"expand"})", 64},  // 4 pixels around (4, 4) reach every pixel
      {R"({"action":"contract","amount":1})", 0},
      {R"({"action":"grow","amount":3})", 1},
      {R"({"action":"feather","amount":-3})", 9},
  };
  // The dot is stored afresh for each row, so these cases do not depend on their order.
  for (const Case& c : cases) {
    (*s.studio.state->document.lock())->selection = SelectionMask{8, 8, dot};
    a = modify(c.args);
    ASSERT_TRUE(a.ok) << c.args << " " << a.error;
    const std::vector<std::uint8_t> after = s.selection();
    // Contracting the dot away still leaves a 64-byte mask stored, unlike selection_apply, which
    // drops an empty result.
    ASSERT_EQ(after.size(), 64u) << c.args;
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count_if(after.begin(), after.end(), [](std::uint8_t v) { return v > 0; })),
              c.selected)
        << c.args;
  }

  // Inverting everything keeps an all-zero mask stored; "clear" removes it and the overlay.
  (*s.studio.state->document.lock())->selection =
      SelectionMask{8, 8, std::vector<std::uint8_t>(64, 255)};
  (*s.studio.state->document.lock())->selection_overlay = true;
  a = modify(R"({"action":"invert"})");
  EXPECT_EQ(compact(a, "selectionCoveragePct"), "0.0");
  // Sixty-four zeros, not an empty vector, show that the mask is still there.
  EXPECT_EQ(s.selection(), std::vector<std::uint8_t>(64, 0));
  EXPECT_EQ(compact(a, "showSelectionOverlay"), "true");
  a = modify(R"({"action":"clear"})");
  EXPECT_FALSE((*s.studio.state->document.lock())->selection.has_value());
  EXPECT_EQ(compact(a, "showSelectionOverlay"), "false");

  // A mask of another size is left alone by the reshaping actions.
  (*s.studio.state->document.lock())->selection = SelectionMask{2, 2, {255, 0, 0, 0}};
  // The call reports success although the 2 by 2 mask does not fit the 8 by 8 photo.
  ASSERT_TRUE(modify(R"({"action":"feather","amount":2})").ok);
  EXPECT_EQ(s.selection(), (std::vector<std::uint8_t>{255, 0, 0, 0}));
}

}  // namespace
}  // namespace zavren::backend::testing
