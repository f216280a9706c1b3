/*
 * Turns the assistant's parsed edits into changes of the studio's adjustment structures. Optional
 * fields go through one shared helper that writes a value only when it really moves a slider and
 * collects a readable note for it, so an empty note list means nothing changed. Crops take two
 * steps: a name is first resolved to an aspect and ratio, then fitted to the photo's size as a
 * centred rectangle. Looks and effects are filled from presets. The code keeps no state of its
 * own; results live in the structures passed in.
 */
#include "zavren/chat_assistant/action_edits.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zavren::chat_assistant {

namespace {

// The pattern must hold exactly one floating-point conversion, with a literal percent sign written
// as %%. A formatting error gives an empty text.
std::string format_note(const char* pattern, float value) {
  char buffer[96];
  const int n = std::snprintf(buffer, sizeof buffer, pattern, static_cast<double>(value));
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Writes `value` into `member` and notes it when it differs by more than `threshold`.
void take(const std::optional<float>& value, float& member, float threshold, const char* pattern,
          std::vector<std::string>& notes) {
  if (!value) return;
  // The negated test also turns away NaN, whose comparison is false, so it never reaches the
  // adjustments. A difference equal to the threshold is no change either: with 0.5, contrast 10
  // stays for 10.5 and moves for 10.6.
  if (!(std::fabs(*value - member) > threshold)) return;
  member = *value;
  notes.push_back(format_note(pattern, *value));
}

}  // namespace

// Returns views of literals, so the result stays valid after the caller's code string is gone.
std::string_view turn_language(std::string_view code) {
  if (code == "es") return "es";
  if (code == "pl") return "pl";
  return "en";
}

// Gives each action its slice of the span from 36 to 90. Multiplying before dividing makes one
// slice end exactly where the next starts: index 1 of 3 runs from 54 to 72 with 63 as its middle.
// A count of 0 is treated as 1, and an index past the count is capped at 100.
ActionPercents action_percents(std::size_t index, std::size_t count) {
  const std::size_t n = std::max<std::size_t>(count, 1);
  const std::size_t start = 36 + 54 * index / n;
  const std::size_t end = 36 + 54 * (index + 1) / n;
  ActionPercents p;
  p.start = static_cast<std::uint8_t>(std::min<std::size_t>(start, 100));
  p.end = static_cast<std::uint8_t>(std::min<std::size_t>(end, 100));
  p.mid = static_cast<std::uint8_t>((p.start + p.end) / 2);
  return p;
}

// Values are stored as they come, without clamping. Exposure has a finer threshold because its
// useful steps are fractions of an EV.
std::vector<std::string> apply_develop_fields(const SetDevelop& a,
                                              contracts::PreviewAdjustments& adj) {
  std::vector<std::string> notes;
  take(a.exposure, adj.exposure, 0.01f, "Exposure %+.2f EV", notes);
  take(a.contrast, adj.contrast, 0.5f, "Contrast %+.0f", notes);
  take(a.highlights, adj.highlights, 0.5f, "Highlights %+.0f", notes);
  take(a.shadows, adj.shadows, 0.5f, "Shadows %+.0f", notes);
  take(a.warmth, adj.warmth, 0.5f, "Warmth %+.0f", notes);
  take(a.tint, adj.tint, 0.5f, "Tint %+.0f", notes);
  take(a.vibrance, adj.vibrance, 0.5f, "Vibrance %+.0f", notes);
  take(a.saturation, adj.saturation, 0.5f, "Saturation %+.0f", notes);
  take(a.clarity, adj.clarity, 0.5f, "Clarity %+.0f", notes);
  take(a.vignette, adj.vignette, 0.5f, "Vignette %+.0f", notes);
  // An explicit false counts as a request and returns the photo to colour; only an absent value
  // leaves the mode alone.
  if (a.black_and_white && *a.black_and_white != adj.black_and_white) {
    adj.black_and_white = *a.black_and_white;
    notes.emplace_back(adj.black_and_white ? "Black & White" : "Color Mode");
  }
  return notes;
}

std::vector<std::string> apply_portrait_fields(const SetPortrait& a,
                                               contracts::PreviewAdjustments& adj) {
  std::vector<std::string> notes;
  contracts::AiPortraitSettings& p = adj.ai_portrait;
  take(a.skin_smooth, p.skin_smooth, 0.5f, "Skin Smooth %.0f%%", notes);
  take(a.blemish_remove, p.blemish_remove, 0.5f, "Blemishes %.0f%%", notes);
  take(a.dark_circles, p.dark_circles_reduce, 0.5f, "Under-Eye %.0f%%", notes);
  take(a.eye_brighten, p.eye_brighten, 0.5f, "Eyes Clarity %.0f%%", notes);
  take(a.eye_catchlights, p.eye_catchlights, 0.5f, "Catchlights %.0f%%", notes);
  take(a.teeth_whiten, p.teeth_whiten, 0.5f, "Teeth Whiten %.0f%%", notes);
  take(a.glasses_glare, p.glasses_glare_remove, 0.5f, "Glasses Glare %.0f%%", notes);
  take(a.shine_remove, p.shine_remove, 0.5f, "Oil Shine %.0f%%", notes);
  take(a.redness_reduce, p.redness_reduce, 0.5f, "Skin Redness %.0f%%", notes);
  // Any noted change switches the whole group on, even one that lowers a strength to 0; without a
  // change the switch stays as it was.
  if (!notes.empty()) p.enabled = true;
  return notes;
}

std::vector<std::string> apply_scene_fields(const SetScene& a, contracts::PreviewAdjustments& adj) {
  std::vector<std::string> notes;
  contracts::AiSceneSettings& s = adj.ai_scene;
  take(a.bokeh_strength, s.bokeh_strength, 0.5f, "3D Bokeh %.0f%%", notes);
  take(a.relight_strength, s.relight_strength, 0.5f, "3D Relight %.0f%%", notes);
  take(a.night_rescue, s.night_rescue_strength, 0.5f, "Night Denoise %.0f%%", notes);
  take(a.deblur_strength, s.deblur_strength, 0.5f, "NAFNet Deblur %.0f%%", notes);
  if (!notes.empty()) s.enabled = true;
  return notes;
}

// Names must match exactly, case included; an unknown one gives the default choice.
CropChoice crop_choice(std::string_view aspect) {
  using contracts::CropAspect;
  struct Row {
    std::string_view short_name, long_name;
    CropAspect aspect;
    float ratio;
  };
  static constexpr Row kRows[] = {
      {"2:3", "ratio2x3", CropAspect::Ratio2x3, 2.0f / 3.0f},
      {"4:5", "ratio4x5", CropAspect::Ratio4x5, 4.0f / 5.0f},
      {"5:7", "ratio5x7", CropAspect::Ratio5x7, 5.0f / 7.0f},
      {"1:1", "ratio1x1", CropAspect::Ratio1x1, 1.0f},
      {"16:9", "ratio16x9", CropAspect::Ratio16x9, 16.0f / 9.0f},
  };
  for (const Row& row : kRows) {
    if (aspect == row.short_name || aspect == row.long_name) return {row.aspect, row.ratio};
  }
  return {};
}

void apply_crop(const CropChoice& choice, std::uint32_t width, std::uint32_t height,
                contracts::PreviewAdjustments& adj) {
  contracts::OpticsCrop& o = adj.optics;
  o.crop_aspect = choice.aspect;
  // The full frame is restored first, so an earlier crop does not survive the early return below.
  o.crop_x = 0.0f;
  o.crop_y = 0.0f;
  o.crop_w = 1.0f;
  o.crop_h = 1.0f;
  if (!choice.ratio || width == 0 || height == 0) return;
  const float photo = static_cast<float>(width) / static_cast<float>(height);
  // The rectangle is in fractions of the photo, so the wanted ratio is divided by the photo's own.
  // For 6000 by 4000, 1:1 gives r = 0.667 and trims the width to 0.667 from x = 0.167; 16:9 gives
  // r = 1.185 and trims the height to 0.844.
  const float r = *choice.ratio / photo;
  float w = 1.0f;
  float h = 1.0f;
  if (r <= 1.0f) {
    w = r;
  } else {
    h = 1.0f / r;
  }
  // On very long photos the lower limit wins over the exact ratio: 2:3 on a 20:1 panorama would
  // need a width of 0.033 and gets 0.1.
  w = std::clamp(w, 0.1f, 1.0f);
  h = std::clamp(h, 0.1f, 1.0f);
  o.crop_x = (1.0f - w) / 2.0f;
  o.crop_y = (1.0f - h) / 2.0f;
  o.crop_w = w;
  o.crop_h = h;
}

void apply_look(contracts::FiltersFxSettings& fx, const LookPreset& look,
                std::optional<float> intensity) {
  fx.filter.filter_id = look.id;
  // The limits hold for the preset's default as well as for a requested intensity.
  fx.filter.intensity = std::clamp(intensity.value_or(look.default_intensity), 5.0f, 100.0f);
}

void add_effect_layer(contracts::FiltersFxSettings& fx, const EffectPreset& effect,
                      std::optional<float> intensity) {
  contracts::ActiveEffectLayer layer;
  // The uid is chosen against the layers already present, so this comes before the push.
  layer.uid = next_effect_uid(fx.effects);
  layer.effect_id = effect.id;
  layer.enabled = true;
  layer.intensity = std::clamp(intensity.value_or(effect.default_intensity), 5.0f, 100.0f);
  layer.pos_x = effect.default_pos_x;
  layer.pos_y = effect.default_pos_y;
  layer.scale = effect.default_scale;
  layer.angle_deg = effect.default_angle_deg;
  layer.warmth = 0.0f;
  layer.seed = effect.default_seed;
  fx.effects.push_back(std::move(layer));
}

// Starts at the layer count plus one and steps past taken names, which can happen after a removal:
// with fx-chat-1 and fx-chat-3 left, 3 is taken and the result is fx-chat-4. The search ends
// because n layers can block at most n names.
std::string next_effect_uid(const std::vector<contracts::ActiveEffectLayer>& effects) {
  for (std::size_t k = effects.size() + 1;; ++k) {
    std::string uid = "fx-chat-" + std::to_string(k);
    const bool taken =
        std::any_of(effects.begin(), effects.end(),
                    [&](const contracts::ActiveEffectLayer& e) { return e.uid == uid; });
    if (!taken) return uid;
  }
}

std::string signed_degrees_text(std::int32_t degrees) {
  // Negative numbers bring their own sign; zero becomes "+0".
  return (degrees < 0 ? "" : "+") + std::to_string(degrees);
}

}  // namespace zavren::chat_assistant
