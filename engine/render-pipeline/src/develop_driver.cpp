#include "zavren/render_pipeline/develop_driver.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "zavren/analysis/mask_pack.hpp"
#include "zavren/color_mgmt/lab.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/preview_tone/cpu_develop.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace zavren::render_pipeline {

using contracts::PreviewAdjustments;
using gpu_core::gpu_lock_poisoned_error;
using gpu_core::GpuDevice;

namespace {

// The working image of a develop: the borrowed source until a stage produces its own image. An
// image of its own that a later stage replaces goes back to the pixel-buffer pool, for the next
// stage or the next develop.
class WorkingImage {
 public:
  explicit WorkingImage(const ImageRgba8& source) : current_(&source) {}
  const ImageRgba8& get() const { return *current_; }
  // The image when the develop owns it (a stage may then change it in place), else none.
  ImageRgba8* owned() { return owned_ ? &*owned_ : nullptr; }
  void replace(ImageRgba8&& next) {
    if (owned_ && &next != &*owned_) support::recycle_pixel_bytes(std::move(*owned_).into_data());
    owned_ = std::move(next);
    current_ = &*owned_;
  }
  ImageRgba8 take() { return owned_ ? std::move(*owned_) : *current_; }

 private:
  const ImageRgba8* current_;
  std::optional<ImageRgba8> owned_;
};

bool optics_profile_runs(const contracts::OpticsProfileSettings& o) {
  if (!o.enabled) return false;
  const bool lens = o.selected_lens_id.has_value() &&
                    (o.distortion_strength > 0.5f || o.tca_enabled || o.vignetting_strength > 0.5f);
  const bool lut = o.custom_lut_path.has_value() && o.custom_lut_strength > 0.5f;
  return lens || o.defringe_purple > 0.5f || o.defringe_green > 0.5f ||
         o.raw_highlight_recovery > 0.5f ||
         o.camera_profile != contracts::CameraColorProfile::Standard || lut;
}

bool edge_expand_runs(const contracts::EdgeExpandSettings& e) {
  return e.enabled &&
         (e.top_pct > 0.2f || e.bottom_pct > 0.2f || e.left_pct > 0.2f || e.right_pct > 0.2f);
}

bool denoise_runs(const contracts::DenoiseSettings& d) {
  return d.enabled && (d.luminance > 0.5f || d.chroma > 0.5f || d.high_pass_sharpen > 0.5f);
}

bool freq_sep_runs(const contracts::FreqSeparationSettings& f) {
  return f.enabled && (f.low_smooth > 0.5f || std::abs(f.texture_detail) > 0.5f);
}

bool skin_lab_runs(const contracts::SkinLabSettings& s) {
  return s.enabled &&
         (s.redness_reduce > 0.5f || s.jaundice_reduce > 0.5f || s.green_bounce_fix > 0.5f ||
          s.shine_reduce > 0.5f || s.tone_unify > 0.5f || std::abs(s.skin_warmth) > 0.5f);
}

bool dodge_burn_runs(const contracts::DodgeBurnState& d) {
  return d.enabled && d.global_opacity > 0.5f && !d.strokes.empty();
}

bool has_subject_matte(const analysis::AiVisionMaskPack* vision) {
  return vision != nullptr && vision->matte_w != 0 && vision->matte_h != 0 &&
         !vision->subject_matte.empty();
}

// The CPU form of the global develop on the working image; the geometry has already been applied.
// An image the develop already owns is developed in place; otherwise the output takes a buffer
// from the pool (every byte is written, so a reused buffer's old contents do not matter).
Result<void, EngineError> cpu_global_develop(WorkingImage& work, const PreviewAdjustments& a) {
  const ImageRgba8& image = work.get();
  const preview_tone::CurveTable curves = preview_tone::build_curve_table(a.tone_curves);
  const color_mgmt::LabStats stats = preview_tone::colour_match_active(a.color_match)
                                         ? color_mgmt::compute_lab_stats(image)
                                         : color_mgmt::LabStats{};
  const preview_tone::GlobalDevelopParams params =
      preview_tone::make_global_develop_params(a, stats);
  if (ImageRgba8* own = work.owned()) {
    const contracts::Rgba8View view = contracts::view_of(*own);
    preview_tone::develop_global_cpu(contracts::ConstRgba8View(view), params, curves, view);
    return {};
  }
  std::vector<std::uint8_t> out = support::take_pixel_bytes(image.data().size());
  contracts::Rgba8View dst(out.data(), image.width(), image.height(), 4,
                           std::size_t{image.width()} * 4);
  preview_tone::develop_global_cpu(contracts::view_of(image), params, curves, dst);
  work.replace(ZAVREN_TRY(ImageRgba8::from_raw(image.width(), image.height(), std::move(out))));
  return {};
}

}  // namespace

