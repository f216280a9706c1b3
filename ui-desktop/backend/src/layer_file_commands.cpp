#include "zavren/backend/layer_file_commands.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "zavren/backend/document_render.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/layers_reply.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/brush_engine/brush_engine.hpp"
#include "zavren/layers_engine/compositing.hpp"
#include "zavren/layers_engine/project_file.hpp"
#include "zavren/layers_engine/psd.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/support/leftover_files.hpp"

namespace zavren::backend {

namespace le = layers_engine;

namespace {

using Reader = std::function<Result<le::LayerDocument, contracts::EngineError>(const std::string&)>;

CommandOutcome byte_count(Result<std::uint64_t, std::string> written) {
  if (!written) return Err(std::move(written).error());
  return CommandValue::of_json(std::to_string(*written));
}

// The last component of `path` when it is valid UTF-8, else `fallback`.
std::string file_name_of(const std::string& path, const char* fallback) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !raw_io::is_valid_utf8(name)) return fallback;
  return name;
}

Result<bridge_records::LayersState, std::string> open_layered_document(const AppEngineState& state,
                                                                       const std::string& path,
                                                                       const Reader& reader,
                                                                       const char* fallback_name,
                                                                       const char* format) {
  // Read and flatten before any lock: a file that cannot be used changes nothing. The page
  // names the file by its path text, kept as the document's source.
  const std::string file = raw_io::path_from_text(path).native();
  auto read = reader(file);
  if (!read) return Err(reply_text(read.error()));
  le::LayerDocument doc = std::move(read).value();
  // The picture that the preview and the export develop stands for the bottom "Background"
  // layer: they lay the layers above it over the developed picture, so a picture that already
  // held them would show them twice. A document without such a layer is flattened whole.
  const bool background = !doc.layers.empty() &&
                          std::holds_alternative<le::PixelLayer>(doc.layers[0].kind) &&
                          doc.layers[0].name == "Background";
  le::LayerDocument base_only;
  if (background) {
    base_only.width = doc.width;
    base_only.height = doc.height;
    base_only.layers.push_back(doc.layers[0]);
  }
  auto flat = le::composite_layers(background ? base_only : doc, nullptr);
  if (!flat) return Err(reply_text(flat.error()));
  raw_io::ImageMeta meta;
  meta.id = raw_io::new_uuid_v4();
  meta.filename = file_name_of(file, fallback_name);
  meta.source_path = path;
  meta.width = doc.width;
  meta.height = doc.height;
  meta.format = format;
  meta.color_space = "ACEScg Linear f32";
  meta.display_icc_profile = "sRGB";
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  meta.file_size_bytes = ec ? 0 : size;

  // The opened file replaces the document whole: upright, with default settings, and with a
  // timeline and an undo history of its own (none of the steps of the photo open before belong
  // to it, and an undo would otherwise lay them over the new picture).
  auto picture = std::make_shared<const contracts::ImageRgba8>(std::move(flat).value());
  const std::uint64_t opened_pixels = std::uint64_t{doc.width} * doc.height;
  std::uint64_t replaced_pixels = 0;
  if (auto l = state->document.lock(); l && (*l)->layers) {
    replaced_pixels = std::uint64_t{(*l)->layers->width} * (*l)->layers->height;
  }
  OpenDocument fresh;
  fresh.meta = std::move(meta);
  fresh.source = picture;
  fresh.original = picture;
  fresh.layers = std::move(doc);
  ZAVREN_TRY(replace_open_document(state, std::move(fresh)));
  auto shown = rerender_layers_state(state);
  // The new preview has replaced the old one: nothing of the larger document is left in use.
  if (opened_pixels < replaced_pixels) CacheState::release_larger_document();
  return shown;
}

// The photo developed with the current settings and brush strokes, at the document's size.
Result<contracts::ImageRgba8, std::string> export_base(const AppEngineState& state) {
  SharedImage source;
  contracts::PreviewAdjustments adjustments;
  SharedMaskPack pack;
  std::optional<raw_io::ImageMeta> meta;
  std::vector<brush_engine::UniversalBrushStroke> strokes;
  {
    auto l = state->document.lock();
    if (!l) return Err(std::string(kLockText));
    if (!(*l)->source || !*(*l)->source) return Err(std::string("No image loaded"));
    source = *(*l)->source;
    adjustments = (*l)->adjustments;
    if ((*l)->ai_analysis) pack = *(*l)->ai_analysis;
    meta = (*l)->meta;
    strokes = (*l)->brush_strokes;
  }
  auto request = document_render_request(render_pipeline::Purpose::Develop, source, adjustments,
                                         meta ? &*meta : nullptr, pack, DocumentKey::Unkeyed);
  request.extras.strokes = std::move(strokes);
  return ZAVREN_TRY(with_reply_text(render_pipeline::render(request, render_engines(state)))).image;
}

