#include "zavren/backend/recipe_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/support/data_dir.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;

class RecipeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-recipe-commands-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    app_ = std::make_shared<AppHandle>(nullptr, root_ / "config");
    dispatcher_ = std::make_unique<Dispatcher>(
        Dispatcher::Services{AppEngineState::create(AppEngines{}, RenderGraph{}), nullptr, app_},
        CommandHandlers::builtin(), 1, 1);
  }
  void TearDown() override {
    dispatcher_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The answer to one call: the parsed reply object.
  json::Value call(std::string_view command, std::string_view args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }
  static std::string error_of(const json::Value& answer) {
    const json::Value* error = answer.find("error");
    return error != nullptr && error->as_string() != nullptr ? *error->as_string() : "";
  }
  // The recipe ids of a list answer.
  static std::vector<std::string> ids_of(const json::Value& answer) {
    std::vector<std::string> ids;
    const json::Value* list = answer.find("result");
    if (list == nullptr || list->as_array() == nullptr) return ids;
    for (const json::Value& r : *list->as_array()) ids.push_back(*r.find("id")->as_string());
    return ids;
  }

  fs::path root_;
  std::shared_ptr<const AppHandle> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(RecipeCommands, SaveListDeleteThroughTheDispatcher) {
  auto listed = ids_of(call("list_recipes", "{}"));
  ASSERT_EQ(listed.size(), 42u);
  EXPECT_EQ(listed.front(), "wedding-editorial");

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

  EXPECT_EQ(error_of(call("save_custom_one_click_recipe",
                          R"({"name":"   ","category":"c","childSafe":true,"adjustments":{}})")),
            "Invalid parameter: Recipe name cannot be empty");
  EXPECT_EQ(error_of(call("delete_custom_one_click_recipe", R"({"recipeId":"wedding-editorial"})")),
            "Invalid parameter: Built-in studio recipes cannot be deleted");
  EXPECT_EQ(ids_of(call("delete_custom_one_click_recipe", R"({"recipeId":"custom-missing"})")),
            ids);
  EXPECT_EQ(
      ids_of(call("delete_custom_one_click_recipe", R"({"recipeId":"custom-golden-hour"})")).size(),
      42u);
}

TEST(RecipesDir, FallsBackToTheTemporaryFolder) {
  AppHandle with(nullptr, "/home/u/.config/zavren-studio");
  EXPECT_EQ(recipes_dir(&with), fs::path("/home/u/.config/zavren-studio/recipes"));
  AppHandle without(nullptr, "");
  EXPECT_EQ(recipes_dir(&without), support::system_temp_dir() / "recipes");
  EXPECT_EQ(recipes_dir(nullptr), support::system_temp_dir() / "recipes");
}

}  // namespace
}  // namespace zavren::backend
