#include "zavren/backend/app_state.hpp"

namespace zavren::backend {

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
