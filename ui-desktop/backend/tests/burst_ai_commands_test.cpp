// Smart culling, personal style training and the eye or face swap through the dispatcher, on a
// state with the real develop engines, a catalogue and an AI provider over a temporary folder.
// The provider answers its analyses from a stand-in supervisor that reports the faces a test
// sets, or from none at all (no module installed: the analysis fails).
#include "zavren/backend/burst_ai_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "poisoned_lock.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/style_trainer/burst_tools.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::ImageRgba8;
using contracts::PhotoFlag;
using provider_onnx_local::AiFaceDetection;
using provider_onnx_local::AiPhotoAnalysisResult;
using provider_onnx_local::AiProvider;
using provider_onnx_local::WorkerSupervisor;

// Supplied by the build. Tests read from this folder or copy out of it into their own temporary
// folder, and write nothing back.
const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

// What the stand-in supervisor answers: faces by the analysed image's width, and the sizes it
// was asked about.
struct FaceBook {
  // Taken by analyze_photo around both members below. The tests touch the book between commands,
  // once call() has returned.
  std::mutex mutex;
  // Keyed by width alone, so photos that need different faces in one test must differ in width,
  // such as a 300-pixel donor against the 512-pixel target.
  std::map<std::uint32_t, std::vector<AiFaceDetection>> faces_by_width;
  // Width and height of each analysed image, in the order of the requests. An empty list proves
  // that no analysis got as far as the supervisor.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
};

class FaceSupervisor final : public WorkerSupervisor {
 public:
  // The book is borrowed, not owned, and must outlive the supervisor.
  explicit FaceSupervisor(FaceBook* book) : book_(book) {}
  // Answers by the width of the image and ignores the list of enabled models. It has no failing
  // path, so an analysis error seen in a test arose before the supervisor was reached.
  Result<AiPhotoAnalysisResult, contracts::EngineError> analyze_photo(
      const std::string& fingerprint, const ImageRgba8& image,
      const std::vector<provider_onnx_local::EnabledModel>&) override {
    std::lock_guard lock(book_->mutex);
    book_->asked.emplace_back(image.width(), image.height());
    AiPhotoAnalysisResult r;
    r.photo_hash = fingerprint;
    r.width = image.width();
    r.height = image.height();
    r.engine_source = "stand-in";
    // A width that is not in the book leaves the faces empty. That is a successful analysis
    // without faces, which the commands report differently from a failed one. Using find also
    // keeps the lookup from adding an entry.
    if (auto it = book_->faces_by_width.find(image.width()); it != book_->faces_by_width.end()) {
      r.faces = it->second;
    }
    return r;
  }
  // Accepts whatever it is given, since install_face_module writes filler bytes and not a real
  // model.
  Result<void, contracts::EngineError> verify_model(const std::string&) override { return {}; }

 private:
  FaceBook* book_;
};

// The box is x, y, width and height as fractions of the image. The irises go at 30% and 70% of the
// box's width and 40% of its height: {0.1, 0.3, 0.3, 0.3} gives (0.19, 0.42) and (0.31, 0.42),
// which on a 512-pixel square is about (97, 215) and (159, 215).
AiFaceDetection face(std::array<float, 4> bbox, bool eyes_closed = false) {
  AiFaceDetection f;
  f.bbox = bbox;
  f.eyes_closed = eyes_closed;
  f.left_iris = {bbox[0] + 0.3f * bbox[2], bbox[1] + 0.4f * bbox[3]};
  f.right_iris = {bbox[0] + 0.7f * bbox[2], bbox[1] + 0.4f * bbox[3]};
  return f;
}

// Sharp (one-pixel checkerboard) where `sharp(x, y)`, flat grey elsewhere.
template <class F>
ImageRgba8 pattern(std::uint32_t w, std::uint32_t h, F sharp) {
  // Filled with 255 so that alpha is already opaque; the loop overwrites just the three colour
  // bytes.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      // The parity of x + y makes direct neighbours jump between 20 and 230, the strongest detail
      // a pixel grid can hold, while 128 everywhere has no contrast to measure.
      p[0] = p[1] = p[2] = sharp(x, y) ? ((x + y) % 2 ? 230 : 20) : 128;
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// PNG is lossless, so the one-pixel checkerboard comes back exactly as drawn; JPEG would soften it
// and shift the sharpness scores.
void write_png(const fs::path& path, const ImageRgba8& image) {
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < image.data().size(); i += 4) {
    // The encoder takes three bytes per pixel, so each step of four copies red, green and blue and
    // drops alpha.
    rgb.insert(rgb.end(), image.data().begin() + i, image.data().begin() + i + 3);
  }
  const auto png = raw_io::encode_png_rgb(rgb, image.width(), image.height()).value();
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before a command opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size()));
}

// A file that cannot be opened gives an empty string and no error, so a comparison with expected
// bytes still fails when the file is gone.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using testing::poison;

