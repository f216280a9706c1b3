// The JSON form of the records of preview_adjustments.hpp: their member tables (keys, ranges,
// sliders). Included by the files that read, write or sanitize them and by the tables of records
// that hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/ai_portrait_json.hpp"
#include "zavren/contracts/ai_posture_clothes_json.hpp"
#include "zavren/contracts/ai_scene_json.hpp"
#include "zavren/contracts/color_match_json.hpp"
#include "zavren/contracts/color_mixers_json.hpp"
#include "zavren/contracts/denoise_expand_json.hpp"
#include "zavren/contracts/develop_section_json.hpp"
#include "zavren/contracts/dodge_burn_json.hpp"
#include "zavren/contracts/filters_fx_json.hpp"
#include "zavren/contracts/heal_clone_json.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/liquify_json.hpp"
#include "zavren/contracts/local_masks_json.hpp"
#include "zavren/contracts/optics_crop_json.hpp"
#include "zavren/contracts/optics_profile_json.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/skin_retouch_json.hpp"
#include "zavren/contracts/tone_curves_json.hpp"

namespace zavren::contracts::json {

// Maps the whole develop record to its JSON object and, in the same table, gives the bounds of its
// global sliders. The JSON reader and writer take keys and order from it, while clamp_ranges walks
// the same entries to bring the sliders into range, so one edit here changes both the stored form
// and the sanitizing. The nested sections appear only by key, since their own tables come in
// through the section headers included above.
template <>
struct RecordJson<PreviewAdjustments> {
  using A = PreviewAdjustments;
  static constexpr std::string_view name = "PreviewAdjustments";
  // Goes with the entries below, none of which is Presence::Required: a missing key takes the
  // member of a default record, so an object holding only "exposure": 1 reads as a neutral record
  // with exposure 1.
  static constexpr bool has_record_default = true;
  // The order matters as well as the keys, because the positional array form matches elements by
  // place: moving an entry would make such text load into the wrong members. Entries with a slider
  // carry bounds, so clamp_ranges turns an exposure of 5.5 into 4, a grain of -20 into 0 and a NaN
  // into the default 0. It skips blackAndWhite and the sections, which have no bounds here.
  static constexpr std::array fields = {
      field<&A::exposure>("exposure").slider("inspector.exposure", -4, 4, 0.05),
      field<&A::warmth>("warmth").slider("inspector.warmth", -100, 100),
      field<&A::tint>("tint").slider("develop.tint", -100, 100),
      field<&A::contrast>("contrast").slider("inspector.contrast", -100, 100),
      field<&A::highlights>("highlights").slider("develop.highlights", -100, 100),
      field<&A::shadows>("shadows").slider("develop.shadows", -100, 100),
      field<&A::whites>("whites").slider("develop.whites", -100, 100),
      field<&A::blacks>("blacks").slider("develop.blacks", -100, 100),
      field<&A::vibrance>("vibrance").slider("develop.vibrance", -100, 100),
      field<&A::saturation>("saturation").slider("inspector.saturation", -100, 100),
      field<&A::clarity>("clarity").slider("develop.clarity", -100, 100),
      field<&A::texture>("texture").slider("develop.texture", -100, 100),
      field<&A::dehaze>("dehaze").slider("develop.dehaze", -100, 100),
      field<&A::vignette>("vignette").slider("develop.vignette", -100, 100),
      field<&A::grain>("grain").slider("develop.grain", 0, 100),
      field<&A::black_and_white>("blackAndWhite"),
      field<&A::tone_curves>("toneCurves"),
      field<&A::hsl>("hsl"),
      field<&A::color_wheels>("colorWheels"),
      field<&A::optics>("optics"),
      field<&A::color_match>("colorMatch"),
      field<&A::freq_sep>("freqSep"),
      field<&A::skin_lab>("skinLab"),
      field<&A::manual_masks>("manualMasks"),
      field<&A::dodge_burn>("dodgeBurn"),
      field<&A::heal_clone>("healClone"),
      field<&A::manual_liquify>("manualLiquify"),
      field<&A::denoise>("denoise"),
      field<&A::edge_expand>("edgeExpand"),
      field<&A::ai_portrait>("aiPortrait"),
      field<&A::ai_posture_clothes>("aiPostureClothes"),
      field<&A::ai_scene>("aiScene"),
      field<&A::optics_profile>("opticsProfile"),
      field<&A::filters_fx>("filtersFx"),
  };
};

// Compiled once, in preview_adjustments.cpp.
extern template struct RecordIo<PreviewAdjustments>;

}  // namespace zavren::contracts::json
