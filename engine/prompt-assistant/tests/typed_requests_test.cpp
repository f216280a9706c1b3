// Typed requests the way the prompt edit takes them: the scene classifier first, the request
// parser for whatever names no scene. Inflected scene and background words of each language are
// understood; words that only begin with a keyword are not.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "zavren/prompt_assistant/prompt_parser.hpp"
#include "zavren/prompt_assistant/scene_request.hpp"

namespace zavren::prompt_assistant {
namespace {

struct TypedRequest {
  std::string request;
  std::string scene;                // the backdrop scene, or empty
  std::vector<std::string> labels;  // the parser's actions when no scene was named
};

TEST(TypedRequests, ScenesAndBackgroundsInThreeLanguages) {
  const std::string pure_black = "Background -> Pure Studio Black (#000)";
  const std::vector<TypedRequest> cases = {
      // Polish endings: the locative, the genitive and adjectives made of nouns.
      {"w jesiennym parku", "park_autumn", {}},
      {"czarnego tła", "", {pure_black}},
      {"tło w stylu cyberpunkowym", "neon_street", {}},
      {"w parkowej alejce", "park_spring", {}},
      {"na czarnym tle", "", {pure_black}},
      {"jesień w parku", "park_autumn", {}},
      {"niebieskiego tła", "", {"Background -> Solid Studio Blue"}},
      // Spanish and English.
      {"ponme en un parque de otoño", "park_autumn", {}},
      {"en los parques", "park_spring", {}},
      {"fondo negro", "", {pure_black}},
      {"put me in an autumn park", "park_autumn", {}},
      {"black background", "", {pure_black}},
      {"neon lights street", "neon_street", {}},
      // Words that only begin with a keyword name no scene, and "subtle" holds no background.
      {"foto de un neonato", "", {}},
      {"parking lot", "", {}},
      {"subtle contrast", "", {"Contrast (+13)"}},
      {"reduce background blur", "", {"3D Optical Bokeh (0%)"}},
      {"sube las sombras", "", {"Shadows (+36)"}},
  };
  for (const TypedRequest& c : cases) {
    SCOPED_TRACE(c.request);
    const SceneRequest answer = classify_scene_request(c.request);
    const auto* scene = std::get_if<SceneAnswer>(&answer);
    EXPECT_EQ(scene ? scene->scene_id : std::string(), c.scene);
    if (scene) continue;
    EXPECT_TRUE(std::holds_alternative<NoSceneRequest>(answer));
    EXPECT_EQ(parse_prompt_edit(c.request, {}).applied_actions, c.labels);
  }
}

}  // namespace
}  // namespace zavren::prompt_assistant
