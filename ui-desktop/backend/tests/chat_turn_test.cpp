// One chat turn on a state with the real engines: the events it sends (or not), the progress
// percentages, what each action kind changes and records, the notes of actions that cannot
// apply, failures that keep earlier changes, the scene backdrop layer (with the diffusion
// stand-in) and the photo snapshot.
#include "zavren/backend/chat_turn.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "poisoned_lock.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/scene_layers.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {
namespace {

namespace ca = chat_assistant;
namespace fs = std::filesystem;
namespace json = contracts::json;
using testing::poison;

// Collects the events of a turn so a test can check their order and payloads afterwards. The mutex
// guards every access to the list, so emitting from another thread stays possible.
class Recorder final : public EventEmitter {
 public:
  // Reports success for every event and ignores the scope, so no test here sees a turn react to a
  // failed delivery.
  Result<void, std::string> emit(std::string_view event, std::string_view payload,
                                 const EventScope&) override {
    std::lock_guard lock(mutex_);
    // A payload that does not parse is kept as a default value instead of being dropped, so checks
    // on the number and position of events still hold.
    auto v = json::Value::parse(payload);
    events_.emplace_back(std::string(event), v ? *v : json::Value());
    return {};
  }
  // Hands over the events gathered since the previous call and leaves the list empty. Tests also
  // call it just to discard events from earlier turns, before the one they want to look at.
  std::vector<std::pair<std::string, json::Value>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

// A missing key or a value that is not a string gives an empty string, so a wrong payload shows up
// as a failed comparison rather than a null dereference.
std::string str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string();
}

// Returns -1 for a missing key or a value that is not a number, which cannot be mistaken for a
// percentage or a step index.
int num(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || !m->as_number()) return -1;
  return static_cast<int>(m->as_number()->u);
}

// Leaves warmth unset when it is 0, so the action touches exposure alone. The section recorded for
// the step depends on this: develop(0.9f) is a light and tone step, develop(0.6f, 25) covers all
// sections. An explicit warmth of 0 cannot be asked for through this helper.
ca::SetDevelop develop(float exposure, float warmth = 0) {
  ca::SetDevelop d;
  d.exposure = exposure;
  if (warmth != 0) d.warmth = warmth;
  return d;
}

// Gives each test its own directory, catalogue and engine state. The members are built before
// SetUp runs, so the engines start under the process's own LOCALAPPDATA and the redirected value
// applies only from SetUp on.
class ChatTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty saved_ means the variable did not exist, which TearDown has to tell apart from a
    // variable set to an empty text.
    if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
    ::setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    // The error code overload keeps a failed removal from throwing. The members, store included,
    // are still alive here, because they are destroyed only after TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Writes a generated JPEG into the test directory and opens it the way a file on disk is opened.
  // A failed ASSERT in here only leaves this helper, not the test that called it.
  void open_photo(std::uint32_t w = 96, std::uint32_t h = 64) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    // Every fourth byte is alpha and stays 255; the others run from 30 to 209, so no channel
    // starts at black or white. The first pixel is 30, 41, 52, 255.
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : 30 + (i * 11) % 180);
    auto bytes =
        raw_io::encode_jpeg_bytes(*contracts::ImageRgba8::from_raw(w, h, std::move(px)), 92);
    ASSERT_TRUE(bytes.has_value());
    const fs::path photo = dir / "photo.jpg";
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before it is opened below.
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
    auto frame = open_photo_document(state, photo);
    ASSERT_TRUE(frame.has_value()) << frame.error();
  }

  // Runs one turn on the shared state, so edits pile up over the calls of a test. Without with_app
  // the turn gets a null handle and has nowhere to send events.
  Result<ChatTurnOutcome, std::string> turn(std::vector<ca::ChatAction> actions,
                                            std::string_view language = "en",
                                            bool with_app = true) {
    return run_chat_turn(state, with_app ? &app : nullptr, language, "a message", actions);
  }
  std::vector<std::string> step_labels() {
    std::vector<std::string> out;
    for (const auto& s : (*state->document.lock())->timeline) out.push_back(s.label);
    return out;
  }
  // Returns a copy, so a value kept by a test stays as it was while later turns change the
  // document.
  contracts::PreviewAdjustments adjustments() { return (*state->document.lock())->adjustments; }

  // Must stay the first of these members: store and app are initialised from it, and members are
  // built in the order they are declared. The random suffix keeps test processes running side by
  // side apart.
  fs::path dir = [] {
    std::random_device rd;
    fs::path d = fs::temp_directory_path() / ("zavren-chat-turn-" + std::to_string(rd()));
    fs::create_directories(d);
    return d;
  }();
  std::optional<std::string> saved_;
  std::shared_ptr<session_store::SessionStore> store =
      session_store::SessionStore::open_file(dir / "catalogue.db").value();
  AppEngineState state = AppEngineState::create(start_engines(store), RenderGraph::develop_chain());
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  AppHandle app{recorder, dir};
};

