// The JSON form of the records of ai_portrait.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/ai_portrait.hpp"
#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<AiPortraitSettings> {
  using R = AiPortraitSettings;
  static constexpr std::string_view name = "AiPortraitSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::target_person_index>("targetPersonIndex"),
      field<&R::child_safe_mode>("childSafeMode"),
      field<&R::blemish_remove>("blemishRemove").slider("aiPortrait.blemishRemove", 0, 100),
      field<&R::protect_freckles>("protectFreckles"),
      field<&R::skin_smooth>("skinSmooth").slider("aiPortrait.skinSmooth", 0, 100),
      field<&R::preserve_pores>("preservePores").slider("aiPortrait.preservePores", 0, 100),
      field<&R::auto_dodge_burn>("autoDodgeBurn").slider("aiPortrait.autoDodgeBurn", 0, 100),
      field<&R::unify_face_neck>("unifyFaceNeck").slider("aiPortrait.unifyFaceNeck", 0, 100),
      field<&R::redness_reduce>("rednessReduce").slider("aiPortrait.rednessReduce", 0, 100),
      field<&R::shine_remove>("shineRemove").slider("aiPortrait.shineRemove", 0, 100),
      field<&R::glasses_glare_remove>("glassesGlareRemove")
          .slider("aiPortrait.glassesGlareRemove", 0, 100),
      field<&R::eye_brighten>("eyeBrighten").slider("aiPortrait.eyeBrighten", 0, 100),
      field<&R::eye_catchlights>("eyeCatchlights").slider("aiPortrait.eyeCatchlights", 0, 100),
      field<&R::red_vein_remove>("redVeinRemove").slider("aiPortrait.redVeinRemove", 0, 100),
      field<&R::dark_circles_reduce>("darkCirclesReduce")
          .slider("aiPortrait.darkCirclesReduce", 0, 100),
      field<&R::eye_sharpen>("eyeSharpen").slider("aiPortrait.eyeSharpen", 0, 100),
      field<&R::teeth_whiten>("teethWhiten").slider("aiPortrait.teethWhiten", 0, 100),
      field<&R::lip_enhance>("lipEnhance").slider("aiPortrait.lipEnhance", 0, 100),
      field<&R::flyaway_hair_reduce>("flyawayHairReduce")
          .slider("aiPortrait.flyawayHairReduce", 0, 100),
      field<&R::subtle_makeup>("subtleMakeup").slider("aiPortrait.subtleMakeup", 0, 100),
  };
};

// Compiled once, in ai_portrait.cpp.
extern template struct RecordIo<AiPortraitSettings>;

}  // namespace zavren::contracts::json
