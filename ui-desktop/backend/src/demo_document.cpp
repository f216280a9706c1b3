/*
 * Builds a calibration chart in memory and opens it as the current document with preset
 * adjustments. The command handler only returns a job; when that job runs, the chart is built, the
 * open document replaced and the preview rendered, and the frame becomes the answer.
 */
#include "zavren/backend/demo_document.hpp"

#include <memory>
#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/frame_replies.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/raw_io/calibration_chart.hpp"

namespace zavren::backend {

namespace {

constexpr std::uint32_t kChartWidth = 1280;
constexpr std::uint32_t kChartHeight = 820;
constexpr const char* kDemoHistoryLabel = "Studio Preview";

Result<BlockingJob, std::string> load_demo_image(const CommandContext& ctx, const CommandArgs&) {
  // Copies the state handle out of the context, so the job keeps no reference to the context
  // itself.
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    PreviewFrame frame = ZAVREN_TRY(load_demo_document(state));
    CommandValue value;
    value.json_pieces = preview_frame_pieces(std::move(frame));
    // Lets the dispatcher reuse the answer as the frame event for a command whose table entry
    // emits frames.
    value.frame_is_answer = true;
    return value;
  });
}

}  // namespace

contracts::PreviewAdjustments demo_adjustments() {
  contracts::PreviewAdjustments a;
  a.exposure = 0.25f;
  a.warmth = 14.0f;
  a.contrast = 12.0f;
  a.highlights = -18.0f;
  a.shadows = 18.0f;
  a.vibrance = 10.0f;
  return a;
}

Result<PreviewFrame, std::string> load_demo_document(const AppEngineState& state) {
  auto chart = raw_io::build_calibration_chart(kChartWidth, kChartHeight);
  if (!chart) return Err(reply_text(chart.error()));
  const contracts::PreviewAdjustments settings = demo_adjustments();
  auto picture = std::make_shared<const contracts::ImageRgba8>(std::move(chart->image));

  // The chart replaces the open document whole: nothing of the photo open before carries over.
  OpenDocument fresh;
  fresh.meta = std::move(chart->meta);
  fresh.original = picture;
  fresh.source = picture;
  fresh.adjustments = settings.clone_copy();
  fresh.history.push(kDemoHistoryLabel, settings);
  // Must come before the refresh, which is given only the state and renders the document open
  // there.
  ZAVREN_TRY(replace_open_document(state, std::move(fresh)));
  return refresh_open_preview(state);
}

void add_demo_commands(CommandHandlers& h) {
  h.set_async("load_demo_image", &load_demo_image);
}

}  // namespace zavren::backend