TEST_F(ChatTurn, EventsOnlyWithAHandle) {
  open_photo();
  auto empty = turn({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->applied_actions.empty() && empty->diagnostic_notes.empty());
  EXPECT_FALSE(empty->analysis || empty->preview_changed || empty->offers_backdrop_picker ||
               empty->no_active_backdrop);

  // The second action repeats the exposure and adds warmth, so the edit is checked through the
  // document alone, with no handle to report it.
  auto silent = turn({develop(0.5f), develop(0.5f, 12)}, "en", false);
  ASSERT_TRUE(silent.has_value());
  EXPECT_TRUE(silent->preview_changed);
  EXPECT_FLOAT_EQ(adjustments().warmth, 12.0f);

  auto offer = turn({ca::OfferCustomBackdrop{}});
  EXPECT_TRUE(offer->offers_backdrop_picker);
  EXPECT_FALSE(offer->preview_changed);
  // Nothing was taken earlier in this test, so this covers all three turns: the empty one, the one
  // without a handle, and the offer, which sends nothing although it has a handle.
  EXPECT_TRUE(recorder->take().empty());
}

// The range from 36 to 90 is split evenly: 54 over three actions is 18 each. Action 1 starts at 36
// and ends at 54, action 2 starts at 54, action 3 starts at 72 and ends at 90.
TEST_F(ChatTurn, ThreeActionsRunFrom36To90WithAFramePerChange) {
  open_photo();
  auto done = turn({develop(0.3f), develop(0.3f), develop(0.6f, 5)});
  ASSERT_TRUE(done.has_value()) << done.error();
  std::vector<std::string> seen;
  for (const auto& [name, payload] : recorder->take()) {
    if (name == "zavren://frame-updated") {
      seen.push_back("frame");
    } else {
      // Progress events are flattened to text such as "36 1/3" so that one comparison checks
      // values and order together, including where the frames fall between them.
      seen.push_back(std::to_string(num(payload, "percent")) + " " +
                     std::to_string(num(payload, "stepIndex")) + "/" +
                     std::to_string(num(payload, "totalSteps")));
    }
  }
  // The second action changes nothing: its start event and nothing else.
  EXPECT_EQ(seen, (std::vector<std::string>{"36 1/3", "frame", "54 1/3", "54 2/3", "72 3/3",
                                            "frame", "90 3/3"}));
  // The texts give the value reached, not the difference: going from 0.30 to 0.60 reads +0.60. The
  // repeated action adds no text.
  EXPECT_EQ(done->applied_actions,
            (std::vector<std::string>{"Exposure +0.30 EV", "Exposure +0.60 EV", "Warmth +5"}));
  // Two changes with the same label stay two steps; they are not merged.
  EXPECT_EQ(step_labels(),
            (std::vector<std::string>{"AI Chat: Light & Color", "AI Chat: Light & Color"}));
  EXPECT_EQ(((*state->document.lock())->history).current().label, "AI Chat: Light & Color");
}

TEST_F(ChatTurn, CompletionTextsFollowTheLanguageCode) {
  open_photo();
  struct Case {
    const char* code;
    const char* completion;
  };
  // Only the exact lower case codes select a translation. "ES", "es-ES" and an empty code all fall
  // back to English.
  const Case cases[] = {{"ES", "Rotated photo (+180°)"},
                        {"es-ES", "Rotated photo (+180°)"},
                        {"", "Rotated photo (+180°)"},
                        {"es", "Foto girada (+180°)"},
                        {"pl", "Obrócono zdjęcie (+180°)"}};
  for (const Case& c : cases) {
    auto done = turn({ca::RotateImage{180}}, c.code);
    ASSERT_TRUE(done.has_value()) << done.error();
    // The applied actions stay in English whatever the language; only the event texts are
    // translated.
    EXPECT_EQ(done->applied_actions, std::vector<std::string>{"Rotate Photo (+180°)"});
    auto events = recorder->take();
    // A rotation sends its start and its completion, without the frame event that a develop change
    // puts between them.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(str(events[1].second, "stepLabel"), c.completion) << c.code;
    EXPECT_EQ(str(events[1].second, "completedStep"), c.completion) << c.code;
  }
}

TEST_F(ChatTurn, AFailureStopsTheTurnAndKeepsEarlierChanges) {
  open_photo();
  ca::SetDevelop contrast;
  contrast.contrast = 40;
  // The third action fails because 45 is not a quarter turn. The contrast action after it must not
  // run, and the two before it are not rolled back.
  auto failed = turn({develop(1), develop(1, 10), ca::RotateImage{45}, contrast});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Rotation must be a multiple of 90 degrees");
  EXPECT_FLOAT_EQ(adjustments().exposure, 1.0f);
  EXPECT_FLOAT_EQ(adjustments().warmth, 10.0f);
  EXPECT_FLOAT_EQ(adjustments().contrast, 0.0f);
  EXPECT_EQ(step_labels().size(), 2u);

  // Has to come last: adjustments() and step_labels() dereference the lock result, which a
  // poisoned document no longer provides. From here each turn that needs the document must return
  // the lock error.
  poison(state->document);
  EXPECT_EQ(turn({ca::OfferCustomBackdrop{}, contrast}).error(), "Lock");
  EXPECT_EQ(turn({ca::SetCrop{"1:1"}}).error(), "Lock");
  EXPECT_EQ(turn({ca::ClearFiltersFx{}}).error(), "Lock");
}

TEST_F(ChatTurn, UndoAndResetWorkOnTheTimeline) {
  open_photo();
  auto undone = turn({develop(0.7f), ca::UndoLast{}});
  ASSERT_TRUE(undone.has_value()) << undone.error();
  EXPECT_EQ(undone->applied_actions,
            (std::vector<std::string>{"Exposure +0.70 EV", "Undo last step"}));
  EXPECT_FLOAT_EQ(adjustments().exposure, 0.0f);
  // The cursor counts the steps in effect, so 0 means the photo is back before its first step.
  EXPECT_EQ((*state->document.lock())->timeline_cursor, 0u);

  auto again = turn({develop(0.4f), ca::ResetOriginal{}, ca::UndoLast{}});
  ASSERT_TRUE(again.has_value()) << again.error();
  // An undo right after a reset is still reported as applied, but it brings back neither the 0.4
  // exposure nor any step.
  EXPECT_EQ(again->applied_actions.back(), "Undo last step");
  EXPECT_TRUE(step_labels().empty());
  EXPECT_FLOAT_EQ(adjustments().exposure, 0.0f);
}

TEST_F(ChatTurn, ADevelopStepAcrossSectionsReplaysWhole) {
  open_photo();
  ASSERT_TRUE(turn({develop(0.6f, 25.0f)}).has_value());
  ASSERT_TRUE(turn({develop(0.9f)}).has_value());
  {
    // The guard lives in its own block because the calls below lock the same document again.
    auto steps = state->document.lock();
    ASSERT_EQ((*steps)->timeline.size(), 2u);
    // Exposure and warmth belong to different sections, so a step changing both is stored under
    // All. A single section would not cover both values when the step is replayed.
    EXPECT_EQ(((*steps)->timeline)[0].section, contracts::DevelopSection::All);
    EXPECT_EQ(((*steps)->timeline)[1].section, contracts::DevelopSection::LightTone);
  }
  // Jumping back to the first step rebuilds it from the timeline: its warmth stays.
  auto back = timeline_jump_blocking(state, 1);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_FLOAT_EQ(adjustments().exposure, 0.6f);
  EXPECT_FLOAT_EQ(adjustments().warmth, 25.0f);
}

TEST_F(ChatTurn, CropsAndFilters) {
  // Crops and clearing work without a photo and are recorded like other edits.
  auto no_photo = turn({ca::SetCrop{"4:5"}, ca::SetCrop{"original"}, ca::ClearFiltersFx{}});
  ASSERT_TRUE(no_photo.has_value()) << no_photo.error();
  EXPECT_EQ(no_photo->applied_actions,
            (std::vector<std::string>{"Crop 4:5", "Crop original", "Cleared Filters & FX"}));
  EXPECT_EQ(step_labels(), (std::vector<std::string>{"AI Chat: Crop 4:5", "AI Chat: Crop original",
                                                     "Clear Filters & FX"}));
  EXPECT_EQ(adjustments().optics.crop_aspect, contracts::CropAspect::Original);
  // Clearing does not zero the intensity; it leaves it at 85.
  EXPECT_EQ(adjustments().filters_fx.filter.intensity, 85.0f);

  // This makes a 120 by 80 photo. A 4:5 crop at full height is 64 wide, so its width is 64 / 120 =
  // 0.5333, and centring it leaves (1 - 0.5333) / 2 = 0.2333 on the left.
  open_photo(6000 / 50, 4000 / 50);
  ASSERT_TRUE(turn({ca::SetCrop{"4:5"}}).has_value());
  EXPECT_EQ(adjustments().optics.crop_aspect, contracts::CropAspect::Ratio4x5);
  EXPECT_NEAR(adjustments().optics.crop_x, 0.2333f, 1e-3);
  EXPECT_NEAR(adjustments().optics.crop_w, 0.5333f, 1e-3);

  // A look or effect nobody has heard of: its start event, nothing else.
  recorder->take();
  auto unknown = turn({ca::ApplyFilter{"no such look", 50.0f}, ca::AddEffect{"no such fx", {}}});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->preview_changed);
  EXPECT_EQ(recorder->take().size(), 2u);

  // A look named in the request's language becomes the photo's look at the asked intensity.
  auto look = turn({ca::ApplyFilter{"Złoty Zachód", 60.0f}});
  ASSERT_TRUE(look.has_value()) << look.error();
  EXPECT_TRUE(look->preview_changed);
  // The turn itself runs in English, so the Polish name is resolved to the language-independent id
  // whatever the turn's language is.
  EXPECT_EQ(adjustments().filters_fx.filter.filter_id, "sunset_golden_hour");
  EXPECT_FLOAT_EQ(adjustments().filters_fx.filter.intensity, 60.0f);

  // An effect named by its Spanish name becomes a layer with the preset's defaults.
  auto effect = turn({ca::AddEffect{"Viñeta Corazón", {}}});
  ASSERT_TRUE(effect.has_value()) << effect.error();
  EXPECT_TRUE(effect->preview_changed);
  ASSERT_EQ(adjustments().filters_fx.effects.size(), 1u);
  EXPECT_EQ(adjustments().filters_fx.effects[0].effect_id, "fx_vignette_heart");
  // Adding an effect leaves the chosen look in place.
  EXPECT_EQ(adjustments().filters_fx.filter.filter_id, "sunset_golden_hour");
}