// Each test gets its own folder, catalogue, engines and dispatcher, so edits, installed modules
// and poisoned locks do not carry over. Derived fixtures swap the supervisor through
// make_supervisor() and add their own argument builders.
class BurstCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zavren-burst-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    auto store = session_store::SessionStore::open_file(root_ / "catalogue.db");
    ASSERT_TRUE(store.has_value());
    AppEngines engines = start_engines(*store);
    auto sources = provider_onnx_local::ModuleSourceSettings::defaults();
    // With no resource roots, the modules a test sees are those it puts under root_/data. The
    // failures expected when no module is installed depend on that.
    sources.resource_roots.clear();
    // Called from SetUp and not from a constructor, so the override of a derived fixture is the
    // one that runs.
    auto ai = AiProvider::create(root_ / "data", sources, make_supervisor());
    ASSERT_TRUE(ai);
    engines.ai = std::move(ai).value();
    app_ = std::make_shared<AppHandle>(nullptr, root_ / "config");
    state_.emplace(AppEngineState::create(std::move(engines), RenderGraph::develop_chain()));
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, app_},
                                               CommandHandlers::builtin(), 2, 1);
  }
  // Also runs when a derived SetUp skipped before calling this one. Then dispatcher_ is null and
  // root_ empty, and both steps do nothing.
  void TearDown() override {
    // The dispatcher goes before the folder, because its commands read and write files under
    // root_.
    dispatcher_.reset();
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  // The stand-in that answers from the face book; nullptr gives the studio's own in-process one.
  virtual std::unique_ptr<WorkerSupervisor> make_supervisor() {
    return std::make_unique<FaceSupervisor>(&book_);
  }

  // An installed, enabled module, so that analyses run on the stand-in supervisor.
  void install_face_module() {
    const std::string id = "mediapipe_face_landmarker";
    const fs::path model = root_ / "data/models" / id / (id + ".onnx");
    fs::create_directories(model.parent_path());
    std::ofstream(model, std::ios::binary)
        << std::string(128, 'm');  // a model file of plausible size
    // A reference to the provider the commands use, so the saved manifest takes effect for the
    // next command.
    AiProvider& ai = *(*state_)->ai;
    auto manifest = ai.modules().load_manifest();
    // The hash is taken from the file just written, so the record matches it. Change the bytes and
    // the hash has to be taken again.
    manifest.records[id] = provider_onnx_local::InstalledRecord{
        provider_onnx_local::sha256_file(model).value(), true, false};
    ASSERT_TRUE(ai.modules().save_manifest(manifest));
  }
  // The guard from lock() is a temporary, released at the end of the statement, so the next
  // command can take the lock.
  void set_mode(bridge_records::EngineMode mode) { **(*state_)->mode.lock() = mode; }

  // Sends one command through the dispatcher and blocks until its answer arrives. The raw answer
  // is returned, success or failure, and the caller unpacks it with result_of or error_of.
  std::string call(std::string_view command, const std::string& args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    // Shared with the reply, so an answer that arrives after the wait below has given up still
    // finds a living sink.
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    // Raw decodes and full-size develops may take a while on a busy machine: up to a minute.
    std::string answer = sink->wait_one();
    // Counting starts at 1 because the wait above was the first, which makes twelve at most. If no
    // answer comes, the "<no answer>" text itself is returned.
    for (int waited = 1; answer == "<no answer>" && waited < 12; ++waited)
      answer = sink->wait_one();
    return answer;
  }
  // For commands expected to succeed; a test that expects a refusal passes call() to error_of
  // instead.
  json::Value result(std::string_view command, const std::string& args_text) {
    return testing::parse(testing::result_of(call(command, args_text)));
  }
  // Paths are pasted in without escaping, so they must hold no quotes or backslashes. Two paths a
  // and b become {"targetPaths":["a","b"]}, and an empty list becomes an empty array.
  static std::string paths_arg(const std::vector<std::string>& paths) {
    std::string text = R"({"targetPaths":[)";
    for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? ",\"" : "\"") + paths[i] + "\"";
    return text + "]}";
  }
  fs::path photo(const std::string& name, const ImageRgba8& image) {
    const fs::path p = root_ / name;
    write_png(p, image);
    return p;
  }
  // copy_file throws when the destination exists, so a name can be used once per test.
  fs::path copy_fixture(const std::string& relative, const std::string& name) {
    const fs::path p = root_ / name;
    fs::copy_file(kFixtures / relative, p);
    return p;
  }

  // Order matters: members are destroyed from the last to the first, so state_, which holds the
  // provider and its supervisor, goes before the book_ that the supervisor points to.
  fs::path root_;
  FaceBook book_;
  std::shared_ptr<AppHandle> app_;
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// ---- smart culling ------------------------------------------------------------------------------

