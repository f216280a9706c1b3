// The arithmetic of a chat turn that needs no application state: the turn's language, the
// progress percentages of each action, the values the develop, portrait and scene actions write
// with their notes, the crop rectangle of an aspect name, and the look and effect entries.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/chat_assistant/chat_action.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::chat_assistant {

// "es" or "pl" when the code is exactly that, else "en".
std::string_view turn_language(std::string_view code);

// The percentages of action `index` (zero-based) of a turn of `count` actions: start = 36 +
// 54·i/n, end = 36 + 54·(i+1)/n, mid between them (integer division, n = max(count, 1)).
struct ActionPercents {
  std::uint8_t start = 36;
  std::uint8_t mid = 63;
  std::uint8_t end = 90;
};
ActionPercents action_percents(std::size_t index, std::size_t count);

// Each writes the values that differ from `adjustments` by more than their threshold and gives
// one note per value written, in field order ("Exposure +0.50 EV", "Skin Smooth 40%"). The
// values are written as given (the caller clamps); a NaN differs from nothing. The portrait and
// scene kinds also switch their section on when they wrote anything.
std::vector<std::string> apply_develop_fields(const SetDevelop& action,
                                              contracts::PreviewAdjustments& adjustments);
std::vector<std::string> apply_portrait_fields(const SetPortrait& action,
                                               contracts::PreviewAdjustments& adjustments);
std::vector<std::string> apply_scene_fields(const SetScene& action,
                                            contracts::PreviewAdjustments& adjustments);

// The crop an aspect name asks for: "4:5" or "ratio4x5" (and 2:3, 5:7, 1:1, 16:9), compared
// exactly. Any other name, "original" and "free" included, gives the full frame with the aspect
// `Original`.
struct CropChoice {
  contracts::CropAspect aspect = contracts::CropAspect::Original;
  std::optional<float> ratio;  // width / height; none for the full frame
};
CropChoice crop_choice(std::string_view aspect);

// Writes the choice into `adjustments.optics`: the aspect and the centred rectangle of the
// ratio on a `width` × `height` photo (sides at least 0.1 of the photo). Without a ratio or
// without a photo (a size of 0) the rectangle is the full frame.
void apply_crop(const CropChoice& choice, std::uint32_t width, std::uint32_t height,
                contracts::PreviewAdjustments& adjustments);

// A colour look and an optical effect of the creative catalogues, as the look and effect
// actions use them: the id, the names in English, Spanish and Polish, and the defaults.
struct LookPreset {
  std::string id;
  std::string name_en, name_es, name_pl;
  float default_intensity = 85.0f;
};
struct EffectPreset {
  std::string id;
  std::string name_en, name_es, name_pl;
  float default_intensity = 75.0f;
  float default_pos_x = 0.2f;
  float default_pos_y = 0.15f;
  float default_scale = 1.0f;
  float default_angle_deg = 0.0f;
  std::uint32_t default_seed = 42;
};

// The look becomes the filter, at `intensity` or else its default, clamped to 5..100; the
// effects stay.
void apply_look(contracts::FiltersFxSettings& fx, const LookPreset& look,
                std::optional<float> intensity);
// Appends the effect with the uid of `next_effect_uid`, at `intensity` or else its default
// (clamped to 5..100), at the effect's default place, warmth 0.
void add_effect_layer(contracts::FiltersFxSettings& fx, const EffectPreset& effect,
                      std::optional<float> intensity);
// "fx-chat-<k>": k is the number of effects plus one, raised past every uid already in the list
// (effects removed in the interface may leave that number taken).
std::string next_effect_uid(const std::vector<contracts::ActiveEffectLayer>& effects);

// The signed rotation text "+90", "-90", "+180".
std::string signed_degrees_text(std::int32_t degrees);

}  // namespace zavren::chat_assistant
