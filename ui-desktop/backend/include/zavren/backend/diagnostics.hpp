// The engine mode and the diagnostics report.
//
// The report sums up what the studio runs on: version, adapter, capabilities (the exporter's,
// plus the AI provider's in local_ai_offline, sorted by id), the develop stage schedule, the
// detached panels, colour management, the start-up recovery record, the recent folders, the
// catalogue's journal mode and the AI runtime. Switching to pure_math stops the AI runtime and
// the chat-model server and forgets the open photo's cached analysis; every switch tells every
// window through "zavren://mode-changed" with the fresh report.
//
// Thread safety: any thread; each lock is held only to read or write its value.
#pragma once

#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/bridge_records/diagnostics_records.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

class AppHandle;
class DetachedWindowRegistry;

inline constexpr std::string_view kModeChangedEvent = "zavren://mode-changed";

// Fails with "Mode lock poisoned", "Graph lock poisoned" or the schedule's error text.
Result<bridge_records::DiagnosticsReport, std::string> build_diagnostics(
    const AppEngineState& state, DetachedWindowRegistry* reg);

// Stores `mode` (even when unchanged), runs the pure_math shutdown steps, builds the report and
// sends it as "zavren://mode-changed" to every window (an emission failure is ignored).
Result<bridge_records::DiagnosticsReport, std::string> switch_engine_mode(
    const AppHandle* app, const AppEngineState& state, DetachedWindowRegistry* reg,
    bridge_records::EngineMode mode);

// The photo analysis needs the AI models: pure_math goes back to local_ai_offline. Unlike a
// silent switch, every window is told through "zavren://mode-changed", so no window keeps
// showing a mode the studio has left. Returns whether the mode changed; a failed Mode lock
// changes nothing.
bool enter_ai_mode_for_analysis(const AppHandle* app, const AppEngineState& state,
                                DetachedWindowRegistry* reg);

}  // namespace zavren::backend
