// Two text functions on the user's free-text request (Spanish, English or Polish): whether it
// needs generated pixels and which generative mode suits it, and the English scene prompt handed
// to the diffusion generator. Words match as plain substrings of the Unicode lower-cased text.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "zavren/generative_engine/generative_records.hpp"

namespace zavren::generative_engine {

struct PromptClassification {
  PromptRoute route = PromptRoute::DeterministicPhotoEdit;
  GenerativeMode suggested_mode = GenerativeMode::GenerativeFill;
  bool operator==(const PromptClassification&) const = default;
};

PromptClassification classify_prompt(std::string_view prompt);

std::string build_scene_prompt(std::string_view prompt);

// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zavren::generative_engine

namespace zavren::contracts::json {

template <>
struct RecordJson<generative_engine::PromptClassification> {
  using R = generative_engine::PromptClassification;
  static constexpr std::string_view name = "PromptClassification";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::route>("route"),
      field<&R::suggested_mode>("suggestedMode"),
  };
};

}  // namespace zavren::contracts::json
