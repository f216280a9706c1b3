#include "zavren/backend/document_commands.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <filesystem>
#include <system_error>
#include <thread>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/matte_strokes.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/raw_io/session_import.hpp"

namespace zavren::backend {

namespace {

using contracts::DevelopSection;
using contracts::PreviewAdjustments;

// The longest side of the quick picture shown while a photo opens.
constexpr std::uint32_t kOpenPreviewEdge = 1600;

// Whether a text is written into JSON as it is: printable ASCII without quote or backslash (the
// characters of a data URL). Sixteen bytes at a time, since the texts are megabytes long.
bool verbatim_json_text(std::string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // As signed bytes, everything below 0x20 and everything from 0x80 up is less than 0x20.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  __m128i bad = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
#endif
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

CommandValue frame_value(PreviewFrame frame) {
  CommandValue value;
  value.json_pieces = preview_frame_pieces(std::move(frame));
  value.frame_is_answer = true;
  return value;
}

CommandValue optional_frame_value(std::optional<PreviewFrame> frame) {
  if (!frame) return CommandValue::of_json("null");
  return frame_value(std::move(*frame));
}

CommandValue timeline_value(const bridge_records::TimelineState& state) {
  CommandValue value = CommandValue::of_json(bridge_records::timeline_state_to_ipc_body(state));
  if (state.rendered_frame) {
    value.frame_json = bridge_records::preview_frame_to_ipc_body(*state.rendered_frame);
  }
  return value;
}

// The open-preview event to `window`: the photo's embedded or reduced JPEG, when the path names
// a regular file that has one.
void send_open_preview(const AppHandle& app, const std::string& window, const std::string& path) {
  if (path.find('\0') != std::string::npos) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  auto quick = raw_io::quick_photo_preview(path, kOpenPreviewEdge);
  if (!quick) return;
  contracts::json::Value payload = contracts::json::Value::object();
  payload.set("path", path);
  payload.set("width", contracts::json::Number::from_unsigned(quick->width));
  payload.set("height", contracts::json::Number::from_unsigned(quick->height));
  payload.set("dataUrl", std::move(quick->data_url));
  (void)app.emit(kOpenPreviewEvent, payload.to_compact(), EventScope::window(window));
}

CommandOutcome to_outcome(Result<PreviewFrame, std::string> frame) {
  if (!frame) return Err(std::move(frame).error());
  return frame_value(std::move(*frame));
}

CommandOutcome to_outcome(Result<SharedPicturesFrame, std::string> frame) {
  if (!frame) return Err(std::move(frame).error());
  CommandValue value;
  value.json_pieces = preview_frame_pieces(std::move(*frame));
  value.frame_is_answer = true;
  return value;
}

Result<BlockingJob, std::string> apply_preview_adjustments(const CommandContext& ctx,
                                                           const CommandArgs& args) {
  auto adjustments = std::make_shared<const PreviewAdjustments>(
      ZAVREN_TRY(args.required<PreviewAdjustments>("adjustments")));
  std::optional<std::string> label = ZAVREN_TRY(args.optional<std::string>("commitLabel"));
  std::optional<DevelopSection> section =
      ZAVREN_TRY(args.optional<DevelopSection>("compareSection"));
  return BlockingJob([state = ctx.state, adjustments, label = std::move(label), section]() {
    return to_outcome(apply_preview_adjustments_shared(state, *adjustments, label, section,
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
        auto frame = open_photo_document_shared(state, path, AfterPictures::ForConnections);
        if (early.thread.joinable()) early.thread.join();
        return to_outcome(std::move(frame));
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
    return to_outcome(rotate_current_document_shared(state, delta, AfterPictures::ForConnections));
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
      auto meta = state->document.meta.lock();
      if (!meta) return Err(meta.error().message());
      if (!**meta) return CommandValue::of_json("null");
    }
    PreviewAdjustments adjustments;
    {
      auto l = state->develop.adjustments.lock();
      if (!l) return Err(std::string(kLockText));
      adjustments = **l;
    }
    // In pieces, as every frame: a page that takes pictures as bytes gets them so, and one
    // that announced its viewport gets the picture made for it.
    return to_outcome(refresh_preview_shared(state, adjustments, AfterPictures::ForConnections));
  });
}

// Stores the section the before view leaves out and renders again at once; null without a photo
// (the section stays stored for the next one).
Result<BlockingJob, std::string> set_compare_section(const CommandContext& ctx,
                                                     const CommandArgs& args) {
  const DevelopSection section = ZAVREN_TRY(args.required<DevelopSection>("section"));
  return BlockingJob([state = ctx.state, section]() -> CommandOutcome {
    {
      auto l = state->document.compare_section.lock();
      if (!l) return Err(std::string(kLockText));
      **l = section;
    }
    {
      auto meta = state->document.meta.lock();
      if (!meta) return Err(std::string(kLockText));
      if (!**meta) return CommandValue::of_json("null");
    }
    PreviewAdjustments adjustments;
    {
      auto l = state->develop.adjustments.lock();
      if (!l) return Err(std::string(kLockText));
      adjustments = **l;
    }
    return to_outcome(refresh_preview(state, adjustments));
  });
}

CommandOutcome to_outcome(Result<bridge_records::TimelineState, std::string> timeline) {
  if (!timeline) return Err(std::move(timeline).error());
  return timeline_value(*timeline);
}

Result<BlockingJob, std::string> matte_refine_add_stroke(const CommandContext& ctx,
                                                         const CommandArgs& args) {
  const bool keep = ZAVREN_TRY(args.required<bool>("keepSubject"));
  const float radius = ZAVREN_TRY(args.required<bridge_records::Finite<float>>("radius")).value;
  const float softness = ZAVREN_TRY(args.required<bridge_records::Finite<float>>("softness")).value;
  auto points = ZAVREN_TRY(args.required<std::vector<std::array<float, 2>>>("points"));
  return BlockingJob([state = ctx.state, keep, radius, softness, points = std::move(points)]() {
    return to_outcome(matte_refine_add_stroke_blocking(state, keep, radius, softness, points));
  });
}

Result<BlockingJob, std::string> matte_refine_reset(const CommandContext& ctx, const CommandArgs&) {
  return BlockingJob(
      [state = ctx.state]() { return to_outcome(matte_refine_reset_blocking(state)); });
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
  // With the id of a step, the jump goes to just after it wherever it now stands; the index is
  // what older callers send.
  std::optional<std::string> op_id = ZAVREN_TRY(args.optional<std::string>("opId"));
  if (op_id) {
    return BlockingJob([state = ctx.state, op_id = std::move(*op_id)]() {
      return to_outcome(timeline_jump_after_step_blocking(state, op_id));
    });
  }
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

TextPieces preview_frame_pieces(PreviewFrame frame) {
  SharedPicturesFrame shared;
  shared.before = std::make_shared<const std::string>(std::move(frame.before_data_url));
  shared.after = std::make_shared<const std::string>(std::move(frame.after_data_url));
  frame.before_data_url.clear();
  frame.after_data_url.clear();
  shared.frame = std::move(frame);
  return preview_frame_pieces(std::move(shared));
}

TextPieces preview_frame_pieces(SharedPicturesFrame shared) {
  static const std::string kNone;
  // Every reader of the message finds a picture: the working-size one, or one of the rooms'.
  shared.after = shared.after_or_largest();
  const std::string& before = shared.before ? *shared.before : kNone;
  const std::string& after = shared.after ? *shared.after : kNone;
  const auto whole = [&] {
    TextPieces one;
    one.push_back(bridge_records::preview_frame_to_ipc_body(std::move(shared).to_frame()));
    return one;
  };
  if (!shared.encoder_texts && (!verbatim_json_text(before) || !verbatim_json_text(after))) {
    return whole();
  }
  shared.frame.before_data_url.clear();
  shared.frame.after_data_url.clear();
  std::string rest = bridge_records::preview_frame_to_ipc_body(shared.frame);
  // The two members follow the document's record, whose texts cannot hold these keys unescaped
  // (a quote inside a JSON string is always written as \"), so the first match is the member.
  constexpr std::string_view kBefore = "\"beforeDataUrl\":\"";
  constexpr std::string_view kAfter = "\"afterDataUrl\":\"";
  const std::size_t b = rest.find(kBefore);
  const std::size_t a = b == std::string::npos ? b : rest.find(kAfter, b);
  if (a == std::string::npos) return whole();
  const std::size_t b_end = b + kBefore.size();
  const std::size_t a_end = a + kAfter.size();
  TextPieces pieces;
  pieces.reserve(5);
  pieces.push_back(rest.substr(0, b_end));
  pieces.emplace_back(shared.before ? std::move(shared.before)
                                    : std::make_shared<const std::string>());
  pieces.push_back(rest.substr(b_end, a_end - b_end));
  pieces.emplace_back(
      shared.after ? std::move(shared.after) : std::make_shared<const std::string>(),
      std::move(shared.after_fits));
  pieces.push_back(rest.substr(a_end));
  return pieces;
}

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
