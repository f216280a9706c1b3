// The one-click recipe commands (`list_recipes`, `save_custom_one_click_recipe`,
// `delete_custom_one_click_recipe`, `blend_one_click_recipe`: a recipe over given settings at an
// intensity, and `render_recipe_thumbnails`: every recipe as a small picture of the open photo,
// an object of recipe id to JPEG data URL) and the folder they keep custom recipes in.
//
// Thread safety: the bodies run where the dispatcher runs them; the recipe catalogue keeps no
// state.
#pragma once

#include <filesystem>

namespace zavren::backend {

class AppHandle;
class CommandHandlers;

// "recipes" in the per-application folder, or in the system temporary folder when the shell has
// none. Never fails and creates nothing (saving a recipe creates the folder).
std::filesystem::path recipes_dir(const AppHandle* app);

void add_recipe_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
