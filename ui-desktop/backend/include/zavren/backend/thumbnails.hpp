// Small pictures of the open photo for every one-click recipe: each recipe's settings are
// developed on the CPU onto one shared preview picture and encoded as a JPEG data URL. The
// geometry and the colour match of a recipe (which would need the full photo or a reference) are
// left out. Items that fail are simply absent from the result.
//
// Thread safety: the renderers only read their inputs and run on the data-parallel pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::backend {

// What a thumbnail renderer reads of a recipe.
struct RecipeItem {
  std::string id;
  contracts::PreviewAdjustments adjustments;
};

struct Thumbnail {
  std::string id;
  std::string data_url;

  bool operator==(const Thumbnail&) const = default;
};

std::optional<Thumbnail> render_recipe_thumbnail(const contracts::ImageRgba8& picture,
                                                 const RecipeItem& recipe);

// The thumbnails of the recipes that rendered, in list order.
std::vector<Thumbnail> collect_recipe_thumbnails(const contracts::ImageRgba8& picture,
                                                 const std::vector<RecipeItem>& recipes);

}  // namespace zavren::backend
