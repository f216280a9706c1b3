// The shape every stage of the render has, and the AI stages the list takes from ai_stages.cpp.
#pragma once

#include <string>
#include <string_view>

#include "zavren/render_pipeline/render_pipeline.hpp"

namespace zavren::render_pipeline {

// What a render hands from stage to stage besides the picture.
struct StageContext {
  const RenderRequest& request;
  const RenderEngines& engines;
  RenderedPicture& out;
  SharedImage inpainted;  // the glare-free source, for the develop's portrait stage
};

// Whether the stage changes anything for this request, and the stage itself: the picture of the
// stage before in, its own out (the develop, first, makes the picture from the source).
struct Stage {
  std::string_view id;
  bool (*active)(const StageContext&);
  Result<ImageRgba8, std::string> (*process)(StageContext&, ImageRgba8);
};

bool glare_inpaint_active(const StageContext& ctx);
Result<ImageRgba8, std::string> glare_inpaint_process(StageContext& ctx, ImageRgba8 picture);
bool ai_denoise_active(const StageContext& ctx);
Result<ImageRgba8, std::string> ai_denoise_process(StageContext& ctx, ImageRgba8 picture);
bool filters_active(const StageContext& ctx);
Result<ImageRgba8, std::string> filters_process(StageContext& ctx, ImageRgba8 picture);

}  // namespace zavren::render_pipeline
