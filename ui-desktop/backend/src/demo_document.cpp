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
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    PreviewFrame frame = ZAVREN_TRY(load_demo_document(state));
    CommandValue value;
    value.json_pieces = preview_frame_pieces(std::move(frame));
    value.frame_is_answer = true;
    return value;
  });
}

// Sets one member under its own lock; false when the lock is poisoned.
template <class Field, class Set>
bool write(Field& field, Set&& set) {
  auto held = field.lock();
  if (!held) return false;
  set(**held);
  return true;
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

  // One member at a time, in order; the first poisoned lock ends the body with those before it
  // already replaced.
  const auto reset = [](auto& v) { v.reset(); };
  const bool written =
      write(state->document.meta, [&](auto& v) { v = std::move(chart->meta); }) &&
      write(state->document.culling, [](auto& v) { v = contracts::PhotoCullingState{}; }) &&
      write(state->document.compare_section, [](auto& v) { v = contracts::DevelopSection::All; }) &&
      write(state->document.original, [&](auto& v) { v = picture; }) &&
      write(state->document.source, [&](auto& v) { v = picture; }) &&
      write(state->editing.layers, reset) &&
      write(state->editing.brush_strokes, [](auto& v) { v.clear(); }) &&
      write(state->editing.selection, reset) &&
      write(state->editing.selection_overlay, [](auto& v) { v = false; }) &&
      write(state->caches.before_cache, reset) && write(state->caches.loupe_cache, reset) &&
      write(state->ai_results.ai_analysis, reset) && write(state->ai_results.matte_base, reset) &&
      write(state->ai_results.variations, reset) && write(state->caches.denoise_cache, reset) &&
      write(state->caches.inpaint_cache, reset) && write(state->ai_results.backdrop, reset) &&
      write(state->document.rotation, [](auto& v) { v = 0; });
  if (!written) return Err(std::string(kLockText));
  clear_document_history(state);
  if (!write(state->develop.adjustments, [&](auto& v) { v = settings.clone_copy(); })) {
    return Err(std::string(kLockText));
  }
  if (!write(state->develop.history, [&](auto& h) {
        h.reset_to_original();
        h.push(kDemoHistoryLabel, settings);
      })) {
    return Err(std::string(kLockText));
  }
  return refresh_preview(state, settings);
}

void add_demo_commands(CommandHandlers& h) {
  h.set_async("load_demo_image", &load_demo_image);
}

}  // namespace zavren::backend
