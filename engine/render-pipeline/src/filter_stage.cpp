// The creative filters: the photo's look, then its effect layers, over the developed picture and
// its layers, before the selection overlay.
#include "stages.hpp"
#include "zavren/filters_fx/looks.hpp"

namespace zavren::render_pipeline {

// Every picture that shows the photo's edit carries its look. The develop alone does not: its
// pictures are bases that commands work on and hand back to a preview, which adds the look once;
// the before view of a compared section applies the reset settings' filters itself, after its
// canvas has grown.
bool Filters::active(const StageContext& ctx) {
  return ctx.request.purpose != Purpose::Develop && ctx.request.settings.filters_fx.is_active();
}

Result<void, EngineError> Filters::process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out) {
  out.take(filters_fx::apply_filter_stack(in.image(), ctx.request.settings.filters_fx));
  return {};
}

}  // namespace zavren::render_pipeline
