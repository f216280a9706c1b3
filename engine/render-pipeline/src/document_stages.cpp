// What the document adds over the developed picture: its retouch strokes, its layer stack and,
// on previews, its selection.
#include <algorithm>
#include <utility>

#include "stages.hpp"

namespace zavren::render_pipeline {

// ---- brush strokes ------------------------------------------------------------------------------

bool BrushStrokes::active(const StageContext& ctx) {
  const auto& strokes = ctx.request.extras.strokes;
  // One enabled stroke with at least one point starts the stage. The rasterizer then receives the
  // whole list, including disabled and empty strokes.
  return std::any_of(strokes.begin(), strokes.end(),
                     [](const auto& s) { return s.enabled && !s.points.empty(); });
}

Result<void, EngineError> BrushStrokes::process(StageContext& ctx, const StageInput& in,
                                                StageOutput& out) {
  out.take(
      ZAVREN_TRY(brush_engine::rasterize_brush_strokes(in.image(), ctx.request.extras.strokes)));
  return {};
}

// ---- layers -------------------------------------------------------------------------------------

bool Layers::active(const StageContext& ctx) {
  const auto& layers = ctx.request.extras.layers;
  // The pointer is tested first because a request may have no layers. A single layer adds nothing
  // over the picture, and stack_layers_over keeps the same bound of two.
  return layers && layers->layers.size() >= 2;
}

// A preview keeps the layers scaled to its size between renders.
Result<void, EngineError> Layers::process(StageContext& ctx, const StageInput&, StageOutput& out) {
  const DocumentExtras& extras = ctx.request.extras;
  LayerScaleCache cache;
  LayerScaleCache* use = nullptr;
  if (extras.layer_scale_cache != nullptr) {
    // The shared cache is swapped out under a brief lock, so the slow scaling holds nobody up. A
    // render that comes meanwhile finds an empty cache and scales afresh, as this one does if the
    // lock is refused.
    if (auto c = extras.layer_scale_cache->lock()) std::swap(cache, **c);
    use = &cache;
  }
  Result<void, EngineError> done;
  if (extras.layers && extras.layers->layers.size() >= 2) {
    // The input picture is claimed, not borrowed, because stack_layers_over takes it by value.
    auto stacked =
        stack_layers_over(*extras.layers, out.claim_input(), ctx.request.settings.optics, use);
    if (stacked) {
      out.take(std::move(*stacked));
    } else {
      // The error is kept instead of returned at once, so that the cache still goes back below.
      done = Err(std::move(stacked).error());
    }
  }
  if (use != nullptr) {
    // Whichever render finishes last leaves its cache for the next one.
    if (auto c = extras.layer_scale_cache->lock()) std::swap(cache, **c);
  }
  return done;
}

// ---- selection overlay --------------------------------------------------------------------------

bool Selection::active(const StageContext& ctx) {
  const DocumentExtras& extras = ctx.request.extras;
  return ctx.request.purpose == Purpose::Preview && extras.show_selection &&
         extras.selection.has_value();
}

Result<void, EngineError> Selection::process(StageContext& ctx, const StageInput&,
                                             StageOutput& out) {
  const auto& selection = ctx.request.extras.selection;
  // The overlay is drawn straight onto the picture, with no second buffer.
  if (selection) draw_selection_overlay(out.in_place(), selection->coverage);
  return {};
}

}  // namespace zavren::render_pipeline