TEST(SmartCullFlag, ThresholdsDecideTheRecommendation) {
  // The scores sit just either side of each limit: below 14 rejects, from 14 to just under 28
  // gives no flag, and 28 or more picks. A blink rejects even at a full 100.
  struct Case {
    bool blink;
    float score;
    PhotoFlag expected;
  };
  const Case cases[] = {
      {false, 13.9f, PhotoFlag::Reject}, {false, 14.0f, PhotoFlag::None},
      {false, 27.9f, PhotoFlag::None},   {false, 28.0f, PhotoFlag::Pick},
      {true, 100.0f, PhotoFlag::Reject}, {false, 0.0f, PhotoFlag::Reject},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recommend_flag(c.blink, c.score), c.expected) << c.blink << " " << c.score;
  }
}

TEST_F(BurstCommands, SmartCullWithoutAnalysisMeasuresTheCentreAndSkipsUndecodablePhotos) {
  // Sharp only in the centre half: picked. Flat: rejected as soft. Tiny: scores 0.
  const fs::path sharp =
      photo("sharp.png",
            pattern(80, 60, [](auto x, auto y) { return x >= 20 && x < 60 && y >= 15 && y < 45; }));
  const fs::path flat = photo("flat.png", pattern(80, 60, [](auto, auto) { return false; }));
  // A checkerboard over the whole picture, so its score of 0 comes from its size and not from a
  // lack of detail.
  const fs::path tiny = photo("tiny.png", pattern(11, 40, [](auto, auto) { return true; }));
  std::ofstream(root_ / "broken.jpg") << "not a photo";
  for (auto mode :
       {bridge_records::EngineMode::PureMath, bridge_records::EngineMode::LocalAiOffline}) {
    set_mode(mode);  // local AI without a module: the analysis fails and is not reported
    const json::Value items = result(
        "smart_cull_session_photos",
        paths_arg({sharp.string(), (root_ / "broken.jpg").string(), flat.string(), tiny.string()}));
    // Four paths go in and three items come back. broken.jpg is dropped without an error and the
    // rest keep their order, so flat.png is at index 1 and tiny.png at index 2.
    ASSERT_EQ(items.as_array()->size(), 3u) << items.to_compact();
    const json::Value& first = (*items.as_array())[0];
    // The whole object is compared, so an added or missing field fails here too. The expected text
    // goes through the same parser and writer, which rules out differences of number format.
    EXPECT_EQ(
        first.to_compact(),
        testing::parse(
            R"({"path":")" + sharp.string() +
            R"(","filename":"sharp.png","facesCount":0,"blinkDetected":false,"sharpnessScore":100.0,"isSoftFocus":false,"recommendedFlag":"pick"})")
            .to_compact());
    EXPECT_EQ(*(*items.as_array())[1].find("recommendedFlag")->as_string(), "reject");
    EXPECT_EQ(*(*items.as_array())[1].find("isSoftFocus")->as_bool(), true);
    EXPECT_EQ(*(*items.as_array())[2].find("filename")->as_string(), "tiny.png");
    EXPECT_EQ((*items.as_array())[2].find("sharpnessScore")->as_number()->as_f64(), 0.0);
  }
  // Neither mode got as far as the supervisor: pure maths asks for no analysis, and local AI fails
  // earlier because no module is installed.
  EXPECT_TRUE(book_.asked.empty());
  EXPECT_EQ(result("smart_cull_session_photos", R"({"targetPaths":[]})").to_compact(), "[]");
}

TEST_F(BurstCommands, SmartCullLooksAtTheFirstSixtyPathsOnly) {
  const fs::path a = photo("a.png", pattern(40, 30, [](auto, auto) { return true; }));
  const fs::path last = photo("last.png", pattern(40, 30, [](auto, auto) { return true; }));
  // Repeated paths are not merged; each one counts towards the limit and yields its own item.
  std::vector<std::string> paths(75, a.string());
  EXPECT_EQ(result("smart_cull_session_photos", paths_arg(paths)).as_array()->size(), 60u);

  // 61 paths, the third unreadable: 59 items, and the 61st is never looked at.
  paths.assign(61, a.string());
  // Shows that the limit counts paths and not decoded photos. If skipped files did not count,
  // last.png would fill the free place and the answer would hold 60 items.
  paths[2] = (root_ / "missing.png").string();
  paths[60] = last.string();
  const json::Value items = result("smart_cull_session_photos", paths_arg(paths));
  ASSERT_EQ(items.as_array()->size(), 59u);
  for (const json::Value& item : *items.as_array()) {
    EXPECT_EQ(*item.find("filename")->as_string(), "a.png");
  }
}

