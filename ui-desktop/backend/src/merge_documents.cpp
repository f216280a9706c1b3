#include "zavren/backend/merge_documents.hpp"

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/image_loader.hpp"

namespace zavren::backend {

using contracts::ImageRgba8;

Result<std::vector<ImageRgba8>, std::string> load_merge_inputs(
    const AppEngineState& state, const std::vector<std::string>& paths, std::uint32_t max_edge) {
  if (!state->color) return Err(std::string("Colour manager unavailable"));
  std::vector<ImageRgba8> pictures;
  pictures.reserve(paths.size());
  for (const std::string& path : paths) {
    auto loaded = load_image_file(path, true, max_edge, *state->color);
    if (!loaded) return Err("Failed decoding " + path + ": " + loaded.error().to_string());
    pictures.push_back(std::move(loaded->image));
  }
  return pictures;
}

raw_io::ImageMeta merge_result_meta(const ImageRgba8& picture, std::string filename,
                                    std::string format) {
  raw_io::ImageMeta meta;
  meta.id = raw_io::new_uuid_v4();
  meta.filename = std::move(filename);
  meta.source_path = std::nullopt;
  meta.width = picture.width();
  meta.height = picture.height();
  meta.format = std::move(format);
  meta.color_space = "ACEScg Linear f32";
  meta.display_icc_profile = "sRGB";
  meta.file_size_bytes = static_cast<std::uint64_t>(picture.width()) * picture.height() * 4;
  meta.exif = raw_io::PhotoMetadata{};
  meta.exif.orientation = 0;
  meta.exif.is_raw = false;
  meta.exif.bit_depth = 0;
  return meta;
}

Result<PreviewFrame, std::string> open_merge_result_as_document(const AppEngineState& state,
                                                                ImageRgba8 picture,
                                                                std::string filename,
                                                                std::string format) {
  raw_io::ImageMeta meta = merge_result_meta(picture, std::move(filename), std::move(format));
  auto shared = std::make_shared<const ImageRgba8>(std::move(picture));
  const contracts::PreviewAdjustments defaults;

  auto& s = *state;
  const bool poisoned =
      s.meta.is_poisoned() || s.source.is_poisoned() || s.original.is_poisoned() ||
      s.layers.is_poisoned() || s.before_cache.is_poisoned() || s.ai_analysis.is_poisoned() ||
      s.matte_base.is_poisoned() || s.adjustments.is_poisoned() || s.history.is_poisoned() ||
      s.timeline.is_poisoned() || s.timeline_cursor.is_poisoned() ||
      s.brush_strokes.is_poisoned() || s.selection.is_poisoned() ||
      s.selection_overlay.is_poisoned() || s.rotation.is_poisoned() || s.culling.is_poisoned() ||
      s.compare_section.is_poisoned() || s.variations.is_poisoned() ||
      s.inpaint_cache.is_poisoned() || s.denoise_cache.is_poisoned() || s.backdrop.is_poisoned();
  if (poisoned) return Err(std::string(kLockText));

  if (auto l = s.meta.lock()) **l = std::move(meta);
  if (auto l = s.source.lock()) **l = shared;
  if (auto l = s.original.lock()) **l = shared;
  if (auto l = s.layers.lock()) (*l)->reset();
  if (auto l = s.before_cache.lock()) (*l)->reset();
  if (auto l = s.ai_analysis.lock()) (*l)->reset();
  if (auto l = s.matte_base.lock()) (*l)->reset();
  if (auto l = s.adjustments.lock()) **l = defaults;
  // Nothing of the photo open before carries over to the merged document.
  if (auto l = s.history.lock()) (*l)->reset_to_original();
  clear_document_history(state);
  if (auto l = s.brush_strokes.lock()) (*l)->clear();
  if (auto l = s.selection.lock()) (*l)->reset();
  if (auto l = s.selection_overlay.lock()) **l = false;
  if (auto l = s.rotation.lock()) **l = 0;
  if (auto l = s.culling.lock()) **l = contracts::PhotoCullingState{};
  if (auto l = s.compare_section.lock()) **l = contracts::DevelopSection::All;
  if (auto l = s.variations.lock()) (*l)->reset();
  if (auto l = s.inpaint_cache.lock()) (*l)->reset();
  if (auto l = s.denoise_cache.lock()) (*l)->reset();
  return refresh_preview(state, defaults);
}

}  // namespace zavren::backend
