#include "zavren/backend/demo_document.hpp"

#include <memory>
#include <utility>

#include "zavren/backend/document_commands.hpp"
#include "zavren/backend/document_services.hpp"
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
  if (!chart) return Err(chart.error().to_string());
  const contracts::PreviewAdjustments settings = demo_adjustments();
  auto picture = std::make_shared<const contracts::ImageRgba8>(std::move(chart->image));

  // One member at a time, in order; the first poisoned lock ends the body with those before it
  // already replaced.
  const auto reset = [](auto& v) { v.reset(); };
  const bool written =
      write(state->meta, [&](auto& v) { v = std::move(chart->meta); }) &&
      write(state->culling, [](auto& v) { v = contracts::PhotoCullingState{}; }) &&
      write(state->compare_section, [](auto& v) { v = contracts::DevelopSection::All; }) &&
      write(state->original, [&](auto& v) { v = picture; }) &&
      write(state->source, [&](auto& v) { v = picture; }) && write(state->layers, reset) &&
      write(state->brush_strokes, [](auto& v) { v.clear(); }) && write(state->selection, reset) &&
      write(state->selection_overlay, [](auto& v) { v = false; }) &&
      write(state->before_cache, reset) && write(state->loupe_cache, reset) &&
      write(state->ai_analysis, reset) && write(state->matte_base, reset) &&
      write(state->variations, reset) && write(state->inpaint_cache, reset) &&
      write(state->denoise_cache, reset) && write(state->backdrop, reset) &&
      write(state->rotation, [](auto& v) { v = 0; });
  if (!written) return Err(std::string(kLockText));
  clear_document_history(state);
  if (!write(state->adjustments, [&](auto& v) { v = settings.clone_copy(); })) {
    return Err(std::string(kLockText));
  }
  if (!write(state->history, [&](auto& h) {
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
