// The replies the chat assistant writes itself, without the chat model, in English, Spanish and
// Polish. The turn's language code chooses the text: "es" Spanish, "pl" Polish, anything else
// English. Values are put into the templates as they are; the quotation marks around a photo
// name belong to the templates.
//
// Thread safety: pure functions over constant texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavren::chat_assistant {

// The Spanish text for "es", the Polish text for "pl", the English text for every other code.
std::string_view pick_language_text(std::string_view language, std::string_view spanish,
                                    std::string_view polish, std::string_view english);

// The template with each "{}" replaced, in order, by the next value; values are never read as
// templates themselves, and a "{}" beyond the last value stays as it is.
std::string fill_slots(std::string_view pattern, std::initializer_list<std::string_view> values);
// The items joined with `separator` between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// Quick commands done; the rotation is written with its sign always shown ("+90", "-90").
std::string quick_rotate_backdrop_text(std::string_view language, std::int32_t delta_deg);
std::string quick_flip_backdrop_text(std::string_view language);
std::string quick_rotate_image_text(std::string_view language, std::int32_t delta_deg);
std::string quick_remove_backdrop_text(std::string_view language);
// A quick backdrop command, or the chat model's actions, found no backdrop layer to change.
std::string quick_no_backdrop_text(std::string_view language);
std::string model_no_backdrop_text(std::string_view language);

std::string reset_text(std::string_view language);
std::string undo_text(std::string_view language);
// New objects or clothes were asked for while no local diffusion model is installed.
std::string generative_add_on_text(std::string_view language);

// Automatic enhancement done: the photo's name and the applied steps, joined by ", ".
std::string enhancement_text(std::string_view language, std::string_view photo_name,
                             const std::vector<std::string>& applied);
// Scene backdrop done, with the scene id as the classifier gave it.
std::string scene_text(std::string_view language, std::string_view scene_id);
// Free-text edit done: the applied labels joined by " · ", and the glasses note when the message
// asked for glasses glare removal that the photo did not seem to need.
std::string applied_text(std::string_view language, const std::vector<std::string>& labels,
                         bool glasses_note);
// No rule understood the message; without a photo the fallback words ("your photo") stand in.
std::string not_sure_text(std::string_view language, std::optional<std::string_view> photo_name);

}  // namespace zavren::chat_assistant
