#include "zavren/backend/model_notices.hpp"

#include <string>

#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::backend {

namespace {

constexpr std::string_view kSubjectMatte = "birefnet_subject_matte";
constexpr std::string_view kFaceParsing = "bisenet_face_parsing";
constexpr std::string_view kInpaint = "lama_inpaint";
constexpr std::string_view kDenoise = "nafnet_denoise";
constexpr std::string_view kDepth = "depth_anything_v2_small";

// The amounts the tools count as on (as the develop's own tests do).
constexpr float kOn = 0.5f;
// The glare inpainting and the AI denoise run above these strengths.
constexpr float kGlareAbove = 5.0f;
constexpr float kDeblurAbove = 18.0f;
constexpr float kNightAbove = 22.0f;

constexpr std::string_view kBackdropLayer = "zavren-backdrop-layer";
constexpr std::string_view kSkyLayer = "zavren-sky-layer";

}  // namespace

std::vector<bridge_records::ModelNotice> model_notices(
    const contracts::PreviewAdjustments& adjustments, PlacedScene scene,
    const provider_onnx_local::AiVisionMaskPack* pack,
    const std::function<bool(std::string_view module_id)>& usable) {
  const contracts::AiPortraitSettings& portrait = adjustments.ai_portrait;
  const contracts::AiSceneSettings& ai_scene = adjustments.ai_scene;
  const bool matte = pack != nullptr && pack->matte_map().has_value();
  const bool parsing = pack != nullptr && pack->parsing_map().has_value();
  const bool depth = pack != nullptr && pack->depth_map_grid().has_value();
  const struct {
    std::string_view tool;
    bool active;
    bool served;  // the analysis in effect holds what the tool reads
    std::string_view module;
  } tools[] = {
      {"backdrop", scene.backdrop, matte, kSubjectMatte},
      {"sky", scene.sky, matte, kSubjectMatte},
      {"skinRetouch",
       portrait.enabled && (portrait.skin_smooth > kOn || portrait.blemish_remove > kOn), parsing,
       kFaceParsing},
      {"glassesGlare", portrait.enabled && portrait.glasses_glare_remove > kGlareAbove, false,
       kInpaint},
      {"aiDenoise",
       ai_scene.enabled && (ai_scene.deblur_strength > kDeblurAbove ||
                            ai_scene.night_rescue_strength > kNightAbove),
       false, kDenoise},
      {"depthBokeh", ai_scene.enabled && ai_scene.bokeh_strength > kOn, depth, kDepth},
  };
  std::vector<bridge_records::ModelNotice> out;
  for (const auto& t : tools) {
    if (t.active && !t.served && !usable(t.module)) {
      out.push_back({std::string(t.tool), std::string(t.module)});
    }
  }
  return out;
}

std::vector<bridge_records::ModelNotice> model_notices(
    const AppEngineState& state, const contracts::PreviewAdjustments& adjustments) {
  PlacedScene scene;
  SharedMaskPack pack;
  if (auto doc = state->document.lock()) {
    if ((*doc)->layers) {
      for (const layers_engine::Layer& layer : (*doc)->layers->layers) {
        if (!layer.visible) continue;
        scene.backdrop = scene.backdrop || layer.id == kBackdropLayer;
        scene.sky = scene.sky || layer.id == kSkyLayer;
      }
    }
    if ((*doc)->ai_analysis) pack = *(*doc)->ai_analysis;
  }
  provider_onnx_local::AiProvider* ai = state->ai.get();
  return model_notices(adjustments, scene, pack.get(), [ai](std::string_view module) {
    return ai != nullptr && ai->enabled_module_model(module).has_value();
  });
}

}  // namespace zavren::backend
