// The backdrop studio's commands through the dispatcher, with a stand-in subject matte: a
// backdrop placed behind the subject of a cropped and turned photo, turned, undone, redone,
// cleared and reset.
#include "zavren/backend/backdrop_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answer_helpers.hpp"
#include "one_photo_studio.hpp"
#include "zavren/backend/backdrop_presets.hpp"
#include "zavren/backend/chat_turn.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/scene_layers.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/generative_engine/diffusion_runner.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {
namespace {

namespace json = contracts::json;
using contracts::ImageRgba8;

constexpr std::uint32_t kW = 240;
constexpr std::uint32_t kH = 180;

bool subject_at(std::uint32_t x, std::uint32_t y) {
  const float dx = static_cast<float>(x) - 130.0f;
  const float dy = static_cast<float>(y) - 95.0f;
  return dx * dx + dy * dy < 34.0f * 34.0f;
}

// Grey surroundings and a red subject off the middle.
ImageRgba8 portrait() {
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * kW + x) * 4];
      const bool s = subject_at(x, y);
      p[0] = s ? 230 : 110;
      p[1] = s ? 30 : 110;
      p[2] = s ? 30 : 110;
      p[3] = 255;
    }
  }
  return std::move(*ImageRgba8::from_raw(kW, kH, std::move(px)));
}

class BackdropCommands : public testing::OnePhotoStudio {
 protected:
  void SetUp() override {
    OnePhotoStudio::SetUp();
    open_photo(portrait(), "portrait");
  }

  // The crop and the 5° turn of the photo; the analysis saw the picture framed so, and its matte
  // (the stand-in: the red of that framed picture) is in effect.
  void frame_and_analyse() {
    contracts::PreviewAdjustments a;
    a.optics.crop_x = 0.12f;
    a.optics.crop_y = 0.1f;
    a.optics.crop_w = 0.8f;
    a.optics.crop_h = 0.8f;
    a.optics.rotation_deg = 5.0f;
    // As the photo's stored edit, so that rebuilding the timeline keeps the framing.
    (*s()->document.lock())->adjustments = a;
    (*s()->document.lock())->timeline_base = a;
    const ImageRgba8 framed = *preview_tone::apply_optics_crop(portrait(), a.optics);
    auto pack = std::make_shared<provider_onnx_local::AiVisionMaskPack>();
    pack->matte_w = framed.width();
    pack->matte_h = framed.height();
    for (std::size_t i = 0; i < framed.data().size(); i += 4) {
      pack->subject_matte.push_back(framed.data()[i] > 170 ? 255 : 0);
    }
    (*s()->document.lock())->matte_base = SharedMaskPack(pack);
    (*s()->document.lock())->ai_analysis = SharedMaskPack(pack);
  }

  std::optional<ImageRgba8> backdrop_layer() {
    auto l = s()->document.lock();
    if (!(*l)->layers) return std::nullopt;
    const layers_engine::Layer* layer = ((*l)->layers)->find_layer(kBackdropLayerId);
    if (layer == nullptr || !layer->raster) return std::nullopt;
    return layer->raster->to_rgba();
  }
};

// A blue backdrop with every integration step off, so that subject and backdrop read apart.
constexpr std::string_view kBlue =
    R"({"settings":{"style":"cyclorama_spotlight","primaryRgb":[0,0,255],"accentRgb":[0,0,255],)"
    R"("harmonizeLight":0,"rimLightWrap":0,"edgeDecontaminate":0,"groundShadow":0,"edgeFeatherPx":0}})";

// Share of the pixels that are what they should be: the red subject where the photo has it, the
// blue backdrop everywhere else (no grey of the old surroundings left round the cut-out).
double placed_right(const ImageRgba8& layer) {
  std::size_t right = 0;
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::uint8_t* p = layer.data().data() + (std::size_t{y} * kW + x) * 4;
      const bool red = p[0] > 170 && p[2] < 100;
      const bool blue = p[2] > 200 && p[0] < 60;
      right += subject_at(x, y) ? red : blue;
    }
  }
  return static_cast<double>(right) / static_cast<double>(kW * kH);
}

// Opens another photo, once, from inside the develop a backdrop is composed on.
const AppEngineState* g_opening_state = nullptr;

Result<void, contracts::EngineError> open_another_photo_meanwhile(
    const render_pipeline::RenderRequest&, contracts::Rgba8View) {
  if (const AppEngineState* state = std::exchange(g_opening_state, nullptr)) {
    std::vector<std::uint8_t> grey(std::size_t{64} * 48 * 4, 90);
    OpenDocument other;
    other.source =
        std::make_shared<const ImageRgba8>(*ImageRgba8::from_raw(64, 48, std::move(grey)));
    EXPECT_TRUE(replace_open_document(*state, std::move(other)));
  }
  return {};
}

