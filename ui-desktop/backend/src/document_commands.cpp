#include "zavren/backend/document_commands.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "zavren/backend/custom_pictures.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/frame_replies.hpp"
#include "zavren/backend/matte_strokes.hpp"
#include "zavren/contracts/develop_section_json.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/session_import.hpp"

namespace zavren::backend {

namespace {

using contracts::DevelopSection;
using contracts::PreviewAdjustments;

// The longest side of the quick picture shown while a photo opens.
constexpr std::uint32_t kOpenPreviewEdge = 1600;

// The open-preview event to `window`: the photo's embedded or reduced JPEG, when the path names
// a regular file that has one.
void send_open_preview(const AppHandle& app, const std::string& window, const std::string& path) {
  if (path.find('\0') != std::string::npos) return;
  std::error_code ec;
  const std::filesystem::path file = raw_io::path_from_text(path);
  if (!std::filesystem::is_regular_file(file, ec)) return;
  auto quick = raw_io::quick_photo_preview(file, kOpenPreviewEdge);
  if (!quick) return;
  contracts::json::Value payload = contracts::json::Value::object();
  payload.set("path", path);
  payload.set("width", contracts::json::Number::from_unsigned(quick->width));
  payload.set("height", contracts::json::Number::from_unsigned(quick->height));
  payload.set("dataUrl", std::move(quick->data_url));
  (void)app.emit(kOpenPreviewEvent, payload.to_compact(), EventScope::window(window));
}

Result<BlockingJob, std::string> apply_preview_adjustments(const CommandContext& ctx,
                                                           const CommandArgs& args) {
  auto adjustments = std::make_shared<const PreviewAdjustments>(
      ZAVREN_TRY(args.required<PreviewAdjustments>("adjustments")));
  std::optional<std::string> label = ZAVREN_TRY(args.optional<std::string>("commitLabel"));
  std::optional<DevelopSection> section =
      ZAVREN_TRY(args.optional<DevelopSection>("compareSection"));
  return BlockingJob(
      [state = ctx.state, adjustments, label = std::move(label), section]() -> CommandOutcome {
        // A custom picture the photographer picked is kept, and the edit names the copy.
        PreviewAdjustments picked = *adjustments;
        if (auto kept = keep_picked_pictures(kept_pictures_dir_of(state), picked); !kept) {
          return Err(std::move(kept.error()));
        }
        return frame_outcome(apply_preview_adjustments_shared(state, picked, label, section,
                                                              AfterPictures::ForConnections));
      });
}

Result<BlockingJob, std::string> open_image_file(const CommandContext& ctx,
                                                 const CommandArgs& args) {
  std::string path = ZAVREN_TRY(args.required<std::string>("path"));
  return BlockingJob(
      [state = ctx.state, app = ctx.app, window = ctx.window, path = std::move(path)]() {
        // The calling window sees a quick picture of the photo while the full decode runs beside
        // it; the event always goes out before the answer.
        // Joined on every way out, an exception from the open included.
        struct Early {
          std::thread thread;
          ~Early() {
            if (thread.joinable()) thread.join();
          }
        } early;
        if (app) {
          try {
            early.thread = std::thread([&] {
              try {
                send_open_preview(*app, window, path);
              } catch (...) {
                // The quick picture is a courtesy: whatever fails, the open goes on.
              }
            });
          } catch (const std::system_error&) {
            // No thread to spare: the photo opens without the quick picture.
          }
        }
        auto frame = open_photo_document_shared(state, raw_io::path_from_text(path),
                                                AfterPictures::ForConnections);
        if (early.thread.joinable()) early.thread.join();
        return frame_outcome(std::move(frame));
      });
}

Result<BlockingJob, std::string> undo_edit(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    auto frame = ZAVREN_TRY(undo_edit_blocking(state));
    return optional_frame_value(std::move(frame));
  });
}

Result<BlockingJob, std::string> redo_edit(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    auto frame = ZAVREN_TRY(redo_edit_blocking(state));
    return optional_frame_value(std::move(frame));
  });
}

