/*
 * Handles the brush commands: adding, changing, undoing and clearing strokes, and listing the
 * catalog. The stroke commands read their arguments first and return a job that holds the state
 * and those values, so the job doesn't depend on the argument object. Adding goes through
 * commit_edit with a timeline step, while the other three edit the stroke list in place under the
 * document lock. All four then re-render and answer with the new layers state.
 */
#include "zavren/backend/brush_commands.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/backend/layers_reply.hpp"
#include "zavren/brush_engine/brush_engine.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::backend {

namespace be = brush_engine;

namespace {

constexpr const char* kBrushLock = "Brush lock";

// The change of a stroke command under the document lock, then the re-render and the reply.
template <class Change>
CommandOutcome change_strokes(const AppEngineState& state, Change change) {
  {
    // The inner braces release the lock before the re-render, so it is held only for the short
    // edit. A lock that can't be had ends the command with the list untouched.
    auto l = state->document.lock();
    if (!l) return Err(std::string(kBrushLock));
    change((*l)->brush_strokes);
  }
  return layers_state_value(rerender_layers_state(state));
}

Result<BlockingJob, std::string> brush_add_stroke(const CommandContext& ctx,
                                                  const CommandArgs& args) {
  be::UniversalBrushStroke stroke = ZAVREN_TRY(args.required<be::UniversalBrushStroke>("stroke"));
  return BlockingJob([state = ctx.state, stroke = std::move(stroke)]() -> CommandOutcome {
    // Checked before the commit is built, so a poisoned document gives the same error text as the
    // other stroke commands.
    if (state->document.is_poisoned()) return Err(std::string(kBrushLock));
    EditCommit change = EditCommit::on(state, brush_step_label(stroke.effect));
    // The stroke is copied twice, once for the document change and once for the timeline step; the
    // captured one is const inside the job and can't be moved from.
    change.stroke = stroke;
    TimelineStep step = new_step(change.label, "brush");
    step.brush = stroke;
    change.steps.push_back(std::move(step));
    ZAVREN_TRY(commit_edit(state, std::move(change)));
    return layers_state_value(rerender_layers_state(state));
  });
}

Result<BlockingJob, std::string> brush_update_stroke(const CommandContext& ctx,
                                                     const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("strokeId"));
  // Both fields are optional, and one that is absent leaves the stroke's present value alone.
  const std::optional<float> strength = ZAVREN_TRY(args.optional<float>("strength"));
  const std::optional<bool> enabled = ZAVREN_TRY(args.optional<bool>("enabled"));
  return BlockingJob([state = ctx.state, id = std::move(id), strength, enabled]() {
    return change_strokes(state, [&](std::vector<be::UniversalBrushStroke>& strokes) {
      auto it = std::find_if(strokes.begin(), strokes.end(),
                             [&](const be::UniversalBrushStroke& s) { return s.id == id; });
      // An unknown id changes nothing and is no error: the caller still gets a re-rendered state.
      if (it == strokes.end()) return;
      // Strength is held within -100 to 100, so a request for 150 stores 100.
      if (strength) it->strength = std::clamp(*strength, -100.0f, 100.0f);
      if (enabled) it->enabled = *enabled;
    });
  });
}

Result<BlockingJob, std::string> brush_undo_stroke(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob([state = ctx.state]() {
    return change_strokes(state, [](std::vector<be::UniversalBrushStroke>& s) {
      // The newest stroke is at the back. The check is needed because pop_back on an empty vector
      // is undefined; undoing with no strokes just re-renders.
      if (!s.empty()) s.pop_back();
    });
  });
}

Result<BlockingJob, std::string> brush_clear_strokes(const CommandContext& ctx,
                                                     const CommandArgs&) {
  return BlockingJob([state = ctx.state]() {
    return change_strokes(state, [](std::vector<be::UniversalBrushStroke>& s) { s.clear(); });
  });
}

CommandOutcome brush_list_catalog(const CommandContext&, const CommandArgs&) {
  return CommandValue::of_json(contracts::json::to_json_text(be::brush_list_catalog_items()));
}

}  // namespace

// Turns the effect's JSON name into a label by dropping each underscore and raising the letter
// after it, so a name like "dark_spot" would give "Brush: DarkSpot". The enum value is the index
// into the names, so both must keep the same order.
std::string brush_step_label(be::SmartBrushEffect effect) {
  const std::string_view snake =
      contracts::json::EnumJson<be::SmartBrushEffect>::names[static_cast<std::size_t>(effect)];
  std::string label = "Brush: ";
  bool upper = true;
  for (const char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    label += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return label;
}

void add_brush_commands(CommandHandlers& h) {
  h.set_async("brush_add_stroke", &brush_add_stroke);
  h.set_async("brush_update_stroke", &brush_update_stroke);
  h.set_async("brush_undo_stroke", &brush_undo_stroke);
  h.set_async("brush_clear_strokes", &brush_clear_strokes);
  // The catalog needs neither the document nor a render, so it answers directly instead of
  // returning a job.
  h.set_sync("brush_list_catalog", &brush_list_catalog);
}

}  // namespace zavren::backend
