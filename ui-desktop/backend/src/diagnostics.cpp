/*
 * Gathers a report on the running engine from the shared state and switches the engine mode. A
 * switch stores the mode under its lock and releases it before building the report, because the
 * build takes that lock again. The report then goes out as an event and, for an explicit switch,
 * also back to the caller. Absent services leave default values in the report, while a failed mode
 * or graph lock, or a failed schedule, ends the build with an error.
 */
#include "zavren/backend/diagnostics.hpp"

#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/backend/window_manager.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/exporter/capabilities.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {

namespace json = contracts::json;
using bridge_records::DiagnosticsReport;
using bridge_records::EngineMode;

namespace {

// The adapter record of the develop engine (the CPU fallback record without one).
bridge_records::HardwareInfo adapter_of(const AppEngineShared& s) {
  return s.gpu ? s.gpu->info() : bridge_records::HardwareInfo{};
}
bridge_records::ColorPipelineStatus colour_status_of(const AppEngineShared& s) {
  return s.color ? color_mgmt::color_management_status(*s.color)
                 : bridge_records::ColorPipelineStatus{};
}
// The AI provider's modules and runtime; a state without a provider (an in-process test of the
// develop path) reports a worker that is not running and no AI module. Asking never starts the
// worker.
std::vector<bridge_records::CapabilityInfo> ai_capabilities_of(const AppEngineShared& s) {
  std::vector<bridge_records::CapabilityInfo> out;
  if (!s.ai) return out;
  for (provider_onnx_local::CapabilityDescriptor& c : s.ai->ai_modules_summary()) {
    out.push_back(bridge_records::CapabilityInfo{std::move(c.id), std::move(c.name_key),
                                                 std::move(c.category), c.requires_ai, c.installed,
                                                 c.enabled, std::move(c.license), c.disk_size_mb});
  }
  return out;
}
bridge_records::AiRuntimeStatus ai_runtime_of(const AppEngineShared& s) {
  if (!s.ai) return bridge_records::AiRuntimeStatus{};
  return s.ai->ai_runtime_status(false);
}
void shutdown_ai_runtime(AppEngineShared& s) {
  if (s.ai) s.ai->shutdown_ai_runtime();
}
void stop_llm_server(AppEngineShared& s) {
  chat_assistant::stop_llm_server(s.llm);
}

// A null app means there is nobody to tell. A failed emission is dropped, since the mode has
// already changed by then.
void emit_mode_changed(const AppHandle* app, const DiagnosticsReport& report) {
  if (app == nullptr) return;
  (void)app->emit(kModeChangedEvent, json::to_json_text(report), EventScope::all());
}

}  // namespace

// The mode and graph locks are taken in separate scopes, so this function does not hold one while
// waiting for the other. A null registry leaves the detached panels at their default.
Result<DiagnosticsReport, std::string> build_diagnostics(const AppEngineState& state,
                                                         DetachedWindowRegistry* reg) {
  AppEngineShared& s = *state;
  // Replaced under the lock below. Working from this copy keeps the whole report on one mode even
  // if another thread switches meanwhile.
  EngineMode mode = EngineMode::LocalAiOffline;
  {
    auto locked = s.mode.lock();
    if (!locked) return Err(locked.error().message());
    mode = **locked;
  }
  DiagnosticsReport report;
  report.capabilities = exporter::exporter_capabilities();
  if (mode == EngineMode::LocalAiOffline) {
    for (auto& c : ai_capabilities_of(s)) report.capabilities.push_back(std::move(c));
  }
  // Sorted once both lists are joined, so the order does not depend on which source an entry came
  // from.
  bridge_records::sort_capabilities(report.capabilities);
  {
    auto graph = s.graph.lock();
    if (!graph) return Err(graph.error().message());
    auto schedule = (*graph)->schedule();
    if (!schedule) return Err(reply_text(schedule.error()));
    report.dag_schedule = std::move(schedule).value();
  }
  if (s.store) {
    // A failed store query leaves its field at the default instead of failing the report.
    if (auto folders = s.store->recent_folders(bridge_records::kDiagnosticsRecentFolders)) {
      report.recent_folders = std::move(folders).value();
    }
    if (auto journal = s.store->journal_mode()) report.db_journal_mode = std::move(journal).value();
    report.recovery_info = s.store->recovery_state();
    if (s.store->is_fallback()) {
      // Relies on a fallback store having a primary failure to describe, as the result is
      // dereferenced directly.
      report.catalogue_fallback = reply_text(*s.store->primary_failure()) + "; edits are kept in " +
                                  s.store->database_path().string();
    }
  }
  report.hardware = adapter_of(s);
  if (reg != nullptr) report.detached_panels = reg->panel_ids();
  report.color_status = colour_status_of(s);
  report.ai_runtime = ai_runtime_of(s);
  report.active_mode = mode;
  report.active_provider_name = std::string(bridge_records::active_provider_name(mode));
  return report;
}

Result<DiagnosticsReport, std::string> switch_engine_mode(const AppHandle* app,
                                                          const AppEngineState& state,
                                                          DetachedWindowRegistry* reg,
                                                          EngineMode mode) {
  AppEngineShared& s = *state;
  {
    auto locked = s.mode.lock();
    if (!locked) return Err(locked.error().message());
    **locked = mode;
  }
  // Runs after the mode lock is released, so a slow shutdown does not hold up readers of the mode.
  // Switching to another mode starts nothing here.
  if (mode == EngineMode::PureMath) {
    shutdown_ai_runtime(s);
    stop_llm_server(s);
    if (auto analysis = s.document.lock()) (*analysis)->ai_analysis.reset();
  }
  // Built after the shutdown, so the report describes the AI runtime as the switch left it. If the
  // build fails, the new mode stays set and no event is sent.
  DiagnosticsReport report = ZAVREN_TRY(build_diagnostics(state, reg));
  emit_mode_changed(app, report);
  return report;
}

// Returns true only if this call moved the engine out of pure math; another mode or a failed lock
// gives false and no event. The test and the write share one lock, so of two callers arriving
// together only one makes the change.
bool enter_ai_mode_for_analysis(const AppHandle* app, const AppEngineState& state,
                                DetachedWindowRegistry* reg) {
  {
    auto locked = state->mode.lock();
    if (!locked || **locked != EngineMode::PureMath) return false;
    **locked = EngineMode::LocalAiOffline;
  }
  // A report that cannot be built costs only the event: the mode has changed, so the result is
  // still true.
  if (auto report = build_diagnostics(state, reg)) emit_mode_changed(app, *report);
  return true;
}

}  // namespace zavren::backend