TEST_F(ChatTurn, BackdropActionsWithoutAnActiveBackdrop) {
  open_photo();
  // A missing backdrop is no failure: each backdrop action leaves a note and sets the flag, and
  // the turn goes on to the exposure change.
  auto done = turn({ca::FlipBackdrop{}, ca::RotateBackdrop{-90}, develop(0.2f)});
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->no_active_backdrop);
  EXPECT_EQ(done->diagnostic_notes,
            (std::vector<std::string>{"No active replacement backdrop layer to flip",
                                      "No active replacement backdrop layer to rotate"}));
  EXPECT_EQ(done->applied_actions, std::vector<std::string>{"Exposure +0.20 EV"});
  auto events = recorder->take();
  // The rotation's start follows the flip's start directly, since an action that cannot apply
  // sends no completion. The sign of the angle becomes a direction: -90 reads as 90° left.
  EXPECT_EQ(str(events[0].second, "stepLabel"), "Flipping backdrop horizontally...");
  EXPECT_EQ(str(events[1].second, "stepLabel"), "Rotating backdrop 90° left...");

  // A backdrop layer put in place earlier goes with the settings.
  const SharedImage source = *(*state->document.lock())->source;
  {
    auto l = state->document.lock();
    (*l)->layers = layers_engine::LayerDocument::from_image(*source);
    layers_engine::Layer layer =
        layers_engine::make_layer("Old scene", layers_engine::PixelLayer{});
    // The id, not the name, marks a layer as the backdrop, so any name will do here.
    layer.id = std::string(kBackdropLayerId);
    ((*l)->layers)->push_layer(std::move(layer));
  }
  (*state->document.lock())->backdrop = bridge_records::BackdropComposeSettings{};
  auto removed = turn({ca::RemoveBackdrop{}});
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(removed->applied_actions, std::vector<std::string>{"Backdrop Removed"});
  EXPECT_FALSE((*state->document.lock())->backdrop);
  // Only the photo's own layer is left of the two.
  EXPECT_EQ(((*state->document.lock())->layers)->layers.size(), 1u);
}

