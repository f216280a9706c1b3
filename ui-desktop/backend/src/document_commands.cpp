#include "zavren/backend/document_commands.hpp"

#include "zavren/backend/document_services.hpp"

namespace zavren::backend {

namespace {

using contracts::DevelopSection;
using contracts::PreviewAdjustments;

CommandValue frame_value(const PreviewFrame& frame) {
  CommandValue value = CommandValue::of_json(bridge_records::preview_frame_to_ipc_body(frame));
  value.frame_json = value.json;
  return value;
}

CommandValue optional_frame_value(const std::optional<PreviewFrame>& frame) {
  if (!frame) return CommandValue::of_json("null");
  return frame_value(*frame);
}

CommandValue timeline_value(const bridge_records::TimelineState& state) {
  CommandValue value = CommandValue::of_json(bridge_records::timeline_state_to_ipc_body(state));
  if (state.rendered_frame) {
    value.frame_json = bridge_records::preview_frame_to_ipc_body(*state.rendered_frame);
  }
  return value;
}

CommandOutcome to_outcome(Result<PreviewFrame, std::string> frame) {
  if (!frame) return Err(std::move(frame).error());
  return frame_value(*frame);
}

Result<BlockingJob, std::string> apply_preview_adjustments(const CommandContext& ctx,
                                                           const CommandArgs& args) {
  auto adjustments = std::make_shared<const PreviewAdjustments>(
      ZAVREN_TRY(args.required<PreviewAdjustments>("adjustments")));
  std::optional<std::string> label = ZAVREN_TRY(args.optional<std::string>("commitLabel"));
  std::optional<DevelopSection> section =
      ZAVREN_TRY(args.optional<DevelopSection>("compareSection"));
  return BlockingJob([state = ctx.state, adjustments, label = std::move(label), section]() {
    return to_outcome(apply_preview_adjustments_blocking(state, *adjustments, label, section));
  });
}

Result<BlockingJob, std::string> open_image_file(const CommandContext& ctx,
                                                 const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob([state = ctx.state, path = std::move(path)]() {
    return to_outcome(open_photo_document(state, path));
  });
}

Result<BlockingJob, std::string> undo_edit(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    auto frame = ZAVREN_TRY(undo_edit_blocking(state));
    return optional_frame_value(frame);
  });
}

Result<BlockingJob, std::string> redo_edit(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    auto frame = ZAVREN_TRY(redo_edit_blocking(state));
    return optional_frame_value(frame);
  });
}

Result<BlockingJob, std::string> rotate_current_image(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  const std::int32_t delta = ZAVREN_TRY(args.required<std::int32_t>("deltaDeg"));
  return BlockingJob(
      [state = ctx.state, delta]() { return to_outcome(rotate_current_document(state, delta)); });
}

Result<BlockingJob, std::string> reset_to_original_photo(const CommandContext& ctx,
                                                         const CommandArgs&) {
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    auto reset = ZAVREN_TRY(reset_to_original_state(state));
    return timeline_value(reset);
  });
}

Result<BlockingJob, std::string> get_current_snapshot(const CommandContext& ctx,
                                                      const CommandArgs&) {
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    {
      auto meta = state->meta.lock();
      if (!meta) return Err(meta.error().message());
      if (!**meta) return CommandValue::of_json("null");
    }
    PreviewAdjustments adjustments;
    {
      auto l = state->adjustments.lock();
      if (!l) return Err(std::string(kLockText));
      adjustments = **l;
    }
    auto frame = ZAVREN_TRY(refresh_preview(state, adjustments));
    return CommandValue::of_json(bridge_records::preview_frame_to_ipc_body(frame));
  });
}

CommandOutcome to_outcome(Result<bridge_records::TimelineState, std::string> timeline) {
  if (!timeline) return Err(std::move(timeline).error());
  return timeline_value(*timeline);
}

Result<BlockingJob, std::string> timeline_undo(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob([state = ctx.state]() { return to_outcome(timeline_undo_blocking(state)); });
}

Result<BlockingJob, std::string> timeline_redo(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob([state = ctx.state]() { return to_outcome(timeline_redo_blocking(state)); });
}

Result<BlockingJob, std::string> timeline_jump_to(const CommandContext& ctx,
                                                  const CommandArgs& args) {
  const std::uint64_t index = ZAVREN_TRY(args.required<bridge_records::Index>("index")).value;
  return BlockingJob(
      [state = ctx.state, index]() { return to_outcome(timeline_jump_blocking(state, index)); });
}

Result<BlockingJob, std::string> timeline_toggle_step(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  std::string op_id = ZAVREN_TRY(args.required<std::string>("opId"));
  return BlockingJob([state = ctx.state, op_id = std::move(op_id)]() {
    return to_outcome(timeline_toggle_blocking(state, op_id));
  });
}

Result<BlockingJob, std::string> timeline_delete_step(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  std::string op_id = ZAVREN_TRY(args.required<std::string>("opId"));
  return BlockingJob([state = ctx.state, op_id = std::move(op_id)]() {
    return to_outcome(timeline_delete_blocking(state, op_id));
  });
}

}  // namespace

void add_document_commands(CommandHandlers& h) {
  h.set_async("apply_preview_adjustments", &apply_preview_adjustments);
  h.set_async("open_image_file", &open_image_file);
  h.set_async("undo_edit", &undo_edit);
  h.set_async("redo_edit", &redo_edit);
  h.set_async("rotate_current_image", &rotate_current_image);
  h.set_async("reset_to_original_photo", &reset_to_original_photo);
  h.set_async("get_current_snapshot", &get_current_snapshot);
  h.set_async("timeline_undo", &timeline_undo);
  h.set_async("timeline_redo", &timeline_redo);
  h.set_async("timeline_jump_to", &timeline_jump_to);
  h.set_async("timeline_toggle_step", &timeline_toggle_step);
  h.set_async("timeline_delete_step", &timeline_delete_step);
}

}  // namespace zavren::backend