TEST_F(BurstCommands, SmartCullWithFacesMeasuresTheFirstFaceAndRejectsABlink) {
  install_face_module();
  set_mode(bridge_records::EngineMode::LocalAiOffline);
  // Sharp in the left quarter only; the first face sits there, the second (blinking) on the
  // flat right.
  const ImageRgba8 group = pattern(120, 80, [](auto x, auto) { return x < 30; });
  const fs::path two = photo("two.png", group);
  // On 120 by 80 pixels this box covers x from 0 to 30 and y from 8 to 48, so it lies wholly on
  // the sharp strip.
  const std::array<float, 4> left_box = {0.0f, 0.1f, 0.25f, 0.5f};
  // The blinking face covers x from 72 to 102, on flat grey. Measuring the wrong face would give
  // 0, and testing just the first face for a blink would miss it.
  book_.faces_by_width[120] = {face(left_box), face({0.6f, 0.1f, 0.25f, 0.5f}, true)};
  // One face with open eyes on a sharp area: picked.
  const fs::path one = photo("one.png", pattern(100, 80, [](auto, auto) { return true; }));
  book_.faces_by_width[100] = {face({0.3f, 0.2f, 0.4f, 0.5f})};
  // One face over a flat area although the centre is sharp: the face decides, soft.
  const fs::path soft = photo("soft.png", pattern(90, 80, [](auto x, auto) { return x > 40; }));
  // The box ends at x = 27 of 90, while the pattern turns sharp after x = 40. A fallback to the
  // centre would find detail, so the score of 0 below proves that the face box was used.
  book_.faces_by_width[90] = {face({0.0f, 0.2f, 0.3f, 0.5f})};

  const json::Value items =
      result("smart_cull_session_photos", paths_arg({two.string(), one.string(), soft.string()}));
  ASSERT_EQ(items.as_array()->size(), 3u);
  const json::Value& g = (*items.as_array())[0];
  EXPECT_EQ(g.find("facesCount")->as_number()->as_f64(), 2.0);
  // The first face has open eyes, so the blink is found by looking beyond the face that is
  // measured for sharpness.
  EXPECT_EQ(*g.find("blinkDetected")->as_bool(), true);
  EXPECT_EQ(*g.find("recommendedFlag")->as_string(), "reject");
  // Computing the score again with the first face's box ties the command to that box. The exact
  // 100 that follows shows that a blink changes the flag and leaves the score alone.
  EXPECT_NEAR(g.find("sharpnessScore")->as_number()->as_f64(),
              style_trainer::sharpness_score(group, left_box), 1e-3);
  EXPECT_EQ(g.find("sharpnessScore")->as_number()->as_f64(), 100.0);
  const json::Value& o = (*items.as_array())[1];
  EXPECT_EQ(o.find("facesCount")->as_number()->as_f64(), 1.0);
  EXPECT_EQ(*o.find("recommendedFlag")->as_string(), "pick");
  const json::Value& s = (*items.as_array())[2];
  EXPECT_EQ(s.find("sharpnessScore")->as_number()->as_f64(), 0.0);
  EXPECT_EQ(*s.find("recommendedFlag")->as_string(), "reject");
  // Culling recommends only: nothing reached the catalogue.
  EXPECT_FALSE(*(*state_)->store->load_photo_edit(two.string()));
}

TEST_F(BurstCommands, SmartCullFailsWithLockWhenTheModeLockIsPoisoned) {
  poison((*state_)->mode);
  // With no paths to decode, the error can come from the mode lock alone, so the mode is read even
  // for an empty list.
  EXPECT_EQ(testing::error_of(call("smart_cull_session_photos", R"({"targetPaths":[]})")), "Lock");
}

// ---- personal style training --------------------------------------------------------------------

class StyleTraining : public BurstCommands {
 protected:
  // Writes flat grey JPEGs whose level rises by 20 per file, so five of them run from 90 to 170.
  // Equal red, green and blue make the set monochrome. A count above nine would wrap the byte
  // value.
  fs::path references(int count) {
    const fs::path dir = root_ / "finished";
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
      std::vector<std::uint8_t> px(48 * 32 * 4, static_cast<std::uint8_t>(90 + 20 * i));
      auto jpeg =
          raw_io::encode_jpeg_bytes(ImageRgba8::from_raw(48, 32, std::move(px)).value(), 90);
      std::ofstream(dir / ("ref" + std::to_string(i) + ".jpg"), std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<long>(jpeg->size()));
    }
    return dir;
  }
  // Values are pasted in unescaped, so names and categories must hold no quotes or backslashes. An
  // empty name is passed on as it is, for the command to refuse.
  std::string args(const fs::path& folder, const std::string& name, const std::string& category) {
    return R"({"folderPath":")" + folder.string() + R"(","styleName":")" + name +
           R"(","category":")" + category + "\"}";
  }
  // The existence test has to come first: on a missing folder is_empty sets the error and returns
  // false, which the negation would turn into "a recipe exists".
  bool any_recipe_file() const {
    std::error_code ec;
    return fs::exists(root_ / "config/recipes", ec) && !fs::is_empty(root_ / "config/recipes", ec);
  }
};

