/*
 * Fuses exposure-bracketed frames by a weighted average of their 8-bit values, without building a
 * radiance image first. The middle frame is the reference: the others are aligned to it, and their
 * pixels are tested against what it predicts. Frame exposures are estimated from mean brightness
 * after alignment, then each output row is fused independently in parallel from the same read-only
 * inputs. A final contrast stretch around mid-grey sets the tone.
 */
#include <algorithm>
#include <cmath>

#include "merge_checks.hpp"
#include "zavren/contracts/luma.hpp"
#include "zavren/photo_merge/frames.hpp"
#include "zavren/photo_merge/merges.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::photo_merge {

namespace {

// Floor for a frame's mean brightness, so that a nearly black reference does not make the exposure
// ratios explode.
constexpr float kMinExposure = 0.05f;
constexpr float kWellExposedSpread = 0.0968f;  // 2 · 0.22²
// Highlight protection ramps in with the brightest channel across the near-white band around
// 0.96 (bytes 235 to 255): a hard step there would turn the noise of a smooth bright gradient
// into patches of whole and fifth weights.
constexpr float kNearWhiteStart = 0.92f;
constexpr float kNearWhiteEnd = 1.0f;
// Keeps the sum of weights above zero; where every frame scores below it, the result is a plain
// average.
constexpr float kMinWeight = 0.0001f;

// The three strengths as factors 0..1.
struct HdrFactors {
  float deghost;
  float tone;
  float highlight;
};

// Strengths run from 0 to 100; values outside are clamped, which the sigma and weight formulas in
// fuse_row rely on to stay positive.
float unit_factor(float strength) {
  return std::clamp(strength / 100.0f, 0.0f, 1.0f);
}

// What every row reads: the aligned frames, their exposures and the reference.
struct HdrInputs {
  // Views into vectors owned by merge_hdr, which must outlive the row tasks. Index j means the
  // same frame in both spans.
  std::span<const ImageRgba8> frames;
  std::span<const float> exposures;
  std::size_t reference;
  HdrFactors factors;
  std::uint32_t width;
};

// 0 below the near-white band, 1 at white, a smooth step between.
float near_white_share(float brightest) {
  const float t =
      std::clamp((brightest - kNearWhiteStart) / (kNearWhiteEnd - kNearWhiteStart), 0.0f, 1.0f);
  // The curve is level at both ends, so the weight has no kink there: 0.94 gives about 0.16 and
  // 0.96 gives 0.5.
  return t * t * (3.0f - 2.0f * t);
}

void fuse_row(const HdrInputs& in, std::uint32_t y, std::uint8_t* out) {
  const std::size_t row_offset = std::size_t{y} * in.width * 4;
  const std::uint8_t* ref_row = in.frames[in.reference].data().data() + row_offset;
  const float e_ref = in.exposures[in.reference];
  // Stronger deghosting narrows the tolerated brightness error from 0.26 to 0.10. A factor below
  // 0.01 skips the ghost test altogether.
  const float sigma = 0.26f - 0.16f * in.factors.deghost;
  const float two_sigma_sq = 2.0f * (sigma * sigma);
  const bool deghost = in.factors.deghost >= 0.01f;
  // At full strength a white pixel keeps a fifth of its weight, so highlights that are white in
  // every frame still average normally.
  const float highlight_drop = 0.8f * in.factors.highlight;
  const float expansion = 1.0f + 0.28f * in.factors.tone;
  for (std::uint32_t x = 0; x < in.width; ++x) {
    const std::uint8_t* rp = ref_row + std::size_t{x} * 4;
    const float luma_ref = contracts::luma_rec601(rp[0], rp[1], rp[2]) / 255.0f;
    float sum_r = 0.0f, sum_g = 0.0f, sum_b = 0.0f, sum_w = 0.0f;
    for (std::size_t j = 0; j < in.frames.size(); ++j) {
      const std::uint8_t* p = in.frames[j].data().data() + row_offset + std::size_t{x} * 4;
      const float r = p[0] / 255.0f;
      const float g = p[1] / 255.0f;
      const float b = p[2] / 255.0f;
      const float luma = contracts::luma_rec601(r, g, b);
      const float mid = luma - 0.5f;
      // Mid-grey weighs 1, while pure black or white weighs about 0.08.
      const float w_exposed = std::exp(-(mid * mid) / kWellExposedSpread);
      const float brightest = std::max({r, g, b});
      const float w_highlight = 1.0f - highlight_drop * near_white_share(brightest);
      float w_ghost = 1.0f;
      if (j != in.reference && deghost) {
        // Scales the reference by the exposure ratio to predict an unmoving scene. With exposures
        // 0.6 and 0.3, a reference luma of 0.2 predicts 0.4; a frame showing 0.8 there weighs
        // about 0.0003 at sigma 0.10, so moving objects fade out. The clamp lets a pixel clipped
        // to white agree with a prediction above 1.
        const float predicted = std::clamp((in.exposures[j] / e_ref) * luma_ref, 0.0f, 1.0f);
        const float delta = luma - predicted;
        w_ghost = std::exp(-(delta * delta) / two_sigma_sq);
      }
      const float chroma = brightest - std::min({r, g, b});
      // Saturated colours weigh up to 1 and greys about 0.36, so lack of colour lowers a frame's
      // say without silencing it.
      const float w_colour = std::max(chroma, 0.02f) * 0.65f + 0.35f;
      // The factors are multiplied, so one poor score is enough to push a frame back.
      const float w = std::max(w_colour * w_exposed * w_highlight * w_ghost, kMinWeight);
      sum_r += w * r;
      sum_g += w * g;
      sum_b += w * b;
      sum_w += w;
    }
    const float sums[3] = {sum_r, sum_g, sum_b};
    std::uint8_t* o = out + std::size_t{x} * 4;
    for (int c = 0; c < 3; ++c) {
      // Mid-grey stays put and the rest moves away from it: at expansion 1.28, 0.75 becomes 0.82.
      // The clamp below catches values pushed out of range.
      const float v = (sums[c] / sum_w - 0.5f) * expansion + 0.5f;
      o[c] = static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    }
    o[3] = 255;
  }
}

}  // namespace

