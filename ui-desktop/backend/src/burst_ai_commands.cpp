/*
 * Judges the photos of a burst for culling, trains a personal style from a folder and saves it as
 * a recipe, and carries the eyes or face of a donor photo over to the open photo before exporting
 * a JPEG. Each command reads its arguments at once and returns a job that owns copies of them; the
 * job then calls one of the public functions further down. Culling and swapping share the
 * size-bounded loader and the face analysis of the engine state. The document and mode locks are
 * held just long enough to copy values out, so decoding, analysis and rendering run without them.
 */
#include "zavren/backend/burst_ai_commands.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "zavren/backend/batch_closures.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/image_loader.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/bridge_records/session_records_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/recipes_engine/catalogue.hpp"
#include "zavren/style_trainer/burst_tools.hpp"
#include "zavren/style_trainer/style_trainer.hpp"

namespace zavren::backend {

namespace fs = std::filesystem;
namespace json = contracts::json;
using bridge_records::SmartCullVerdict;
using contracts::ImageRgba8;
using contracts::PhotoFlag;
using provider_onnx_local::AiPhotoAnalysisResult;

namespace {

constexpr std::string_view kNoProvider = "AI provider is not available";

// Brings a missing provider and a failed analysis down to the same kind of text error. Callers
// treat it differently: culling goes on without face data, while the eye swap stops.
Result<AiPhotoAnalysisResult, std::string> analyse(const AppEngineState& state,
                                                   const ImageRgba8& image) {
  if (!state->ai) return Err(std::string(kNoProvider));
  auto analysed = state->ai->analyze_photo(image, false);
  if (!analysed) return Err(reply_text(analysed.error()));
  return std::move(analysed).value();
}

// The photo decoded with its longer side at most `edge` (camera raw files, which the loader
// decodes whole, are reduced here with Lanczos3).
Result<ImageRgba8, contracts::EngineError> load_within(const std::string& path, std::uint32_t edge,
                                                       color_mgmt::ColorManager& colours) {
  auto loaded = load_image_file(path, true, edge, colours);
  if (!loaded) return Err(loaded.error());
  ImageRgba8 image = std::move(loaded->image);
  // A picture already within the edge is returned untouched, so small photos are not enlarged and
  // one the loader has already reduced is not resampled a second time.
  if (std::max(image.width(), image.height()) <= edge) return image;
  const auto [w, h] = raw_io::fit_inside(image.width(), image.height(), edge);
  return raw_io::resize_lanczos3(image, w, h);
}

// The last component of the path as text; "photo" when there is none or it is not valid text.
std::string filename_of(const std::string& path) {
  // A path ending in a separator, such as "shoot/", has an empty last component and so yields
  // "photo".
  const std::string name = fs::path(path).filename().string();
  if (name.empty() || !raw_io::is_valid_utf8(name)) return "photo";
  return name;
}

// Without local AI, or when the analysis fails, the face fields keep the record's defaults and the
// sharpness is measured with no region given. Sharpness must be known before the flag, which
// depends on it and on the blink.
SmartCullVerdict cull_one(const AppEngineState& state, bool local_ai, const std::string& path,
                          const ImageRgba8& image) {
  SmartCullVerdict v;
  v.path = path;
  v.filename = filename_of(path);
  std::optional<style_trainer::NormalizedRegion> region;
  if (local_ai) {
    if (auto analysed = analyse(state, image)) {
      v.faces_count = analysed->faces.size();
      // One closed-eyed face is enough: in a group of five with a single blink the photo is
      // marked, and recommend_flag then rejects it.
      v.blink_detected = std::any_of(analysed->faces.begin(), analysed->faces.end(),
                                     [](const auto& face) { return face.eyes_closed; });
      // The first face of the list is measured, whichever face blinked.
      if (!analysed->faces.empty()) region = analysed->faces.front().bbox;
    }
  }
  v.sharpness_score = style_trainer::sharpness_score(image, region);
  // The same strict comparison is used in recommend_flag, so a photo marked soft is also
  // recommended for rejection.
  v.is_soft_focus = v.sharpness_score < kSoftFocusThreshold;
  v.recommended_flag = recommend_flag(v.blink_detected, v.sharpness_score);
  return v;
}

// Changes only the bytes A to Z, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters stay as they are.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Whether two paths name one file: the same file on disk, or the same path once normalised.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // This comparison needs files that exist and also recognises links to one file. An output not
  // yet written makes it fail, and the path comparison below decides instead.
  if (fs::equivalent(a, b, ec) && !ec) return true;
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea);
  const fs::path cb = fs::weakly_canonical(b, eb);
  // When a path cannot be resolved on disk, the comparison is purely textual: "a/./b.jpg" still
  // equals "a/b.jpg".
  if (ea || eb) return a.lexically_normal() == b.lexically_normal();
  return ca == cb;
}