TEST_F(StyleTraining, FiveReferencesBecomeASavedRecipeInTheList) {
  const json::Value r =
      result("train_local_personal_style", args(references(5), "Soft Film", "weddings"));
  const json::Value& report = *r.find("report");
  EXPECT_EQ(*report.find("styleName")->as_string(), "Soft Film");
  EXPECT_EQ(report.find("photosAnalyzed")->as_number()->as_f64(), 5.0);
  EXPECT_EQ(*report.find("monochromeDetected")->as_bool(), true);
  const json::Value& recipe = *r.find("recipe");
  // The id is built from the style name, lower case with a hyphen for the space, and it also names
  // the recipe file checked below.
  EXPECT_EQ(*recipe.find("id")->as_string(), "custom-soft-film");
  EXPECT_EQ(*recipe.find("name")->find("en")->as_string(), "Soft Film");
  EXPECT_EQ(*recipe.find("category")->as_string(), "weddings");
  EXPECT_EQ(*recipe.find("childSafe")->as_bool(), false);
  EXPECT_EQ(*recipe.find("adjustments")->find("blackAndWhite")->as_bool(), true);
  bool listed = false;
  // The answer also carries the full recipe list, which must already contain the new recipe.
  for (const json::Value& item : *r.find("recipes")->as_array()) {
    listed = listed || *item.find("id")->as_string() == "custom-soft-film";
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(fs::exists(root_ / "config/recipes/custom-soft-film.recipe.json"));

  // Any category text is stored as given; the same name writes the same recipe file again.
  const json::Value again =
      result("train_local_personal_style", args(root_ / "finished", "Soft Film", "pets & cars"));
  EXPECT_EQ(*again.find("recipe")->find("category")->as_string(), "pets & cars");
  // One entry after two trainings: the second replaced the file, although its category differed.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(root_ / "config/recipes"), fs::directory_iterator()), 1);
}

TEST_F(StyleTraining, RefusalsWriteNoRecipe) {
  // Valid references, so in the last case the empty name is the sole reason to refuse. The first
  // case points at a file inside this folder.
  const fs::path folder = references(2);
  fs::create_directories(root_ / "raws");
  std::ofstream(root_ / "raws/IMG_0001.CR2") << "raw";
  const struct {
    const char* name;
    std::string args;
    std::string expected;
  } cases[] = {
      {"a file", args(folder / "ref0.jpg", "S", "studio"),
       "Invalid parameter: Style training path must be an existing local folder"},
      {"raw files only", args(root_ / "raws", "S", "studio"),
       "Invalid parameter: No supported JPEG/PNG/TIFF reference photos found in folder"},
      {"empty name", args(folder, "", "studio"), "Invalid parameter: Recipe name cannot be empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::error_of(call("train_local_personal_style", c.args)), c.expected) << c.name;
    // Checked inside the loop, so a recipe left behind is blamed on the case that wrote it.
    EXPECT_FALSE(any_recipe_file()) << c.name;
  }
}

// ---- eye and face swap --------------------------------------------------------------------------

class EyeSwap : public BurstCommands {
 protected:
  // Has to run before a swap that should succeed, since the command works on the open document.
  // The bytes are read after opening, so later comparisons show what the swaps did to the file.
  void open_target() {
    target_ = copy_fixture("photos/astronaut.png", "target.png");
    testing::result_of(call("open_image_file", R"({"path":")" + target_.string() + "\"}"));
    target_bytes_ = read_all(target_);
  }
  std::string args(const fs::path& donor, bool eyes_only, const fs::path& output) {
    return R"({"donorPath":")" + donor.string() + R"(","eyesOnly":)" +
           (eyes_only ? "true" : "false") + R"(,"outputPath":")" + output.string() + "\"}";
  }
  // The astronaut's face, and a donor of a size of its own.
  void faces_for_both(std::uint32_t donor_width) {
    book_.faces_by_width[512] = {face({0.35f, 0.1f, 0.3f, 0.35f}),
                                 face({0.7f, 0.1f, 0.2f, 0.2f}, true)};
    // With a donor width of 512 this is the same key as above. The second assignment wins, and
    // target and donor then share this single face.
    book_.faces_by_width[donor_width] = {face({0.3f, 0.2f, 0.3f, 0.35f})};
  }

  fs::path target_;
  std::string target_bytes_;
};

TEST_F(EyeSwap, WithoutAnOpenPhotoItFailsBeforeReadingTheDonor) {
  // The donor does not exist, yet the error speaks of the missing target, so the open document is
  // checked first.
  EXPECT_EQ(testing::error_of(call("assisted_swap_eyes_from_donor",
                                   args(root_ / "no-donor.jpg", true, root_ / "out.jpg"))),
            "Open a target photo first before swapping eyes/face");
  // A poisoned lock is reported as such and is not mistaken for having no photo open.
  poison((*state_)->document);
  EXPECT_EQ(testing::error_of(call("assisted_swap_eyes_from_donor",
                                   args(root_ / "no-donor.jpg", true, root_ / "out.jpg"))),
            "Lock");
}