TEST_F(ChatTurn, SceneBackdropBecomesOneLayerOnTop) {
  open_photo();
  // Counts 0 while the document has no layers yet. Placing a backdrop then creates the photo's
  // layer too, hence max(before, 1) + 1 below: 2 layers whether it began with 0 or 1.
  const auto layer_count = [&] {
    auto l = state->document.lock();
    return (*l)->layers ? ((*l)->layers)->layers.size() : 0u;
  };
  const std::size_t before = layer_count();
  // Without a generator the scene's backdrop is painted procedurally behind the subject.
  auto painted = turn({ca::ApplySceneBackdrop{"park_autumn", true}});
  ASSERT_TRUE(painted.has_value()) << painted.error();
  EXPECT_TRUE(painted->offers_backdrop_picker);
  EXPECT_TRUE(painted->preview_changed);
  EXPECT_EQ(layer_count(), std::max<std::size_t>(before, 1) + 1);

  const fs::path models = dir / "appdata" / "ZavrenStudio" / "generative_models";
  fs::create_directories(models / "bin");
  fs::create_symlink(ZAVREN_SD_STANDIN, models / "bin" / "sd-cli");
  std::ofstream(models / "sd_turbo.safetensors", std::ios::binary) << std::string(2 << 20, 'w');
  recorder->take();
  // The first scene repeats the one already in place and the second replaces it, so a backdrop
  // that stacked would show up in the layer count.
  for (const char* scene : {"park_autumn", "city_night"}) {
    auto done = turn({ca::ApplySceneBackdrop{scene, true}}, "pl");
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_TRUE(done->offers_backdrop_picker);
    EXPECT_TRUE(done->preview_changed);
  }
  const layers_engine::LayerDocument doc = *(*state->document.lock())->layers;
  ASSERT_EQ(doc.layers.size(), std::max<std::size_t>(before, 1) + 1);
  EXPECT_EQ(doc.layers.back().id, kBackdropLayerId);
  EXPECT_EQ(doc.layers.back().name, "AI Chat Scene: city_night");
  EXPECT_EQ(doc.active_layer_id, std::string(kBackdropLayerId));
  EXPECT_TRUE((*state->document.lock())->backdrop);
  // The timeline grows by a step for each request, even though the document keeps a single
  // backdrop layer.
  EXPECT_EQ(step_labels(),
            (std::vector<std::string>{"AI Chat Scene: park_autumn", "AI Chat Scene: park_autumn",
                                      "AI Chat Scene: city_night"}));
  auto events = recorder->take();
  EXPECT_EQ(str(events.back().second, "stepLabel"),
            "Tło wkomponowane i zharmonizowane (city_night)");
}

