// The shared engines of the studio, made once at start-up: the develop engine (its CPU fallback
// when there is no usable GPU), the exporter's super-resolution enlargement, the colour manager
// with the monitor profile, and the AI provider over the data folder. Only the AI provider can
// fail: its models or mask cache folder cannot be made. The develop's stages are the render's own
// (render_pipeline.hpp): nothing is installed into it.
//
// Thread safety: call once, before the engines are shared; the engines guard themselves after.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

// The develop engine, the exporter's enlargement kernel (process-wide), the colour manager and
// the AI
// provider with its "models" and "ai_mask_cache" folders under `data_dir` (nothing is started).
// `store` goes into the result unchanged. A provider that cannot be made fails start-up with
// "initialize Zavren Local ONNX AI provider: <error>".
Result<AppEngines, std::string> start_engines(std::shared_ptr<session_store::SessionStore> store,
                                              const std::filesystem::path& data_dir);

// The same engines without an AI provider, for callers that run no AI feature (in-process tests
// and benchmarks of the develop path).
AppEngines start_engines(std::shared_ptr<session_store::SessionStore> store);

}  // namespace zavren::backend