// A copy of the layer document (its tiles are shared), so that a file is written without the
// document's lock.
Result<le::LayerDocument, std::string> copy_of_layers(const AppEngineState& state) {
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if (!(*l)->layers) return Err(std::string("No active document"));
  return *(*l)->layers;
}

Result<std::uint64_t, std::string> export_psd(const AppEngineState& state,
                                              const std::string& path) {
  // What killed saves left beside the file goes first (the folder is listed outside the lock).
  support::remove_own_leftovers(std::filesystem::path(path).parent_path());
  contracts::ImageRgba8 base = ZAVREN_TRY(export_base(state));
  const le::LayerDocument doc = ZAVREN_TRY(copy_of_layers(state));
  // A crop or a turn gives the developed photo another size than the document: it is scaled to
  // the canvas so that the background layer and the merged image line up with the other layers.
  if (base.width() != doc.width || base.height() != doc.height) {
    base = raw_io::resize_lanczos3(base, doc.width, doc.height);
  }
  auto written = le::write_psd(doc, path, &base);
  if (!written) return Err(reply_text(written.error()));
  return *written;
}

Result<std::uint64_t, std::string> save_project(const AppEngineState& state,
                                                const std::string& path) {
  support::remove_own_leftovers(std::filesystem::path(path).parent_path());
  auto written = le::write_zavren_project(ZAVREN_TRY(copy_of_layers(state)), path);
  if (!written) return Err(reply_text(written.error()));
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return Err("Write " + path + " failed: " + ec.message());
  return static_cast<std::uint64_t>(size);
}

// The extensions the layers panel offers for image files; the name picks the file type.
bool has_layer_image_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {".png", ".jpg", ".jpeg", ".webp", ".tif", ".tiff"}) {
    if (ext == known) return true;
  }
  return false;
}

Result<void, std::string> add_image_layer(const AppEngineState& state, const std::string& path) {
  if (!has_layer_image_extension(path)) {
    return Err("Failed opening layer image " + path + ": unsupported image file extension");
  }
  auto decoded = raw_io::decode_image_file(path);
  if (!decoded) return Err("Failed opening layer image " + path + ": " + decoded.error().text());
  const std::string name = file_name_of(path, "Imported Layer");
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if (!(*l)->layers) return Err(std::string("No active document"));
  le::LayerDocument& doc = *(*l)->layers;
  const contracts::ImageRgba8 fitted =
      raw_io::resize_lanczos3(decoded->image, std::max<std::uint32_t>(doc.width, 1),
                              std::max<std::uint32_t>(doc.height, 1));
  le::Layer layer = le::make_layer(name, le::PixelLayer{});
  layer.raster = le::TiledRaster::from_rgba(fitted);
  doc.push_layer(std::move(layer));
  return {};
}

Result<BlockingJob, std::string> layers_export_psd(const CommandContext& ctx,
                                                   const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([state = ctx.state, path = std::move(path)]() {
    return byte_count(export_psd(state, raw_io::path_from_text(path).native()));
  });
}

Result<BlockingJob, std::string> layers_save_zavren(const CommandContext& ctx,
                                                    const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([state = ctx.state, path = std::move(path)]() {
    return byte_count(save_project(state, raw_io::path_from_text(path).native()));
  });
}

Result<BlockingJob, std::string> layers_import_psd(const CommandContext& ctx,
                                                   const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([state = ctx.state, path = std::move(path)]() {
    return layers_state_value(open_layered_document(
        state, path, [](const std::string& p) { return le::read_psd(p); }, "document.psd", "PSD"));
  });
}

Result<BlockingJob, std::string> layers_load_zavren(const CommandContext& ctx,
                                                    const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([state = ctx.state, path = std::move(path)]() {
    return layers_state_value(open_layered_document(
        state, path, [](const std::string& p) { return le::read_zavren_project(p); },
        "project.zavren", "ZAVREN"));
  });
}

Result<BlockingJob, std::string> layers_add_image_from_file(const CommandContext& ctx,
                                                            const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([state = ctx.state, path = std::move(path)]() -> CommandOutcome {
    ZAVREN_TRY(add_image_layer(state, raw_io::path_from_text(path).native()));
    return layers_state_value(rerender_layers_state(state));
  });
}

}  // namespace

void add_layer_file_commands(CommandHandlers& h) {
  h.set_async("layers_export_psd", &layers_export_psd);
  h.set_async("layers_import_psd", &layers_import_psd);
  h.set_async("layers_save_zavren", &layers_save_zavren);
  h.set_async("layers_load_zavren", &layers_load_zavren);
  h.set_async("layers_add_image_from_file", &layers_add_image_from_file);
}

}  // namespace zavren::backend
