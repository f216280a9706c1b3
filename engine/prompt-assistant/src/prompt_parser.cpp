#include "zavren/prompt_assistant/prompt_parser.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "parse_context.hpp"

namespace zavren::prompt_assistant {

namespace detail {

float intensity_of(std::string_view text) {
  if (has(text, {"un poco", "poquito", "suave", "sutil", "liger", "slightly", "subtle", "gentle",
                 "a bit", "a little", "troche", "delikatn", "subteln", "lekko"})) {
    return 0.58f;
  }
  if (has(text, {"mucho", "bastante", "fuerte", "muy ", "intenso", "total", "complet", "strong",
                 "heavy", "very ", "dramatic", "mocno", "bardzo", "siln", "max"})) {
    return 1.42f;
  }
  return 1.0f;
}

bool names_background(std::string_view clause) {
  // At word starts: "tle" and "tla" (the Polish background) also sit inside "subtle",
  // "gentle", "little", "castle" or "atlas", which would take the clause away from its edits.
  return has_word(clause, {"fondo", "background", "backdrop", "telon", "detras", "behind", "tlo",
                           "tle", "tla"});
}

}  // namespace detail

namespace {

using detail::has;
using detail::ParseState;

bool negated(std::string_view clause) {
  return has(clause, {"menos ", "baja ", "reduce", "quita ", "elimina ", "disminuy", "sin ",
                      "lower", "less ", "decrease", "remove ", "reduce ", "bez ", "mniej ", "obniz",
                      "zmniejsz", "usun "});
}

bool is_reset(std::string_view n) {
  return has(n, {"restablece", "reinicia", "quita todo", "borra todo", "borra todos los ajustes",
                 "vuelve al original", "foto original", "reset all", "reset edit", "clear all",
                 "zresetuj", "wyczysc wszystko"}) &&
         !has(n, {"fondo original", "original background", "oryginalne tlo"});
}

// The person the portrait and posture tools work on; true when a numbered person was named.
bool apply_person_target(std::string_view n, ParseState& s) {
  struct Row {
    std::initializer_list<std::string_view> words;
    std::optional<std::uint64_t> index;
    std::string_view label;
  };
  const std::array<Row, 4> rows = {{
      {{"todas las personas", "todos los rostros", "all people", "all faces", "wszyscy"},
       std::nullopt,
       "Target: All Detected People"},
      {{"persona 1", "person 1", "osoba 1"}, 0, "Target: Person 1"},
      {{"persona 2", "person 2", "osoba 2"}, 1, "Target: Person 2"},
      {{"persona 3", "person 3", "osoba 3"}, 2, "Target: Person 3"},
  }};
  for (const Row& row : rows) {
    if (!has(n, row.words)) continue;
    s.a.ai_portrait.target_person_index = row.index;
    s.a.ai_posture_clothes.target_person_index = row.index;
    s.add_label(std::string(row.label));
    return row.index.has_value();
  }
  return false;
}

void apply_auto_polish(float g, ParseState& s) {
  contracts::PreviewAdjustments& a = s.a;
  a.exposure = detail::clamp_to(a.exposure + 0.18f * g, -4.0f, 4.0f);
  a.contrast = detail::clamp_to(a.contrast + 10.0f * g, -100.0f, 100.0f);
  a.highlights = detail::clamp_to(a.highlights - 14.0f * g, -100.0f, 100.0f);
  a.shadows = detail::clamp_to(a.shadows + 14.0f * g, -100.0f, 100.0f);
  a.vibrance = detail::clamp_to(a.vibrance + 10.0f * g, -100.0f, 100.0f);
  contracts::AiPortraitSettings& p = a.ai_portrait;
  p.enabled = true;
  p.preserve_pores = 86.0f;
  p.blemish_remove = 42.0f * g;
  p.skin_smooth = 38.0f * g;
  p.eye_brighten = 32.0f * g;
  p.eye_catchlights = 28.0f * g;
  p.dark_circles_reduce = 30.0f * g;
  s.add_label("Auto Studio Portrait Polish (Tone + Natural Skin + Eyes)");
  s.needs_ai = true;
}

}  // namespace

PromptEditOutcome parse_prompt_edit(std::string_view request,
                                    const contracts::PreviewAdjustments& adjustments) {
  const std::string n = normalize_prompt_text(request);
  PromptEditOutcome out;
  out.prompt = std::string(request);
  if (is_reset(n)) {
    out.adjustments = contracts::PreviewAdjustments{}.sanitized();
    out.applied_actions = {"Reset all adjustments to Original"};
    out.recognized = true;
    return out;
  }
  ParseState s;
  s.a = adjustments;
  const float g = detail::intensity_of(n);
  s.needs_ai = apply_person_target(n, s);
  for (const std::string& text : split_prompt_clauses(n)) {
    detail::Clause c{text, detail::intensity_of(text), negated(text)};
    if (detail::names_background(text)) {
      detail::apply_background_intents(c, s);
      continue;
    }
    detail::apply_portrait_intents(c, s);
    detail::apply_body_intents(c, s);
    detail::apply_tone_intents(c, s);
    detail::apply_crop_intents(c, s);
  }
  if (s.labels.empty() &&
      has(n, {"mejora", "bonita", "profesional", "retrato", "boda", "arregla", "edita", "enhance",
              "polish", "portrait", "wedding", "auto", "popraw", "ulepsz", "portret", "slub"})) {
    apply_auto_polish(g, s);
  }
  out.adjustments = s.a.sanitized();
  out.recognized = !s.labels.empty();
  out.needs_ai_analysis = s.needs_ai;
  out.applied_actions = std::move(s.labels);
  return out;
}

}  // namespace zavren::prompt_assistant
