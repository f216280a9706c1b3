/*
 * Measures the photo once and then turns the figures into slider changes by fixed thresholds.
 * gather fills a PhotoStats from evenly spaced pixels, and the correct_ functions read it, or the
 * mask pack for faces, and write to one shared Working. No step reads what another has changed,
 * but their order sets the order of the labels and notes the user sees. Changes are added to the
 * user's own settings or raise them to a minimum, with few values set outright, and the result is
 * sanitized at the end.
 */
#include "zavren/prompt_assistant/auto_correct.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zavren::prompt_assistant {

namespace {

// The stride is rounded down, so this is the lower bound for larger photos, not the exact count:
// 48,000 pixels give stride 2 and 24,000 samples, but 47,999 give stride 1 and are all read.
constexpr std::uint64_t kTargetSamples = 24000;

// Counts and sums over the sampled pixels. The histogram adds up to `samples`. The neutral and
// grain sums cover only the pixels that passed their tests, so each must be divided by its own
// count.
struct PhotoStats {
  std::uint64_t samples = 0;
  double luma_sum = 0.0;
  std::array<std::uint64_t, 256> histogram{};
  std::uint64_t clipped = 0;
  std::uint64_t dark = 0;
  std::uint64_t neutral = 0;
  std::array<double, 3> neutral_sums{};
  std::uint64_t grain = 0;
  double grain_sum = 0.0;
};

// The luma of the pixel at byte offset `at`, from its weighted bytes.
double byte_luma(const std::uint8_t* p) {
  // The same weights as for `m` in add_sample, so that the differences between neighbours measure
  // the picture and not the formula.
  return (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
}

void add_sample(PhotoStats& s, const contracts::ImageRgba8& photo, std::uint64_t index) {
  static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
  const std::uint64_t w = photo.width();
  const std::uint64_t h = photo.height();
  const std::uint8_t* data = photo.data().data();
  // A photo without data is read as one black pixel, which is why gather can always ask for index
  // 0.
  const std::uint8_t* p = photo.data().empty() ? kBlack : data + index * 4;
  const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
  // Rounding in the weighted sum could carry white slightly above 1.
  const double m = std::min(1.0, 0.299 * r + 0.587 * g + 0.114 * b);
  s.luma_sum += m;
  s.histogram[static_cast<std::size_t>(std::clamp<long>(std::lround(255.0 * m), 0, 255))]++;
  // One channel from byte 248 up is enough, so a saturated red counts as clipped even though its
  // luma is low.
  if (r > 0.97 || g > 0.97 || b > 0.97) ++s.clipped;
  if (m < 0.05) ++s.dark;
  // Pixels of middle brightness and little colour stand in for grey when the colour cast is
  // estimated. (200, 180, 150) passes with a luma of 0.72 and a spread of 50 / 255 = 0.20.
  if (m > 0.22 && m < 0.82 && std::max({r, g, b}) - std::min({r, g, b}) < 0.28) {
    ++s.neutral;
    s.neutral_sums[0] += r;
    s.neutral_sums[1] += g;
    s.neutral_sums[2] += b;
  }
  // Guards the division and remainder by the width below.
  if (w == 0) return;
  const std::uint64_t x = index % w, y = index / w;
  // The last column has no right neighbour and the last row none below; reading there would take a
  // pixel of the next row or run past the buffer.
  if (x + 1 < w && y + 1 < h) {
    const double right = byte_luma(p + 4);
    const double below = byte_luma(p + w * 4);
    const double step = std::max(std::fabs(m - right), std::fabs(m - below));
    // Between greys this accepts steps of 2 to 22 levels. A single level (0.0039) is taken as
    // flat, and 23 levels (0.0902) as an edge of the subject.
    if (step > 0.004 && step < 0.09) {
      ++s.grain;
      s.grain_sum += step;
    }
  }
}

PhotoStats gather(const contracts::ImageRgba8& photo) {
  std::uint64_t n = static_cast<std::uint64_t>(photo.width()) * photo.height();
  // Keeps the sample count at 1 or more, on which the later divisions by `samples` rely.
  if (n == 0) n = 1;
  const std::uint64_t stride = std::max<std::uint64_t>(1, n / kTargetSamples);
  PhotoStats s;
  // Rounded up so that the tail is covered without leaving the photo: 100,000 pixels give stride 4
  // and 25,000 samples, the last at index 99,996.
  s.samples = (n + stride - 1) / stride;
  for (std::uint64_t k = 0; k < s.samples; ++k) add_sample(s, photo, k * stride);
  return s;
}

// bin / 255 of the last bin whose running counts hold `rank`, else `fallback`.
float percentile(const PhotoStats& s, std::uint64_t rank, float fallback) {
  float found = fallback;
  bool any = false;
  std::uint64_t before = 0;
  for (std::size_t bin = 0; bin < s.histogram.size(); ++bin) {
    const std::uint64_t after = before + s.histogram[bin];
    // Both ends are inclusive, so several bins can match and the last one wins. For rank 0 every
    // empty bin at the dark end matches, and the search goes on to the first bin that holds a
    // sample. With 4 samples in bin 0 and 6 in bin 200, rank 4 gives 200. The fallback answers
    // only for a rank above the number of samples.
    if (before <= rank && rank <= after) {
      found = static_cast<float>(bin) / 255.0f;
      any = true;
    }
    before = after;
  }
  return any ? found : fallback;
}

// The state passed through all steps: a copy of the settings, the labels that become
// applied_actions and the notes that become diagnostic_notes.
struct Working {
  contracts::PreviewAdjustments a;
  std::vector<std::string> labels;
  std::vector<std::string> notes;
};

// Moves the user's value instead of replacing it, and stops at the ends of the scale: 90 plus 24
// gives 100.
void slider(float& member, float delta) {
  member = std::clamp(member + delta, -100.0f, 100.0f);
}
void exposure(float& member, float delta) {
  member = std::clamp(member + delta, -2.5f, 2.5f);
}

void correct_exposure(const PhotoStats& s, double mean, Working& w) {
  const auto luma = static_cast<float>(mean);
  const float clipped_pct = 100.0f * static_cast<float>(s.clipped) / static_cast<float>(s.samples);
  // Darkness is tested first, so a dark photo with blown lights is still brightened and not cut.
  if (mean < static_cast<double>(0.42f)) {
    // A luma of 0.30 gives 0.18 x 2.1 = 0.38 EV. Just under the threshold the formula yields about
    // 0.13, which the lower bound raises to 0.18.
    const float lift = std::clamp((0.48f - luma) * 2.1f, 0.18f, 0.85f);
    exposure(w.a.exposure, lift);
    slider(w.a.shadows, 24.0f);
    w.notes.push_back(fmt::format("Underexposed ({:.0f}% luma) -> +{:.2f} EV & Shadow Lift",
                                  100.0f * luma, lift));
    w.labels.push_back(fmt::format("Auto Exposure +{:.2f} EV", lift));
  } else if (mean > static_cast<double>(0.72f) || clipped_pct > 5.5f) {
    // When only the clipped share led here, the luma may lie below 0.62. The inner minimum of 0.08
    // then keeps the cut positive, and it ends at 0.1 EV.
    const float cut = std::clamp(std::max(luma - 0.62f, 0.08f) * 1.1f, 0.1f, 0.55f);
    exposure(w.a.exposure, -cut);
    slider(w.a.highlights, -34.0f);
    w.notes.push_back(
        fmt::format("Bright highlights ({:.1f}% near clip) -> Highlight Recovery", clipped_pct));
    w.labels.emplace_back("Highlight Recovery & Balanced Exposure");
  } else {
    slider(w.a.highlights, -12.0f);
    slider(w.a.shadows, 12.0f);
    w.labels.emplace_back("Balanced Dynamic Range");
  }
  const float dark_pct = 100.0f * static_cast<float>(s.dark) / static_cast<float>(s.samples);
  // Independent of the branch taken above, so the shadow lifts add up: an underexposed photo with
  // many dark pixels gets 24 + 22 = 46.
  if (dark_pct > 10.0f) {
    slider(w.a.shadows, 22.0f);
    slider(w.a.blacks, 10.0f);
    w.notes.push_back(
        fmt::format("Deep crushed shadows ({:.0f}%) -> Shadow Detail Rescue", dark_pct));
  }
}

void correct_contrast(const PhotoStats& s, Working& w) {
  const auto rank5 = static_cast<std::uint64_t>(std::floor(0.05 * static_cast<double>(s.samples)));
  const auto rank95 = static_cast<std::uint64_t>(std::floor(0.95 * static_cast<double>(s.samples)));
  // The spread between the 5th and 95th percentile leaves out the extremes, so a few black or
  // white pixels do not make a flat photo look contrasty.
  const float range =
      std::clamp(percentile(s, rank95, 1.0f) - percentile(s, rank5, 0.0f), 0.0f, 1.0f);
  if (range < 0.58f) {
    // A range of 0.40 gives 0.24 x 48 = 11.5. A photo of one colour has range 0 and gets the
    // maximum of 22.
    const float boost = std::clamp((0.64f - range) * 48.0f, 8.0f, 22.0f);
    slider(w.a.contrast, boost);
    slider(w.a.clarity, 8.0f);
    w.notes.push_back(fmt::format("Flat contrast (DR {:.0f}%) -> +{:.0f} Contrast & Micro-Clarity",
                                  100.0f * range, boost));
    w.labels.emplace_back("Pro Contrast & Clarity");
  } else {
    slider(w.a.contrast, 7.0f);
  }
}

void correct_colour(const PhotoStats& s, Working& w) {
  // Too few neutral pixels say nothing reliable about the light, so both white balance and tint
  // are then left alone.
  if (s.neutral > 40) {
    const auto count = static_cast<double>(s.neutral);
    const auto r = static_cast<float>(s.neutral_sums[0] / count);
    const auto g = static_cast<float>(s.neutral_sums[1] / count);
    const auto b = static_cast<float>(s.neutral_sums[2] / count);
    const float rb = r - b;
    // Red above blue means a warm cast and lowers the warmth: 0.10 gives -9.5. Differences from
    // -0.045 to 0.065 are left as they are, so slightly warm photos are tolerated more than cool
    // ones.
    if (rb > 0.065f) {
      slider(w.a.warmth, std::clamp(-95.0f * rb, -22.0f, -5.0f));
      w.notes.emplace_back("Warm/yellow color cast detected -> Neutralized WB");
      w.labels.emplace_back("Auto White Balance (Cool Cast Fix)");
    } else if (rb < -0.045f) {
      slider(w.a.warmth, std::clamp(-110.0f * rb, 6.0f, 22.0f));
      w.notes.emplace_back("Cool/blue color cast detected -> Balanced Warmth");
      w.labels.emplace_back("Auto White Balance (Warmth Fix)");
    }
    // Green against the mean of red and blue. A surplus of 0.05 raises the tint by 7, a deficit
    // lowers it. This step adds a note but no label.
    const float shift = g - (r + b) / 2.0f;
    if (std::fabs(shift) > 0.032f) {
      slider(w.a.tint, std::clamp(140.0f * shift, -18.0f, 18.0f));
      w.notes.emplace_back("Green/magenta tint shift -> Balanced Tint");
    }
  }
  slider(w.a.vibrance, 10.0f);
}

void correct_grain(const PhotoStats& s, Working& w) {
  if (s.grain <= 40) return;
  const auto mean = static_cast<float>(s.grain_sum / static_cast<double>(s.grain));
  // Both a sufficient number of small steps and a sufficient mean size are needed before denoising
  // is switched on.
  if (mean <= 0.024f) return;
  // A mean of 0.04 gives 0.022 x 1450 = 32. Means up to about 0.034 end at the minimum of 24, and
  // from about 0.061 on the strength stays at 62.
  const float strength = std::clamp((mean - 0.018f) * 1450.0f, 24.0f, 62.0f);
  w.a.ai_scene.enabled = true;
  // The larger value wins, so a stronger setting chosen by the user is not weakened.
  w.a.ai_scene.night_rescue_strength = std::max(w.a.ai_scene.night_rescue_strength, strength);
  w.notes.push_back(
      fmt::format("High-ISO grain detected -> Neural NAFNet Denoise ({:.0f}%)", strength));
  w.labels.emplace_back("Neural Denoise Rescue");
}

void correct_faces(const analysis::AiVisionMaskPack* pack, bool portrait_masks, Working& w) {
  // Without a face the function ends here, so the bokeh and relight at its end are not applied
  // either, even if the pack holds a matte.
  if (pack == nullptr || pack->faces.empty()) return;
  contracts::AiPortraitSettings& p = w.a.ai_portrait;
  p.enabled = true;
  // Set outright, replacing the user's value, whereas the strengths below are only raised to a
  // minimum.
  p.preserve_pores = 86.0f;
  p.blemish_remove = std::max(p.blemish_remove, 36.0f);
  p.skin_smooth = std::max(p.skin_smooth, 30.0f);
  p.eye_brighten = std::max(p.eye_brighten, 34.0f);
  p.eye_catchlights = std::max(p.eye_catchlights, 22.0f);
  p.dark_circles_reduce = std::max(p.dark_circles_reduce, 40.0f);
  p.eye_sharpen = std::max(p.eye_sharpen, 34.0f);
  p.shine_remove = std::max(p.shine_remove, 32.0f);
  const std::size_t faces = pack->faces.size();
  w.notes.push_back(fmt::format(
      "{} face(s) detected -> Natural Skin (86% Pores), Eyes & Under-Eye Polish", faces));
  w.labels.push_back(fmt::format("Pro Portrait Polish ({} face(s))", faces));
  if (portrait_masks) {
    p.glasses_glare_remove = std::max(p.glasses_glare_remove, 82.0f);
    w.notes.emplace_back("Eyeglasses reflection detected -> LaMa ONNX Glare Removal (82%)");
    w.labels.emplace_back("LaMa Glasses Glare Removal");
  }
  // Blurring the background needs the subject's outline, so both the matte's width and its data
  // must be present.
  if (pack->matte_w != 0 && !pack->subject_matte.empty()) {
    w.a.ai_scene.enabled = true;
    w.a.ai_scene.bokeh_strength = std::max(w.a.ai_scene.bokeh_strength, 24.0f);
    w.a.ai_scene.relight_strength = std::max(w.a.ai_scene.relight_strength, 18.0f);
    w.labels.emplace_back("Subtle 3D Depth Bokeh & Studio Key Light");
  }
}

}  // namespace

// Gathers the statistics, runs the steps on a copy of `current` and moves the result into the
// outcome. The pack may be null, which skips the face step only.
PromptEditOutcome auto_correct_from_analysis(std::string_view request,
                                             const contracts::ImageRgba8& photo,
                                             const analysis::AiVisionMaskPack* pack,
                                             const contracts::PreviewAdjustments& current,
                                             bool portrait_masks) {
  const PhotoStats stats = gather(photo);
  Working w{current, {}, {}};
  correct_exposure(stats, stats.luma_sum / static_cast<double>(stats.samples), w);
  correct_contrast(stats, w);
  correct_colour(stats, w);
  correct_grain(stats, w);
  correct_faces(pack, portrait_masks, w);
  PromptEditOutcome out;
  out.prompt = std::string(request);
  out.recognized = true;
  out.needs_ai_analysis = true;
  out.applied_actions = std::move(w.labels);
  // Sanitized once after the last step, because the steps write some members directly and the
  // outcome promises clean settings.
  out.adjustments = w.a.sanitized();
  out.autonomous_mode = "auto_doctor";
  out.diagnostic_notes = std::move(w.notes);
  return out;
}

}  // namespace zavren::prompt_assistant