// The scene backdrop's step holds the scene's light and the backdrop's settings: rebuilding the
// edit (an unrelated step switched off and on) keeps the layer and the active backdrop, so the
// backdrop can still be turned.
TEST_F(ChatTurn, SceneBackdropStepReplaysWithItsSettings) {
  open_photo();
  ASSERT_TRUE(turn({develop(0.6f)}).has_value());
  auto placed = turn({ca::ApplySceneBackdrop{"beach_sunset", false}}, "es");
  ASSERT_TRUE(placed.has_value()) << placed.error();
  const contracts::PreviewAdjustments lit = adjustments();
  // Copies the pixels of the backdrop layer, or gives nothing when the layer or its raster is
  // gone. It may only be called once the document has layers.
  const auto backdrop_pixels = [&]() -> std::optional<contracts::ImageRgba8> {
    auto l = state->document.lock();
    const layers_engine::Layer* layer = ((*l)->layers)->find_layer(kBackdropLayerId);
    if (layer == nullptr || !layer->raster) return std::nullopt;
    return layer->raster->to_rgba();
  };
  const std::optional<contracts::ImageRgba8> composed = backdrop_pixels();
  // Without this check the comparison below would also pass if both sides were empty.
  ASSERT_TRUE(composed);
  const std::string first = ((*state->document.lock())->timeline).front().id;
  // Off and on again: each toggle rebuilds the edit, and after the second one the same steps are
  // active as before.
  ASSERT_TRUE(timeline_toggle_blocking(state, first).has_value());
  ASSERT_TRUE(timeline_toggle_blocking(state, first).has_value());
  EXPECT_EQ(backdrop_pixels(), composed);
  EXPECT_EQ(adjustments(), lit);
  ASSERT_TRUE((*state->document.lock())->backdrop);
  // Turning needs the backdrop settings, not just the layer. Had the replay lost them, this turn
  // would set no_active_backdrop instead of rotating.
  auto turned = turn({ca::RotateBackdrop{90}});
  ASSERT_TRUE(turned.has_value()) << turned.error();
  EXPECT_FALSE(turned->no_active_backdrop);
  EXPECT_EQ(turned->applied_actions, std::vector<std::string>{"Backdrop Rotate (90°)"});
}

