// The soft proof: every pixel separated with the press conversion and re-rendered as ink on the
// profile's paper (whose white is not pure and whose black is not deep), with colours the press
// cannot reach optionally painted in the warning colour 220, 60, 190.
//
// Thread safety: a pure function; one sequential pass on the calling thread.
#pragma once

#include <utility>

#include "zavren/contracts/image.hpp"
#include "zavren/print_scopes/press_cmyk.hpp"
#include "zavren/print_scopes/soft_proof_report.hpp"

namespace zavren::print_scopes {

// The proof has the input's size and is fully opaque.
std::pair<contracts::ImageRgba8, SoftProofReport> render_soft_proof(
    const contracts::ImageRgba8& image, CmykPressProfile profile, bool show_gamut_warning);

}  // namespace zavren::print_scopes
