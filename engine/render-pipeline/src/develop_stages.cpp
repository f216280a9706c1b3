// The develop's retouch and correction stages around the global develop, each one kernel of
// engine/tools (or the lens profile of optics_db, the geometry of preview_tone), each active only
// when its settings make it do something. They read the render's sanitized settings; none runs
// for a thumbnail, which takes the geometry and the global develop alone.
#include <cmath>
#include <optional>

#include "stages.hpp"
#include "zavren/analysis/mask_pack.hpp"
#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/manual_liquify/liquify.hpp"
#include "zavren/manual_masks/manual_masks.hpp"
#include "zavren/optics_db/optics_profile.hpp"
#include "zavren/portrait_ai/portrait_pass.hpp"
#include "zavren/posture_clothes_ai/posture_sculpt.hpp"
#include "zavren/preview_tone/optics_crop.hpp"
#include "zavren/retouch_brushes/retouch_brushes.hpp"
#include "zavren/scene_rescue_ai/scene_rescue.hpp"
#include "zavren/skin_lab_newborn/skin_lab.hpp"

namespace zavren::render_pipeline {

namespace {

// A null mask pack, a zero side or an empty buffer all read as no subject, so callers need no null
// check of their own before they rely on the matte.
bool has_subject_matte(const analysis::AiVisionMaskPack* vision) {
  return vision != nullptr && vision->matte_w != 0 && vision->matte_h != 0 &&
         !vision->subject_matte.empty();
}

// Freeze strokes alone do not count here: without a warp stroke there is nothing to repair behind
// the subject.
bool liquify_strokes(const contracts::ManualLiquifyState& l) {
  return l.enabled && !l.strokes.empty();
}

// The liquify's enabled switch is not read, so the overlay can be asked for while the warp itself
// is off.
bool freeze_overlay(const contracts::ManualLiquifyState& l) {
  return l.show_freeze_overlay && !l.freeze_strokes.empty();
}

// The liquify runs inside the posture pass, with background repair behind the subject matte,
// whether or not the posture sliders ask for anything.
bool repairs_behind_matte(const StageContext& ctx) {
  const contracts::PreviewAdjustments& a = ctx.settings;
  // PostureRepair and FreezeOverlay require this test, Posture and Liquify require its opposite,
  // so a warp is never applied by both routes. A condition changed here moves work between those
  // stages, and all four must keep using the same test.
  return develops_retouch(ctx) && has_subject_matte(ctx.request.analysis) &&
         a.ai_posture_clothes.bg_repair_enabled && liquify_strokes(a.manual_liquify);
}

}  // namespace

// ---- lens profile, geometry and crop
// -------------------------------------------------------------

bool OpticsProfile::active(const StageContext& ctx) {
  const contracts::OpticsProfileSettings& o = ctx.settings.optics_profile;
  if (!develops_retouch(ctx) || !o.enabled) return false;
  // A chosen lens is not enough: one of its corrections has to be on. The comparison is strict, so
  // a lens with distortion 0.5, vignetting 0.4 and TCA off leaves this false, while distortion 0.6
  // makes it true.
  const bool lens = o.selected_lens_id.has_value() &&
                    (o.distortion_strength > 0.5f || o.tca_enabled || o.vignetting_strength > 0.5f);
  const bool lut = o.custom_lut_path.has_value() && o.custom_lut_strength > 0.5f;
  // Defringe, highlight recovery, a camera profile other than Standard and the LUT need no lens,
  // so each of them can start the stage alone.
  return lens || o.defringe_purple > 0.5f || o.defringe_green > 0.5f ||
         o.raw_highlight_recovery > 0.5f ||
         o.camera_profile != contracts::CameraColorProfile::Standard || lut;
}

Result<void, EngineError> OpticsProfile::process(StageContext& ctx, const StageInput& in,
                                                 StageOutput& out) {
  const raw_io::PhotoMetadata* metadata = ctx.request.metadata;
  // The request may carry no metadata. The null pointer becomes an empty optional here, and
  // otherwise the kernel gets a copy. A kernel error leaves through ZAVREN_TRY before out takes
  // anything, as in the other stages below.
  out.take(ZAVREN_TRY(optics_db::apply_optics_profile(
      in.image(), ctx.settings.optics_profile,
      metadata != nullptr ? std::optional<raw_io::PhotoMetadata>(*metadata) : std::nullopt)));
  return {};
}

// Neutral geometry would only copy.
bool OpticsCrop::active(const StageContext& ctx) {
  // This test leaves out develops_retouch, unlike the rest of the file, because thumbnails need
  // the geometry as well. It looks at the clamped values, so settings that clamp to neutral skip
  // the stage.
  return !ctx.settings.optics.clamped().is_neutral();
}

Result<void, EngineError> OpticsCrop::process(StageContext& ctx, const StageInput& in,
                                              StageOutput& out) {
  out.take(ZAVREN_TRY(preview_tone::apply_optics_crop(in.image(), ctx.settings.optics)));
  return {};
}

// ---- edge expand, heal and clone, posture and liquify
// --------------------------------------------

bool EdgeExpand::active(const StageContext& ctx) {
  const contracts::EdgeExpandSettings& e = ctx.settings.edge_expand;
  // One side above the threshold is enough. With top at 0.2 and the others at 0 the stage is
  // skipped; with top at 0.3 it runs.
  return develops_retouch(ctx) && e.enabled &&
         (e.top_pct > 0.2f || e.bottom_pct > 0.2f || e.left_pct > 0.2f || e.right_pct > 0.2f);
}

Result<void, EngineError> EdgeExpand::process(StageContext& ctx, const StageInput& in,
                                              StageOutput& out) {
  // The kernel receives all four sides as set, including those that did not pass the threshold in
  // active.
  out.take(ZAVREN_TRY(denoise_expand::expand_edges(in.image(), ctx.settings.edge_expand)));
  return {};
}

bool HealClone::active(const StageContext& ctx) {
  const contracts::HealCloneState& h = ctx.settings.heal_clone;
  // An enabled tool without spots would change nothing, so it is skipped like a disabled one.
  return develops_retouch(ctx) && h.enabled && !h.spots.empty();
}

Result<void, EngineError> HealClone::process(StageContext& ctx, const StageInput& in,
                                             StageOutput& out) {
  out.take(ZAVREN_TRY(retouch_brushes::apply_heal_clone(in.image(), ctx.settings.heal_clone)));
  return {};
}

// The posture sliders are not asked, since the strokes alone need this pass. When the sliders are
// set as well, they are applied in the same call, which is why Posture stands down.
bool PostureRepair::active(const StageContext& ctx) {
  return repairs_behind_matte(ctx);
}

Result<void, EngineError> PostureRepair::process(StageContext& ctx, const StageInput& in,
                                                 StageOutput& out) {
  const contracts::PreviewAdjustments& a = ctx.settings;
  // The liquify state makes this call differ from the one in Posture, which passes null. The
  // pointer refers to the render's own settings, which outlive the call, and the analysis cannot
  // be null here because active required its matte.
  out.take(ZAVREN_TRY(posture_clothes_ai::posture_clothes_pass(
      in.image(), a.ai_posture_clothes, &a.manual_liquify, ctx.request.analysis)));
  return {};
}

// Needed only after PostureRepair. Without the repair, Liquify hands the whole state to
// apply_liquify, freeze strokes included, and no second pass is wanted.
bool FreezeOverlay::active(const StageContext& ctx) {
  return repairs_behind_matte(ctx) && freeze_overlay(ctx.settings.manual_liquify);
}

// The repair has warped the picture: only the freeze strokes and their overlay remain to draw.
Result<void, EngineError> FreezeOverlay::process(StageContext& ctx, const StageInput& in,
                                                 StageOutput& out) {
  // A copy, because repairs_behind_matte reads the strokes in the shared settings: clearing them
  // there would turn its answer to false for every later call in the render.
  contracts::ManualLiquifyState overlay_only = ctx.settings.manual_liquify;
  // With the strokes still in place the kernel would warp the repaired picture a second time.
  overlay_only.strokes.clear();
  out.take(ZAVREN_TRY(manual_liquify::apply_liquify(in.image(), overlay_only)));
  return {};
}

bool Posture::active(const StageContext& ctx) {
  // When the repair applies, its pass has already been given these same posture settings, and
  // running them again would sculpt the body twice.
  return develops_retouch(ctx) && !repairs_behind_matte(ctx) &&
         ctx.settings.ai_posture_clothes.is_active();
}

Result<void, EngineError> Posture::process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out) {
  // No liquify state goes in, so this pass has no strokes to warp. The analysis may be null here:
  // active does not ask for a matte.
  out.take(ZAVREN_TRY(posture_clothes_ai::posture_clothes_pass(
      in.image(), ctx.settings.ai_posture_clothes, nullptr, ctx.request.analysis)));
  return {};
}

