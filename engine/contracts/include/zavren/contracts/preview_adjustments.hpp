// The adjustments record: the complete develop settings of one photo.
//
// Fifteen global sliders, the black-and-white switch and eighteen nested section records. The
// default (`PreviewAdjustments{}`) is neutral: every slider 0, black and white off and every
// section its own default. The record holds whatever values it is given; ranges are established
// only by `sanitized()`, which every consumer applies to a record that comes from outside before
// rendering, recording or storing it.
//
// A sanitized record holds no NaN or infinity at any depth: a NaN takes the member's default and
// an infinity goes to its bound, because stored text has no form for non-finite values (the
// writers put null there and the readers refuse it, so a single NaN would make a whole stored
// edit unreadable).
//
// JSON text: an object with the 34 keys in declared order ("exposure" ... "filtersFx"); no key is
// required (a missing key takes the default record's member), null is refused everywhere, and
// the positional array form of up to 34 elements is accepted as well. Read and write it with the
// entry points of json/codec.hpp (json::read_json_text<PreviewAdjustments>,
// json::write_json_text, json::write_json_text_pretty) and its table in
// preview_adjustments_json.hpp.
//
// Thread safety: plain values; every operation is const and may run on any thread.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/ai_portrait.hpp"
#include "zavren/contracts/ai_posture_clothes.hpp"
#include "zavren/contracts/ai_scene.hpp"
#include "zavren/contracts/color_match.hpp"
#include "zavren/contracts/color_mixers.hpp"
#include "zavren/contracts/denoise_expand.hpp"
#include "zavren/contracts/develop_section.hpp"
#include "zavren/contracts/dodge_burn.hpp"
#include "zavren/contracts/filters_fx.hpp"
#include "zavren/contracts/heal_clone.hpp"
#include "zavren/contracts/liquify.hpp"
#include "zavren/contracts/local_masks.hpp"
#include "zavren/contracts/optics_crop.hpp"
#include "zavren/contracts/optics_profile.hpp"
#include "zavren/contracts/skin_retouch.hpp"
#include "zavren/contracts/tone_curves.hpp"

namespace zavren::contracts {

struct PreviewAdjustments {
  // Global sliders; the comment gives the range after sanitizing and the develop section.
  float exposure = 0.0f;         // -4..4, light_tone
  float warmth = 0.0f;           // -100..100, white_balance
  float tint = 0.0f;             // -100..100, white_balance
  float contrast = 0.0f;         // -100..100, light_tone
  float highlights = 0.0f;       // -100..100, light_tone
  float shadows = 0.0f;          // -100..100, light_tone
  float whites = 0.0f;           // -100..100, light_tone
  float blacks = 0.0f;           // -100..100, light_tone
  float vibrance = 0.0f;         // -100..100, white_balance
  float saturation = 0.0f;       // -100..100, white_balance
  float clarity = 0.0f;          // -100..100, presence_finish
  float texture = 0.0f;          // -100..100, presence_finish
  float dehaze = 0.0f;           // -100..100, presence_finish
  float vignette = 0.0f;         // -100..100, presence_finish
  float grain = 0.0f;            // 0..100, presence_finish
  bool black_and_white = false;  // white_balance

  // The develop sections, each sanitized and tested by its own record.
  ToneCurves tone_curves;
  HslMixer hsl;
  ColorWheels color_wheels;
  OpticsCrop optics;
  ColorMatchState color_match;
  FreqSeparationSettings freq_sep;
  SkinLabSettings skin_lab;
  ManualMasksState manual_masks;
  DodgeBurnState dodge_burn;
  HealCloneState heal_clone;
  ManualLiquifyState manual_liquify;
  DenoiseSettings denoise;
  EdgeExpandSettings edge_expand;
  AiPortraitSettings ai_portrait;
  AiPostureClothesSettings ai_posture_clothes;
  AiSceneSettings ai_scene;
  OpticsProfileSettings optics_profile;
  FiltersFxSettings filters_fx;

  // Every member brought into range: the sliders clamped (exposure -4..4, grain 0..100, the
  // others -100..100), each section through its own sanitizing. A NaN slider becomes 0. Never
  // fails; the argument is not changed.
  PreviewAdjustments sanitized() const;

  // True when no member changes the image: every slider of a magnitude strictly below 0.0001
  // (a NaN slider is not neutral), black and white off, and no section active. Overlays that
  // only mark the preview (the mask overlay, the liquify freeze strokes) do not count. Judges
  // the values as they are, without sanitizing.
  bool is_neutral() const;

