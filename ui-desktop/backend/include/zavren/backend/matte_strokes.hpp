// Keep and erase strokes painted into the subject matte of the photo's AI mask pack, and the
// timeline commands that record them.
//
//   std::optional<AiVisionMaskPack> refined = apply_matte_strokes(base.get(), strokes);
//
// A stroke's points are (x, y) fractions of the matte's width and height, its radius a fraction
// of the matte's diagonal. Without a usable matte (no pack, a side of 0, or a byte count that is
// not width × height) the strokes are painted into the built-in elliptical subject prior of
// 512 × 512, so that strokes work before any analysis ran; a damaged matte is never written.
//
// Thread safety: apply_matte_strokes and default_subject_prior are pure. The command bodies run
// on the blocking pool and take the state's locks as their comments say.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/bridge_records/timeline_records.hpp"

namespace zavren::analysis {
struct AiVisionMaskPack;
}
namespace zavren::provider_onnx_local {
using analysis::AiVisionMaskPack;
}  // namespace zavren::provider_onnx_local

namespace zavren::backend {

// id "mr-" + 32 hexadecimal digits; radius a fraction of the matte diagonal (0.005..0.18 when
// recorded); softness 0 (hard) .. 100 (softest).
using MatteStroke = MatteStrokeStep;

inline constexpr std::uint32_t kSubjectPriorSide = 512;

// The 512 × 512 elliptical subject prior, row by row.
std::vector<std::uint8_t> default_subject_prior();

// The pack with the strokes painted into its matte, in order; a copy of the pack (or none) when
// there is no stroke.
std::optional<provider_onnx_local::AiVisionMaskPack> apply_matte_strokes(
    const provider_onnx_local::AiVisionMaskPack* pack, std::span<const MatteStroke> strokes);

// The analysis in effect after a replay: the enabled matte strokes of the first `cursor` steps
// painted into `base`, or `base` itself when none is in effect.
std::optional<SharedMaskPack> analysis_in_effect(const std::optional<SharedMaskPack>& base,
                                                 const std::vector<TimelineStep>& steps,
                                                 std::size_t cursor);

// The command bodies: record a keep ("Cutout +Person") or erase ("Cutout -BG") stroke and
// replay; remove every matte step (the cursor keeping the other steps in effect) and replay.
Result<bridge_records::TimelineState, std::string> matte_refine_add_stroke_blocking(
    const AppEngineState& state, bool keep_subject, float radius, float softness,
    std::vector<std::array<float, 2>> points);
Result<bridge_records::TimelineState, std::string> matte_refine_reset_blocking(
    const AppEngineState& state);

}  // namespace zavren::backend
