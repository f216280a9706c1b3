#include "zavren/backend/app_state.hpp"

#include <malloc.h>

#include "zavren/support/pixel_buffers.hpp"

namespace zavren::backend {

void CacheState::release_larger_document() {
  support::release_pixel_buffers();
  // glibc keeps freed blocks below its mapping threshold (a raster's 256 KiB tiles, among them)
  // in its arenas; this returns their whole pages.
  ::malloc_trim(0);
}

void DevelopState::clear_timeline() {
  if (auto l = timeline.lock()) (*l)->clear();
  if (auto l = timeline_cursor.lock()) **l = 0;
  if (auto l = timeline_base.lock()) **l = contracts::PreviewAdjustments{};
}

void EditingState::clear_strokes_and_selection() {
  if (auto l = brush_strokes.lock()) (*l)->clear();
  if (auto l = selection.lock()) (*l)->reset();
  if (auto l = selection_overlay.lock()) **l = false;
}

AppEngineState AppEngineState::create(AppEngines engines, RenderGraph graph) {
  auto shared = std::make_shared<AppEngineShared>();
  shared->gpu = std::move(engines.gpu);
  shared->color = std::move(engines.color);
  shared->store = std::move(engines.store);
  shared->ai = std::move(engines.ai);
  **shared->develop.graph.lock() = std::move(graph);
  return AppEngineState(std::move(shared));
}

}  // namespace zavren::backend