// A bad argument list fails here, before a job exists. The job captures the state and the paths by
// value, because the context and arguments are only references that may be gone when it runs.
Result<BlockingJob, std::string> smart_cull_session_photos(const CommandContext& ctx,
                                                           const CommandArgs& args) {
  std::vector<std::string> paths =
      ZAVREN_TRY(args.required<std::vector<std::string>>("targetPaths"));
  return BlockingJob([state = ctx.state, paths = std::move(paths)]() -> CommandOutcome {
    auto verdicts = ZAVREN_TRY(smart_cull_photos(state, paths));
    return CommandValue::of_json(json::to_json_text(verdicts));
  });
}

Result<BlockingJob, std::string> train_local_personal_style(const CommandContext& ctx,
                                                            const CommandArgs& args) {
  // The recipes folder is worked out now, so the job carries a plain path and needs no application
  // object.
  fs::path recipes = recipes_dir(ctx.app.get());
  std::string folder = ZAVREN_TRY(args.required<std::string>("folderPath"));
  std::string name = ZAVREN_TRY(args.required<std::string>("styleName"));
  std::string category = ZAVREN_TRY(args.required<std::string>("category"));
  return BlockingJob([recipes = std::move(recipes), folder = std::move(folder),
                      name = std::move(name), category = std::move(category)]() -> CommandOutcome {
    auto result = ZAVREN_TRY(train_personal_style(recipes, folder, name, category));
    return CommandValue::of_json(json::to_json_text(result));
  });
}

Result<BlockingJob, std::string> assisted_swap_eyes_from_donor(const CommandContext& ctx,
                                                               const CommandArgs& args) {
  std::string donor = ZAVREN_TRY(args.required<std::string>("donorPath"));
  const bool eyes_only = ZAVREN_TRY(args.required<bool>("eyesOnly"));
  std::string output = ZAVREN_TRY(args.required<std::string>("outputPath"));
  return BlockingJob([state = ctx.state, donor = std::move(donor), eyes_only,
                      output = std::move(output)]() -> CommandOutcome {
    auto exported = ZAVREN_TRY(swap_eyes_from_donor(state, donor, eyes_only, output));
    return CommandValue::of_json(json::to_json_text(exported));
  });
}

}  // namespace

// The order of the tests matters: a blink rejects even a very sharp photo. A score exactly at the
// soft-focus threshold is not rejected, one exactly at the pick threshold is picked, and what lies
// between the two gets no flag.
PhotoFlag recommend_flag(bool blink_detected, float sharpness_score) {
  if (blink_detected || sharpness_score < kSoftFocusThreshold) return PhotoFlag::Reject;
  if (sharpness_score >= kPickThreshold) return PhotoFlag::Pick;
  return PhotoFlag::None;
}

// Looks at no more than the first kSmartCullPhotoLimit paths and leaves out photos that cannot be
// decoded. The answer can therefore be shorter than the request, and verdicts must be matched by
// their path, not by position.
Result<std::vector<SmartCullVerdict>, std::string> smart_cull_photos(
    const AppEngineState& state, const std::vector<std::string>& target_paths) {
  bool local_ai = false;
  {
    // The mode is read once, so a switch of engine mode halfway does not mix two kinds of verdict
    // in one batch.
    auto mode = state->mode.lock();
    if (!mode) return Err(std::string("Lock"));
    local_ai = **mode == bridge_records::EngineMode::LocalAiOffline;
  }
  std::vector<SmartCullVerdict> verdicts;
  // Without a colour manager nothing can be decoded; the reply is then an empty list and not an
  // error.
  if (!state->color) return verdicts;
  const std::size_t count = std::min(target_paths.size(), kSmartCullPhotoLimit);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = target_paths[i];
    auto loaded = load_within(path, kSmartCullDecodeEdge, *state->color);
    if (!loaded) continue;
    verdicts.push_back(cull_one(state, local_ai, path, *loaded));
  }
  return verdicts;
}

// Training comes first and nothing is saved when it fails. A failed save ends the call as well,
// although the training itself went well.
Result<bridge_records::StyleTrainingResult, std::string> train_personal_style(
    const fs::path& recipes_folder, const std::string& folder_path, const std::string& style_name,
    const std::string& category) {
  auto trained = style_trainer::train_local_style(raw_io::path_from_text(folder_path), style_name);
  if (!trained) return Err(reply_text(trained.error()));
  auto saved = recipes_engine::save_custom_recipe(recipes_folder, style_name, category, false,
                                                  trained->adjustments);
  if (!saved) return Err(reply_text(saved.error()));
  bridge_records::StyleTrainingResult result;
  result.report = std::move(trained->report);
  result.recipe = std::move(saved).value();
  // The catalogue is listed after the save, so that the list can include the recipe just written.
  result.recipes = recipes_engine::list_all_recipes(recipes_folder);
  return result;
}