// Placed or only shown while the pointer rests on a tile, a backdrop of the photo before is not
// put on the photo opened meanwhile.
TEST_F(BackdropCommands, PhotoOpenedDuringTheComposeGetsNothing) {
  for (const char* command :
       {"backdrops_apply_photorealistic", "backdrops_preview_photorealistic"}) {
    SCOPED_TRACE(command);
    open_photo(portrait(), "portrait");
    frame_and_analyse();
    g_opening_state = &s();
    const render_pipeline::ScopedExtraStage opening("open_another_photo",
                                                    &open_another_photo_meanwhile);
    const json::Value applied = call(command, kBlue);
    g_opening_state = nullptr;
    EXPECT_FALSE(ok(applied));
    EXPECT_EQ(error_of(applied),
              "Another photo was opened while the backdrop was being composed; nothing was placed");
    // The photo now open keeps no layers made of the one before, and no backdrop is active.
    EXPECT_FALSE(((*s()->document.lock())->layers).has_value());
    EXPECT_FALSE(((*s()->document.lock())->backdrop).has_value());
  }
}

TEST_F(BackdropCommands, CroppedAndTurnedPhotoKeepsItsSubject) {
  frame_and_analyse();
  const json::Value applied = call("backdrops_apply_photorealistic", kBlue);
  ASSERT_TRUE(ok(applied)) << error_of(applied);
  const std::optional<ImageRgba8> layer = backdrop_layer();
  ASSERT_TRUE(layer);
  ASSERT_EQ(layer->width(), kW);
  // The subject stays where the photo has it; the rest is the blue backdrop.
  EXPECT_GT(placed_right(*layer), 0.985);
  const std::uint8_t* corner = layer->data().data();
  EXPECT_GT(corner[2], 200);
  EXPECT_LT(corner[0], 40);
  ASSERT_TRUE((*s()->document.lock())->backdrop);
  {
    auto timeline = s()->document.lock();
    ASSERT_EQ(((*timeline)->timeline).size(), 1u);
    EXPECT_EQ(((*timeline)->timeline)[0].label, "Backdrop: CycloramaSpotlight");
    EXPECT_EQ(((*timeline)->timeline)[0].kind, "backdrop");
  }

  // Undo takes it away, redo brings it back where it was.
  ASSERT_TRUE(ok(call("timeline_undo", "{}")));
  EXPECT_FALSE(backdrop_layer());
  EXPECT_FALSE((*s()->document.lock())->backdrop);
  ASSERT_TRUE(ok(call("timeline_redo", "{}")));
  const std::optional<ImageRgba8> again = backdrop_layer();
  ASSERT_TRUE(again);
  EXPECT_GT(placed_right(*again), 0.985);
  EXPECT_TRUE((*s()->document.lock())->backdrop);

  // Reset to the original photo removes it.
  ASSERT_TRUE(ok(call("reset_to_original_photo", "{}")));
  EXPECT_FALSE(backdrop_layer());
  EXPECT_FALSE((*s()->document.lock())->backdrop);
}

// Without an analysis in effect the backdrop runs one, and that takes the studio into its local
// AI mode; with one in effect the mode stays as the photographer chose it.
TEST_F(BackdropCommands, AnAnalysisForTheCutOutSwitchesToLocalAi) {
  frame_and_analyse();
  **s()->mode.lock() = bridge_records::EngineMode::PureMath;
  ASSERT_TRUE(ok(call("backdrops_apply_photorealistic", kBlue)));
  EXPECT_EQ(**s()->mode.lock(), bridge_records::EngineMode::PureMath);
  (*s()->document.lock())->ai_analysis = nullptr;
  const json::Value applied = call("backdrops_apply_photorealistic", kBlue);
  EXPECT_TRUE(ok(applied)) << error_of(applied);
  EXPECT_EQ(**s()->mode.lock(), bridge_records::EngineMode::LocalAiOffline);
}

