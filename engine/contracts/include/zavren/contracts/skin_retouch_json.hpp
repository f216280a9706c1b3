// The JSON form of the records of skin_retouch.hpp: their member tables (keys, ranges, sliders).
// Included by the files that read, write or sanitize them and by the tables of records that
// hold them, never by the record header itself, so that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/skin_retouch.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<FreqSeparationSettings> {
  using R = FreqSeparationSettings;
  static constexpr std::string_view name = "FreqSeparationSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::low_smooth>("lowSmooth").slider("retouch.freqLowSmooth", 0, 100),
      field<&R::pore_preserve>("porePreserve").slider("retouch.freqPorePreserve", 0, 100),
      field<&R::texture_detail>("textureDetail").slider("retouch.freqTextureDetail", -50, 50),
      field<&R::radius>("radius").slider("retouch.freqRadius", 2, 18, 0.5),
      field<&R::skin_only>("skinOnly"),
  };
};

template <>
struct RecordJson<SkinLabSettings> {
  using R = SkinLabSettings;
  static constexpr std::string_view name = "SkinLabSettings";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::enabled>("enabled"),
      field<&R::redness_reduce>("rednessReduce").slider("retouch.skinRedness", 0, 100),
      field<&R::jaundice_reduce>("jaundiceReduce").slider("retouch.skinJaundice", 0, 100),
      field<&R::green_bounce_fix>("greenBounceFix").slider("retouch.skinGreenBounce", 0, 100),
      field<&R::shine_reduce>("shineReduce").slider("retouch.skinShine", 0, 100),
      field<&R::tone_unify>("toneUnify").slider("retouch.skinToneUnify", 0, 100),
      field<&R::skin_warmth>("skinWarmth").slider("retouch.skinWarmth", -30, 30),
  };
};

// Compiled once, in skin_retouch.cpp.
extern template struct RecordIo<FreqSeparationSettings>;
extern template struct RecordIo<SkinLabSettings>;

}  // namespace zavren::contracts::json