// Settles the file the swap is written to. "face.JPEG" keeps its name because the extension is
// compared in lower case, while "face.png" becomes "face.jpg". A path that names one of the
// sources is treated as taken, which keeps the export from overwriting the photos it came from.
fs::path swap_output_path(const fs::path& output_path, const std::vector<std::string>& sources) {
  fs::path path = output_path;
  const std::string ext = lower_ascii(path.extension().string());
  const bool renamed = ext != ".jpg" && ext != ".jpeg";
  if (renamed) path.replace_extension(".jpg");
  bool taken = false;
  for (const std::string& source : sources)
    taken = taken || same_file(path, raw_io::path_from_text(source));
  std::error_code ec;
  // An existing file blocks only a name changed above: asked for "face.png" with "face.jpg" on
  // disk, another name is reserved. An explicit "face.jpg" that is no source is kept, since the
  // caller chose that very file.
  if (renamed && fs::exists(path, ec)) taken = true;
  if (!taken) return path;
  BatchOutputNames names(sources);
  // A bare file name has no parent path, so the current folder is named explicitly for the
  // reservation.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return names.reserve(folder, path, "jpg");
}

// The swap is made on the undeveloped source picture and the photo's adjustments are applied to
// the composite afterwards, so the pasted region is developed together with its surroundings.
Result<exporter::ExportResult, std::string> swap_eyes_from_donor(const AppEngineState& state,
                                                                 const std::string& donor_path,
                                                                 bool eyes_only,
                                                                 const std::string& output_path) {
  SharedImage target;
  {
    auto source = state->document.lock();
    if (!source) return Err(std::string("Lock"));
    // Two cases are tested: no source set at all, and a source whose shared picture is empty. Both
    // mean that no photo is open.
    if (!(*source)->source || !*(*source)->source) {
      return Err(std::string("Open a target photo first before swapping eyes/face"));
    }
    // Copying the shared handle keeps the picture alive for the rest of the call, even if another
    // photo is opened meanwhile.
    target = *(*source)->source;
  }
  if (!state->color || !state->gpu) return Err(std::string("Export error: no develop engine"));
  auto donor = load_within(donor_path, kDonorDecodeEdge, *state->color);
  if (!donor) return Err("Cannot decode donor photo: " + reply_text(donor.error()));

  auto target_analysis = analyse(state, *target);
  // The prefix tells the user which of the two photos failed, since both go through the same
  // analysis.
  if (!target_analysis) return Err("Target face analysis failed: " + target_analysis.error());
  auto donor_analysis = analyse(state, *donor);
  if (!donor_analysis) return Err("Donor face analysis failed: " + donor_analysis.error());
  if (target_analysis->faces.empty()) {
    return Err(std::string("No face detected in current target photo"));
  }
  if (donor_analysis->faces.empty())
    return Err(std::string("No face detected in donor burst photo"));

  // The first face of each list is used, so the pairing goes by list position and not by who the
  // person is.
  auto composite = style_trainer::swap_eye_region(*target, *donor, target_analysis->faces.front(),
                                                  donor_analysis->faces.front(), eyes_only);
  if (!composite) return Err(reply_text(composite.error()));

  // The adjustments are read only now, so the export uses the settings in force once the composite
  // is ready.
  contracts::PreviewAdjustments adjustments;
  {
    auto current = state->document.lock();
    if (!current) return Err(std::string("Lock"));
    adjustments = (*current)->adjustments;
  }

  // The donor and, where the metadata names it, the open photo's own file are the paths the output
  // must not fall on.
  std::vector<std::string> sources = {donor_path};
  if (auto meta = state->document.lock(); meta && (*meta)->meta && ((*meta)->meta)->source_path) {
    sources.push_back(*((*meta)->meta)->source_path);
  }
  exporter::ExportSettings settings;
  settings.output_path =
      raw_io::path_to_text(swap_output_path(raw_io::path_from_text(output_path), sources));
  settings.format = exporter::ExportFormat::Jpg;
  settings.jpeg_quality = 96;
  settings.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  settings.dpi = 300;
  settings.upscale_factor = 1;
  settings.watermark_opacity = 0.45f;
  settings.watermark_position = exporter::WatermarkPosition::BottomRight;
  settings.watermark_scale = 0.16f;
  settings.preserve_exif = true;
  // The request only borrows the composite, which therefore has to stay in place until the render
  // has returned.
  auto request = render_pipeline::RenderRequest::of(
      render_pipeline::Purpose::Develop, render_pipeline::borrowed(*composite), adjustments);
  auto developed = render_pipeline::render(request, render_engines(state));
  if (!developed) return Err(reply_text(developed.error()));
  auto exported =
      exporter::export_image(std::move(developed->image), settings, *state->color, std::nullopt);
  if (!exported) return Err(reply_text(exported.error()));
  return std::move(exported).value();
}

// These handlers return a job to be run later and not a finished outcome, so they are registered
// as asynchronous.
void add_burst_ai_commands(CommandHandlers& h) {
  h.set_async("smart_cull_session_photos", &smart_cull_session_photos);
  h.set_async("train_local_personal_style", &train_local_personal_style);
  h.set_async("assisted_swap_eyes_from_donor", &assisted_swap_eyes_from_donor);
}

}  // namespace zavren::backend