  // An independent deep copy, equal to this record.
  PreviewAdjustments clone_copy() const;

  // The record with the members of one develop section put back to their defaults (`All`: the
  // default record). The other members keep their values, out-of-range ones included.
  PreviewAdjustments reset_section(DevelopSection section) const;

  // The record with the members of one develop section taken from `from` (`All`: a copy of
  // `from`). The other members keep their values.
  PreviewAdjustments with_section_from(const PreviewAdjustments& from,
                                       DevelopSection section) const;

  // The record applied at a reduced intensity (bounded to 0..1; NaN counts as 0), keeping only
  // what can be carried to another photo: sliders and the colour, skin, denoise and AI amounts
  // scaled, switches kept only above an intensity of 0.01, and geometry, lens profile, colour
  // match, canvas expansion, masks, strokes and spots left at their defaults. The result is
  // sanitized.
  PreviewAdjustments scaled(float intensity) const;

  bool operator==(const PreviewAdjustments&) const = default;
};

// Calls `visit(a_member, b_member)` for every member of `section` (nothing for `All`), with the
// grouping of the develop panel: light_tone = exposure, contrast, highlights, shadows, whites,
// blacks; white_balance = warmth, tint, vibrance, saturation, blackAndWhite; presence_finish =
// clarity, texture, dehaze, vignette, grain; every other section is its one nested record.
// `A` and `B` are PreviewAdjustments, const or not.
template <class A, class B, class Visit>
void visit_section_members(DevelopSection section, A& a, B& b, Visit&& visit) {
  switch (section) {
    case DevelopSection::All:
      return;
    case DevelopSection::LightTone:
      visit(a.exposure, b.exposure);
      visit(a.contrast, b.contrast);
      visit(a.highlights, b.highlights);
      visit(a.shadows, b.shadows);
      visit(a.whites, b.whites);
      visit(a.blacks, b.blacks);
      return;
    case DevelopSection::WhiteBalance:
      visit(a.warmth, b.warmth);
      visit(a.tint, b.tint);
      visit(a.vibrance, b.vibrance);
      visit(a.saturation, b.saturation);
      visit(a.black_and_white, b.black_and_white);
      return;
    case DevelopSection::ToneCurve:
      return visit(a.tone_curves, b.tone_curves);
    case DevelopSection::HslMixer:
      return visit(a.hsl, b.hsl);
    case DevelopSection::ColorWheels:
      return visit(a.color_wheels, b.color_wheels);
    case DevelopSection::PresenceFinish:
      visit(a.clarity, b.clarity);
      visit(a.texture, b.texture);
      visit(a.dehaze, b.dehaze);
      visit(a.vignette, b.vignette);
      visit(a.grain, b.grain);
      return;
    case DevelopSection::OpticsCrop:
      return visit(a.optics, b.optics);
    case DevelopSection::ColorMatch:
      return visit(a.color_match, b.color_match);
    case DevelopSection::FreqSeparation:
      return visit(a.freq_sep, b.freq_sep);
    case DevelopSection::SkinLab:
      return visit(a.skin_lab, b.skin_lab);
    case DevelopSection::ManualMasks:
      return visit(a.manual_masks, b.manual_masks);
    case DevelopSection::DodgeBurn:
      return visit(a.dodge_burn, b.dodge_burn);
    case DevelopSection::HealClone:
      return visit(a.heal_clone, b.heal_clone);
    case DevelopSection::ManualLiquify:
      return visit(a.manual_liquify, b.manual_liquify);
    case DevelopSection::Denoise:
      return visit(a.denoise, b.denoise);
    case DevelopSection::EdgeExpand:
      return visit(a.edge_expand, b.edge_expand);
    case DevelopSection::AiPortrait:
      return visit(a.ai_portrait, b.ai_portrait);
    case DevelopSection::AiPostureClothes:
      return visit(a.ai_posture_clothes, b.ai_posture_clothes);
    case DevelopSection::AiSceneRescue:
      return visit(a.ai_scene, b.ai_scene);
    case DevelopSection::OpticsProfile:
      return visit(a.optics_profile, b.optics_profile);
    case DevelopSection::FiltersFx:
      return visit(a.filters_fx, b.filters_fx);
  }
}

}  // namespace zavren::contracts
