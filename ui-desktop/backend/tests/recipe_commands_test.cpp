/*
 * Drives the recipe commands from the JSON arguments to the JSON reply, through a real Dispatcher
 * with the built-in handlers. Each fixture test gets a new temporary root whose config folder
 * receives the saved recipes, so the expected counts start from the built-in recipes alone. A call
 * is delivered with a collecting sink, and the test waits for the reply before it goes on. The
 * thumbnail test also writes a photo straight into the shared document, which the command then
 * reads under the document's lock. The folder rule is tested without a dispatcher, by calling
 * recipes_dir directly.
 */
#include "zavren/backend/recipe_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/base64.hpp"
#include "zavren/support/data_dir.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;

// SetUp builds in order of need: the root folder, the handle that points at its config folder, the
// state, and last the dispatcher that takes both.
class RecipeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-recipe-commands-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    app_ = std::make_shared<AppHandle>(nullptr, root_ / "config");
    state_.emplace(AppEngineState::create(AppEngines{}, RenderGraph{}));
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, app_},
                                               CommandHandlers::builtin(), 1, 1);
  }
  void TearDown() override {
    // The dispatcher goes before the folder, because its commands reach that folder through app_.
    dispatcher_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The answer to one call: the parsed reply object.
  json::Value call(std::string_view command, std::string_view args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    // The sink is shared with the reply object. wait_one() hands back the reply text, which makes
    // call() synchronous for the tests.
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }
  // Returns an empty string when the answer has no error, so comparing with "" is how the tests
  // assert success.
  static std::string error_of(const json::Value& answer) {
    const json::Value* error = answer.find("error");
    return error != nullptr && error->as_string() != nullptr ? *error->as_string() : "";
  }
  // The recipe ids of a list answer.
  static std::vector<std::string> ids_of(const json::Value& answer) {
    // The ids keep the order of the answer, which the tests rely on when they look at the first
    // and last recipe. An error answer has no list and gives no ids.
    std::vector<std::string> ids;
    const json::Value* list = answer.find("result");
    if (list == nullptr || list->as_array() == nullptr) return ids;
    for (const json::Value& r : *list->as_array()) ids.push_back(*r.find("id")->as_string());
    return ids;
  }

  fs::path root_;
  std::shared_ptr<const AppHandle> app_;
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(RecipeCommands, SaveListDeleteThroughTheDispatcher) {
  auto listed = ids_of(call("list_recipes", "{}"));
  // The number of built-in recipes. The counts of 43 further down are these 42 and one custom
  // recipe, so adding a built-in recipe means changing them all.
  ASSERT_EQ(listed.size(), 42u);
  EXPECT_EQ(listed.front(), "wedding-editorial");

  // The name has spaces around it and capitals on purpose: "  Golden Hour " has to become the id
  // "custom-golden-hour", which also names the file. The answer is the whole list with the new
  // recipe at its end.
  auto saved = call("save_custom_one_click_recipe",
                    R"({"name":"  Golden Hour ","category":"weddings","childSafe":false,)"
                    R"("adjustments":{"exposure":0.5}})");
  ASSERT_EQ(error_of(saved), "");
  auto ids = ids_of(saved);
  ASSERT_EQ(ids.size(), 43u);
  EXPECT_EQ(ids.back(), "custom-golden-hour");
  EXPECT_TRUE(fs::exists(root_ / "config" / "recipes" / "custom-golden-hour.recipe.json"));
  const json::Value& recipe = saved.find("result")->as_array()->back();
  ASSERT_NE(recipe.find("isCustom")->as_bool(), nullptr);
  EXPECT_TRUE(*recipe.find("isCustom")->as_bool());
  EXPECT_EQ(ids_of(call("list_recipes", "{}")), ids);

  // A name made only of spaces counts as empty, and the refusal must come back as an error.
  EXPECT_EQ(error_of(call("save_custom_one_click_recipe",
                          R"({"name":"   ","category":"c","childSafe":true,"adjustments":{}})")),
            "Invalid parameter: Recipe name cannot be empty");
  EXPECT_EQ(error_of(call("delete_custom_one_click_recipe", R"({"recipeId":"wedding-editorial"})")),
            "Invalid parameter: Built-in studio recipes cannot be deleted");
  // Deleting a custom id that does not exist is no error: the answer is the unchanged list. An
  // error would give no ids here and fail the comparison.
  EXPECT_EQ(ids_of(call("delete_custom_one_click_recipe", R"({"recipeId":"custom-missing"})")),
            ids);
  EXPECT_EQ(
      ids_of(call("delete_custom_one_click_recipe", R"({"recipeId":"custom-golden-hour"})")).size(),
      42u);
}

// The picture of a data URL.
contracts::ImageRgba8 picture_of(const json::Value& url) {
  // The base64 text starts after the first comma. The prefix check before it makes sure the
  // picture is a JPEG.
  const std::string& text = *url.as_string();
  EXPECT_EQ(text.rfind("data:image/jpeg;base64,", 0), 0u);
  auto bytes = support::decode_base64(std::string_view(text).substr(text.find(',') + 1));
  EXPECT_TRUE(bytes.has_value());
  auto decoded = raw_io::decode_image_bytes(*bytes);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::move(decoded->image) : contracts::ImageRgba8{};
}

TEST_F(RecipeCommands, ThumbnailsOfEveryRecipeFromThePhotoOrTheSample) {
  // A custom recipe that crops to 4:5 and rotates still shows the whole frame.
  ASSERT_EQ(error_of(call("save_custom_one_click_recipe",
                          R"({"name":"Tight","category":"portrait","childSafe":true,)"
                          R"("adjustments":{"exposure":0.4,"optics":{"rotationDeg":8,)"
                          R"("cropW":0.5,"cropH":0.8,"cropAspect":"ratio4x5"}}})")),
            "");
  // One source picture and the thumbnail size it must give. Sizes fit a box 240 wide and 160 high
  // and keep the proportions: 300 x 450 is limited by its height, 300 * 160 / 450 = 106.7, so 107
  // x 160, while 120 x 80 is doubled to 240 x 160.
  struct Case {
    const char* name;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> photo;  // none: no photo open
    std::uint32_t width;
    std::uint32_t height;
  };
  const Case cases[] = {
      {"no photo: the built-in sample", std::nullopt, 238, 160},
      {"portrait photo", std::make_pair(300u, 450u), 107, 160},
      {"small photo scaled up", std::make_pair(120u, 80u), 240, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block releases the lock before the command is called. The command needs the same
      // lock, so holding it while waiting for the reply would block both.
      auto source = (*state_)->document.lock();
      (*source)->source.reset();
      if (c.photo) {
        // Four bytes for each pixel, all 140. The first factor is widened to size_t so that the
        // product is not computed in 32 bits.
        auto image = contracts::ImageRgba8::from_raw(
            c.photo->first, c.photo->second,
            std::vector<std::uint8_t>(std::size_t{c.photo->first} * c.photo->second * 4, 140));
        (*source)->source = std::make_shared<const contracts::ImageRgba8>(std::move(*image));
      }
    }
    const json::Value answer = call("render_recipe_thumbnails", "{}");
    ASSERT_EQ(error_of(answer), "");
    const json::Value* thumbnails = answer.find("result");
    ASSERT_NE(thumbnails, nullptr);
    ASSERT_NE(thumbnails->as_object(), nullptr);
    EXPECT_EQ(thumbnails->as_object()->size(), 43u);
    // One built-in and one cropping custom recipe must give the same size, which shows that the
    // crop to 4:5 is left out of the thumbnail.
    for (const char* id : {"wedding-editorial", "custom-tight"}) {
      const json::Value* url = thumbnails->find(id);
      ASSERT_NE(url, nullptr) << id;
      const contracts::ImageRgba8 picture = picture_of(*url);
      EXPECT_EQ(picture.width(), c.width) << id;
      EXPECT_EQ(picture.height(), c.height) << id;
    }
  }

  // An exception that leaves while the lock is held poisons the document's mutex, and the command
  // must then answer "Lock" rather than hang or render. This stays at the end of the test because
  // the document remains poisoned afterwards.
  try {
    auto held = (*state_)->document.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_of(call("render_recipe_thumbnails", "{}")), "Lock");
}

// A missing handle and a handle with an empty config folder are treated alike: both give "recipes"
// under the system's temporary folder.
TEST(RecipesDir, FallsBackToTheTemporaryFolder) {
  AppHandle with(nullptr, "/home/u/.config/zavren-studio");
  EXPECT_EQ(recipes_dir(&with), fs::path("/home/u/.config/zavren-studio/recipes"));
  AppHandle without(nullptr, "");
  EXPECT_EQ(recipes_dir(&without), support::system_temp_dir() / "recipes");
  EXPECT_EQ(recipes_dir(nullptr), support::system_temp_dir() / "recipes");
}

}  // namespace
}  // namespace zavren::backend
