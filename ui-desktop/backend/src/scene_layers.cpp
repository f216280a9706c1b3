#include "zavren/backend/scene_layers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "zavren/backdrops/backdrops.hpp"
#include "zavren/backend/backdrop_presets.hpp"
#include "zavren/backend/chat_turn.hpp"
#include "zavren/backend/document_render.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/generative_engine/diffusion_runner.hpp"
#include "zavren/generative_engine/model_tiers.hpp"
#include "zavren/layers_engine/compositing.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/sky/sky.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::backend {

namespace {

using bridge_records::BackdropComposeSettings;
using bridge_records::SkyReplaceSettings;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

constexpr std::string_view kBackdropPhotoChanged =
    "Another photo was opened while the backdrop was being composed; nothing was placed";
constexpr std::string_view kSkyPhotoChanged =
    "Another photo was opened while the sky was being replaced; nothing was placed";

Result<SharedImage, std::string> open_source(const AppEngineState& state) {
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if (!(*l)->source || !*(*l)->source) return Err(std::string("No image loaded"));
  return *(*l)->source;
}

Result<PreviewAdjustments, std::string> current_adjustments(const AppEngineState& state) {
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  return (*l)->adjustments;
}

// The open document's record.
Result<std::optional<raw_io::ImageMeta>, std::string> open_meta(const AppEngineState& state) {
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  return (*l)->meta;
}

// The whole frame of `source` developed with `adjustments` (without their framing), with the
// photo's capture data `metadata`.
Result<ImageRgba8, std::string> develop_whole_frame(const AppEngineState& state,
                                                    const SharedImage& source,
                                                    const PreviewAdjustments& adjustments,
                                                    const SharedMaskPack& pack,
                                                    const raw_io::PhotoMetadata* metadata) {
  auto request = render_pipeline::RenderRequest::of(render_pipeline::Purpose::Develop, source,
                                                    whole_frame(adjustments));
  request.analysis = pack.get();
  request.metadata = metadata;
  auto developed = render_pipeline::render(request, render_engines(state));
  if (!developed) return Err(reply_text(developed.error()));
  return std::move(developed->image);
}

Result<ImageRgba8, std::string> develop_open_whole_frame(const AppEngineState& state,
                                                         const SharedImage& source,
                                                         const PreviewAdjustments& adjustments,
                                                         const SharedMaskPack& pack) {
  const std::optional<raw_io::ImageMeta> meta = ZAVREN_TRY(open_meta(state));
  return develop_whole_frame(state, source, adjustments, pack, meta ? &meta->exif : nullptr);
}

// The matte of `pack`, made for the picture as `adjustments` frame it, carried into the whole
// frame of `source`.
std::optional<analysis::AiVisionMaskPack> whole_frame_matte(const SharedMaskPack& pack,
                                                            const PreviewAdjustments& adjustments,
                                                            const ImageRgba8& source) {
  if (!pack) return std::nullopt;
  return backdrops::subject_matte_in_source_frame(
      *pack, adjustments.optics, adjustments.edge_expand, source.width(), source.height());
}

// The settings' backdrop composed behind the subject of `developed`, the whole frame of `source`
// developed.
Result<ImageRgba8, std::string> compose_backdrop_over(const ImageRgba8& developed,
                                                      const ImageRgba8& source,
                                                      const PreviewAdjustments& adjustments,
                                                      const BackdropComposeSettings& settings,
                                                      const SharedMaskPack& pack,
                                                      const ImageRgba8* backdrop) {
  const std::optional<analysis::AiVisionMaskPack> matte =
      whole_frame_matte(pack, adjustments, source);
  const analysis::AiVisionMaskPack* cut_out = matte ? &*matte : nullptr;
  // Without a generated picture the settings' own backdrop (a file, or the painted style).
  auto composed =
      backdrop ? backdrops::compose_backdrop_with_image(developed, backdrop, cut_out, settings)
               : backdrops::compose_backdrop(developed, cut_out, settings);
  if (!composed) return Err(reply_text(composed.error()));
  return std::move(*composed);
}

// The sky of `developed`, the whole frame of `source` developed, replaced as the settings say.
Result<ImageRgba8, std::string> paint_sky_over(const ImageRgba8& developed,
                                               const ImageRgba8& source,
                                               const PreviewAdjustments& adjustments,
                                               const SkyReplaceSettings& settings,
                                               const SharedMaskPack& pack) {
  auto painted =
      sky::replace_sky(developed, settings, whole_frame_matte(pack, adjustments, source));
  if (!painted) return Err(reply_text(painted.error()));
  return std::move(*painted);
}

// The generated picture the backdrop in effect was composed over: that of the last enabled
// backdrop step before the cursor; none for a painted backdrop or a photo of the user's.
std::shared_ptr<const ImageRgba8> picture_in_effect(const OpenDocument& doc) {
  const std::vector<TimelineStep>& steps = doc.timeline;
  for (std::size_t i = std::min(doc.timeline_cursor, steps.size()); i > 0; --i) {
    const TimelineStep& step = steps[i - 1];
    if (step.enabled && step.backdrop) return step.backdrop_picture;
  }
  return nullptr;
}

Result<PreviewFrame, std::string> place_backdrop_on(const AppEngineState& state,
                                                    const BackdropComposeSettings& settings,
                                                    const std::string& label,
                                                    std::shared_ptr<const ImageRgba8> picture,
                                                    std::uint64_t begun_on);

Result<BackdropChange, std::string> change_active_backdrop(const AppEngineState& state, bool flip,
                                                           std::int32_t delta_deg) {
  // The backdrop in effect and its picture, of one photo: the change is refused on another.
  std::optional<BackdropComposeSettings> active;
  std::shared_ptr<const ImageRgba8> picture;
  std::uint64_t begun_on = 0;
  {
    auto l = state->document.lock();
    if (!l) return Err(std::string(kLockText));
    active = (*l)->backdrop;
    picture = picture_in_effect(**l);
    begun_on = (*l)->generation;
  }
  if (!active) return Err(std::string(kNoActiveBackdrop));
  std::string label;
  if (flip) {
    active->bg_flip_h = !active->bg_flip_h;
    label = active->bg_flip_h ? "Backdrop Flip (Mirrored)" : "Backdrop Flip (Normal)";
  } else {
    const std::int64_t turned = (std::int64_t{active->bg_rotation_deg} + delta_deg) % 360;
    active->bg_rotation_deg = static_cast<std::int32_t>(turned < 0 ? turned + 360 : turned);
    label = "Backdrop Rotate (" + std::to_string(active->bg_rotation_deg) + "°)";
  }
  BackdropChange change;
  // A generated backdrop is turned or mirrored, not painted anew from its preset.
  change.frame = ZAVREN_TRY(place_backdrop_on(state, *active, label, std::move(picture), begun_on));
  change.rotation_deg = active->bg_rotation_deg;
  change.flipped = active->bg_flip_h;
  return change;
}

// Commits `picture` as the layer `layer_id` with its step, and renders.
Result<PreviewFrame, std::string> commit_scene_layer(const AppEngineState& state, EditCommit change,
                                                     std::string_view layer_id, ImageRgba8 picture,
                                                     TimelineStep step) {
  change.layer = LayerPlacement{std::string(layer_id), change.label, std::move(picture)};
  change.steps.push_back(std::move(step));
  SharedPicturesFrame frame = ZAVREN_TRY(commit_edit_and_render(state, std::move(change)));
  return std::move(frame).to_frame();
}

// Removes every layer `layer_id` of the document, when there is one.
Result<void, std::string> remove_scene_layer(const AppEngineState& state,
                                             std::string_view layer_id) {
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if ((*l)->layers) {
    while (((*l)->layers)->remove_layer(layer_id)) {
    }
  }
  return {};
}

// Puts the remade picture in its layer, or takes the layer out when there is none.
Result<void, std::string> put_scene_layer(const AppEngineState& state, const SharedImage& base,
                                          std::optional<ImageRgba8> picture,
                                          std::string_view layer_id, const std::string& label) {
  if (!picture) return remove_scene_layer(state, layer_id);
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if (!(*l)->layers) (*l)->layers = layers_engine::LayerDocument::from_image(*base);
  place_frame_layer(*(*l)->layers, std::move(*picture), layer_id, label);
  return {};
}

}  // namespace