bool Liquify::active(const StageContext& ctx) {
  const contracts::ManualLiquifyState& l = ctx.settings.manual_liquify;
  // Strokes or a shown overlay will do. With the liquify disabled, one freeze stroke and
  // show_freeze_overlay set still start the stage.
  return develops_retouch(ctx) && !repairs_behind_matte(ctx) &&
         !ctx.settings.ai_posture_clothes.is_active() && (liquify_strokes(l) || freeze_overlay(l));
}

Result<void, EngineError> Liquify::process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out) {
  out.take(ZAVREN_TRY(manual_liquify::apply_liquify(in.image(), ctx.settings.manual_liquify)));
  return {};
}

// ---- denoise ------------------------------------------------------------------------------------

bool Denoise::active(const StageContext& ctx) {
  const contracts::DenoiseSettings& d = ctx.settings.denoise;
  // Sharpening is part of the same kernel, so high_pass_sharpen at 10 starts the stage even when
  // both denoise strengths are 0.
  return develops_retouch(ctx) && d.enabled &&
         (d.luminance > 0.5f || d.chroma > 0.5f || d.high_pass_sharpen > 0.5f);
}

Result<void, EngineError> Denoise::process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out) {
  out.take(ZAVREN_TRY(denoise_expand::denoise_luma_chroma(in.image(), ctx.settings.denoise)));
  return {};
}