// Each step clears one obstacle so that the next error can show: undecodable donor, no module, no
// face in the target, no face in the donor. The setup must therefore stay in this order.
TEST_F(EyeSwap, FailuresInTheOrderOfTheSteps) {
  open_target();
  const fs::path donor = photo("donor.png", pattern(300, 200, [](auto, auto) { return true; }));
  const fs::path out = root_ / "out.jpg";
  // The donor is decoded before any analysis.
  const std::string bad_donor =
      testing::error_of(call("assisted_swap_eyes_from_donor", args(root_ / "nope.jpg", true, out)));
  // Just the beginning is compared, because the rest is the text of the I/O error.
  EXPECT_TRUE(bad_donor.starts_with("Cannot decode donor photo: I/O error: ")) << bad_donor;
  // No face module installed: the target's analysis fails.
  EXPECT_EQ(testing::error_of(call("assisted_swap_eyes_from_donor", args(donor, true, out))),
            "Target face analysis failed: Invalid parameter: No offline AI modules installed or "
            "enabled. Open the AI Module Manager to install or import official .onnx packs.");
  install_face_module();
  // The module is installed but the face book is still empty, so the analysis succeeds with no
  // faces.
  EXPECT_EQ(testing::error_of(call("assisted_swap_eyes_from_donor", args(donor, true, out))),
            "No face detected in current target photo");
  // The new entry has an effect only together with the cache clearing below; otherwise the
  // target's earlier answer without faces would be used again.
  book_.faces_by_width[512] = {face({0.35f, 0.1f, 0.3f, 0.35f})};
  (*state_)->ai->clear_mask_cache();  // the analyses above were kept
  EXPECT_EQ(testing::error_of(call("assisted_swap_eyes_from_donor", args(donor, true, out))),
            "No face detected in donor burst photo");
  poison((*state_)->document);
  // Both photos now have a face, which leaves the poisoned document lock as the one remaining
  // obstacle.
  book_.faces_by_width[300] = {face({0.3f, 0.2f, 0.3f, 0.35f})};
  (*state_)->ai->clear_mask_cache();
  EXPECT_EQ(testing::error_of(call("assisted_swap_eyes_from_donor", args(donor, true, out))),
            "Lock");
  // Covers all the failures above at once: no output was created and the target file is untouched.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(read_all(target_), target_bytes_);
}

