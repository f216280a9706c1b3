#include "zavren/backend/thumbnails.hpp"

#include "zavren/backend/data_urls.hpp"
#include "zavren/preview_tone/cpu_develop.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::backend {

std::optional<Thumbnail> render_recipe_thumbnail(const contracts::ImageRgba8& picture,
                                                 const RecipeItem& recipe) {
  contracts::PreviewAdjustments adjustments = recipe.adjustments.clone_copy();
  adjustments.optics = contracts::OpticsCrop{};
  adjustments.color_match = contracts::ColorMatchState{};
  auto developed = preview_tone::develop_image_cpu(picture, adjustments);
  if (!developed || developed->empty()) return std::nullopt;
  auto url = encode_jpeg_data_url(*developed, kRecipeThumbnailQuality);
  if (!url) return std::nullopt;
  return Thumbnail{recipe.id, std::move(*url)};
}

std::vector<Thumbnail> collect_recipe_thumbnails(const contracts::ImageRgba8& picture,
                                                 const std::vector<RecipeItem>& recipes) {
  std::vector<std::optional<Thumbnail>> slots(recipes.size());
  support::parallel_rows(
      static_cast<std::uint32_t>(recipes.size()),
      [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t i = first; i < last; ++i) {
          slots[i] = render_recipe_thumbnail(picture, recipes[i]);
        }
      },
      1);
  std::vector<Thumbnail> out;
  for (auto& s : slots) {
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace zavren::backend