std::vector<std::string_view> DevelopKernels::empty_stages() const {
  const std::pair<bool, std::string_view> stages[] = {
      {apply_optics_profile != nullptr, "apply_optics_profile"},
      {expand_edges != nullptr, "expand_edges"},
      {apply_heal_clone != nullptr, "apply_heal_clone"},
      {posture_clothes_pass != nullptr, "posture_clothes_pass"},
      {apply_liquify != nullptr, "apply_liquify"},
      {denoise_luma_chroma != nullptr, "denoise_luma_chroma"},
      {apply_freq_sep_skin != nullptr, "apply_freq_sep_skin"},
      {apply_skin_lab != nullptr, "apply_skin_lab"},
      {portrait_retouch_pass != nullptr, "portrait_retouch_pass"},
      {scene_rescue_pass != nullptr, "scene_rescue_pass"},
      {apply_dodge_burn != nullptr, "apply_dodge_burn"},
      {apply_manual_masks != nullptr, "apply_manual_masks"},
  };
  // Every member is one function pointer: a stage added to the struct without a line above
  // changes the size and stops the build here.
  static_assert(sizeof(DevelopKernels) == sizeof(stages) / sizeof(stages[0]) * sizeof(void (*)()));
  std::vector<std::string_view> empty;
  for (const auto& [set, name] : stages) {
    if (!set) empty.push_back(name);
  }
  return empty;
}