TEST_F(EyeSwap, WritesAJpegWithTheCurrentAdjustmentsAndLeavesThePhotoAlone) {
  open_target();
  install_face_module();
  const fs::path donor = copy_fixture("photos/astronaut.png", "donor.png");
  faces_for_both(512);
  // Target and donor share the list for width 512, so both now have two identical faces.
  book_.faces_by_width[512].push_back(face({0.3f, 0.2f, 0.3f, 0.35f}));

  // A ".png" name still receives JPEG data, under a ".jpg" name.
  const json::Value plain =
      result("assisted_swap_eyes_from_donor", args(donor, false, root_ / "swapped.png"));
  const std::string written = *plain.find("outputPath")->as_string();
  EXPECT_EQ(written, (root_ / "swapped.jpg").string());
  EXPECT_FALSE(fs::exists(root_ / "swapped.png"));
  // The opening bytes of a JPEG stream, so the data is checked and not just the name.
  EXPECT_EQ(read_all(written).substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(*plain.find("format")->as_string(), "jpg");
  EXPECT_EQ(plain.find("width")->as_number()->as_f64(), 512.0);
  EXPECT_EQ(plain.find("height")->as_number()->as_f64(), 512.0);
  EXPECT_EQ(*plain.find("iccProfileName")->as_string(), "sRGB IEC61966-2.1");

  // Adjustments set but not committed reach the result.
  (*(*state_)->document.lock())->adjustments.exposure = 2.0f;
  const json::Value bright =
      result("assisted_swap_eyes_from_donor", args(donor, true, root_ / "bright.jpg"));
  const auto plain_px = raw_io::decode_image_file(written).value().image;
  const auto bright_px = raw_io::decode_image_file(root_ / "bright.jpg").value().image;
  // Averages every byte, alpha included. Alpha is the same in both pictures, so it adds no
  // difference but thins out the colours': a gap of 10 here means more than 13 levels of colour.
  auto mean = [](const ImageRgba8& img) {
    double sum = 0;
    for (std::uint8_t v : img.data()) sum += v;
    return sum / static_cast<double>(img.data().size());
  };
  EXPECT_GT(mean(bright_px), mean(plain_px) + 10.0);

  // The open photo, its history and the donor stay as they were.
  EXPECT_EQ(read_all(target_), target_bytes_);
  // Still one entry after two swaps and a direct change of exposure, so neither was recorded as an
  // edit.
  EXPECT_EQ((*(*state_)->document.lock())->history.entries().size(), 1u);
}

TEST_F(EyeSwap, TheFirstFaceOfTheTargetIsSwappedWhicheverBlinked) {
  open_target();
  install_face_module();
  // Two faces side by side; the second blinked. A flat green donor against the photo itself.
  book_.faces_by_width[512] = {face({0.1f, 0.3f, 0.3f, 0.3f}),
                               face({0.6f, 0.3f, 0.3f, 0.3f}, true)};
  book_.faces_by_width[300] = {face({0.3f, 0.3f, 0.3f, 0.3f})};
  std::vector<std::uint8_t> green(300 * 300 * 4, 255);
  // Red and blue drop to 30 while green and alpha stay at 255, a colour far from the skin around
  // the eyes.
  for (std::size_t i = 0; i < green.size(); i += 4) green[i] = green[i + 2] = 30;
  const fs::path donor =
      photo("green.png", ImageRgba8::from_raw(300, 300, std::move(green)).value());
  testing::result_of(call("assisted_swap_eyes_from_donor", args(donor, true, root_ / "green.jpg")));
  // Swapping the photo with itself gives a reference that went through the same develop and JPEG
  // steps, so what differs between the two results comes from the green donor.
  testing::result_of(
      call("assisted_swap_eyes_from_donor", args(target_, true, root_ / "self.jpg")));
  const ImageRgba8 swapped = raw_io::decode_image_file(root_ / "green.jpg").value().image;
  const ImageRgba8 same = raw_io::decode_image_file(root_ / "self.jpg").value().image;
  // Mean difference over a box around each face's eye midpoint.
  auto difference_near = [&](std::uint32_t cx, std::uint32_t cy) {
    double sum = 0;
    int n = 0;
    for (std::uint32_t y = cy - 5; y < cy + 5; ++y) {
      for (std::uint32_t x = cx - 10; x < cx + 10; ++x) {
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = (std::size_t{y} * 512 + x) * 4 + c;
          sum += std::abs(int{swapped.data()[i]} - int{same.data()[i]});
          ++n;
        }
      }
    }
    return sum / n;
  };
  // The first face's eye midpoint is x = 0.1 + 0.5 * 0.3 = 0.25 and y = 0.3 + 0.4 * 0.3 = 0.42, or
  // (128, 215) in pixels. The second face's is x = 0.75, or 384, on the same row. The limit of 3
  // leaves room for small JPEG differences.
  EXPECT_GT(difference_near(128, 215), 20.0);  // the first face's eyes
  EXPECT_LT(difference_near(384, 215), 3.0);   // the blinking second face is left alone
}

TEST_F(EyeSwap, AnOutputNamingASourcePhotoGetsAFreeNameOfItsOwn) {
  open_target();
  install_face_module();
  const ImageRgba8 astronaut = raw_io::decode_image_file(target_).value().image;
  const fs::path donor = root_ / "donor.jpg";
  {
    const auto jpeg = raw_io::encode_jpeg_bytes(astronaut, 90).value();
    std::ofstream(donor, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<long>(jpeg.size()));
  }
  faces_for_both(512);
  const std::string donor_bytes = read_all(donor);
  struct Case {
    const char* name;
    fs::path chosen;
    fs::path written;
  };
  std::ofstream(root_ / "keep.jpg") << "someone else's photo";
  fs::create_symlink(donor, root_ / "to-donor.jpg");
  fs::create_directories(root_ / "other");
  std::ofstream(root_ / "other" / "theirs.jpg") << "another user's file";
  fs::create_symlink(root_ / "other" / "theirs.jpg", root_ / "to-theirs.jpg");
  // The extension becomes .jpg first. If that name is a source photo, or an existing file the user
  // did not name, "_zavren" is added: keep.tif would become keep.jpg, which is taken, so
  // keep_zavren.jpg is written. target.png simply becomes target.jpg, which is free.
  const Case cases[] = {
      {"the open photo, renamed", target_, root_ / "target.jpg"},
      {"the donor itself", donor, root_ / "donor_zavren.jpg"},
      {"a TIFF name whose JPEG twin exists", root_ / "keep.tif", root_ / "keep_zavren.jpg"},
      {"a link to the donor", root_ / "to-donor.jpg", root_ / "to-donor_zavren.jpg"},
      // The link itself is replaced; the file it pointed to is not written through it.
      {"a link to a file elsewhere", root_ / "to-theirs.jpg", root_ / "to-theirs.jpg"},
  };
  for (const Case& c : cases) {
    const json::Value r = result("assisted_swap_eyes_from_donor", args(donor, true, c.chosen));
    EXPECT_EQ(*r.find("outputPath")->as_string(), c.written.string()) << c.name;
    EXPECT_EQ(read_all(c.written).substr(0, 3), "\xFF\xD8\xFF") << c.name;
  }
  // Compared after the whole loop, so damage done by any of the cases shows up here.
  EXPECT_EQ(read_all(target_), target_bytes_);
  EXPECT_EQ(read_all(donor), donor_bytes);
  EXPECT_EQ(read_all(root_ / "keep.jpg"), "someone else's photo");
  EXPECT_EQ(read_all(root_ / "other" / "theirs.jpg"), "another user's file");
  EXPECT_FALSE(fs::is_symlink(root_ / "to-theirs.jpg"));
  // A JPEG name the user chose is used as given, replacing what was there.
  std::ofstream(root_ / "chosen.jpg") << "old";
  const json::Value chosen =
      result("assisted_swap_eyes_from_donor", args(donor, true, root_ / "chosen.jpg"));
  EXPECT_EQ(*chosen.find("outputPath")->as_string(), (root_ / "chosen.jpg").string());
  EXPECT_NE(read_all(root_ / "chosen.jpg"), "old");
}

