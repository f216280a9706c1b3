// The layer stack commands over the loopback bridge: the stack they leave behind, their
// refusals, the masks they make, and the frame they send to the other windows.
#include "zavren/backend/layer_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
namespace le = layers_engine;

// Sends layer commands through a loopback client to a running studio and checks both the JSON
// answer and the document in the shared state. A test starts a Studio, gives it a blank document
// with open_document or opens a real photo, then works through a series of calls that build on one
// stack. Layers are listed from bottom to top, so index 0 is the Background until it is moved.
// Direct looks at the document hold its lock for one statement or block only, so it is free again
// before the next command is sent.
std::string str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string();
}

// The reference points into the answer, so the Answer must outlive it. A missing or non-array
// "layers" yields the static empty list, which stays valid after the return.
const std::vector<json::Value>& layers_of(const Answer& a) {
  static const std::vector<json::Value> none;
  const json::Value* l = a.result.find("layers");
  return l && l->as_array() ? *l->as_array() : none;
}

std::vector<std::string> names_of(const Answer& a) {
  std::vector<std::string> out;
  for (const json::Value& l : layers_of(a)) out.push_back(str(l, "name"));
  return out;
}

// Pastes `kind` and `more` in as raw JSON and does not escape `name`, so names must need no
// escaping and `more` must start with its own comma. A and {"type":"pixel"} give
// {"name":"A","kind":{"type":"pixel"}}.
std::string add_args(std::string_view name, std::string_view kind, std::string_view more = "") {
  return std::string(R"({"name":")") + std::string(name) + R"(","kind":)" + std::string(kind) +
         std::string(more) + "}";
}

// Member order matters: the client connects to a studio that is already built, and it is destroyed
// before that studio. `main` can be null, so tests assert it before use.
struct Studio {
  RunningStudio studio{CommandHandlers::builtin(), 0, start_engines(nullptr)};
  std::unique_ptr<WsClient> main = studio.connect("main");

  // A document of `w` × `h` without an open photo: the commands answer without a frame.
  void open_document(std::uint32_t w, std::uint32_t h) {
    auto image =
        contracts::ImageRgba8::from_raw(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4));
    // A failed assertion leaves only this helper, not the calling test, and the document then has
    // no layers.
    ASSERT_TRUE(image.has_value());
    (*studio.state->document.lock())->layers = le::LayerDocument::from_image(*image);
  }
  // Returns a copy made under the lock, so the result stays usable while later commands replace
  // the mask. A document must be open, and at() throws for an index past the top.
  std::optional<std::vector<std::uint8_t>> mask_of(std::size_t index) {
    auto l = studio.state->document.lock();
    return ((*l)->layers)->layers.at(index).mask;
  }
  // Runs `f` on the document under the Layer lock.
  template <class F>
  auto with_doc(F f) {
    // The lock is held while `f` runs, so `f` must neither lock the document again nor send a
    // command. The plain auto return type copies the result, so no reference leaves the lock.
    auto l = studio.state->document.lock();
    return f(*(*l)->layers);
  }
};