TEST_F(BackdropCommands, RotateAndClear) {
  // Nothing to turn yet.
  EXPECT_EQ(error_of(call("backdrops_rotate_active", R"({"deltaDeg":90})")), "NO_ACTIVE_BACKDROP");
  ASSERT_TRUE(ok(call("backdrops_apply_photorealistic", kBlue)));
  for (const char* bad : {R"({"deltaDeg":90.5})", R"({"deltaDeg":"90"})"}) {
    EXPECT_TRUE(error_of(call("backdrops_rotate_active", bad))
                    .starts_with("invalid args `deltaDeg` for command `backdrops_rotate_active`"))
        << bad;
  }
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(ok(call("backdrops_rotate_active", R"({"deltaDeg":90})")));
  {
    auto timeline = s()->document.lock();
    ASSERT_EQ(((*timeline)->timeline).size(), 5u);
    const char* labels[] = {"Backdrop Rotate (90°)", "Backdrop Rotate (180°)",
                            "Backdrop Rotate (270°)", "Backdrop Rotate (0°)"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(((*timeline)->timeline)[i + 1].label, labels[i]);
  }
  EXPECT_TRUE(ok(call("backdrops_rotate_active", R"({"deltaDeg":-90})")));
  EXPECT_EQ(((*s()->document.lock())->backdrop)->bg_rotation_deg, 270);
  // Clearing removes the layer, the active backdrop and every backdrop step.
  ASSERT_TRUE(ok(call("backdrops_clear_layer", "{}")));
  EXPECT_FALSE(backdrop_layer());
  EXPECT_FALSE((*s()->document.lock())->backdrop);
  EXPECT_TRUE(((*s()->document.lock())->timeline).empty());
  EXPECT_EQ((*s()->document.lock())->timeline_cursor, 0u);
  EXPECT_EQ(error_of(call("backdrops_rotate_active", R"({"deltaDeg":90})")), "NO_ACTIVE_BACKDROP");
}

TEST_F(BackdropCommands, CustomPicturesAndTheCatalogue) {
  // A missing picture fails as an I/O error and changes nothing.
  const json::Value failed =
      call("apply_autonomous_custom_backdrop", R"({"backdropPath":"/nonexistent/beach.jpg"})");
  EXPECT_TRUE(error_of(failed).starts_with(
      "I/O error: Failed opening custom backdrop /nonexistent/beach.jpg: "))
      << error_of(failed);
  EXPECT_FALSE(backdrop_layer());
  EXPECT_TRUE(((*s()->document.lock())->timeline).empty());
  // The catalogue: the 38 built-in entries, blanks for a folder add nothing.
  const json::Value listed = call("backdrops_list_catalog", R"({"customFolder":"   "})");
  ASSERT_TRUE(ok(listed));
  ASSERT_EQ(listed.find("result")->as_array()->size(), 38u);
  EXPECT_EQ(*listed.find("result")->as_array()->front().find("style")->as_string(),
            "old_masters_canvas");
}

// The diffusion program's folder of the test: LOCALAPPDATA points into the fixture's folder, with
// the generator's stand-in and a checkpoint installed when asked.
class SceneRequests : public BackdropCommands {
 protected:
  void SetUp() override {
    BackdropCommands::SetUp();
    if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
    ::setenv("LOCALAPPDATA", (root_ / "appdata").c_str(), 1);
    log_ = root_ / "sd_args.txt";
    ::setenv("ZAVREN_SD_STANDIN_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    ::unsetenv("ZAVREN_SD_STANDIN_LOG");
    ::unsetenv("ZAVREN_SD_STANDIN_FAIL_SEEDS");
    BackdropCommands::TearDown();
  }
  void install_generator() {
    const std::filesystem::path models = root_ / "appdata" / "ZavrenStudio" / "generative_models";
    std::filesystem::create_directories(models / "bin");
    std::filesystem::create_symlink(ZAVREN_SD_STANDIN, models / "bin" / "sd-cli");
    std::ofstream(models / "sd_turbo.safetensors", std::ios::binary) << std::string(2 << 20, 'w');
  }
  std::string generator_args() {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The request's answer: its outcome, checked to be the scene director's for `scene`.
  json::Value scene_request(std::string_view prompt, std::string_view scene) {
    const json::Value answer = call(
        "apply_prompt_edit", "{\"prompt\":" + json::Value(std::string(prompt)).to_compact() + "}");
    EXPECT_TRUE(ok(answer)) << error_of(answer);
    const json::Value* result =
        answer.find("result") ? answer.find("result")->find("result") : nullptr;
    if (result == nullptr) return json::Value();
    EXPECT_EQ(*result->find("suggestedSceneId")->as_string(), scene);
    EXPECT_EQ(*result->find("autonomousMode")->as_string(), "scene_director");
    EXPECT_FALSE(answer.find("result")->find("frame")->is_null());
    return *result;
  }
  std::string backdrop_layer_name() {
    auto l = s()->document.lock();
    const layers_engine::Layer* layer =
        (*l)->layers ? ((*l)->layers)->find_layer(kBackdropLayerId) : nullptr;
    return layer ? layer->name : std::string();
  }
  // The layer as the compositor makes it from the step's settings and generated picture.
  ImageRgba8 composed_from(const TimelineStep& step, const contracts::PreviewAdjustments& lit) {
    const SharedImage source = *(*s()->document.lock())->source;
    const SharedMaskPack pack = *(*s()->document.lock())->ai_analysis;
    auto made = compose_backdrop_for_photo(s(), source, lit, *step.backdrop, pack,
                                           step.backdrop_picture.get());
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? std::move(*made) : ImageRgba8();
  }

  std::filesystem::path log_;
  std::optional<std::string> saved_;
};

// A typed scene request lights the subject for the scene and composes the scene's backdrop
// behind it, painted from the scene's preset when no diffusion program is installed: one edit of
// two steps ("AI Scene: Lighting & Mood", then the backdrop step and the layer "AI Scene:
// park_autumn"), and undo takes both away again.
TEST_F(SceneRequests, WithoutTheGeneratorTheScenesPresetIsPainted) {
  frame_and_analyse();
  scene_request("put me in an autumn park", "park_autumn");
  const std::optional<ImageRgba8> layer = backdrop_layer();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->width(), kW);
  // Round the subject the grey surroundings of the photo are gone.
  const std::uint8_t* corner = layer->data().data();
  EXPECT_FALSE(corner[0] == 110 && corner[1] == 110 && corner[2] == 110);
  EXPECT_EQ(backdrop_layer_name(), "AI Scene: park_autumn");
  const auto active = (*s()->document.lock())->backdrop;
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, pick_backdrop_preset_for_scene("park_autumn"));
  EXPECT_TRUE(generator_args().empty());
  {
    auto timeline = s()->document.lock();
    ASSERT_EQ(((*timeline)->timeline).size(), 2u);
    EXPECT_EQ(((*timeline)->timeline)[0].label, "AI Scene: Lighting & Mood");
    EXPECT_EQ(((*timeline)->timeline)[0].kind, "scene");
    EXPECT_EQ(((*timeline)->timeline)[1].label, "AI Scene: park_autumn");
    EXPECT_EQ(((*timeline)->timeline)[1].kind, "backdrop");
    EXPECT_FALSE(((*timeline)->timeline)[1].backdrop_picture);
  }
  {
    auto history = s()->document.lock();
    EXPECT_EQ(((*history)->history).current().label, "AI Scene: park_autumn");
  }
  // A step at a time: the backdrop goes first, then the scene's light.
  ASSERT_TRUE(ok(call("timeline_undo", "{}")));
  EXPECT_FALSE(backdrop_layer());
  EXPECT_FALSE((*s()->document.lock())->backdrop);
  EXPECT_NE(((*s()->document.lock())->adjustments).ai_scene.relight_strength, 0.0f);
  ASSERT_TRUE(ok(call("timeline_undo", "{}")));
  EXPECT_EQ(((*s()->document.lock())->adjustments).ai_scene.relight_strength, 0.0f);
}

// Scene requests typed in each language, Polish endings among them, each one edit named after
// its scene: the lighting step, then the backdrop step, the history entry and the layer "AI Scene:
// <scene>". A request that names no place setting is the parser's, and puts no backdrop in.
TEST_F(SceneRequests, ScenesTypedInThreeLanguagesNameTheirStepAndLayer) {
  frame_and_analyse();
  struct Case {
    std::string_view request;
    std::string_view scene;
  };
  const Case cases[] = {
      {"as if I were on a beach, background", "beach_sunset"},
      {"ponme en la playa al atardecer", "beach_sunset"},
      {"jakbym był nad morzem o zachodzie słońca", "beach_sunset"},
      {"w jesiennym parku", "park_autumn"},
      {"tło w stylu cyberpunkowym", "neon_street"},
      {"w parkowej alejce", "park_spring"},
      {"ponme en un túnel", "night_tunnel"},
  };
  std::size_t steps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    scene_request(c.request, c.scene);
    const std::string label = "AI Scene: " + std::string(c.scene);
    EXPECT_EQ(backdrop_layer_name(), label);
    {
      auto timeline = s()->document.lock();
      ASSERT_EQ(((*timeline)->timeline).size(), steps + 2);
      EXPECT_EQ(((*timeline)->timeline)[steps].label, "AI Scene: Lighting & Mood");
      EXPECT_EQ(((*timeline)->timeline)[steps + 1].label, label);
      EXPECT_EQ(*((*timeline)->timeline)[steps + 1].backdrop,
                pick_backdrop_preset_for_scene(c.scene));
    }
    EXPECT_EQ(((*s()->document.lock())->history).current().label, label);
    steps += 2;
  }

  // "Playa" with no setting word is no scene: the backdrop stays as the last scene left it.
  const json::Value answer = call("apply_prompt_edit", R"({"prompt":"playa"})");
  ASSERT_TRUE(ok(answer)) << error_of(answer);
  EXPECT_TRUE(answer.find("result")->find("result")->find("suggestedSceneId")->is_null());
  EXPECT_EQ(backdrop_layer_name(), "AI Scene: night_tunnel");
}

