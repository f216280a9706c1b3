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

  // Nothing of the photo open before carries over to the merged document.
  OpenDocument fresh;
  fresh.meta = std::move(meta);
  fresh.source = shared;
  fresh.original = shared;
  fresh.adjustments = defaults;
  ZAVREN_TRY(replace_open_document(state, std::move(fresh)));
  return refresh_open_preview(state);
}

}  // namespace zavren::backend
