/*
 * Produces the small JPEG data URLs that show recipes and filters applied to a picture. A caller
 * first gets a base picture from the open photo, or from a built-in sample when none is open,
 * scaled to a box. That picture is then handed to the collectors, which render one thumbnail per
 * recipe or filter id in parallel. An item that fails to render or encode is left out instead of
 * failing the whole list, so a result can be shorter than its input but keeps its order.
 */
#include "zavren/backend/thumbnails.hpp"

#include <algorithm>
#include <cmath>

#include "sample_photo.hpp"
#include "zavren/backend/data_urls.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/filters_fx/effects.hpp"
#include "zavren/filters_fx/looks.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::backend {

using contracts::ImageRgba8;

// Takes the smaller of the two side ratios, so the proportions are kept and neither side outgrows
// the box: 400x300 in a 200x200 box gives min(0.5, 0.67) = 0.5 and so 200x150. A picture smaller
// than the box is enlarged. Both sides must be nonzero, because they are divisors here.
ImageRgba8 fit_into_box(const ImageRgba8& image, ThumbnailBox box) {
  if (image.width() == box.width && image.height() == box.height) return image;
  const double w = image.width();
  const double h = image.height();
  const double scale = std::min(box.width / w, box.height / h);
  // Rounding could take the short side of a very long picture to 0, so 1 pixel is the floor.
  auto side = [&](double length) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(length * scale)));
  };
  return raw_io::resize_triangle(image, side(w), side(h));
}

Result<ImageRgba8, std::string> thumbnail_base(const AppEngineState& state, ThumbnailBox box,
                                               std::string_view sample_failure_prefix) {
  // Only the shared handle is taken under the document lock; the checks and the scaling run after
  // it is released, so they don't hold up other users of the document.
  SharedImage source;
  {
    auto locked = state->document.lock();
    if (!locked) return Err(std::string("Lock"));
    if ((*locked)->source) source = *(*locked)->source;
  }
  if (source) {
    // Widened to 64 bits before multiplying, since 40000x40000x4 is 6.4 billion and would wrap in
    // 32 bits, letting a short buffer pass.
    const std::uint64_t expected = std::uint64_t{source->width()} * source->height() * 4;
    if (source->width() == 0 || source->height() == 0 || source->data().size() < expected) {
      return Err(std::string("Invalid source image buffer"));
    }
    return fit_into_box(*source, box);
  }
  auto sample = raw_io::decode_image_bytes(sample_photo_jpeg());
  if (!sample) return Err(std::string(sample_failure_prefix).append(sample.error().text()));
  return fit_into_box(sample->image, box);
}

std::string thumbnails_to_json(const std::vector<Thumbnail>& thumbnails) {
  contracts::json::Value answer = contracts::json::Value::object();
  for (const Thumbnail& t : thumbnails) answer.set(t.id, t.data_url);
  return answer.to_compact();
}

std::optional<Thumbnail> render_recipe_thumbnail(const contracts::ImageRgba8& picture,
                                                 const RecipeItem& recipe) {
  // Works on a clone, so the recipe keeps its own optics and colour match while the thumbnail is
  // rendered with default ones.
  contracts::PreviewAdjustments adjustments = recipe.adjustments.clone_copy();
  adjustments.optics = contracts::OpticsCrop{};
  adjustments.color_match = contracts::ColorMatchState{};
  auto request = render_pipeline::RenderRequest::of(
      render_pipeline::Purpose::Thumbnail, render_pipeline::borrowed(picture), adjustments);
  auto developed = render_pipeline::render(request, render_pipeline::RenderEngines{});
  if (!developed || developed->image.empty()) return std::nullopt;
  auto url = encode_jpeg_data_url(developed->image, kRecipeThumbnailQuality);
  if (!url) return std::nullopt;
  return Thumbnail{recipe.id, std::move(*url)};
}

namespace {

// `render(i)` for every item on the data-parallel pool; the ones that rendered, in list order.
template <class Render>
std::vector<Thumbnail> collect_thumbnails(std::size_t count, Render&& render) {
  // One slot per item, sized up front: each index writes only its own slot, so the workers need no
  // lock, and reading the slots in order restores the list order. `render` must be callable from
  // several threads at once.
  std::vector<std::optional<Thumbnail>> slots(count);
  support::parallel_rows(
      static_cast<std::uint32_t>(count),
      [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t i = first; i < last; ++i) slots[i] = render(i);
      },
      1);
  std::vector<Thumbnail> out;
  for (auto& s : slots) {
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace

std::vector<Thumbnail> collect_recipe_thumbnails(const contracts::ImageRgba8& picture,
                                                 const std::vector<RecipeItem>& recipes) {
  return collect_thumbnails(
      recipes.size(), [&](std::size_t i) { return render_recipe_thumbnail(picture, recipes[i]); });
}

std::optional<Thumbnail> render_filter_thumbnail(FilterKind kind,
                                                 const contracts::ImageRgba8& picture,
                                                 const std::string& id) {
  // A kind other than Effect is rendered as a look.
  auto rendered = kind == FilterKind::Effect ? filters_fx::render_fx_preview(picture, id)
                                             : filters_fx::render_look_preview(picture, id);
  if (!rendered) return std::nullopt;
  auto url = encode_jpeg_data_url(*rendered, kFilterThumbnailQuality);
  if (!url) return std::nullopt;
  return Thumbnail{id, std::move(*url)};
}

std::vector<Thumbnail> collect_filter_thumbnails(const contracts::ImageRgba8& picture,
                                                 FilterKind kind,
                                                 const std::vector<std::string>& ids) {
  return collect_thumbnails(
      ids.size(), [&](std::size_t i) { return render_filter_thumbnail(kind, picture, ids[i]); });
}

}  // namespace zavren::backend