PreviewAdjustments whole_frame(PreviewAdjustments a) {
  contracts::OpticsCrop& o = a.optics;
  o.rotation_deg = 0.0f;
  o.lens_distortion = 0.0f;
  o.vertical_perspective = 0.0f;
  o.horizontal_perspective = 0.0f;
  o.crop_x = 0.0f;
  o.crop_y = 0.0f;
  o.crop_w = 1.0f;
  o.crop_h = 1.0f;
  o.crop_aspect = contracts::CropAspect::Original;
  a.edge_expand.enabled = false;
  return a;
}

bool document_still_open(const AppEngineState& state, std::uint64_t begun_on) {
  return document_generation(state) == begun_on;
}

std::string backdrop_step_label(const BackdropComposeSettings& settings) {
  return "Backdrop: " + std::string(backdrops::backdrop_style_label(settings.style));
}

std::string sky_step_label(const SkyReplaceSettings& settings) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "GoldenSunset", "AlpineBlue",     "DramaticStorm",        "CottonCandyDusk",
      "NordicMist",   "StarryMilkyWay", "MediterraneanCumulus", "CustomFile"};
  const auto i = static_cast<std::size_t>(settings.preset);
  return "Sky: " + std::string(i < kNames.size() ? kNames[i] : kNames.back());
}