TEST(LayerCommands, AddMoveRemoveUpdateSelect) {
  Studio s;
  ASSERT_TRUE(s.main);
  Answer none = call(*s.main, "layers_add", add_args("A", R"({"type":"pixel"})"));
  EXPECT_EQ(none.error, "No active document");
  none = call(*s.main, "layers_update", R"({"layerId":"x","patch":{}})");
  EXPECT_EQ(none.error, "No active document");
  // Unlike add and update, these three succeed without a document and answer with an empty stack.
  for (const char* cmd : {"layers_move", "layers_remove", "layers_select"}) {
    Answer a = call(*s.main, cmd, R"({"layerId":"x","newIndex":0})");
    EXPECT_TRUE(a.ok) << cmd << " " << a.error;
    EXPECT_TRUE(layers_of(a).empty());
  }

  s.open_document(4000, 3000);
  Answer a = call(*s.main, "layers_add", add_args("Paint", R"({"type":"pixel"})"));
  ASSERT_TRUE(a.ok) << a.error;
  // No photo is open, so there is no picture to render and the frame is null.
  EXPECT_EQ(a.result.find("renderedFrame")->to_compact(), "null");
  EXPECT_EQ(a.result.find("width")->to_compact(), "4000");
  ASSERT_EQ(layers_of(a).size(), 2u);
  const json::Value& paint = layers_of(a).back();
  EXPECT_EQ(str(paint, "id").size(), 36u);
  EXPECT_EQ(str(paint, "id"), str(a.result, "activeLayerId"));
  EXPECT_EQ(paint.find("tileCount")->to_compact(), "0");
  EXPECT_EQ(paint.find("hasMask")->to_compact(), "false");
  // Copied because `paint` refers into `a`, which the next call overwrites.
  const std::string paint_id = str(paint, "id");
  {
    auto l = s.studio.state->document.lock();
    const le::Layer& top = ((*l)->layers)->layers.back();
    ASSERT_TRUE(top.raster.has_value());
    EXPECT_EQ(top.raster->width(), 4000u);
  }
  a = call(*s.main, "layers_add", add_args("", R"({"type":"group","collapsed":false})"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(names_of(a), (std::vector<std::string>{"Background", "Paint", ""}));
  EXPECT_FALSE(s.with_doc([](le::LayerDocument& d) { return d.layers.back().raster.has_value(); }));
  const std::string group = str(a.result, "activeLayerId");

  // Moves: an index past the top lands on top; the top moved to 0 becomes the bottom.
  const std::string background = str(layers_of(a)[0], "id");
  // With three layers the highest position is 2, so 99 ends there: Background leaves index 0, the
  // other two move down, and it goes back in at the end.
  a = call(*s.main, "layers_move", R"({"layerId":")" + background + R"(","newIndex":99})");
  EXPECT_EQ(names_of(a), (std::vector<std::string>{"Paint", "", "Background"}));
  a = call(*s.main, "layers_move", R"({"layerId":")" + background + R"(","newIndex":0})");
  EXPECT_EQ(names_of(a), (std::vector<std::string>{"Background", "Paint", ""}));

  // Update: clamped percentages, parameters ignored on a layer that is no adjustment layer.
  a = call(*s.main, "layers_update",
           R"({"layerId":")" + paint_id +
               R"(","patch":{"opacity":150,"fill":-5,"blendMode":"multiply","name":"P",)"
               R"("adjustmentParams":{}}})");
  ASSERT_TRUE(a.ok) << a.error;
  // Percentages are written as floating-point numbers, hence "100.0" here but "4000" for the width
  // above.
  EXPECT_EQ(layers_of(a)[1].find("opacity")->to_compact(), "100.0");
  EXPECT_EQ(layers_of(a)[1].find("fill")->to_compact(), "0.0");
  EXPECT_EQ(str(layers_of(a)[1], "blendMode"), "multiply");
  EXPECT_EQ(str(layers_of(a)[1], "name"), "P");
  a = call(*s.main, "layers_update", R"({"layerId":"ghost","patch":{"name":"X"}})");
  EXPECT_EQ(a.error, "Layer ghost not found");

  // Removing the active layer makes the top remaining one active; the last layer stays.
  a = call(*s.main, "layers_remove", R"({"layerId":")" + group + R"("})");
  EXPECT_EQ(names_of(a), (std::vector<std::string>{"Background", "P"}));
  EXPECT_EQ(str(a.result, "activeLayerId"), paint_id);
  call(*s.main, "layers_remove", R"({"layerId":")" + paint_id + R"("})");
  // Only Background is left at this point, so the request has no effect on the stack.
  a = call(*s.main, "layers_remove", R"({"layerId":")" + background + R"("})");
  EXPECT_EQ(names_of(a), (std::vector<std::string>{"Background"}));

  // Select stores the id without looking it up, so the active id can name a layer that is not in
  // the stack.
  a = call(*s.main, "layers_select", R"({"layerId":"no-such-layer"})");
  EXPECT_EQ(str(a.result, "activeLayerId"), "no-such-layer");
}

TEST(LayerCommands, ArgumentsAreReadBeforeTheStateIsTouched) {
  Studio s;
  ASSERT_TRUE(s.main);
  s.open_document(8, 8);
  struct Case {
    const char* cmd;
    std::string args;
    bool ok;
  };
  // A flag of the wrong type is refused, while null counts as left out. An index must be a whole
  // number from 0 up, and a missing name, patch or source is refused as well.
  const Case cases[] = {
      {"layers_add", R"({"kind":{"type":"pixel"}})", false},
      {"layers_add", add_args("A", R"({"type":"pixel"})", R"(,"useActiveSelectionMask":"yes")"),
       false},
      {"layers_add", add_args("A", R"({"type":"pixel"})", R"(,"useActiveSelectionMask":null)"),
       true},
      {"layers_add", add_args("A", R"({"type":"paper"})"), false},
      {"layers_move", R"({"layerId":"x","newIndex":-1})", false},
      {"layers_move", R"({"layerId":"x","newIndex":1.5})", false},
      {"layers_update", R"({"layerId":"x"})", false},
      {"layers_mask_from_source", R"({"layerId":"x"})", false},
  };
  std::size_t expected_layers = 1;
  for (const Case& c : cases) {
    Answer a = call(*s.main, c.cmd, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.cmd << " " << c.args << " " << a.error;
    if (!c.ok) {
      EXPECT_FALSE(a.error.empty());
    }
    // The count starts at 1 for Background, rises to 2 at the one accepted add, and must hold at 2
    // through the refusals after it.
    if (c.ok && std::string_view(c.cmd) == "layers_add") ++expected_layers;
    EXPECT_EQ(s.with_doc([](le::LayerDocument& d) { return d.layers.size(); }), expected_layers);
  }
}

TEST(LayerCommands, MasksFromSelectionAndSubject) {
  Studio s;
  ASSERT_TRUE(s.main);
  s.open_document(5, 3);
  const std::string bg = str(layers_of(call(*s.main, "layers_get_state", "{}"))[0], "id");
  auto mask_args = [&](std::string_view source) {
    return R"({"layerId":")" + bg + R"(","source":")" + std::string(source) + R"("})";
  };

  // No analysis yet: the AI message comes before the unknown id is looked at.
  EXPECT_EQ(
      call(*s.main, "layers_mask_from_source", R"({"layerId":"ghost","source":"subject"})").error,
      "Run Local AI Analysis first to build an AI Subject/Background mask");
  // This source needs no analysis, so the command gets as far as the layer lookup and the same
  // unknown id now gives a different error.
  EXPECT_EQ(call(*s.main, "layers_mask_from_source", R"({"layerId":"ghost","source":"x"})").error,
            "Layer not found");

  // A matte of 3 × 2 spread over 5 × 3: corners on corners, nearest samples between.
  auto pack = std::make_shared<provider_onnx_local::AiVisionMaskPack>();
  pack->matte_w = 3;
  pack->matte_h = 2;
  pack->subject_matte = {10, 20, 30, 40, 50, 200};
  (*s.studio.state->document.lock())->ai_analysis = SharedMaskPack(pack);
  ASSERT_TRUE(call(*s.main, "layers_mask_from_source", mask_args("subject")).ok);
  // Column x reads matte column x * 2 / 4 with halves rounded up, so 0 to 4 read 0, 1, 1, 2, 2.
  // Row y reads y * 1 / 2, so 0 to 2 read 0, 1, 1. The last row therefore repeats the second.
  EXPECT_EQ(*s.mask_of(0), (std::vector<std::uint8_t>{10, 20, 20, 30, 30,    //
                                                      40, 50, 50, 200, 200,  //
                                                      40, 50, 50, 200, 200}));
  ASSERT_TRUE(call(*s.main, "layers_mask_from_source", mask_args("background")).ok);
  // The background is the subject inverted: 255 - 200 = 55.
  EXPECT_EQ(s.mask_of(0)->back(), 55);

  // A matte shorter than its stated size is refused like a missing one, never read past.
  auto short_pack = std::make_shared<provider_onnx_local::AiVisionMaskPack>(*pack);
  // Four values remain where 3 × 2 needs six. The pack was copied first, so the one used above
  // keeps its full matte.
  short_pack->subject_matte.resize(4);
  (*s.studio.state->document.lock())->ai_analysis = SharedMaskPack(short_pack);
  EXPECT_EQ(call(*s.main, "layers_mask_from_source", mask_args("background")).error,
            "Run Local AI Analysis first to build an AI Subject/Background mask");
  // The refused command left the earlier mask in place.
  EXPECT_EQ(s.mask_of(0)->back(), 55);

  // Unknown sources (case counts) show everything; "clear" and an absent selection remove it.
  s.with_doc([](le::LayerDocument& d) { d.layers[0].mask_inverted = true; });
  Answer a = call(*s.main, "layers_mask_from_source", mask_args("Subject"));
  // Making a new mask also clears the inversion set just before; 15 is 5 × 3, one byte for each
  // pixel.
  EXPECT_EQ(*s.mask_of(0), std::vector<std::uint8_t>(15, 255));
  EXPECT_EQ(layers_of(a)[0].find("maskInverted")->to_compact(), "false");
  a = call(*s.main, "layers_mask_from_source", mask_args("selection"));
  EXPECT_EQ(layers_of(a)[0].find("hasMask")->to_compact(), "false");
  EXPECT_EQ(layers_of(a)[0].find("maskEnabled")->to_compact(), "true");

  // A selection of the document's size becomes the mask; one of another size is refused by
  // both the mask command and a masked new layer, and the stack stays as it was.
  (*s.studio.state->document.lock())->selection =
      SelectionMask{5, 3, std::vector<std::uint8_t>(15, 7)};
  ASSERT_TRUE(call(*s.main, "layers_mask_from_source", mask_args("selection")).ok);
  EXPECT_EQ(*s.mask_of(0), std::vector<std::uint8_t>(15, 7));
  a = call(*s.main, "layers_add",
           add_args("Masked", R"({"type":"pixel"})", R"(,"useActiveSelectionMask":true)"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(layers_of(a)[1].find("hasMask")->to_compact(), "true");
  EXPECT_EQ(layers_of(a)[1].find("maskInverted")->to_compact(), "false");

  (*s.studio.state->document.lock())->selection =
      SelectionMask{4, 4, std::vector<std::uint8_t>(16, 9)};
  // 4 × 4 gives 16 values against the 15 of the document. The size is checked before anything
  // changes, so the mask of sevens and the two layers are still there below.
  EXPECT_EQ(call(*s.main, "layers_mask_from_source", mask_args("selection")).error,
            "The selection does not match the document size");
  EXPECT_EQ(call(*s.main, "layers_add",
                 add_args("Big", R"({"type":"pixel"})", R"(,"useActiveSelectionMask":true)"))
                .error,
            "The selection does not match the document size");
  EXPECT_EQ(*s.mask_of(0), std::vector<std::uint8_t>(15, 7));
  EXPECT_EQ(layers_of(call(*s.main, "layers_get_state", "{}")).size(), 2u);
}

TEST(LayerCommands, OpenPhotoFrameGoesToTheOtherWindows) {
  const fs::path photo = fs::path(ZAVREN_FIXTURES_DIR) / "photos" / "storm_road_sky_1920x1280.jpg";
  if (!fs::exists(photo)) GTEST_SKIP() << "fixture missing: " << photo;
  Studio s;
  s.studio.registry->add("layers");
  auto panel = s.studio.connect("detached-layers");
  ASSERT_TRUE(s.main && panel);
  // Going through json::Value quotes and escapes the path, so any character in it still gives
  // valid JSON.
  Answer opened = call(*s.main, "open_image_file",
                       "{\"path\":" + json::Value(photo.string()).to_compact() + "}");
  ASSERT_TRUE(opened.ok) << opened.error;
  Answer state = call(*s.main, "layers_get_state", "{}");
  EXPECT_EQ(names_of(state), (std::vector<std::string>{"Background"}));
  EXPECT_EQ(state.result.find("width")->to_compact(), "1920");

  // From the panel: main hears of the frame, the panel only gets its answer. The panel's own
  // call first takes in the frame of the opening.
  call(*panel, "layers_get_state", "{}");
  // A frame message left over from the opening would fail the loop at the end, so both lists are
  // emptied before the add.
  panel->others.clear();
  s.main->others.clear();
  Answer a = call(*panel, "layers_add", add_args("Logo", R"({"type":"pixel"})"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_NE(a.result.find("renderedFrame")->as_object(), nullptr);
  // The wait is bounded, so an event that does not come fails the test instead of hanging it.
  auto event = s.main->receive(std::chrono::seconds(10));
  ASSERT_TRUE(event.has_value()) << event.error();
  EXPECT_NE(event->find("zavren://frame-updated"), std::string::npos);
  for (const std::string& m : panel->others) {
    EXPECT_EQ(m.find("zavren://frame-updated"), std::string::npos);
  }
}

}  // namespace
}  // namespace zavren::backend::testing