// With a tier's model and the diffusion program in place, the request itself goes to the program
// (seed 42017, one picture at the photo's size) and the subject is composed over its picture with
// the scene's settings; the step holds the picture, so undo and redo, a turn of the backdrop and a
// failing generator keep to what the request made.
TEST_F(SceneRequests, WithTheGeneratorTheRequestIsGenerated) {
  install_generator();
  frame_and_analyse();
  const json::Value outcome = scene_request("en la playa al atardecer", "beach_sunset");
  // The request reaches the program as the scene's own prompt.
  const std::string args = generator_args();
  EXPECT_NE(args.find("-p\nphotorealistic background environment, cinematic golden sunset beach"),
            std::string::npos)
      << args;
  EXPECT_NE(args.find("-s\n" + std::to_string(generative_engine::diffusion_seed(42017, 0)) + "\n"),
            std::string::npos)
      << args;
  EXPECT_EQ(args.find("--end--"), args.rfind("--end--")) << "one picture asked for";

  contracts::PreviewAdjustments lit;
  ASSERT_TRUE(contracts::json::read_json_text<contracts::PreviewAdjustments>(
                  outcome.find("adjustments")->to_compact())
                  .has_value());
  lit = *contracts::json::read_json_text<contracts::PreviewAdjustments>(
      outcome.find("adjustments")->to_compact());
  TimelineStep placed;
  {
    auto timeline = s()->document.lock();
    ASSERT_EQ(((*timeline)->timeline).size(), 2u);
    placed = ((*timeline)->timeline)[1];
  }
  EXPECT_EQ(placed.label, "AI Scene: beach_sunset");
  EXPECT_EQ(*placed.backdrop, pick_backdrop_preset_for_scene("beach_sunset"));
  ASSERT_TRUE(placed.backdrop_picture);
  const ImageRgba8 generated = composed_from(placed, lit);
  EXPECT_EQ(*backdrop_layer(), generated);
  EXPECT_EQ(backdrop_layer_name(), "AI Scene: beach_sunset");
  // The painted preset is another picture.
  TimelineStep painted = placed;
  painted.backdrop_picture = nullptr;
  EXPECT_NE(composed_from(painted, lit), generated);

  // Undo and redo replay the step: the same layer, by the same name, from the kept picture.
  ::setenv("ZAVREN_SD_STANDIN_FAIL_SEEDS",
           std::to_string(generative_engine::diffusion_seed(42017, 0)).c_str(), 1);
  ASSERT_TRUE(ok(call("timeline_undo", "{}")));
  ASSERT_TRUE(ok(call("timeline_redo", "{}")));
  EXPECT_EQ(*backdrop_layer(), generated);
  EXPECT_EQ(backdrop_layer_name(), "AI Scene: beach_sunset");
  // Turning the backdrop turns the generated picture, not the preset's painting.
  ASSERT_TRUE(ok(call("backdrops_rotate_active", R"({"deltaDeg":180})")));
  TimelineStep turned;
  {
    auto timeline = s()->document.lock();
    turned = ((*timeline)->timeline).back();
  }
  EXPECT_EQ(turned.backdrop_picture, placed.backdrop_picture);
  EXPECT_EQ(*backdrop_layer(), composed_from(turned, lit));

  // A generator that fails paints the preset instead, without an error.
  scene_request("en la playa, fondo", "beach_sunset");
  {
    auto timeline = s()->document.lock();
    EXPECT_FALSE(((*timeline)->timeline).back().backdrop_picture);
    EXPECT_EQ(((*timeline)->timeline).back().label, "AI Scene: beach_sunset");
  }
}

TEST_F(BackdropCommands, NoPhotoOpen) {
  (*s()->document.lock())->source = std::nullopt;
  (*s()->document.lock())->original = std::nullopt;
  for (const char* command :
       {"backdrops_apply_photorealistic", "backdrops_preview_photorealistic"}) {
    EXPECT_EQ(error_of(call(command, R"({"settings":{}})")), "No image loaded") << command;
  }
}

}  // namespace
}  // namespace zavren::backend
