// The timeline state reply: one row per recorded step, the cursor, undo and redo availability and
// the frame a timeline change rendered.
//
// Rows are copies: a state made once never changes when the timeline does. `active` depends on
// the position alone (the first `cursor` rows), never on the enabled flag.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/bridge_records/preview_frame.hpp"

namespace zavren::bridge_records {

struct TimelineStepRow {
  std::string id;           // the step's id, the `opId` of toggle and delete
  std::uint64_t index = 0;  // position counted from 1
  std::string label;
  std::string category;  // the step's kind text ("develop", "backdrop", ...)
  bool enabled = true;
  bool active = false;  // index <= cursor

  bool operator==(const TimelineStepRow&) const = default;
};

struct TimelineState {
  std::uint64_t cursor = 0;
  std::uint64_t total = 0;
  bool can_undo = false;
  bool can_redo = false;
  std::vector<TimelineStepRow> steps;
  std::optional<PreviewFrame> rendered_frame;

  bool operator==(const TimelineState&) const = default;
};

// The rows of `steps` (oldest first) for a cursor; any step type with the members `id`, `label`,
// `kind` (texts) and `enabled` (bool) will do.
template <class Step>
std::vector<TimelineStepRow> collect_timeline_step_rows(const std::vector<Step>& steps,
                                                        std::uint64_t cursor) {
  std::vector<TimelineStepRow> rows;
  rows.reserve(steps.size());
  for (std::size_t p = 0; p < steps.size(); ++p) {
    const Step& s = steps[p];
    rows.push_back(TimelineStepRow{std::string(s.id), p + 1, std::string(s.label),
                                   std::string(s.kind), s.enabled, p < cursor});
  }
  return rows;
}

// The state of a copied step list and a cursor read apart from it: the cursor is lowered to the
// number of steps, so every state is consistent in itself; no frame.
template <class Step>
TimelineState make_timeline_state(const std::vector<Step>& steps, std::uint64_t cursor) {
  TimelineState state;
  state.total = steps.size();
  state.cursor = cursor < state.total ? cursor : state.total;
  state.can_undo = state.cursor != 0;
  state.can_redo = state.cursor < state.total;
  state.steps = collect_timeline_step_rows(steps, state.cursor);
  return state;
}

// The reply text of a state, sized up front for the frame's images when it has one.
std::string timeline_state_to_ipc_body(const TimelineState& state);

}  // namespace zavren::bridge_records