std::vector<float> estimate_frame_exposures(std::span<const ImageRgba8> frames) {
  std::vector<float> exposures;
  exposures.reserve(frames.size());
  for (const ImageRgba8& frame : frames) {
    const std::vector<std::uint8_t>& px = frame.data();
    double sum = 0.0;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
      sum += 0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2];
    }
    const double pixels = static_cast<double>(frame.width()) * frame.height();
    const auto mean = static_cast<float>(pixels > 0 ? sum / (pixels * 255.0) : 0.0);
    exposures.push_back(std::max(mean, kMinExposure));
  }
  return exposures;
}

Result<ImageRgba8, EngineError> merge_hdr(std::span<const ImageRgba8> input,
                                          const HdrMergeOptions& options) {
  ZAVREN_TRY(check_merge_frames(input, "HDR Merge requires at least 2 exposure-bracketed images"));
  ZAVREN_TRY(check_merge_memory(MergeKind::Hdr, merge_frame_pixels(input)));
  std::vector<ImageRgba8> frames = conform_frames_to_first(input);
  // Chosen by position, not by brightness: index 1 of three frames, index 2 of four.
  const std::size_t reference = frames.size() / 2;
  if (options.align_handheld) {
    const ImageRgba8 ref = frames[reference];
    for (std::size_t j = 0; j < frames.size(); ++j) {
      if (j != reference) frames[j] = align_frame_to_reference(ref, frames[j], kHdrMaxShift);
    }
  }
  // Measured on the aligned frames, so the means describe the same pixels that fuse_row reads.
  const std::vector<float> exposures = estimate_frame_exposures(frames);
  const std::uint32_t w = frames.front().width();
  const std::uint32_t h = frames.front().height();
  const HdrInputs in{frames,
                     exposures,
                     reference,
                     {unit_factor(options.deghost_strength), unit_factor(options.tone_strength),
                      unit_factor(options.highlight_protect)},
                     w};
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) fuse_row(in, y, out.data() + std::size_t{y} * w * 4);
  });
  return ImageRgba8::from_raw(w, h, std::move(out));
}

}  // namespace zavren::photo_merge
