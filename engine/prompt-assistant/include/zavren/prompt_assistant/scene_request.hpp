// Whether a typed request asks to put the subject into a new scene ("ponme en un parque de
// otoño"), to let the studio improve everything on its own ("arregla todo"), or neither (then
// it is for the request parser). Only reads the text.
//
// Thread safety: pure function.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace zavren::prompt_assistant {

struct SceneAnswer {
  std::string scene_id;  // "night_tunnel", "park_autumn", ..., "custom_ask"
  bool polish_portrait = false;
  bool operator==(const SceneAnswer&) const = default;
};
struct AutoEnhance {
  bool operator==(const AutoEnhance&) const = default;
};
struct NoSceneRequest {
  bool operator==(const NoSceneRequest&) const = default;
};

using SceneRequest = std::variant<NoSceneRequest, SceneAnswer, AutoEnhance>;

// The place words match whole words or stems with a short ending ("neonato" names no neon
// street), since a scene replaces the photo's background.
SceneRequest classify_scene_request(std::string_view request);

}  // namespace zavren::prompt_assistant
