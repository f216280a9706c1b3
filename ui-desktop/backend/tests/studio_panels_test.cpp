// The panels' shared reply and its light commands, over the loopback bridge.
#include "zavren/backend/studio_panels.hpp"

#include <gtest/gtest.h>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/layers_reply.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend::testing {
namespace {

namespace json = contracts::json;

json::Value result_of(const Result<std::string, std::string>& answer) {
  EXPECT_TRUE(answer.has_value());
  auto v = json::Value::parse(answer ? *answer : std::string("{}"));
  EXPECT_TRUE(v.has_value());
  const json::Value* r = v ? v->find("result") : nullptr;
  EXPECT_NE(r, nullptr) << (answer ? *answer : "");
  return r ? *r : json::Value();
}

std::string preset(const char* id, const char* name) {
  return std::string(R"({"preset":{"id":")") + id + R"(","name":")" + name +
         R"(","effects":[],"radius":0.05,"hardness":0.5,"autoMaskEdges":false}})";
}

TEST(StudioPanels, EmptyStateSavedBrushesAndSelectionShare) {
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);

  auto empty = main->call("layers_get_state", "{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_NE(empty->find(R"("result":{"width":0,"height":0,"activeLayerId":null,"layers":[],)"
                        R"("brushStrokes":[],"customBrushes":[],"selectionCoveragePct":0.0,)"
                        R"("showSelectionOverlay":false,"renderedFrame":null})"),
            std::string::npos)
      << *empty;

  // A preset saved again under its id replaces the old one, which leaves its place.
  result_of(main->call("brush_save_custom_preset", preset("soft", "Soft")));
  result_of(main->call("brush_save_custom_preset", preset("rim", "Rim")));
  json::Value saved = result_of(main->call("brush_save_custom_preset", preset("soft", "Softer")));
  const json::Value* brushes = saved.find("customBrushes");
  ASSERT_TRUE(brushes && brushes->as_array());
  ASSERT_EQ(brushes->as_array()->size(), 2u);
  EXPECT_EQ(*(*brushes->as_array())[0].find("id")->as_string(), "rim");
  EXPECT_EQ(*(*brushes->as_array())[1].find("name")->as_string(), "Softer");

  (*studio.state->document.lock())->selection = SelectionMask{2, 2, {255, 255, 0, 0}};
  json::Value selected = result_of(main->call("layers_select", R"({"layerId":"no-such-layer"})"));
  EXPECT_EQ(selected.find("selectionCoveragePct")->to_compact(), "50.0");

  auto frame = render_frame_for_ui(studio.state);
  ASSERT_TRUE(frame.has_value());
  EXPECT_FALSE(frame->has_value());
}

}  // namespace
}  // namespace zavren::backend::testing
