/*
 * Checks the two functions that turn a typed prompt into work for the generative engine:
 * classify_prompt picks a route and a mode, and build_scene_prompt expands a short description
 * into the full text for a background. Both tests compare exact results, so a change to keywords,
 * precedence or wording shows up here. The prompts mix Spanish, Polish and English.
 */
#include "zavren/generative_engine/prompt_routing.hpp"

#include <gtest/gtest.h>

namespace zavren::generative_engine {
namespace {

TEST(PromptClassification, TablesInOrder) {
  using M = GenerativeMode;
  constexpr auto kGen = PromptRoute::GenerativePixelSynthesis;
  struct Case {
    std::string prompt;
    PromptRoute route;
    M mode;
  };
  // A prompt that fits two modes needs a fixed winner: "remove person and extend frame" must give
  // GenerativeRemove, not GenerativeOutpaint. Near misses mark the limits: "USUŃ OSOBĘ" matches in
  // capitals but "usun osobe" without accents does not, and "borra a" at the very end of a prompt
  // does not match. Rows on the deterministic route still carry GenerativeFill as their mode.
  const std::vector<Case> cases = {
      {"Quita el cable del fondo", kGen, M::GenerativeRemove},
      {"remove person and extend frame", kGen, M::GenerativeRemove},
      {"USUŃ OSOBĘ z tła", kGen, M::GenerativeRemove},
      {"usun osobe", PromptRoute::DeterministicPhotoEdit, M::GenerativeFill},
      {"por favor borra a", PromptRoute::DeterministicPhotoEdit, M::GenerativeFill},
      {"borra a ese hombre", kGen, M::GenerativeRemove},
      {"Expand canvas to the left", kGen, M::GenerativeOutpaint},
      {"Añade flores", kGen, M::GenerativeFill},
      {"add snow please", kGen, M::GenerativeFill},
      {"wygeneruj tło", kGen, M::GenerativeFill},
      {"restaura la foto de mi abuela", kGen, M::IdentityFaceRestore},
      {"Odnów zdjęcie", kGen, M::IdentityFaceRestore},
      {"make it warmer", PromptRoute::DeterministicPhotoEdit, M::GenerativeFill},
      {"", PromptRoute::DeterministicPhotoEdit, M::GenerativeFill},
  };
  for (const Case& c : cases) {
    const PromptRouting got = classify_prompt(c.prompt);
    EXPECT_EQ(got.route, c.route) << c.prompt;
    EXPECT_EQ(got.mode, c.mode) << c.prompt;
  }
}

TEST(ScenePrompt, ScenesJoinInTableOrder) {
  const std::string beach =
      "cinematic golden sunset beach ocean horizon, warm glowing sky, gentle waves";
  const std::string forest =
      "enchanted sunlit forest clearing, soft golden volumetric sunbeams through tall pines";
  const std::string night =
      "cinematic european street at night, glowing bokeh city lights, atmospheric wet reflections";
  const std::string park =
      "lush sunlit green city park, dappled golden sunlight through trees, soft creamy foliage "
      "bokeh";
  auto scene = [](const std::string& joined) {
    return "photorealistic background environment, " + joined +
           ", empty background scene with no people, shot on 85mm f/1.8 lens, natural optical "
           "depth of field, cinematic studio photography, 8k";
  };
  EXPECT_EQ(build_scene_prompt("fondo de playa al atardecer"), scene(beach));
  // Forest is expected beside night: "las", an article in this Spanish phrase, is also the Polish
  // word for forest.
  EXPECT_EQ(build_scene_prompt("las calles de noche"), scene(forest + ", " + night));
  // Night comes first in the prompt but park comes first in the result, so the order of the words
  // does not matter.
  EXPECT_EQ(build_scene_prompt("Noche en el parque"), scene(park + ", " + night));
  // Without a known scene the prompt itself goes into a different sentence, trimmed at both ends
  // but with its capitals kept.
  EXPECT_EQ(build_scene_prompt("  Golden Wheat Field  "),
            "photorealistic background environment of Golden Wheat Field, empty background scene "
            "without people, shot on 85mm f/1.8 lens, natural bokeh, ultra sharp photography, "
            "realistic lighting");
  const std::string studio =
      scene("luxury editorial photography studio environment, soft natural light, creamy bokeh");
  EXPECT_EQ(build_scene_prompt(""), studio);
  // The no-break space counts as white space too, so this prompt is as good as empty.
  EXPECT_EQ(build_scene_prompt(" \t\u00a0 "), studio);
  EXPECT_EQ(build_scene_prompt("TÚNEL"), build_scene_prompt("tunel"));
}

}  // namespace
}  // namespace zavren::generative_engine
