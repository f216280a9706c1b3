#include "zavren/backend/photo_commands.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "zavren/backend/custom_pictures.hpp"
#include "zavren/backend/document_render.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/image_loader.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/replaced_pictures.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/color_mgmt/lab.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/optics_db/cube_lut.hpp"
#include "zavren/optics_db/dcp_profile.hpp"
#include "zavren/preview_tone/white_balance_pick.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/leftover_files.hpp"

namespace zavren::backend {

namespace json = contracts::json;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

namespace {

constexpr std::uint32_t kReferenceFitEdge = 720;
constexpr float kReferenceStrength = 75.0f;

std::string lock_text() {
  return std::string(kLockText);
}

// A shared handle to the open photo's working picture.
Result<SharedImage, std::string> source_handle(const AppEngineState& state) {
  auto l = state->document.lock();
  if (!l) return Err(lock_text());
  if (!(*l)->source || !*(*l)->source) return Err(std::string("No photo loaded"));
  return *(*l)->source;
}

// Halves away from zero, in single precision as the samplers compute.
float round_half_away(float v) {
  return std::round(v);
}

}  // namespace

Result<std::array<float, 3>, std::string> sample_window_mean(const ImageRgba8& image, float norm_x,
                                                             float norm_y) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  if (w == 0 || h == 0) return Err(std::string("Photo has no pixels to sample"));
  const std::size_t needed = static_cast<std::size_t>(w) * h * 4;
  if (image.data().size() < needed) return Err(std::string("Photo has no pixels to sample"));
  // A NaN point counts as the top-left corner.
  const float nx = std::isnan(norm_x) ? 0.0f : std::clamp(norm_x, 0.0f, 1.0f);
  const float ny = std::isnan(norm_y) ? 0.0f : std::clamp(norm_y, 0.0f, 1.0f);
  const auto cx = static_cast<std::int64_t>(round_half_away(static_cast<float>(w - 1) * nx));
  const auto cy = static_cast<std::int64_t>(round_half_away(static_cast<float>(h - 1) * ny));
  std::array<double, 3> sum = {0, 0, 0};
  const std::uint8_t* px = image.data().data();
  for (std::int64_t dy = -2; dy <= 2; ++dy) {
    const std::int64_t y = std::clamp<std::int64_t>(cy + dy, 0, h - 1);
    for (std::int64_t dx = -2; dx <= 2; ++dx) {
      const std::int64_t x = std::clamp<std::int64_t>(cx + dx, 0, w - 1);
      const std::uint8_t* p =
          px + (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4;
      for (int c = 0; c < 3; ++c) sum[c] += p[c] / 255.0;
    }
  }
  return std::array<float, 3>{static_cast<float>(sum[0] / 25.0), static_cast<float>(sum[1] / 25.0),
                              static_cast<float>(sum[2] / 25.0)};
}

Result<std::array<float, 3>, std::string> color_range_sample(const AppEngineState& state,
                                                             float norm_x, float norm_y) {
  SharedImage image = ZAVREN_TRY(source_handle(state));
  return sample_window_mean(*image, norm_x, norm_y);
}

Result<std::array<float, 2>, std::string> white_balance_pick(const AppEngineState& state,
                                                             float norm_x, float norm_y) {
  const std::array<float, 3> mean = ZAVREN_TRY(color_range_sample(state, norm_x, norm_y));
  return preview_tone::estimate_white_balance(mean);
}

Result<contracts::ColorMatchState, std::string> color_match_reference(const AppEngineState& state,
                                                                      const std::string& path) {
  if (!state->color) return Err(std::string("Colour management is not available"));
  auto loaded = load_image_file(path, true, kReferenceFitEdge, *state->color);
  if (!loaded) return Err(reply_text(loaded.error()));
  const color_mgmt::LabStats stats = color_mgmt::compute_lab_stats(loaded->image);
  contracts::ColorMatchState out;
  out.enabled = true;
  out.reference_path = path;
  out.reference_name = loaded->meta.filename;
  out.target_mean_lab = stats.mean;
  out.target_std_lab = stats.std;
  out.strength = kReferenceStrength;
  out.match_luminance = true;
  return out;
}

Result<exporter::ExportResult, std::string> export_current_photo_blocking(
    const AppEngineState& state, const exporter::ExportSettings& settings,
    const PreviewAdjustments& adjustments) {
  // 1-12. The photo at full size with every stage of the export.
  DeliveredPhoto photo = ZAVREN_TRY(render_open_photo_for_export(state, adjustments));
  const std::optional<raw_io::ImageMeta>& meta = photo.meta;
  const std::optional<std::string>& path = photo.path;

  // 13. The style memory learns from what was delivered; its failure never fails the export.
  if (state->store) {
    const std::string key = path ? *path : meta ? meta->id : std::string("export");
    (void)state->store->learn_style_from_edit(key, adjustments, "Export Master", true);
  }

  // 14. Resize, watermark, colour conversion and the file; what killed exports left in the
  // folder goes first (the folder the path text names, which may not be UTF-8).
  support::remove_own_leftovers(raw_io::path_from_text(settings.output_path).parent_path());
  auto exported = exporter::export_image(std::move(photo.image), settings, *state->color, path,
                                         path && meta ? &meta->exif : nullptr);
  if (!exported) return Err(reply_text(exported.error()));
  return *exported;
}

namespace {

template <class T>
std::string json_number_list(const T& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += json::to_json_text(values[i]);
  }
  return out + "]";
}

Result<BlockingJob, std::string> pick_wb_eyedropper(const CommandContext& ctx,
                                                    const CommandArgs& args) {
  const float x = ZAVREN_TRY(args.required<bridge_records::Finite<float>>("normX")).value;
  const float y = ZAVREN_TRY(args.required<bridge_records::Finite<float>>("normY")).value;
  return BlockingJob([state = ctx.state, x, y]() -> CommandOutcome {
    const auto wb = ZAVREN_TRY(white_balance_pick(state, x, y));
    return CommandValue::of_json(
        json::to_json_text(bridge_records::WhiteBalancePick{wb[0], wb[1]}));
  });
}

Result<BlockingJob, std::string> pick_color_range_sample(const CommandContext& ctx,
                                                         const CommandArgs& args) {
  const float x = ZAVREN_TRY(args.required<bridge_records::Finite<float>>("normX")).value;
  const float y = ZAVREN_TRY(args.required<bridge_records::Finite<float>>("normY")).value;
  return BlockingJob([state = ctx.state, x, y]() -> CommandOutcome {
    const auto rgb = ZAVREN_TRY(color_range_sample(state, x, y));
    return CommandValue::of_json(json_number_list(rgb));
  });
}

Result<BlockingJob, std::string> extract_color_match_reference(const CommandContext& ctx,
                                                               const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([state = ctx.state, path = std::move(path)]() -> CommandOutcome {
    auto settings = ZAVREN_TRY(color_match_reference(state, path));
    return CommandValue::of_json(json::to_json_text(settings));
  });
}

// A camera profile or lookup table chosen for the develop, read (and kept in the develop's
// cache) before it is applied, so that a file the develop would leave out is refused with the
// reader's own message instead of being shown as loaded.
Result<BlockingJob, std::string> optics_load_dcp_profile(const CommandContext&,
                                                         const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([path = std::move(path)]() -> CommandOutcome {
    auto profile = optics_db::cached_dcp_profile(path);
    if (!profile) return Err(profile.error().text());
    return CommandValue::of_json(
        json::to_json_text(bridge_records::CameraProfileFile{(*profile)->name}));
  });
}

Result<BlockingJob, std::string> optics_load_cube_lut(const CommandContext&,
                                                      const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([path = std::move(path)]() -> CommandOutcome {
    auto lut = optics_db::cached_cube_lut(path);
    if (!lut) return Err(lut.error().text());
    return CommandValue::of_json(
        json::to_json_text(bridge_records::LookupTableFile{(*lut)->title, (*lut)->size}));
  });
}

Result<BlockingJob, std::string> export_current_photo(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  auto settings = std::make_shared<const exporter::ExportSettings>(
      ZAVREN_TRY(args.required<exporter::ExportSettings>("settings")));
  auto adjustments = std::make_shared<const PreviewAdjustments>(
      ZAVREN_TRY(args.required<PreviewAdjustments>("adjustments")));
  return BlockingJob([state = ctx.state, settings, adjustments]() -> CommandOutcome {
    PreviewAdjustments picked = *adjustments;
    ZAVREN_TRY(keep_picked_pictures(kept_pictures_dir_of(state), picked));
    auto result = ZAVREN_TRY(export_current_photo_blocking(state, *settings, picked));
    return CommandValue::of_json(json::to_json_text(result));
  });
}

}  // namespace

void add_photo_commands(CommandHandlers& h) {
  h.set_async("pick_wb_eyedropper", &pick_wb_eyedropper);
  h.set_async("pick_color_range_sample", &pick_color_range_sample);
  h.set_async("extract_color_match_reference", &extract_color_match_reference);
  h.set_async("export_current_photo", &export_current_photo);
  h.set_async("optics_load_dcp_profile", &optics_load_dcp_profile);
  h.set_async("optics_load_cube_lut", &optics_load_cube_lut);
}

}  // namespace zavren::backend
