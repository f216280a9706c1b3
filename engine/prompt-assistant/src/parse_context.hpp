// What the parser's intent groups share: the clause being read with its intensity and
// negation, and the state of one parse (the working settings, the labels, the AI flag).
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/prompt_assistant/prompt_text.hpp"

namespace zavren::prompt_assistant::detail {

inline bool has(std::string_view text, std::initializer_list<std::string_view> words) {
  return contains_any_keyword(text, Keywords(words.begin(), words.size()));
}

// For the keywords that choose a replacement background: whole words or stems with a short
// ending only.
inline bool has_word(std::string_view text, std::initializer_list<std::string_view> words) {
  return contains_keyword_word(text, Keywords(words.begin(), words.size()));
}

struct Clause {
  std::string_view text;
  float k = 1.0f;  // the clause's intensity
  bool negated = false;
};

struct ParseState {
  contracts::PreviewAdjustments a;
  std::vector<std::string> labels;
  bool needs_ai = false;

  // A label already in the list is not added again; the change it names still stands.
  void add_label(std::string label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
      labels.push_back(std::move(label));
    }
  }
};

inline float clamp_to(float v, float lo, float hi) {
  return std::clamp(v, lo, hi);
}
// Raise `x` by `amount` to at most `cap`.
inline void raise_to(float& x, float amount, float cap) {
  x = std::min(cap, x + amount);
}

// 0.58 for a gentle wording, 1.42 for a strong one, else 1.
float intensity_of(std::string_view text);

// Whether the background words name the clause (it then belongs to the background group).
bool names_background(std::string_view clause);

void apply_background_intents(const Clause& c, ParseState& s);
void apply_portrait_intents(const Clause& c, ParseState& s);
void apply_body_intents(const Clause& c, ParseState& s);
void apply_tone_intents(const Clause& c, ParseState& s);
void apply_crop_intents(const Clause& c, ParseState& s);

}  // namespace zavren::prompt_assistant::detail