Result<DevelopOutcome, EngineError> gpu_tiled_develop(
    GpuDevelopEngine& engine, const DevelopKernels& kernels, const ImageRgba8& source,
    const PreviewAdjustments& adjustments, std::uint32_t tile_size,
    const analysis::AiVisionMaskPack* vision, const raw_io::PhotoMetadata* metadata,
    const ImageRgba8* inpainted) {
  const PreviewAdjustments a = adjustments.sanitized();
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t tiles = std::max(tile_size, kMinTileSize);
  const DevelopKernels& k = kernels;
  auto& log = support::logger(support::LogTarget::GpuCore);
  WorkingImage work(source);
  DevelopOutcome outcome;

  // Lens and camera profile.
  if (optics_profile_runs(a.optics_profile) && k.apply_optics_profile != nullptr) {
    work.replace(ZAVREN_TRY(k.apply_optics_profile(work.get(), a.optics_profile, metadata)));
  }
  // Geometry and crop (neutral geometry would only copy).
  if (!a.optics.clamped().is_neutral()) {
    work.replace(ZAVREN_TRY(preview_tone::apply_optics_crop(work.get(), a.optics)));
  }
  if (edge_expand_runs(a.edge_expand) && k.expand_edges != nullptr) {
    work.replace(ZAVREN_TRY(k.expand_edges(work.get(), a.edge_expand)));
  }
  if (a.heal_clone.enabled && !a.heal_clone.spots.empty() && k.apply_heal_clone != nullptr) {
    work.replace(ZAVREN_TRY(k.apply_heal_clone(work.get(), a.heal_clone)));
  }

  // Posture and liquify.
  const auto& liquify = a.manual_liquify;
  const bool liquify_strokes = liquify.enabled && !liquify.strokes.empty();
  const bool freeze_overlay = liquify.show_freeze_overlay && !liquify.freeze_strokes.empty();
  if (has_subject_matte(vision) && a.ai_posture_clothes.bg_repair_enabled && liquify_strokes) {
    if (k.posture_clothes_pass != nullptr) {
      work.replace(
          ZAVREN_TRY(k.posture_clothes_pass(work.get(), a.ai_posture_clothes, &liquify, vision)));
    }
    if (freeze_overlay && k.apply_liquify != nullptr) {
      contracts::ManualLiquifyState overlay_only = liquify;
      overlay_only.strokes.clear();
      work.replace(ZAVREN_TRY(k.apply_liquify(work.get(), overlay_only)));
    }
  } else if (a.ai_posture_clothes.is_active()) {
    if (k.posture_clothes_pass != nullptr) {
      work.replace(
          ZAVREN_TRY(k.posture_clothes_pass(work.get(), a.ai_posture_clothes, nullptr, vision)));
    }
  } else if ((liquify_strokes || freeze_overlay) && k.apply_liquify != nullptr) {
    work.replace(ZAVREN_TRY(k.apply_liquify(work.get(), liquify)));
  }

  if (denoise_runs(a.denoise) && k.denoise_luma_chroma != nullptr) {
    work.replace(ZAVREN_TRY(k.denoise_luma_chroma(work.get(), a.denoise)));
  }

  // Global develop: GPU tiles under the dispatch lock, recomputed on the CPU when the GPU fails.
  // A poisoned lock means an earlier develop failed while it drove the device, whose state is
  // then unknown: this develop, and every later one, runs on the CPU instead of failing. The CPU
  // recomputation runs after the lock is released, so fallback develops do not queue behind one
  // another and a failure on the CPU road cannot mark the device's lock as failed.
  if (GpuDevice* device = engine.device()) {
    auto pass = [&]() -> Result<GpuDevice::Pass, EngineError> {
      auto guard = engine.dispatch_lock().lock();
      if (!guard) return Err(gpu_lock_poisoned_error());
      return device->develop_tiles(work.get(), a, tiles);
    }();
    if (pass) {
      work.replace(std::move(pass->image));
      outcome.tiles_dispatched = pass->tiles;
      outcome.executed_on_gpu = true;
    } else {
      log.warn("GPU tiled develop fell back cleanly to CPU: {}", pass.error().to_string());
      ZAVREN_TRY(cpu_global_develop(work, a));
    }
  } else {
    ZAVREN_TRY(cpu_global_develop(work, a));
  }

  // Frequency separation: GPU pass with the CPU guided filter as fallback (also behind a
  // poisoned lock).
  if (freq_sep_runs(a.freq_sep)) {
    bool done = false;
    if (GpuDevice* device = engine.device()) {
      auto guard = engine.dispatch_lock().lock();
      auto pass = guard ? device->freq_sep(work.get(), a.freq_sep, tiles)
                        : Result<GpuDevice::Pass, EngineError>(Err(gpu_lock_poisoned_error()));
      if (pass) {
        work.replace(std::move(pass->image));
        outcome.tiles_dispatched = std::max(outcome.tiles_dispatched, pass->tiles);
        outcome.executed_on_gpu = true;
        done = true;
      } else {
        log.warn("GPU freq-sep fell back cleanly to CPU Guided Filter: {}",
                 pass.error().to_string());
      }
    }
    if (!done && k.apply_freq_sep_skin != nullptr) {
      work.replace(ZAVREN_TRY(k.apply_freq_sep_skin(work.get(), a.freq_sep)));
    }
  }

  if (skin_lab_runs(a.skin_lab) && k.apply_skin_lab != nullptr) {
    work.replace(ZAVREN_TRY(k.apply_skin_lab(work.get(), a.skin_lab)));
  }
  if (a.ai_portrait.is_active() && k.portrait_retouch_pass != nullptr) {
    work.replace(ZAVREN_TRY(k.portrait_retouch_pass(work.get(), a, vision, inpainted)));
  }
  if (a.ai_scene.is_active() && k.scene_rescue_pass != nullptr) {
    work.replace(ZAVREN_TRY(k.scene_rescue_pass(work.get(), a.ai_scene, vision)));
  }
  if (dodge_burn_runs(a.dodge_burn) && k.apply_dodge_burn != nullptr) {
    work.replace(ZAVREN_TRY(k.apply_dodge_burn(work.get(), a.dodge_burn)));
  }
  if (a.manual_masks.is_active() && k.apply_manual_masks != nullptr) {
    work.replace(ZAVREN_TRY(k.apply_manual_masks(work.get(), a.manual_masks)));
  }

  outcome.image = work.take();
  outcome.render_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

Result<DevelopOutcome, EngineError> develop_image_basic(GpuDevelopEngine& engine,
                                                        const DevelopKernels& kernels,
                                                        const ImageRgba8& source,
                                                        const PreviewAdjustments& adjustments) {
  return gpu_tiled_develop(engine, kernels, source, adjustments, kDefaultTileSize, nullptr, nullptr,
                           nullptr);
}

Result<DevelopOutcome, EngineError> develop_image(GpuDevelopEngine& engine,
                                                  const DevelopKernels& kernels,
                                                  const ImageRgba8& source,
                                                  const PreviewAdjustments& adjustments,
                                                  const analysis::AiVisionMaskPack* vision,
                                                  const raw_io::PhotoMetadata* metadata) {
  return gpu_tiled_develop(engine, kernels, source, adjustments, kDefaultTileSize, vision, metadata,
                           nullptr);
}

Result<DevelopOutcome, EngineError> develop_image_with_analysis(
    GpuDevelopEngine& engine, const DevelopKernels& kernels, const ImageRgba8& source,
    const PreviewAdjustments& adjustments, std::uint32_t tile_size,
    const analysis::AiVisionMaskPack* vision, const raw_io::PhotoMetadata* metadata,
    const ImageRgba8* inpainted) {
  return gpu_tiled_develop(engine, kernels, source, adjustments, tile_size, vision, metadata,
                           inpainted);
}

}  // namespace zavren::render_pipeline
