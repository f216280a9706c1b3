// Small pictures of the open photo for every one-click recipe: the photo as decoded (without its
// own develop settings), or the built-in sample photograph while no photo is open, is scaled
// once into a small box; each recipe's settings are developed on the CPU onto that shared base
// and encoded as a JPEG data URL. The geometry and the colour match of a recipe (which would need
// the full photo or a reference) are left out. Items that fail are simply absent from the
// result.
//
//   auto base = thumbnail_base(state, kRecipeThumbnailBox, "Default recipe preview decode failed:
//   "); std::string answer = thumbnails_to_json(collect_recipe_thumbnails(*base, recipes));
//
// Thread safety: the renderers only read their inputs and run on the data-parallel pool;
// thumbnail_base takes the document lock only to take its handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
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

// The box a thumbnail base is fitted into.
struct ThumbnailBox {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
inline constexpr ThumbnailBox kRecipeThumbnailBox{240, 160};
inline constexpr ThumbnailBox kFilterThumbnailBox{160, 112};

// `image` scaled (up or down, triangle filter) to fit the box with its aspect ratio kept: each
// side round(side × min(box width / width, box height / height)), at least 1. A picture of the
// box's exact size is copied.
contracts::ImageRgba8 fit_into_box(const contracts::ImageRgba8& image, ThumbnailBox box);

// The base all thumbnails of one call are rendered on: the open document's source picture, or
// the built-in sample photograph when none is held, fitted into `box`. Errors: "Lock" (Source
// lock poisoned), "Invalid source image buffer", `sample_failure_prefix` followed by the
// decoder's text when the sample photograph does not decode.
Result<contracts::ImageRgba8, std::string> thumbnail_base(const AppEngineState& state,
                                                          ThumbnailBox box,
                                                          std::string_view sample_failure_prefix);

// The command answer: one JSON object mapping each id to its data URL (a repeated id once).
std::string thumbnails_to_json(const std::vector<Thumbnail>& thumbnails);

std::optional<Thumbnail> render_recipe_thumbnail(const contracts::ImageRgba8& picture,
                                                 const RecipeItem& recipe);

// The thumbnails of the recipes that rendered, in list order.
std::vector<Thumbnail> collect_recipe_thumbnails(const contracts::ImageRgba8& picture,
                                                 const std::vector<RecipeItem>& recipes);

// What a filter thumbnail shows: an effect preset or a colour look.
enum class FilterKind { Effect, Look };

// The look or effect `id` on `picture`; none when no entry of that kind has the id.
std::optional<Thumbnail> render_filter_thumbnail(FilterKind kind,
                                                 const contracts::ImageRgba8& picture,
                                                 const std::string& id);

// The thumbnails of the ids that rendered, in list order.
std::vector<Thumbnail> collect_filter_thumbnails(const contracts::ImageRgba8& picture,
                                                 FilterKind kind,
                                                 const std::vector<std::string>& ids);

}  // namespace zavren::backend
