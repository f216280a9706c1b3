// The generative commands over the loopback bridge: variations placed as layers and chosen,
// outpainting that rebuilds the document, backdrops from the diffusion program (a stand-in that
// speaks its command line), the status and import of packs, and the request keyword tables.
#include "zavren/backend/generative_commands.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "answer_helpers.hpp"
#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backdrops/backdrops.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/generative_producers.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/preview_encoding.hpp"

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
namespace ge = generative_engine;
namespace le = layers_engine;

// A missing member and one that is no string both give an empty string, so a wrong answer shows up
// as a failed comparison with the expected text instead of a null dereference.
std::string str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string();
}

// JSON numbers keep their unsigned, signed and floating values in separate fields, so the kind
// decides which one is read. A missing or non-numeric member gives -1, which no expected width or
// height equals.
double num(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || !m->as_number()) return -1;
  const json::Number& n = *m->as_number();
  return n.kind == json::Number::Kind::Unsigned ? static_cast<double>(n.u)
         : n.kind == json::Number::Kind::Signed ? static_cast<double>(n.i)
                                                : n.f;
}

// The result refers into `v`, so the answer it came from must stay alive and unassigned while the
// list is in use. The static empty vector gives a missing list something to refer to as well.
const std::vector<json::Value>& list(const json::Value& v, std::string_view key) {
  static const std::vector<json::Value> none;
  const json::Value* l = v.find(key);
  return l && l->as_array() ? *l->as_array() : none;
}

// Builds the arguments by joining text, without escaping: `prompt` must hold no quotes or
// backslashes, and `more` is the raw JSON array for outpaintPct. The seed 42017, creativity 70 and
// three variations are the same for each run, so expected labels and seeds can be written down as
// constants.
std::string request(std::string_view mode, std::string_view prompt, std::string_view more = "") {
  return std::string(R"({"request":{"mode":")") + std::string(mode) + R"(","prompt":")" +
         std::string(prompt) +
         R"(","seed":42017,"creativity":70,"identityFidelity":88,"outpaintPct":)" +
         (more.empty() ? std::string("[12,12,0,0]") : std::string(more)) + R"(,"variations":3}})";
}

