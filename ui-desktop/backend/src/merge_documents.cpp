#include "zavren/backend/merge_documents.hpp"

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/image_loader.hpp"
#include "zavren/backend/reply_text.hpp"

namespace zavren::backend {

using contracts::ImageRgba8;

Result<std::vector<ImageRgba8>, std::string> load_merge_inputs(
    const AppEngineState& state, const std::vector<std::string>& paths, std::uint32_t max_edge,
    photo_merge::MergeKind kind) {
  if (!state->color) return Err(std::string("Colour manager unavailable"));
  std::vector<ImageRgba8> pictures;
  pictures.reserve(paths.size());
  for (const std::string& path : paths) {
    auto loaded = load_image_file(path, true, max_edge, *state->color);
    if (!loaded) return Err("Failed decoding " + path + ": " + reply_text(loaded.error()));
    pictures.push_back(std::move(loaded->image));
    if (auto fits =
            photo_merge::check_merge_memory(kind, photo_merge::merge_frame_pixels(pictures));
        !fits) {
      return Err(fits.error().to_string());
    }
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
      s.document.meta.is_poisoned() || s.document.source.is_poisoned() ||
      s.document.original.is_poisoned() || s.editing.layers.is_poisoned() ||
      s.caches.before_cache.is_poisoned() || s.ai_results.ai_analysis.is_poisoned() ||
      s.ai_results.matte_base.is_poisoned() || s.develop.adjustments.is_poisoned() ||
      s.develop.history.is_poisoned() || s.develop.timeline.is_poisoned() ||
      s.develop.timeline_cursor.is_poisoned() || s.editing.brush_strokes.is_poisoned() ||
      s.editing.selection.is_poisoned() || s.editing.selection_overlay.is_poisoned() ||
      s.document.rotation.is_poisoned() || s.document.culling.is_poisoned() ||
      s.document.compare_section.is_poisoned() || s.ai_results.variations.is_poisoned() ||
      s.caches.denoise_cache.is_poisoned() || s.ai_results.backdrop.is_poisoned();
  if (poisoned) return Err(std::string(kLockText));

  // Odd until the merged document is wholly in place: a save of the photo open before, still
  // under way, then stores nothing instead of pairing that photo's path with this document.
  DocumentSwitch document_switch(state);
  if (auto l = s.document.meta.lock()) **l = std::move(meta);
  if (auto l = s.document.source.lock()) **l = shared;
  if (auto l = s.document.original.lock()) **l = shared;
  if (auto l = s.editing.layers.lock()) (*l)->reset();
  if (auto l = s.caches.before_cache.lock()) (*l)->reset();
  if (auto l = s.ai_results.ai_analysis.lock()) (*l)->reset();
  if (auto l = s.ai_results.matte_base.lock()) (*l)->reset();
  if (auto l = s.develop.adjustments.lock()) **l = defaults;
  // Nothing of the photo open before carries over to the merged document.
  if (auto l = s.develop.history.lock()) (*l)->reset_to_original();
  clear_document_history(state);
  s.editing.clear_strokes_and_selection();
  if (auto l = s.document.rotation.lock()) **l = 0;
  if (auto l = s.document.culling.lock()) **l = contracts::PhotoCullingState{};
  if (auto l = s.document.compare_section.lock()) **l = contracts::DevelopSection::All;
  if (auto l = s.ai_results.variations.lock()) (*l)->reset();
  if (auto l = s.caches.denoise_cache.lock()) (*l)->reset();
  if (auto l = s.caches.inpaint_cache.lock()) (*l)->reset();
  document_switch.finish();
  return refresh_preview(state, defaults);
}

}  // namespace zavren::backend