Result<ImageRgba8, std::string> compose_backdrop_for_photo(const AppEngineState& state,
                                                           const SharedImage& source,
                                                           const PreviewAdjustments& adjustments,
                                                           const BackdropComposeSettings& settings,
                                                           const SharedMaskPack& pack,
                                                           const ImageRgba8* backdrop) {
  const ImageRgba8 developed =
      ZAVREN_TRY(develop_open_whole_frame(state, source, adjustments, pack));
  return compose_backdrop_over(developed, *source, adjustments, settings, pack, backdrop);
}

Result<ImageRgba8, std::string> paint_sky_for_photo(const AppEngineState& state,
                                                    const SharedImage& source,
                                                    const PreviewAdjustments& adjustments,
                                                    const SkyReplaceSettings& settings,
                                                    const SharedMaskPack& pack) {
  const ImageRgba8 developed =
      ZAVREN_TRY(develop_open_whole_frame(state, source, adjustments, pack));
  return paint_sky_over(developed, *source, adjustments, settings, pack);
}

SceneStepsInEffect scene_steps_in_effect(const std::vector<TimelineStep>& steps, std::size_t n) {
  SceneStepsInEffect out;
  for (std::size_t i = 0; i < std::min(n, steps.size()); ++i) {
    if (!steps[i].enabled) continue;
    if (steps[i].backdrop) out.backdrop = &steps[i];
    if (steps[i].sky) out.sky = &steps[i];
  }
  // A custom picture the stored step named outside the kept pictures was taken out on reading:
  // its layer stays out until the picture is chosen again (no painted stand-in in its place).
  const TimelineStep* backdrop = out.backdrop;
  if (backdrop && !backdrop->backdrop_picture &&
      backdrop->backdrop->style == bridge_records::ProceduralBackdropStyle::CustomImageFile &&
      !backdrop->backdrop->custom_path) {
    out.backdrop = nullptr;
  }
  if (out.sky && out.sky->sky->preset == bridge_records::SkyPreset::CustomFile &&
      !out.sky->sky->custom_sky_path) {
    out.sky = nullptr;
  }
  return out;
}

void stack_in_step_order(layers_engine::LayerDocument& doc, const std::vector<TimelineStep>& steps,
                         std::size_t n) {
  std::vector<std::string_view> order;
  const auto add = [&](std::string_view id) {
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  };
  for (std::size_t i = 0; i < std::min(n, steps.size()); ++i) {
    const TimelineStep& step = steps[i];
    if (!step.enabled) continue;
    if (step.generated_layer) add(step.generated_layer->layer_id);
    if (step.backdrop) add(kBackdropLayerId);
    if (step.sky) add(kSkyLayerId);
  }
  const auto rank = [&](const layers_engine::Layer& layer) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), layer.id) -
                                    order.begin());
  };
  // The places the steps' layers hold, bottom first, and the layers in step order.
  std::vector<std::size_t> places;
  std::vector<layers_engine::Layer> placed;
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    if (rank(doc.layers[i]) < order.size()) {
      places.push_back(i);
      placed.push_back(std::move(doc.layers[i]));
    }
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  for (std::size_t i = 0; i < places.size(); ++i) doc.layers[places[i]] = std::move(placed[i]);
}