// Runs a studio in this process with its own temporary directory and a client connected to it.
// Members are built before SetUp, so the studio is already running when LOCALAPPDATA is
// redirected; the status test expects the redirected models directory all the same, so that path
// has to be looked up after startup. Tests reach the document directly through its lock and keep
// that lock in a short block, because the next command needs the same document.
class GenerativeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("LOCALAPPDATA");
    // The value is copied at once, since the setenv that follows may invalidate the pointer getenv
    // returned.
    if (old) saved_ = old;
    ::setenv("LOCALAPPDATA", (dir_ / "appdata").c_str(), 1);
    models_ = dir_ / "appdata" / "ZavrenStudio" / "generative_models";
  }
  void TearDown() override {
    // An empty `saved_` means the variable was not set at all, which is different from being set
    // to an empty text; the first case has to end in unsetenv. The environment belongs to the
    // whole process, so a leftover value would reach the next test.
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    // Cleared here too because a failed ASSERT leaves a test before its own unsetenv, and the
    // backdrop test ends with the garbage mode still set.
    for (const char* v : {"ZAVREN_SD_STANDIN_MODE", "ZAVREN_SD_STANDIN_FAIL_SEEDS"}) ::unsetenv(v);
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of TearDown. The
    // studio and its client still exist at this point, as members are destroyed afterwards.
    fs::remove_all(dir_, ec);
  }

  // Opens a patterned JPEG through the same command a page would send. It returns void because the
  // ASSERT macros need that, and a failure in it ends this helper, not the test that called it.
  void open_photo(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    // Every fourth byte is an opaque alpha and the others run through 0 to 199, so neighbouring
    // pixels differ: the first is 0, 7, 14 and the second 28, 35, 42.
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 7) % 200);
    auto image = contracts::ImageRgba8::from_raw(w, h, std::move(px));
    auto bytes = raw_io::encode_jpeg_bytes(*image, 92);
    ASSERT_TRUE(bytes.has_value());
    const fs::path photo = dir_ / "photo.jpg";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the command opens it.
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
    Answer a = call(*main, "open_image_file",
                    "{\"path\":" + json::Value(photo.string()).to_compact() + "}");
    ASSERT_TRUE(a.ok) << a.error;
  }
  // Lays out what a diffusion run looks for under the models directory: the program as bin/sd-cli
  // and a weights file of 2 MiB (2 << 20 = 2,097,152 bytes). Call it once per test, because
  // create_symlink throws when the link already exists.
  void install_standin() {
    fs::create_directories(models_ / "bin");
    fs::create_symlink(ZAVREN_SD_STANDIN, models_ / "bin" / "sd-cli");
    std::ofstream(models_ / "sd_turbo.safetensors", std::ios::binary) << std::string(2 << 20, 'w');
  }
  // Copies the names in the document's order, so the result stays valid after the lock is given
  // back on return. A document without layers gives an empty list.
  std::vector<std::string> layer_names() {
    auto l = studio.state->document.lock();
    std::vector<std::string> out;
    if ((*l)->layers) {
      for (const auto& layer : ((*l)->layers)->layers) out.push_back(layer.name);
    }
    return out;
  }

  // mkdtemp writes the chosen name over the six X in place, which is why the pattern is a local,
  // writable string and not a constant.
  fs::path dir_ = [] {
    std::string pattern = (fs::temp_directory_path() / "zavren-gen-cmd-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  std::optional<std::string> saved_;
  fs::path models_;
  // Must stay declared before `main`, whose initializer connects to it; destruction runs the other
  // way round, so the client goes before the studio.
  RunningStudio studio{CommandHandlers::builtin(), 0, start_engines(nullptr)};
  std::unique_ptr<WsClient> main = studio.connect("main");
};

TEST_F(GenerativeCommands, NoPhotoNoRun) {
  Answer a = call(*main, "gen_run_variations", request("generative_fill", "add flowers"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "No image loaded");
  a = call(*main, "gen_select_variation", R"({"variationId":"x"})");
  EXPECT_EQ(a.error, "No cached generative variations");
  // A refused run must leave no step behind, or undo would have something to take back that never
  // happened.
  EXPECT_TRUE((*studio.state->document.lock())->timeline.empty());
}

// Follows one run from the answer through the layer and the timeline to the cache of candidates,
// then chooses others from that cache. `vars` refers into `run.result`, so the second run is
// stored in an answer of its own.
TEST_F(GenerativeCommands, FillPlacesTheFirstCandidateAndAnotherCanBeChosen) {
  open_photo(96, 64);
  // The blanks around the prompt matter: the layer name is the trimmed prompt cut to 28
  // characters, "add flowers to the meadow pl". Cutting before trimming would spend two characters
  // on blanks and lose the "pl".
  Answer run = call(*main, "gen_run_variations",
                    request("generative_fill", "  add flowers to the meadow please  "));
  ASSERT_TRUE(run.ok) << run.error;
  const auto& vars = list(run.result, "variations");
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(str(run.result, "activeVariationId"), str(vars[0], "id"));
  EXPECT_EQ(str(vars[0], "label"), "Variation 1 (Seed 2030)");
  EXPECT_EQ(str(vars[0], "backendUsed"),
            "Zavren Local Exemplar & Diffusion-Ready Synthesizer (0% Cloud)");
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "begins with".
  EXPECT_EQ(str(vars[0], "previewDataUrl").rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(num(vars[0], "width"), 96);
  const std::string layer_id = str(run.result, "layerId");
  EXPECT_EQ(layer_id.rfind("gen-", 0), 0u);
  EXPECT_EQ(layer_names(),
            (std::vector<std::string>{"Background", "Gen AI: add flowers to the meadow pl"}));
  EXPECT_NE(run.result.find("layerState")->find("renderedFrame"), nullptr);
  {
    auto steps = studio.state->document.lock();
    // The run leaves exactly one step, and that step names the layer it made. Undo, redo and
    // toggling depend on this link to find the layer again.
    ASSERT_EQ(((*steps)->timeline).size(), 1u);
    EXPECT_EQ(((*steps)->timeline)[0].kind, "layer");
    ASSERT_TRUE(((*steps)->timeline)[0].generated_layer);
    EXPECT_EQ(((*steps)->timeline)[0].generated_layer->layer_id, layer_id);
  }

  // The second candidate replaces the layer's pixels; no new step, no new layer.
  Answer chosen =
      call(*main, "gen_select_variation", R"({"variationId":")" + str(vars[1], "id") + R"("})");
  ASSERT_TRUE(chosen.ok) << chosen.error;
  EXPECT_EQ(layer_names().size(), 2u);
  {
    auto doc = studio.state->document.lock();
    const auto* layer = (*doc)->layers->find_layer(layer_id);
    ASSERT_NE(layer, nullptr);
    // Compares the layer's pixels with the cached candidate itself, so a choice that changed just
    // the name or the active id would not pass.
    EXPECT_EQ(layer->raster->to_rgba(), (*doc)->variations->variations[1].image);
  }
  EXPECT_EQ((*studio.state->document.lock())->timeline.size(), 1u);

  // After the layer was deleted, choosing adds it again with the cached id and name.
  {
    // The layer is taken out of the document directly, not by a command, so its step and the
    // cached candidates remain and the next choice meets a missing layer.
    auto layers = studio.state->document.lock();
    ((*layers)->layers)->remove_layer(layer_id);
  }
  ASSERT_TRUE(
      call(*main, "gen_select_variation", R"({"variationId":")" + str(vars[2], "id") + R"("})").ok);
  EXPECT_EQ(layer_names().back(), "Gen AI: add flowers to the meadow pl");

  // A second run replaces the cache: ids of the first run are gone.
  Answer second = call(*main, "gen_run_variations", request("generative_remove", ""));
  ASSERT_TRUE(second.ok) << second.error;
  // With an empty prompt the name falls back to that of the mode.
  EXPECT_EQ(layer_names().back(), "Gen AI: GenerativeRemove");
  EXPECT_NE(str(second.result, "layerId"), layer_id);
  EXPECT_EQ(
      call(*main, "gen_select_variation", R"({"variationId":")" + str(vars[0], "id") + R"("})")
          .error,
      "Variation not found");
}

// A generated layer comes and goes with its timeline step, while a layer without a step must
// survive each replay. That is why the timeline cannot simply rebuild the layer list from its
// steps.
TEST_F(GenerativeCommands, UndoAndRedoTakeTheGeneratedLayerAwayAndBack) {
  open_photo(96, 64);
  Answer run = call(*main, "gen_run_variations", request("generative_fill", "add flowers"));
  ASSERT_TRUE(run.ok) << run.error;
  const std::string layer_id = str(run.result, "layerId");
  // A layer the user made without a timeline step is kept through undo and redo.
  {
    // The layer is pushed straight into the document, at the document's size of 96 x 64, so no
    // step knows of it.
    auto layers = studio.state->document.lock();
    le::Layer own = le::make_layer("Mine", le::PixelLayer{});
    own.raster = le::TiledRaster::empty(96, 64);
    ((*layers)->layers)->push_layer(std::move(own));
  }
  const std::vector<std::string> all{"Background", "Gen AI: add flowers", "Mine"};
  ASSERT_EQ(layer_names(), all);

  Answer undo = call(*main, "timeline_undo", "{}");
  ASSERT_TRUE(undo.ok) << undo.error;
  EXPECT_EQ(layer_names(), (std::vector<std::string>{"Background", "Mine"}));
  Answer redo = call(*main, "timeline_redo", "{}");
  ASSERT_TRUE(redo.ok) << redo.error;
  // Redo appends the generated layer at the end instead of returning it to its old place, so it
  // now comes after "Mine".
  EXPECT_EQ(layer_names(), (std::vector<std::string>{"Background", "Mine", "Gen AI: add flowers"}));
  {
    auto layers = studio.state->document.lock();
    const auto* layer = ((*layers)->layers)->find_layer(layer_id);
    ASSERT_NE(layer, nullptr);
    // The pixels come back from the image kept in the step, so redo needs no new run of the
    // generator.
    EXPECT_EQ(layer->raster->to_rgba(), (*layers)->timeline[0].generated_layer->image);
  }
  // Switching the step off removes the layer as well; a replay that keeps it leaves it in place.
  const std::string toggle =
      R"({"opId":")" + (*studio.state->document.lock())->timeline.at(0).id + "\"}";
  // The same command text is sent twice, first to switch the step off and then on again. This
  // works because the step keeps its id through the replay.
  ASSERT_TRUE(call(*main, "timeline_toggle_step", toggle).ok);
  EXPECT_EQ(layer_names(), (std::vector<std::string>{"Background", "Mine"}));
  ASSERT_TRUE(call(*main, "timeline_toggle_step", toggle).ok);
  EXPECT_EQ(layer_names(), (std::vector<std::string>{"Background", "Mine", "Gen AI: add flowers"}));
  // Going back to the original empties the timeline: no generated layer is left behind.
  Answer reset = call(*main, "reset_to_original_photo", "{}");
  ASSERT_TRUE(reset.ok) << reset.error;
  EXPECT_EQ(layer_names(), (std::vector<std::string>{"Background", "Mine"}));
}

// The first two percentages add up to 20 and so do the last two, so 100 x 50 grows to 120 x 60.
// Source, meta and layer document each hold a width, and undo has to bring all three back together
// or later edits would work on mismatched sizes.
TEST_F(GenerativeCommands, UndoOfAnOutpaintGivesBackThePictureOfItsSize) {
  open_photo(100, 50);
  ASSERT_TRUE(
      call(*main, "gen_run_variations", request("generative_outpaint", "", "[10,10,20,0]")).ok);
  ASSERT_EQ(((*studio.state->document.lock())->source)->get()->width(), 120u);
  ASSERT_TRUE(call(*main, "timeline_undo", "{}").ok);
  EXPECT_EQ(((*studio.state->document.lock())->source)->get()->width(), 100u);
  EXPECT_EQ(((*studio.state->document.lock())->meta)->width, 100u);
  {
    auto layers = studio.state->document.lock();
    EXPECT_EQ(((*layers)->layers)->width, 100u);
  }
  EXPECT_EQ(layer_names(), std::vector<std::string>{"Background"});
  ASSERT_TRUE(call(*main, "timeline_redo", "{}").ok);
  EXPECT_EQ(((*studio.state->document.lock())->source)->get()->width(), 120u);
  {
    auto layers = studio.state->document.lock();
    EXPECT_EQ(((*layers)->layers)->width, 120u);
  }
}

TEST_F(GenerativeCommands, OutpaintRebuildsTheDocument) {
  open_photo(100, 50);
  Answer run =
      call(*main, "gen_run_variations", request("generative_outpaint", "", "[10,10,20,0]"));
  ASSERT_TRUE(run.ok) << run.error;
  const auto& vars = list(run.result, "variations");
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(num(vars[0], "width"), 120);
  EXPECT_EQ(num(vars[0], "height"), 60);
  // The first outpaint candidate becomes the new Background itself; a layer on top would not fit a
  // document that has just changed its size.
  EXPECT_EQ(layer_names(), std::vector<std::string>{"Background"});
  EXPECT_EQ(((*studio.state->document.lock())->source)->get()->width(), 120u);
  EXPECT_EQ(((*studio.state->document.lock())->meta)->width, 120u);
  // Another candidate of the rebuilt size goes on top as the generated layer.
  ASSERT_TRUE(
      call(*main, "gen_select_variation", R"({"variationId":")" + str(vars[1], "id") + R"("})").ok);
  EXPECT_EQ(layer_names(), (std::vector<std::string>{"Background", "Gen AI: GenerativeOutpaint"}));
  EXPECT_EQ(((*studio.state->document.lock())->source)->get()->width(), 120u);
}

TEST_F(GenerativeCommands, BackdropsFromTheDiffusionProgram) {
  open_photo(90, 60);
  install_standin();
  Answer run = call(*main, "gen_run_variations", request("harmonized_backdrop", "playa"));
  ASSERT_TRUE(run.ok) << run.error;
  const auto& vars = list(run.result, "variations");
  ASSERT_EQ(vars.size(), 3u);
  // Labels count from 1, so the third candidate is #3.
  EXPECT_EQ(str(vars[2], "label"), "AI Scene #3");
  EXPECT_EQ(str(vars[0], "backendUsed").rfind("Local Vulkan Diffusion (Zavren Gen Light", 0), 0u);
  EXPECT_EQ(num(vars[0], "width"), 90);

  // A failing seed falls back to the scene's preset backdrops, painted behind the subject.
  ::setenv("ZAVREN_SD_STANDIN_FAIL_SEEDS", "49949", 1);
  // The program is started from this process and so inherits the variable that makes a seed fail.
  // `run` is assigned anew here, which is why the lists below are looked up again instead of using
  // `vars`.
  run = call(*main, "gen_run_variations", request("harmonized_backdrop", "playa"));
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(str(list(run.result, "variations")[0], "label"), "Golden Sunset Beach");
  // The first and the third label are both preset names, so one failed seed replaces the set and
  // does not just fill a gap in it.
  EXPECT_EQ(str(list(run.result, "variations")[2], "label"), "Warm Window Sunbeams");
  EXPECT_EQ(str(list(run.result, "variations")[0], "backendUsed"),
            "Zavren BiRefNet Multi-Person + Photorealistic Harmonizer (0% Cloud)");
  ::unsetenv("ZAVREN_SD_STANDIN_FAIL_SEEDS");

  // An output that cannot be decoded falls back too (the runner's error is not the run's).
  ::setenv("ZAVREN_SD_STANDIN_MODE", "garbage", 1);
  run = call(*main, "gen_run_variations", request("harmonized_backdrop", "playa"));
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(str(list(run.result, "variations")[0], "label"), "Golden Sunset Beach");
}

// Each generated picture goes behind the subject through the compositor, with the settings of a
// diffusion backdrop: the result is the compositor's, not the picture pasted under a matte.
TEST_F(GenerativeCommands, DiffusionBackdropsGoThroughTheCompositor) {
  install_standin();
  std::vector<std::uint8_t> px(std::size_t{80} * 60 * 4);
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : 40 + (i * 13) % 180);
  const contracts::ImageRgba8 developed = *contracts::ImageRgba8::from_raw(80, 60, std::move(px));
  // A matte of 8 x 6 cells over 80 x 60 pixels, 10 pixels to a cell. The subject fills columns 3
  // to 5 and rows 1 to 5, about x 30 to 59 and y 10 to 59, so the compositor has both a subject
  // and a background to work on.
  provider_onnx_local::AiVisionMaskPack pack;
  pack.matte_w = 8;
  pack.matte_h = 6;
  pack.subject_matte.assign(48, 0);
  for (std::uint32_t y = 1; y < 6; ++y)
    for (std::uint32_t x = 3; x < 6; ++x) pack.subject_matte[y * 8 + x] = 255;
  // Creativity is left at its default. The expected pictures below are composed with the settings
  // for 70, so the two agree as long as that default is 70.
  ge::GenerativeRequest req;
  req.mode = ge::GenerativeMode::HarmonizedBackdrop;
  req.prompt = "playa";
  req.seed = 42017;
  req.variations.value = 2;
  const std::optional<std::vector<std::uint8_t>> no_selection;

  // The inputs are pointers to locals of this test, which have to outlive the call. The empty
  // selection gets a variable of its own for the same reason.
  ProducerInputs in;
  in.developed = &developed;
  in.selection = &no_selection;
  in.pack = &pack;
  in.request = &req;
  in.models_dir = models_;
  auto made = produce_variations(in);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_EQ(made->size(), 2u);

  // Runs the program again with the same prompt, size, seed and count to get the raw pictures. The
  // comparison relies on equal arguments giving equal pictures.
  auto pictures = ge::run_diffusion_variations(models_, "playa", 80, 60, 42017, 2);
  // The outer value says that the runner reported no error, the inner one that it did deliver
  // pictures; both are needed before reading them.
  ASSERT_TRUE(pictures.has_value() && pictures->has_value());
  const bridge_records::BackdropComposeSettings settings = diffusion_backdrop_settings(70);
  for (std::size_t j = 0; j < 2; ++j) {
    const contracts::ImageRgba8& picture = (**pictures).images[j];
    auto composed = backdrops::compose_backdrop_with_image(developed, &picture, &pack, settings);
    ASSERT_TRUE(composed.has_value());
    EXPECT_EQ((*made)[j].image, *composed) << j;
    EXPECT_EQ((*made)[j].label, "AI Scene #" + std::to_string(j + 1));
  }

  // Light harmony follows the creativity within 50..88; the rest is fixed.
  EXPECT_EQ(diffusion_backdrop_settings(70).harmonize_light, 66.5f);
  EXPECT_EQ(diffusion_backdrop_settings(10).harmonize_light, 50.0f);
  EXPECT_EQ(diffusion_backdrop_settings(100).harmonize_light, 88.0f);
  EXPECT_EQ(settings.edge_decontaminate, 78.0f);
  EXPECT_EQ(settings.edge_feather_px, 3.0f);
  EXPECT_EQ(settings.rim_light_wrap, 56.0f);
  EXPECT_EQ(settings.virtual_aperture_f, 2.0f);
  EXPECT_EQ(settings.ground_shadow, 54.0f);
  EXPECT_EQ(settings.seed, 101u);
  EXPECT_EQ(settings.style, bridge_records::ProceduralBackdropStyle::OldMastersCanvas);
  EXPECT_FALSE(settings.custom_path.has_value());
}

TEST_F(GenerativeCommands, StatusImportAndClassify) {
  Answer status = call(*main, "gen_get_status_and_packs", "{}");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(str(status.result, "modelsDir"), models_.string());
  EXPECT_EQ(str(status.result, "recommendedTier"), "cpu_local");
  // The member has to be present and null, so a page can tell "nothing detected" from an answer
  // that lacks the field.
  EXPECT_TRUE(status.result.find("detectedVramMb")->is_null());
  EXPECT_EQ(list(status.result, "packs").size(), 3u);
  EXPECT_FALSE(*status.result.find("sdRuntimeInstalled")->as_bool());

  install_standin();
  std::ofstream(dir_ / "mine.ckpt", std::ios::binary) << std::string(3 << 20, 'k');
  Answer imported = call(
      *main, "gen_import_local_pack",
      R"({"packId":"gen_studio_8gb","sourcePath":")" + (dir_ / "mine.ckpt").string() + R"("})");
  ASSERT_TRUE(imported.ok) << imported.error;
  EXPECT_TRUE(*imported.result.find("installed")->as_bool());
  // Both the pack id and the path are wrong here, and the error is about the pack: the id is
  // checked before the file is touched.
  EXPECT_EQ(call(*main, "gen_import_local_pack", R"({"packId":"x","sourcePath":"/nope"})").error,
            "Invalid parameter: Unknown generative pack x");
  // The program was installed while the studio was running, so the status must look at the disk on
  // each request and not remember its first answer.
  status = call(*main, "gen_get_status_and_packs", "{}");
  EXPECT_TRUE(*status.result.find("sdRuntimeInstalled")->as_bool());

  Answer routed = call(*main, "gen_classify_prompt", R"({"prompt":"Quita el cable del fondo"})");
  ASSERT_TRUE(routed.ok);
  EXPECT_EQ(str(routed.result, "route"), "generative_pixel_synthesis");
  EXPECT_EQ(str(routed.result, "suggestedMode"), "generative_remove");
  EXPECT_EQ(
      call(*main, "gen_install_online_pack", R"({})").error.find("packId") != std::string::npos,
      true);
}

TEST(GenerativeKeywords, PortraitWords) {
  // Upper case counts, and so does "surface", so keywords are found inside longer words. The blank
  // in "sk in" below breaks the match.
  for (const char* yes : {"mejora la piel", "SKIN", "surface", "wygladz", "Retrato en el parque"}) {
    EXPECT_TRUE(prompt_mentions_portrait(yes)) << yes;
  }
  for (const char* no : {"", "fondo de playa", "sk in"})
    EXPECT_FALSE(prompt_mentions_portrait(no)) << no;
}

TEST(GenerativeKeywords, ScenePresets) {
  struct Case {
    std::string prompt;
    std::string first;
  };
  // Covers case (PARQUE), accents (Túnel) and keywords inside words (marina). "tunnel at night"
  // names two scenes and the tunnel wins, while an empty and an unknown prompt share one default.
  // Reordering the keyword table can change such answers.
  for (const Case& c : std::vector<Case>{{"tunnel at night", "Night Tunnel (Warm Sodium)"},
                                         {"PARQUE", "Spring Park Sun Bokeh"},
                                         {"Túnel", "Night Tunnel (Warm Sodium)"},
                                         {"", "Editorial Warm Mocha Studio"},
                                         {"nothing known", "Editorial Warm Mocha Studio"},
                                         {"una de las fotos", "Spring Park Sun Bokeh"},
                                         {"marina", "Golden Sunset Beach"},
                                         {"linkedin headshot", "Modern Glass Office"},
                                         {"noc w mieście", "European Street Night Bokeh"}}) {
    EXPECT_EQ(scene_backdrop_presets(c.prompt, 0)[0].name, c.first) << c.prompt;
  }
  const auto tunnel = scene_backdrop_presets("tunel", 905);
  // Pinned with 905 as the seed argument; none of the three presets simply takes that number over.
  EXPECT_EQ(tunnel[0].settings.seed, 22u);
  EXPECT_EQ(tunnel[1].settings.seed, 33u);
  EXPECT_EQ(tunnel[2].settings.seed, 51u);
  EXPECT_EQ(tunnel[2].settings.style, bridge_records::ProceduralBackdropStyle::NeonRainyStreet);
  EXPECT_EQ(tunnel[1].settings.accent_rgb, (bridge_records::Rgb8{96, 218, 244}));
  EXPECT_EQ(tunnel[0].settings.edge_decontaminate, 76.0f);
}

}  // namespace
}  // namespace zavren::backend::testing
