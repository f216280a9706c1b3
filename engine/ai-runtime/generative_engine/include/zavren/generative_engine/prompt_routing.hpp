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

// The route a request needs and the mode that suits it.
struct PromptRouting {
  PromptRoute route = PromptRoute::DeterministicPhotoEdit;
  GenerativeMode mode = GenerativeMode::GenerativeFill;
};

PromptRouting classify_prompt(std::string_view prompt);

std::string build_scene_prompt(std::string_view prompt);

// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zavren::generative_engine
