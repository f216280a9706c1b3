/*
 * Sends whole requests through parse_prompt_edit and compares the labels, the analysis flag and
 * the settings that come out. The first test is a table for run_cases, whose rows may bring their
 * own starting settings and check. The second turns one outcome into JSON and looks for its keys
 * in order.
 */
#include "parse_cases.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/prompt_assistant/prompt_outcome_json.hpp"

namespace zavren::prompt_assistant::testing {
namespace {

TEST(PromptParser, FrameIntensityResetTargetsAndFallback) {
  // Even an empty request brings the settings into range: contrast starts at 400 and must end at
  // 100, with no action recognised.
  PreviewAdjustments out_of_range;
  out_of_range.contrast = 400.0f;
  // Gives the reset a tone value and an AI switch to clear. The row expects plain defaults, so the
  // "more contrast" after the reset must add nothing.
  PreviewAdjustments edited;
  edited.contrast = 30.0f;
  edited.ai_scene.enabled = true;
  // A repeated action adds up but is labelled once: two times 22 gives 44 under one "Contrast
  // (+22)". People count from 1 in the text and from 0 in the settings, so person 3 is index 2.
  const std::vector<ParseCase> cases = {
      {"", {}, false, [](auto& a) { EXPECT_EQ(a.contrast, 100.0f); }, out_of_range},
      {"?!", {}, false},
      {"Reset all and more contrast",
       {"Reset all adjustments to Original"},
       false,
       [](auto& a) { EXPECT_EQ(a, PreviewAdjustments{}); },
       edited},
      {"Restablece la foto", {"Reset all adjustments to Original"}},
      {"zresetuj", {"Reset all adjustments to Original"}},
      {"reset to the original background", {"Restore Original Background"}, false},
      {"persona 2 y persona 1",
       {"Target: Person 1"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_portrait.target_person_index, 0u); }},
      {"all people, person 2",
       {"Target: All Detected People"},
       false,
       [](auto& a) { EXPECT_FALSE(a.ai_portrait.target_person_index.has_value()); }},
      {"osoba 3",
       {"Target: Person 3"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_posture_clothes.target_person_index, 2u); }},
      {"mejora la foto",
       {"Auto Studio Portrait Polish (Tone + Natural Skin + Eyes)"},
       true,
       [](auto& a) {
         EXPECT_FLOAT_EQ(a.exposure, 0.18f);
         EXPECT_FLOAT_EQ(a.contrast, 10.0f);
         EXPECT_FLOAT_EQ(a.highlights, -14.0f);
         // The full-strength value; the next row, with "un poco", expects 38 × 0.58, about 22.
         EXPECT_FLOAT_EQ(a.ai_portrait.skin_smooth, 38.0f);
         EXPECT_FLOAT_EQ(a.ai_portrait.blemish_remove, 42.0f);
         EXPECT_FLOAT_EQ(a.ai_portrait.preserve_pores, 86.0f);
       }},
      {"mejora la foto un poco",
       {"Auto Studio Portrait Polish (Tone + Natural Skin + Eyes)"},
       true,
       [](auto& a) { EXPECT_FLOAT_EQ(a.ai_portrait.skin_smooth, 38.0f * 0.58f); }},
      {"popraw portret", {"Auto Studio Portrait Polish (Tone + Natural Skin + Eyes)"}, true},
      {"un poco más contraste, mucho más claridad", {"Contrast (+13)", "Clarity (+31)"}},
      {"más contraste, más contraste",
       {"Contrast (+22)"},
       false,
       [](auto& a) { EXPECT_FLOAT_EQ(a.contrast, 44.0f); }},
      {"more contrast and less shadows", {"Contrast (+22)", "Shadows (-26)"}},
      {"bardzo mocny kontrast", {"Contrast (+31)"}},
      {"fondo negro con más contraste",
       {"Background -> Pure Studio Black (#000)"},
       true,
       [](auto& a) { EXPECT_EQ(a.contrast, 0.0f); }},
  };
  run_cases(cases);
}

TEST(PromptParser, OutcomeJsonKeepsKeyOrderAndNulls) {
  const PromptEditOutcome out = parse_prompt_edit("Más CONTRASTE", {});
  const std::string json = contracts::json::to_json_text(out);
  const std::vector<std::string> keys = {"\"prompt\":\"Más CONTRASTE\"",
                                         "\"recognized\":true",
                                         "\"needsAiAnalysis\":false",
                                         "\"appliedActions\":[\"Contrast (+22)\"]",
                                         "\"adjustments\":{",
                                         "\"autonomousMode\":null",
                                         "\"suggestedSceneId\":null",
                                         "\"diagnosticNotes\":[]",
                                         "\"offersBackdropPicker\":false"};
  std::size_t at = 0;
  for (const std::string& key : keys) {
    // Searching on from the previous key makes a key that comes too early fail like an absent one.
    // ASSERT stops there, since npos is no place to start the next search.
    const std::size_t found = json.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << json;
    at = found;
  }
}

}  // namespace
}  // namespace zavren::prompt_assistant::testing
