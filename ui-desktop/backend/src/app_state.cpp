#include "zavren/backend/app_state.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "zavren/support/pixel_buffers.hpp"

namespace zavren::backend {

void CacheState::release_larger_document() {
  support::release_pixel_buffers();
  // glibc keeps freed blocks below its mapping threshold (a raster's 256 KiB tiles, among them)
  // in its arenas; this returns their whole pages.
  ::malloc_trim(0);
}

void OpenDocument::clear_timeline() {
  timeline.clear();
  timeline_cursor = 0;
  timeline_base = contracts::PreviewAdjustments{};
}

void OpenDocument::clear_strokes_and_selection() {
  brush_strokes.clear();
  selection.reset();
  selection_overlay = false;
}

Result<DocumentLock::Guard, support::LockPoisoned> DocumentLock::lock() {
  if (holder_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    // Waiting here would wait for ever: the caller must copy what it needs and let go first.
    std::fputs("The document lock was taken again by the thread that holds it\n", stderr);
    std::abort();
  }
  auto held = value_.lock();
  if (!held) return Err(std::move(held).error());
  holder_.store(std::this_thread::get_id(), std::memory_order_release);
  return Guard(*this, std::move(held).value());
}

AppEngineState AppEngineState::create(AppEngines engines, RenderGraph graph) {
  auto shared = std::make_shared<AppEngineShared>();
  shared->gpu = std::move(engines.gpu);
  shared->color = std::move(engines.color);
  shared->store = std::move(engines.store);
  shared->ai = std::move(engines.ai);
  **shared->graph.lock() = std::move(graph);
  return AppEngineState(std::move(shared));
}

}  // namespace zavren::backend