TEST_F(EyeSwap, ARawDonorIsDecodedAtSixteenHundredPixels) {
  const fs::path raw = kFixtures / "raw/canon_eos30d.cr2";
  if (!fs::exists(raw)) GTEST_SKIP() << "fixture missing: " << raw;
  open_target();
  install_face_module();
  const fs::path donor = copy_fixture("raw/canon_eos30d.cr2", "donor.cr2");
  // The donor's faces are filed under width 1600, so decoding at another size would find no face
  // and the swap would fail.
  faces_for_both(1600);
  testing::result_of(call("assisted_swap_eyes_from_donor", args(donor, true, root_ / "r.jpg")));
  bool seen = false;
  for (const auto& [w, h] : book_.asked) {
    if (w == 1600) {
      seen = true;
      // The 3504 by 2336 frame scaled to 1600 wide is 1066.67 high; the tolerance of 1 accepts
      // rounding either way.
      EXPECT_NEAR(static_cast<double>(h), 1600.0 * 2336.0 / 3504.0, 1.0);
    }
  }
  // Without this, a run in which no image was 1600 wide would skip the height check and still
  // pass.
  EXPECT_TRUE(seen);
}

// ---- the studio's own analysis
// --------------------------------------------------------------------

// The in-process engine with the real face detector, as the studio runs it when the ONNX
// runtime library is present.
class InProcessAnalysis : public EyeSwap {
 protected:
  // Both requirements are checked before the base SetUp, so a skipped test creates no folder and
  // no engines.
  void SetUp() override {
    if (!provider_onnx_local::load_onnx_runtime()) GTEST_SKIP() << "no ONNX runtime library";
    const fs::path model = kFixtures / "models/face_detection_yunet_2023mar.onnx";
    if (!fs::exists(model)) GTEST_SKIP() << "fixture missing: " << model;
    EyeSwap::SetUp();
    // The provider exists by now, but no analysis has run yet, so the detector is in place before
    // it is first needed.
    const fs::path detector = root_ / "data/models/yunet_face_detector" / model.filename();
    fs::create_directories(detector.parent_path());
    fs::copy_file(model, detector);
  }
  std::unique_ptr<WorkerSupervisor> make_supervisor() override { return nullptr; }
};

TEST_F(InProcessAnalysis, CullingAndTheSwapReadTheDetectorsAnalysis) {
  install_face_module();
  set_mode(bridge_records::EngineMode::LocalAiOffline);
  const fs::path portrait = copy_fixture("photos/astronaut.png", "portrait.png");
  const json::Value items = result("smart_cull_session_photos", paths_arg({portrait.string()}));
  ASSERT_EQ(items.as_array()->size(), 1u);
  // The culling's analysis ran on the decoded photo and was kept: asking again is answered
  // from the cache, with the same faces.
  const ImageRgba8 decoded = raw_io::decode_image_file(portrait).value().image;
  auto analysed = (*state_)->ai->analyze_photo(decoded, false);
  ASSERT_TRUE(analysed) << analysed.error().to_string();
  EXPECT_TRUE(analysed->from_cache);
  // The count is taken from the detector and not fixed in the test, so both outcomes are handled
  // below.
  const std::size_t faces = analysed->faces.size();
  EXPECT_EQ((*items.as_array())[0].find("facesCount")->as_number()->as_f64(),
            static_cast<double>(faces));

  open_target();
  const std::string answer =
      call("assisted_swap_eyes_from_donor", args(portrait, true, root_ / "eyes.jpg"));
  // The target and the portrait are copies of the same picture, so the count found for one holds
  // for both, and with no faces the target is the first to be refused.
  if (faces == 0) {
    EXPECT_EQ(testing::error_of(answer), "No face detected in current target photo");
    EXPECT_FALSE(fs::exists(root_ / "eyes.jpg"));
  } else {
    testing::result_of(answer);
    EXPECT_TRUE(fs::exists(root_ / "eyes.jpg"));
  }
}

}  // namespace
}  // namespace zavren::backend
