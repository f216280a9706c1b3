// The one-click recipe commands (`list_recipes`, `save_custom_one_click_recipe`,
// `delete_custom_one_click_recipe`, and `render_recipe_thumbnails`: every recipe as a small
// picture of the open photo, an object of recipe id to JPEG data URL). The folder they keep custom
// recipes in is recipes_dir (dispatcher.hpp).
//
// Thread safety: the bodies run where the dispatcher runs them; the recipe catalogue keeps no
// state.
#pragma once

namespace zavren::backend {

class CommandHandlers;

void add_recipe_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
