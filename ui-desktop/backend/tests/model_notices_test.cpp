// Which AI tools of an edit are named as running without their model: a table of edits and
// installed modules, and the frame of a backdrop placed with no subject matte model.
#include "zavren/backend/model_notices.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "one_photo_studio.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::backend {
namespace {

using contracts::PreviewAdjustments;

// Joins each notice into "tool:module_id" and keeps the order and any repeats. One comparison with
// a list of strings therefore checks which tools are named, with which module, in which order and
// how often.
std::vector<std::string> tools_of(const std::vector<bridge_records::ModelNotice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(n.tool + ":" + n.module_id);
  return out;
}

TEST(ModelNotices, ActiveToolsWithoutTheirModelAreNamed) {
  // The edits below are copies of one another with one value changed, so two rows of the table
  // differ by just the setting under test.
  PreviewAdjustments skin;
  skin.ai_portrait.enabled = true;
  skin.ai_portrait.skin_smooth = 48;
  PreviewAdjustments glare = skin;
  // `glare` starts as a copy of `skin`, so the portrait group stays enabled. Its smoothing has to
  // go back to 0, or the row would also name skinRetouch wherever face parsing is missing.
  glare.ai_portrait.skin_smooth = 0;
  glare.ai_portrait.glasses_glare_remove = 82;
  PreviewAdjustments barely_glare = glare;
  barely_glare.ai_portrait.glasses_glare_remove = 5;  // the inpainting runs above 5 only
  PreviewAdjustments off = skin;
  // The smoothing amount stays at 48 and only the group's switch is turned off. An amount left
  // behind in a disabled group must not name a tool.
  off.ai_portrait.enabled = false;
  PreviewAdjustments denoise;
  denoise.ai_scene.enabled = true;
  denoise.ai_scene.deblur_strength = 40;
  PreviewAdjustments bokeh;
  bokeh.ai_scene.enabled = true;
  bokeh.ai_scene.bokeh_strength = 60;

  // An analysis that already holds both maps. Each map is 2 × 2, so its vector needs 2 * 2 = 4
  // entries to agree with the width and height. With this pack neither backdrop nor skin smoothing
  // needs its module installed.
  provider_onnx_local::AiVisionMaskPack with_maps;
  with_maps.matte_w = with_maps.matte_h = 2;
  with_maps.subject_matte.assign(4, 255);
  with_maps.parsing_w = with_maps.parsing_h = 2;
  with_maps.parsing_classes.assign(4, 1);

  const std::set<std::string> none;
  // Holds each module id that the table expects in a notice. A new row that names another module
  // needs its id here too, or the "installed" rows no longer cover it.
  const std::set<std::string> all = {"birefnet_subject_matte", "bisenet_face_parsing",
                                     "lama_inpaint", "nafnet_denoise", "depth_anything_v2_small"};
  // The rows below fill this struct by position, so a field added or moved here shifts each of
  // them. A null `pack` stands for a photo that has no analysis yet.
  struct Case {
    const char* what;
    PreviewAdjustments edit;
    // The rows give the backdrop flag first and the sky flag second: {true, false} names the
    // backdrop alone, {true, true} names both.
    PlacedScene scene;
    const provider_onnx_local::AiVisionMaskPack* pack;
    std::set<std::string> installed;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"nothing asked", {}, {}, nullptr, none, {}},
      {"backdrop without a matte model",
       {},
       {true, false},
       nullptr,
       none,
       {"backdrop:birefnet_subject_matte"}},
      {"backdrop and sky",
       {},
       {true, true},
       nullptr,
       none,
       {"backdrop:birefnet_subject_matte", "sky:birefnet_subject_matte"}},
      {"the matte model installed", {}, {true, true}, nullptr, all, {}},
      {"a matte in the analysis already", {}, {true, false}, &with_maps, none, {}},
      {"skin smoothing without face parsing",
       skin,
       {},
       nullptr,
       none,
       {"skinRetouch:bisenet_face_parsing"}},
      {"skin smoothing with a parsed face", skin, {}, &with_maps, none, {}},
      {"the portrait tools switched off", off, {}, nullptr, none, {}},
      {"glare without the inpainting", glare, {}, &with_maps, none, {"glassesGlare:lama_inpaint"}},
      {"glare at 5", barely_glare, {}, nullptr, none, {}},
      {"denoise without its model", denoise, {}, nullptr, none, {"aiDenoise:nafnet_denoise"}},
      {"depth bokeh without depth",
       bokeh,
       {},
       nullptr,
       none,
       {"depthBokeh:depth_anything_v2_small"}},
      {"everything installed", denoise, {true, true}, nullptr, all, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The installed modules are asked for through this callback, so the table decides what is
    // present and no model file is needed. The id arrives as a string_view and is copied into a
    // string because the set's `count` takes its own key type.
    const auto notices = model_notices(c.edit, c.scene, c.pack, [&](std::string_view m) {
      return c.installed.count(std::string(m)) != 0;
    });
    EXPECT_EQ(tools_of(notices), c.named);
  }
}

class ModelNoticeFrames : public testing::OnePhotoStudio {};

// No AI module is installed here: the backdrop is cut out along the oval and its frame says why,
// as does the frame of skin smoothing; a neutral edit's frame names nothing.
TEST_F(ModelNoticeFrames, FramesNameTheToolsThatLackTheirModel) {
  // 96 * 64 * 4 = 24576 bytes, exactly what `from_raw` needs for this size, so its result is
  // unwrapped without a check.
  std::vector<std::uint8_t> px(std::size_t{96} * 64 * 4, 120);
  open_photo(*contracts::ImageRgba8::from_raw(96, 64, std::move(px)), "portrait");
  // Writes the notices of a reply in the same "tool:moduleId" form as the table above. A reply
  // without a frame or without a list gives an empty vector, so each use below first asserts that
  // the command succeeded.
  const auto notices_of = [](const contracts::json::Value& answer) {
    std::vector<std::string> out;
    const contracts::json::Value* frame = answer.find("result");
    const contracts::json::Value* list = frame ? frame->find("modelNotices") : nullptr;
    if (list == nullptr || list->as_array() == nullptr) return out;
    for (const auto& n : *list->as_array())
      out.push_back(*n.find("tool")->as_string() + ":" + *n.find("moduleId")->as_string());
    return out;
  };
  // This has to come first: once the smoothing below is committed, the open photo carries an edit
  // that asks for a model.
  const auto neutral = call("apply_preview_adjustments", R"({"adjustments":{}})");
  ASSERT_TRUE(ok(neutral)) << error_of(neutral);
  EXPECT_TRUE(notices_of(neutral).empty());
  const auto smoothed = call(
      "apply_preview_adjustments",
      R"({"adjustments":{"aiPortrait":{"enabled":true,"skinSmooth":48}},"commitLabel":"Skin"})");
  ASSERT_TRUE(ok(smoothed)) << error_of(smoothed);
  EXPECT_EQ(notices_of(smoothed), std::vector<std::string>{"skinRetouch:bisenet_face_parsing"});
  // The settings say nothing of skin, yet the smoothing committed by the call before still belongs
  // to the open photo. Both tools are named, the backdrop ahead of the retouch.
  const auto backdrop = call("backdrops_apply_photorealistic", R"({"settings":{}})");
  ASSERT_TRUE(ok(backdrop)) << error_of(backdrop);
  EXPECT_EQ(notices_of(backdrop), (std::vector<std::string>{"backdrop:birefnet_subject_matte",
                                                            "skinRetouch:bisenet_face_parsing"}));
}

}  // namespace
}  // namespace zavren::backend