layers_engine::LayerDocument layers_at_size(
    const AppEngineState& state, const layers_engine::LayerDocument& doc, const SharedImage& source,
    const PreviewAdjustments& adjustments, const SharedMaskPack& pack,
    const SceneStepsInEffect& steps, const raw_io::PhotoMetadata* metadata, bool add_missing) {
  const std::uint32_t w = source->width();
  const std::uint32_t h = source->height();
  layers_engine::LayerDocument out =
      doc.width == w && doc.height == h ? doc : layers_engine::scaled_document(doc, w, h);
  const bool backdrop = steps.backdrop && (add_missing || out.find_layer(kBackdropLayerId));
  const bool sky = steps.sky && (add_missing || out.find_layer(kSkyLayerId));
  if (!backdrop && !sky) return out;
  auto& log = support::logger(support::LogTarget::StudioLib);
  // One develop of the whole frame at this size under both pictures.
  auto developed = develop_whole_frame(state, source, adjustments, pack, metadata);
  if (!developed) {
    log.warn("Scene layers kept at the working picture's size: {}", developed.error());
    return out;
  }
  const auto put = [&](std::string_view id, const std::string& label,
                       Result<ImageRgba8, std::string> picture) {
    if (!picture) {
      log.warn("{} kept at the working picture's size: {}", label, picture.error());
      return;
    }
    if (layers_engine::Layer* layer = out.find_layer(id)) {
      layer->raster = layers_engine::TiledRaster::from_rgba(*picture);
    } else {
      place_frame_layer(out, std::move(*picture), id, label);
    }
  };
  if (backdrop) {
    const TimelineStep& b = *steps.backdrop;
    put(kBackdropLayerId, b.label,
        compose_backdrop_over(*developed, *source, adjustments, *b.backdrop, pack,
                              b.backdrop_picture.get()));
  }
  if (sky) {
    const TimelineStep& s = *steps.sky;
    put(kSkyLayerId, sky_step_label(*s.sky),
        paint_sky_over(*developed, *source, adjustments, *s.sky, pack));
  }
  return out;
}

std::optional<layers_engine::LayerDocument> stored_layers_at_size(
    const AppEngineState& state, const std::vector<TimelineStep>& steps, std::size_t n,
    const SharedImage& source, const PreviewAdjustments& adjustments, const SharedMaskPack& pack,
    const raw_io::PhotoMetadata* metadata) {
  const SceneStepsInEffect scene = scene_steps_in_effect(steps, n);
  const std::vector<const GeneratedLayer*> generated = generated_layers_in_effect(steps, n);
  if (!scene.backdrop && !scene.sky && generated.empty()) return std::nullopt;
  // The document the layers were made in: the working picture's size, that of the generated
  // pictures; the photo itself is its background.
  layers_engine::LayerDocument doc;
  doc.width = generated.empty() ? source->width() : generated.front()->image.width();
  doc.height = generated.empty() ? source->height() : generated.front()->image.height();
  layers_engine::Layer background =
      layers_engine::make_layer("Background", layers_engine::PixelLayer{});
  background.raster = layers_engine::TiledRaster::empty(doc.width, doc.height);
  doc.push_layer(std::move(background));
  const double aspect = static_cast<double>(source->width()) / source->height();
  for (const GeneratedLayer* gen : generated) {
    const double own = static_cast<double>(gen->image.width()) / gen->image.height();
    // An outpainted picture grew the canvas: the photo's own file has no room for it.
    if (gen->image.width() != doc.width || gen->image.height() != doc.height ||
        std::abs(own / aspect - 1.0) > 0.01) {
      support::logger(support::LogTarget::StudioLib)
          .warn("{} left out: its picture is not the photo's frame", gen->layer_name);
      continue;
    }
    place_generated_layer(doc, *gen);
  }
  layers_engine::LayerDocument sized =
      layers_at_size(state, doc, source, adjustments, pack, scene, metadata, true);
  if (sized.layers.size() < 2) return std::nullopt;
  stack_in_step_order(sized, steps, n);
  return sized;
}

