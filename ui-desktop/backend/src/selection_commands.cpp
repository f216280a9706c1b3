#include "zavren/backend/selection_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/layers_reply.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/selection_engine/selection_engine.hpp"

namespace zavren::backend {

namespace se = selection_engine;

namespace {

constexpr const char* kNoImage = "No image loaded";
constexpr std::int32_t kDefaultAmount = 4;

Result<SharedImage, std::string> source_image(const AppEngineState& state) {
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if (!(*l)->source || !*(*l)->source) return Err(std::string(kNoImage));
  return *(*l)->source;
}

Result<void, std::string> apply_shape(const AppEngineState& state,
                                      const se::SelectionGeometry& geometry, se::SelectionOp op) {
  // The picture, its analysis and its selection, one photo's; the mask is built without the lock
  // and stored while that photo is still open (the later store wins).
  SharedImage source;
  SharedMaskPack pack;
  std::optional<std::vector<std::uint8_t>> current;
  std::uint64_t generation = 0;
  {
    auto l = state->document.lock();
    if (!l) return Err(std::string(kLockText));
    if (!(*l)->source || !*(*l)->source) return Err(std::string(kNoImage));
    source = *(*l)->source;
    if ((*l)->ai_analysis) pack = *(*l)->ai_analysis;
    if ((*l)->selection) current = (*l)->selection->coverage;
    generation = (*l)->generation;
  }
  std::optional<std::span<const std::uint8_t>> current_view;
  if (current) current_view = std::span<const std::uint8_t>(*current);
  std::vector<std::uint8_t> mask =
      se::build_selection_mask(*source, current_view, geometry, op, pack.get());
  const bool any = std::any_of(mask.begin(), mask.end(), [](std::uint8_t v) { return v != 0; });
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if ((*l)->generation != generation || (*l)->source != source) return {};
  if (any) {
    (*l)->selection = SelectionMask{source->width(), source->height(), std::move(mask)};
  } else {
    (*l)->selection.reset();
  }
  (*l)->selection_overlay = any;
  return {};
}

Result<void, std::string> modify_selection(const AppEngineState& state, const std::string& action,
                                           std::int32_t amount) {
  const SharedImage source = ZAVREN_TRY(source_image(state));
  // The mask and the picture it covers, one photo's; the mask is changed without the lock and
  // stored while that photo is still open (the later store wins).
  std::optional<SelectionMask> mask;
  std::uint64_t generation = 0;
  {
    auto sel = state->document.lock();
    if (!sel) return Err(std::string(kLockText));
    if (action == "toggle_overlay" || action == "clear") {
      if (action == "clear") (*sel)->selection.reset();
      bool& overlay = (*sel)->selection_overlay;
      overlay = action == "clear" ? false : !overlay;
      return {};
    }
    if (!(*sel)->source || *(*sel)->source != source) return {};
    mask = (*sel)->selection;
    generation = (*sel)->generation;
  }
  if (!mask) return {};
  const std::uint32_t w = source->width();
  const std::uint32_t h = source->height();
  // |INT32_MIN| does not fit in 32 bits; the engine caps every radius far below it anyway.
  const std::int32_t magnitude = amount == INT32_MIN ? INT32_MAX : std::abs(amount);
  std::vector<std::uint8_t>& bytes = mask->coverage;
  if (action == "invert") {
    bytes = se::invert_selection_mask(bytes);
  } else if (action == "expand") {
    bytes = se::expand_contract_selection_mask(bytes, w, h, magnitude);
  } else if (action == "contract") {
    bytes = se::expand_contract_selection_mask(bytes, w, h, -magnitude);
  } else if (action == "feather") {
    bytes =
        se::feather_selection_mask(bytes, w, h, static_cast<std::uint64_t>(std::max(amount, 1)));
  } else if (action == "refine_edge") {
    bytes = se::refine_selection_edge(*source, bytes,
                                      static_cast<std::uint64_t>(std::clamp(amount, 1, 8)));
  }
  auto sel = state->document.lock();
  if (!sel) return Err(std::string(kLockText));
  if ((*sel)->generation == generation && (*sel)->source == source)
    (*sel)->selection = std::move(mask);
  return {};
}

Result<BlockingJob, std::string> selection_apply(const CommandContext& ctx,
                                                 const CommandArgs& args) {
  se::SelectionGeometry geometry = ZAVREN_TRY(args.required<se::SelectionGeometry>("geom"));
  const se::SelectionOp op = ZAVREN_TRY(args.required<se::SelectionOp>("op"));
  return BlockingJob([state = ctx.state, geometry = std::move(geometry), op]() -> CommandOutcome {
    ZAVREN_TRY(apply_shape(state, geometry, op));
    return layers_state_value(rerender_layers_state(state));
  });
}

Result<BlockingJob, std::string> selection_modify(const CommandContext& ctx,
                                                  const CommandArgs& args) {
  std::string action = ZAVREN_TRY(args.required<std::string>("action"));
  const std::optional<std::int32_t> amount = ZAVREN_TRY(args.optional<std::int32_t>("amount"));
  return BlockingJob([state = ctx.state, action = std::move(action),
                      amount = amount.value_or(kDefaultAmount)]() -> CommandOutcome {
    ZAVREN_TRY(modify_selection(state, action, amount));
    return layers_state_value(rerender_layers_state(state));
  });
}

}  // namespace

void add_selection_commands(CommandHandlers& h) {
  h.set_async("selection_apply", &selection_apply);
  h.set_async("selection_modify", &selection_modify);
}

}  // namespace zavren::backend