TEST_F(ChatTurn, AutoDoctorNeedsAPhoto) {
  // Without a photo the action is skipped quietly, without even a start event.
  auto none = turn({ca::AutoDoctor{}});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->preview_changed);
  EXPECT_TRUE(recorder->take().empty());

  open_photo();
  auto done = turn({ca::AutoDoctor{}}, "es");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->preview_changed);
  EXPECT_EQ(step_labels(), std::vector<std::string>{"AI Chat: Auto-Doctor"});
  auto events = recorder->take();
  ASSERT_EQ(events.size(), 3u);
  // The scan's end is reported halfway through the action's range: (36 + 90) / 2 = 63.
  EXPECT_EQ(num(events[1].second, "percent"), 63);
  EXPECT_EQ(str(events[1].second, "completedStep"), "Escaneo de rostros y píxeles completado");
  // The closing step lists what the automatic correction applied.
  EXPECT_EQ(str(events[2].second, "stepLabel"),
            "Balanced Dynamic Range \u00b7 Pro Contrast & Clarity");
  EXPECT_FALSE(done->applied_actions.empty());
  EXPECT_FALSE(done->diagnostic_notes.empty());
}

TEST_F(ChatTurn, PhotoSnapshot) {
  // A null source is valid and means no photo: the name is empty, while the layer count is still
  // 1.
  ca::ChatPhotoContext none = build_chat_photo_context(nullptr, state);
  EXPECT_FALSE(none.photo_loaded);
  EXPECT_EQ(none.layers_count, 1u);
  EXPECT_EQ(none.photo_name, "");

  open_photo(50, 50);
  const SharedImage source = *(*state->document.lock())->source;
  ca::ChatPhotoContext open = build_chat_photo_context(source, state);
  EXPECT_TRUE(open.photo_loaded);
  EXPECT_EQ(open.photo_name, "photo.jpg");
  EXPECT_EQ(open.width, 50u);
  EXPECT_GT(open.mean_luma, 0.0f);
  (*state->document.lock())->backdrop = bridge_records::BackdropComposeSettings{};
  ((*state->document.lock())->backdrop)->bg_rotation_deg = 270;
  const ca::ChatPhotoContext turned = build_chat_photo_context(source, state);
  EXPECT_TRUE(turned.active_backdrop_present);
  EXPECT_EQ(turned.active_backdrop_rotation_deg, 270);
  // A poisoned document reads as no photo information, no layers and no backdrop.
  poison(state->document);
  ca::ChatPhotoContext poisoned = build_chat_photo_context(source, state);
  // The source passed in is still good, but the name comes from the document, so it falls back to
  // "Photo" rather than the empty name given without a source.
  EXPECT_EQ(poisoned.photo_name, "Photo");
  EXPECT_EQ(poisoned.layers_count, ca::ChatPhotoContext{}.layers_count);
  EXPECT_FALSE(poisoned.active_backdrop_present);
}

}  // namespace
}  // namespace zavren::backend