Result<SceneBackdrop, std::string> compose_scene_backdrop(
    const AppEngineState& state, const SharedImage& source, const PreviewAdjustments& adjustments,
    std::string_view scene_id, const std::string& prompt, const SharedMaskPack& pack) {
  SceneBackdrop out;
  out.settings = pick_backdrop_preset_for_scene(scene_id);
  auto generated = generative_engine::run_diffusion_variations(
      generative_engine::generative_models_dir(), prompt, source->width(), source->height(), 42017,
      1);
  if (generated && *generated && !(*generated)->images.empty()) {
    out.picture = std::make_shared<const ImageRgba8>(std::move((*generated)->images.back()));
  } else if (!generated) {
    support::logger(support::LogTarget::StudioLib)
        .info("Scene backdrop painted: the diffusion program failed: {}",
              generated.error().to_string());
  }
  out.composite = ZAVREN_TRY(compose_backdrop_for_photo(state, source, adjustments, out.settings,
                                                        pack, out.picture.get()));
  return out;
}

ChatAnalysis pack_in_effect(const AppEngineState& state, const PreviewAdjustments& adjustments) {
  if (auto l = state->document.lock(); l && (*l)->ai_analysis && *(*l)->ai_analysis)
    return {*(*l)->ai_analysis, std::nullopt};
  // A backdrop needs the subject's cut-out: the analysis runs the local models, so the studio
  // is in its local AI mode from here on (quietly: no mode event).
  if (auto mode = state->mode.lock()) **mode = bridge_records::EngineMode::LocalAiOffline;
  return analyze_current_image(state, adjustments);
}

Result<PreviewFrame, std::string> place_backdrop(const AppEngineState& state,
                                                 const BackdropComposeSettings& settings,
                                                 const std::string& label,
                                                 std::shared_ptr<const ImageRgba8> picture) {
  return place_backdrop_on(state, settings, label, std::move(picture), document_generation(state));
}

namespace {

// Places the backdrop on the photo open at `begun_on`; refused when another one is open now.
Result<PreviewFrame, std::string> place_backdrop_on(const AppEngineState& state,
                                                    const BackdropComposeSettings& settings,
                                                    const std::string& label,
                                                    std::shared_ptr<const ImageRgba8> picture,
                                                    std::uint64_t begun_on) {
  EditCommit change = EditCommit::on(state, label);
  change.begun_on = begun_on;
  change.photo_changed_text = kBackdropPhotoChanged;
  const SharedImage source = ZAVREN_TRY(open_source(state));
  const PreviewAdjustments adjustments = ZAVREN_TRY(current_adjustments(state));
  if (state->document.is_poisoned()) return Err(std::string(kLockText));
  const SharedMaskPack pack = pack_in_effect(state, adjustments).pack;
  ImageRgba8 composed = ZAVREN_TRY(
      compose_backdrop_for_photo(state, source, adjustments, settings, pack, picture.get()));
  change.active_backdrop = settings;
  TimelineStep step = new_step(label, "backdrop");
  step.backdrop = settings;
  step.backdrop_picture = std::move(picture);
  return commit_scene_layer(state, std::move(change), kBackdropLayerId, std::move(composed),
                            std::move(step));
}

}  // namespace

Result<SharedPicturesFrame, std::string> preview_backdrop(const AppEngineState& state,
                                                          const BackdropComposeSettings& settings,
                                                          AfterPictures pictures) {
  const std::uint64_t begun_on = document_generation(state);
  const SharedImage source = ZAVREN_TRY(open_source(state));
  const PreviewAdjustments adjustments = ZAVREN_TRY(current_adjustments(state));
  if (state->document.is_poisoned()) return Err(std::string(kLockText));
  const SharedMaskPack pack = pack_in_effect(state, adjustments).pack;
  ImageRgba8 composed =
      ZAVREN_TRY(compose_backdrop_for_photo(state, source, adjustments, settings, pack));
  // A copy of the document's layers (their pixel tiles are shared, not copied) with the picture
  // in the backdrop layer.
  std::optional<layers_engine::LayerDocument> layers;
  {
    auto l = state->document.lock();
    if (!l) return Err(std::string(kLockText));
    if ((*l)->generation != begun_on) return Err(std::string(kBackdropPhotoChanged));
    layers = (*l)->layers;
  }
  if (!layers) layers = layers_engine::LayerDocument::from_image(*source);
  place_frame_layer(*layers, std::move(composed), kBackdropLayerId, backdrop_step_label(settings));
  return refresh_preview_over(state, adjustments, std::move(*layers), begun_on,
                              kBackdropPhotoChanged, pictures);
}