Result<BlockingJob, std::string> rotate_current_image(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  const std::int32_t delta = ZAVREN_TRY(args.required<std::int32_t>("deltaDeg"));
  return BlockingJob([state = ctx.state, delta]() {
    return frame_outcome(
        rotate_current_document_shared(state, delta, AfterPictures::ForConnections));
  });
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
      auto meta = state->document.lock();
      if (!meta) return Err(meta.error().message());
      if (!(*meta)->meta) return CommandValue::of_json("null");
    }
    // In pieces, as every frame: a page that takes pictures as bytes gets them so, and one
    // that announced its viewport gets the picture made for it.
    return frame_outcome(refresh_open_preview_shared(state, AfterPictures::ForConnections));
  });
}

// Stores the section the before view leaves out and renders again at once; null without a photo
// (the section stays stored for the next one).
Result<BlockingJob, std::string> set_compare_section(const CommandContext& ctx,
                                                     const CommandArgs& args) {
  const DevelopSection section = ZAVREN_TRY(args.required<DevelopSection>("section"));
  return BlockingJob([state = ctx.state, section]() -> CommandOutcome {
    {
      auto l = state->document.lock();
      if (!l) return Err(std::string(kLockText));
      (*l)->compare_section = section;
    }
    {
      auto meta = state->document.lock();
      if (!meta) return Err(std::string(kLockText));
      if (!(*meta)->meta) return CommandValue::of_json("null");
    }
    return frame_outcome(refresh_open_preview(state));
  });
}

Result<BlockingJob, std::string> matte_refine_add_stroke(const CommandContext& ctx,
                                                         const CommandArgs& args) {
  const bool keep = ZAVREN_TRY(args.required<bool>("keepSubject"));
  const float radius = ZAVREN_TRY(args.required<bridge_records::Finite<float>>("radius")).value;
  const float softness = ZAVREN_TRY(args.required<bridge_records::Finite<float>>("softness")).value;
  auto points = ZAVREN_TRY(args.required<std::vector<std::array<float, 2>>>("points"));
  return BlockingJob([state = ctx.state, keep, radius, softness, points = std::move(points)]() {
    return timeline_outcome(
        matte_refine_add_stroke_blocking(state, keep, radius, softness, points));
  });
}

Result<BlockingJob, std::string> matte_refine_reset(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob(
      [state = ctx.state]() { return timeline_outcome(matte_refine_reset_blocking(state)); });
}

Result<BlockingJob, std::string> timeline_undo(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob(
      [state = ctx.state]() { return timeline_outcome(timeline_undo_blocking(state)); });
}

Result<BlockingJob, std::string> timeline_redo(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob(
      [state = ctx.state]() { return timeline_outcome(timeline_redo_blocking(state)); });
}

Result<BlockingJob, std::string> timeline_jump_to(const CommandContext& ctx,
                                                  const CommandArgs& args) {
  const std::uint64_t index = ZAVREN_TRY(args.required<bridge_records::Index>("index")).value;
  // With the id of a step, the jump goes to just after it wherever it now stands; the index is
  // what older callers send.
  std::optional<std::string> op_id = ZAVREN_TRY(args.optional<std::string>("opId"));
  if (op_id) {
    return BlockingJob([state = ctx.state, op_id = std::move(*op_id)]() {
      return timeline_outcome(timeline_jump_after_step_blocking(state, op_id));
    });
  }
  return BlockingJob([state = ctx.state, index]() {
    return timeline_outcome(timeline_jump_blocking(state, index));
  });
}

Result<BlockingJob, std::string> timeline_toggle_step(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  std::string op_id = ZAVREN_TRY(args.required<std::string>("opId"));
  return BlockingJob([state = ctx.state, op_id = std::move(op_id)]() {
    return timeline_outcome(timeline_toggle_blocking(state, op_id));
  });
}

Result<BlockingJob, std::string> timeline_delete_step(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  std::string op_id = ZAVREN_TRY(args.required<std::string>("opId"));
  return BlockingJob([state = ctx.state, op_id = std::move(op_id)]() {
    return timeline_outcome(timeline_delete_blocking(state, op_id));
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
  h.set_async("set_compare_section", &set_compare_section);
  h.set_async("matte_refine_add_stroke", &matte_refine_add_stroke);
  h.set_async("matte_refine_reset", &matte_refine_reset);
  h.set_async("timeline_undo", &timeline_undo);
  h.set_async("timeline_redo", &timeline_redo);
  h.set_async("timeline_jump_to", &timeline_jump_to);
  h.set_async("timeline_toggle_step", &timeline_toggle_step);
  h.set_async("timeline_delete_step", &timeline_delete_step);
}

}  // namespace zavren::backend
