// The press conditions and the soft proof's report, apart from the press conversion and the proof
// so that the records of the replies need not include them.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>

namespace zavren::print_scopes {

// The press condition, in this order.
enum class CmykPressProfile : std::uint8_t {
  IsoCoatedV2Fogra39,  // coated paper, European press
  UsWebCoatedSwopV2,   // coated paper, US web press
  UncoatedFineArtRag,  // uncoated fine-art cotton rag
};

struct SoftProofReport {
  CmykPressProfile profile = CmykPressProfile::IsoCoatedV2Fogra39;
  float out_of_gamut_pct = 0.0f;  // share of flagged pixels, 0..100
  float max_tac_ink_pct = 0.0f;   // heaviest total ink of any pixel, 0..400
  bool operator==(const SoftProofReport&) const = default;
};

}  // namespace zavren::print_scopes