Result<PreviewFrame, std::string> place_sky(const AppEngineState& state,
                                            const SkyReplaceSettings& settings) {
  const std::string label = sky_step_label(settings);
  EditCommit change = EditCommit::on(state, label);
  change.photo_changed_text = kSkyPhotoChanged;
  const SharedImage source = ZAVREN_TRY(open_source(state));
  const PreviewAdjustments adjustments = ZAVREN_TRY(current_adjustments(state));
  SharedMaskPack pack;
  {
    auto l = state->document.lock();
    if (!l) return Err(std::string(kLockText));
    if ((*l)->ai_analysis) pack = *(*l)->ai_analysis;
  }
  ImageRgba8 painted = ZAVREN_TRY(paint_sky_for_photo(state, source, adjustments, settings, pack));
  TimelineStep step = new_step(label, "sky");
  step.sky = settings;
  return commit_scene_layer(state, std::move(change), kSkyLayerId, std::move(painted),
                            std::move(step));
}

Result<BackdropChange, std::string> rotate_active_backdrop(const AppEngineState& state,
                                                           std::int32_t delta_deg) {
  return change_active_backdrop(state, false, delta_deg);
}

Result<BackdropChange, std::string> flip_active_backdrop(const AppEngineState& state) {
  return change_active_backdrop(state, true, 0);
}

Result<PreviewFrame, std::string> clear_backdrop_layer(const AppEngineState& state) {
  const std::uint64_t begun_on = document_generation(state);
  const PreviewAdjustments adjustments = ZAVREN_TRY(current_adjustments(state));
  // Every backdrop step leaves the timeline; the cursor keeps the other steps it had in effect.
  if (auto doc = state->document.lock()) {
    std::vector<TimelineStep>& steps = (*doc)->timeline;
    const auto is_backdrop = [](const TimelineStep& s) {
      return s.backdrop.has_value() || s.kind == "backdrop";
    };
    const std::size_t within = std::min((*doc)->timeline_cursor, steps.size());
    const auto before = static_cast<std::size_t>(std::count_if(
        steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(within), is_backdrop));
    std::erase_if(steps, is_backdrop);
    (*doc)->timeline_cursor = std::min(within - before, steps.size());
    (*doc)->backdrop.reset();
    if ((*doc)->layers) {
      while ((*doc)->layers->remove_layer(kBackdropLayerId)) {
      }
    }
  }
  PreviewFrame frame = ZAVREN_TRY(refresh_open_preview(state));
  ZAVREN_TRY(save_open_edit(state, adjustments, begun_on));
  return frame;
}

Result<void, std::string> replay_scene_layers(const AppEngineState& state,
                                              const std::vector<TimelineStep>& steps, std::size_t n,
                                              const SharedImage& base,
                                              const PreviewAdjustments& adjustments,
                                              const SharedMaskPack& pack) {
  const auto [backdrop, sky] = scene_steps_in_effect(steps, n);
  auto& log = support::logger(support::LogTarget::StudioLib);
  if (auto l = state->document.lock()) {
    (*l)->backdrop = backdrop ? backdrop->backdrop : std::nullopt;
  }
  std::optional<ImageRgba8> composed;
  if (backdrop) {
    // The subject's cut-out, as placing the backdrop found it: the analysis in effect, else the
    // analysis of the photo (the mask cache knows it when it ran before).
    const SharedMaskPack cut_out = pack ? pack : pack_in_effect(state, adjustments).pack;
    auto c = compose_backdrop_for_photo(state, base, adjustments, *backdrop->backdrop, cut_out,
                                        backdrop->backdrop_picture.get());
    if (c) {
      composed = std::move(*c);
    } else {
      log.warn("Backdrop left out of the rebuild: {}", c.error());
    }
  }
  // The layer is named as its step named it ("AI Scene: beach_sunset", "Backdrop Rotate (90°)").
  ZAVREN_TRY(put_scene_layer(state, base, std::move(composed), kBackdropLayerId,
                             backdrop ? backdrop->label : std::string()));
  std::optional<ImageRgba8> painted;
  if (sky) {
    auto p = paint_sky_for_photo(state, base, adjustments, *sky->sky, pack);
    if (p) {
      painted = std::move(*p);
    } else {
      log.warn("Sky left out of the rebuild: {}", p.error());
    }
  }
  return put_scene_layer(state, base, std::move(painted), kSkyLayerId,
                         sky ? sky_step_label(*sky->sky) : std::string());
}

}  // namespace zavren::backend