// ---- newborn skin, AI portrait, AI scene
// ---------------------------------------------------------

bool SkinLab::active(const StageContext& ctx) {
  const contracts::SkinLabSettings& s = ctx.settings.skin_lab;
  // Warmth is the one signed slider here, hence the absolute value: -10 has to start the stage
  // just as 10 does. The others count only above 0.5.
  return develops_retouch(ctx) && s.enabled &&
         (s.redness_reduce > 0.5f || s.jaundice_reduce > 0.5f || s.green_bounce_fix > 0.5f ||
          s.shine_reduce > 0.5f || s.tone_unify > 0.5f || std::abs(s.skin_warmth) > 0.5f);
}

Result<void, EngineError> SkinLab::process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out) {
  out.take(ZAVREN_TRY(skin_lab_newborn::apply_skin_lab(in.image(), ctx.settings.skin_lab)));
  return {};
}

bool Portrait::active(const StageContext& ctx) {
  return develops_retouch(ctx) && ctx.settings.ai_portrait.is_active();
}

// With the glare-free copy of the source when the glare stage made one.
Result<void, EngineError> Portrait::process(StageContext& ctx, const StageInput& in,
                                            StageOutput& out) {
  // The inpainted copy is only lent to the kernel and stays owned by the context. The pointer is
  // null when there is no such copy.
  out.take(ZAVREN_TRY(portrait_ai::portrait_retouch_pass(
      in.image(), ctx.settings.ai_portrait, ctx.request.analysis, ctx.inpainted.get())));
  return {};
}

bool Scene::active(const StageContext& ctx) {
  return develops_retouch(ctx) && ctx.settings.ai_scene.is_active();
}

Result<void, EngineError> Scene::process(StageContext& ctx, const StageInput& in,
                                         StageOutput& out) {
  // The analysis is passed on as the request holds it, null included, since active does not
  // require one.
  out.take(ZAVREN_TRY(
      scene_rescue_ai::scene_rescue_pass(in.image(), ctx.settings.ai_scene, ctx.request.analysis)));
  return {};
}

// ---- dodge and burn, local masks ----------------------------------------------------------------

bool DodgeBurn::active(const StageContext& ctx) {
  const contracts::DodgeBurnState& d = ctx.settings.dodge_burn;
  // A global opacity of 0.5 or less skips the stage however many strokes there are.
  return develops_retouch(ctx) && d.enabled && d.global_opacity > 0.5f && !d.strokes.empty();
}

Result<void, EngineError> DodgeBurn::process(StageContext& ctx, const StageInput& in,
                                             StageOutput& out) {
  out.take(ZAVREN_TRY(retouch_brushes::apply_dodge_burn(in.image(), ctx.settings.dodge_burn)));
  return {};
}

// The mask overlay is a guide of the editing view: the compare, the loupe, the export and every
// other picture of the edit show the masks' corrections without it.
bool LocalMasks::active(const StageContext& ctx) {
  const contracts::ManualMasksState& masks = ctx.settings.manual_masks;
  if (!develops_retouch(ctx)) return false;
  // Outside a preview the overlay is not drawn, so a mask that is only being shown must not start
  // the stage; has_local_edits asks for corrections instead.
  return ctx.request.purpose == Purpose::Preview ? masks.is_active() : masks.has_local_edits();
}

Result<void, EngineError> LocalMasks::process(StageContext& ctx, const StageInput& in,
                                              StageOutput& out) {
  const contracts::ManualMasksState& masks = ctx.settings.manual_masks;
  // The settings can go in uncopied when the overlay is allowed or already off.
  if (ctx.request.purpose == Purpose::Preview || !masks.show_overlay) {
    out.take(ZAVREN_TRY(manual_masks::apply_manual_masks(in.image(), masks)));
    return {};
  }
  // The flag is cleared on a copy, so the render's shared settings keep the overlay choice.
  contracts::ManualMasksState plain = masks;
  plain.show_overlay = false;
  out.take(ZAVREN_TRY(manual_masks::apply_manual_masks(in.image(), plain)));
  return {};
}

}  // namespace zavren::render_pipeline
