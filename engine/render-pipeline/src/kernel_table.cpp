/*
 * Fills a DevelopKernels table with the addresses of the retouch kernels, each taken directly from
 * its library except the portrait one, which goes through an adapter with a wider parameter list.
 */
#include "zavren/render_pipeline/kernel_table.hpp"

#include "zavren/denoise_expand/denoise_expand.hpp"
#include "zavren/manual_liquify/liquify.hpp"
#include "zavren/manual_masks/manual_masks.hpp"
#include "zavren/portrait_ai/portrait_pass.hpp"
#include "zavren/posture_clothes_ai/posture_sculpt.hpp"
#include "zavren/retouch_brushes/retouch_brushes.hpp"
#include "zavren/scene_rescue_ai/scene_rescue.hpp"
#include "zavren/skin_freq_sep/freq_sep.hpp"
#include "zavren/skin_lab_newborn/skin_lab.hpp"

namespace zavren::render_pipeline {

namespace {

// The portrait kernel wants only its own part of the settings, so this picks ai_portrait out of
// the full adjustments. The pack and the inpainted copy pass through unchanged, null included.
ImageResult portrait_stage(const contracts::ImageRgba8& image,
                           const contracts::PreviewAdjustments& adjustments,
                           const analysis::AiVisionMaskPack* pack,
                           const contracts::ImageRgba8* inpainted) {
  return portrait_ai::portrait_retouch_pass(image, adjustments.ai_portrait, pack, inpainted);
}

}  // namespace

// Only the slots named here are written; whatever else the table holds stays as the caller left
// it. The entries are plain function addresses, so the table owns nothing through them.
void install_retouch_kernels(DevelopKernels& k) {
  k.expand_edges = &denoise_expand::expand_edges;
  k.apply_heal_clone = &retouch_brushes::apply_heal_clone;
  k.posture_clothes_pass = &posture_clothes_ai::posture_clothes_pass;
  k.apply_liquify = &manual_liquify::apply_liquify;
  k.denoise_luma_chroma = &denoise_expand::denoise_luma_chroma;
  k.apply_freq_sep_skin = &skin_freq_sep::apply_freq_sep_skin;
  k.apply_skin_lab = &skin_lab_newborn::apply_skin_lab;
  k.portrait_retouch_pass = &portrait_stage;
  k.scene_rescue_pass = &scene_rescue_ai::scene_rescue_pass;
  k.apply_dodge_burn = &retouch_brushes::apply_dodge_burn;
  k.apply_manual_masks = &manual_masks::apply_manual_masks;
}

}  // namespace zavren::render_pipeline
