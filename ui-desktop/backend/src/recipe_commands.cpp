#include "zavren/backend/recipe_commands.hpp"

#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/backend/thumbnails.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/recipes_engine/catalogue.hpp"
#include "zavren/recipes_engine/recipe_json.hpp"

namespace zavren::backend {

namespace json = contracts::json;

namespace {

// The whole catalogue as the interface receives it, built-in recipes first.
CommandValue catalogue_answer(const std::filesystem::path& folder) {
  return CommandValue::of_json(json::to_json_text(recipes_engine::list_all_recipes(folder)));
}

CommandOutcome list_recipes(const CommandContext& ctx, const CommandArgs&) {
  return catalogue_answer(recipes_dir(ctx.app.get()));
}

CommandOutcome save_custom_one_click_recipe(const CommandContext& ctx, const CommandArgs& args) {
  std::string name = ZAVREN_TRY(args.required<std::string>("name"));
  std::string category = ZAVREN_TRY(args.required<std::string>("category"));
  bool child_safe = ZAVREN_TRY(args.required<bool>("childSafe"));
  auto adjustments = ZAVREN_TRY(args.required<contracts::PreviewAdjustments>("adjustments"));
  const std::filesystem::path folder = recipes_dir(ctx.app.get());
  auto saved = recipes_engine::save_custom_recipe(folder, name, std::move(category), child_safe,
                                                  adjustments);
  if (!saved) return Err(reply_text(saved.error()));
  return catalogue_answer(folder);
}

CommandOutcome delete_custom_one_click_recipe(const CommandContext& ctx, const CommandArgs& args) {
  std::string recipe_id = ZAVREN_TRY(args.required<std::string>("recipeId"));
  const std::filesystem::path folder = recipes_dir(ctx.app.get());
  auto deleted = recipes_engine::delete_custom_recipe(folder, recipe_id);
  if (!deleted) return Err(reply_text(deleted.error()));
  return catalogue_answer(folder);
}

// Every recipe as a small picture of the open photo. The list is read in the task, so a recipe
// saved or deleted while the job runs does not change this answer.
Result<BlockingJob, std::string> render_recipe_thumbnails(const CommandContext& ctx,
                                                          const CommandArgs&) {
  auto recipes = std::make_shared<std::vector<RecipeItem>>();
  for (recipes_engine::OneClickRecipe& recipe :
       recipes_engine::list_all_recipes(recipes_dir(ctx.app.get()))) {
    recipes->push_back(RecipeItem{std::move(recipe.id), std::move(recipe.adjustments)});
  }
  return BlockingJob([state = ctx.state, recipes]() -> CommandOutcome {
    const contracts::ImageRgba8 base = ZAVREN_TRY(
        thumbnail_base(state, kRecipeThumbnailBox, "Default recipe preview decode failed: "));
    return CommandValue::of_json(thumbnails_to_json(collect_recipe_thumbnails(base, *recipes)));
  });
}

}  // namespace

void add_recipe_commands(CommandHandlers& handlers) {
  handlers.set_sync("list_recipes", &list_recipes);
  handlers.set_sync("save_custom_one_click_recipe", &save_custom_one_click_recipe);
  handlers.set_sync("delete_custom_one_click_recipe", &delete_custom_one_click_recipe);
  handlers.set_async("render_recipe_thumbnails", &render_recipe_thumbnails);
}

}  // namespace zavren::backend
