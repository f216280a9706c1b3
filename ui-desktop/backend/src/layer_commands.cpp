#include "zavren/backend/layer_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zavren/backend/batch_closures.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/layers_reply.hpp"
#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::backend {

namespace le = layers_engine;

namespace {

constexpr const char* kNoDocument = "No active document";
constexpr const char* kNeedsAnalysis =
    "Run Local AI Analysis first to build an AI Subject/Background mask";
// A selection made on another canvas size cannot serve as a layer mask: the compositor reads
// one byte per document pixel.
constexpr const char* kSelectionSize = "The selection does not match the document size";

std::optional<std::vector<std::uint8_t>> copy_selection(const OpenDocument& doc) {
  if (!doc.selection) return std::nullopt;
  return doc.selection->coverage;
}

Result<void, std::string> check_mask_length(const std::optional<std::vector<std::uint8_t>>& mask,
                                            const le::LayerDocument& doc) {
  if (mask && mask->size() != std::size_t{doc.width} * doc.height) {
    return Err(std::string(kSelectionSize));
  }
  return {};
}

Result<void, std::string> add_layer(const AppEngineState& state, std::string name,
                                    le::LayerKind kind, bool use_selection) {
  // The selection and the layers of one photo: read in one holding of the lock.
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  std::optional<std::vector<std::uint8_t>> mask;
  if (use_selection) mask = copy_selection(**l);
  if (!(*l)->layers) return Err(std::string(kNoDocument));
  le::LayerDocument& doc = *(*l)->layers;
  ZAVREN_TRY(check_mask_length(mask, doc));
  const bool pixel = std::holds_alternative<le::PixelLayer>(kind);
  le::Layer layer = le::make_layer(std::move(name), std::move(kind));
  if (pixel) layer.raster = le::LayerDocument::empty_raster(doc.width, doc.height);
  layer.mask = std::move(mask);
  doc.push_layer(std::move(layer));
  return {};
}

Result<void, std::string> move_layer(const AppEngineState& state, const std::string& id,
                                     std::uint64_t index) {
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if ((*l)->layers) ((*l)->layers)->move_layer(id, index);
  return {};
}

Result<void, std::string> remove_layer(const AppEngineState& state, const std::string& id) {
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if ((*l)->layers) ((*l)->layers)->remove_layer(id);
  return {};
}

float clamp_percent(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 100.0f);
}

Result<void, std::string> update_layer(const AppEngineState& state, const std::string& id,
                                       const le::LayerUpdatePatch& patch) {
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  if (!(*l)->layers) return Err(std::string(kNoDocument));
  le::Layer* layer = ((*l)->layers)->find_layer(id);
  if (!layer) return Err("Layer " + id + " not found");
  if (patch.name) layer->name = *patch.name;
  if (patch.opacity) layer->opacity = clamp_percent(*patch.opacity);
  if (patch.visible) layer->visible = *patch.visible;
  if (patch.locked) layer->locked = *patch.locked;
  if (patch.fill) layer->fill = clamp_percent(*patch.fill);
  if (patch.blend_mode) layer->blend_mode = *patch.blend_mode;
  if (patch.clip_to_below) layer->clip_to_below = *patch.clip_to_below;
  if (patch.blend_if) layer->blend_if = *patch.blend_if;
  if (patch.transform) layer->transform = *patch.transform;
  if (patch.mask_enabled) layer->mask_enabled = *patch.mask_enabled;
  if (patch.mask_inverted) layer->mask_inverted = *patch.mask_inverted;
  if (patch.adjustment_params) {
    if (auto* adj = std::get_if<le::AdjustmentLayer>(&layer->kind)) {
      adj->params = *patch.adjustment_params;
    }
  }
  return {};
}

// The subject matte resampled to width × height by the nearest sample, corners on corners.
std::vector<std::uint8_t> resample_matte(const provider_onnx_local::AiVisionMaskPack& pack,
                                         std::uint32_t width, std::uint32_t height,
                                         bool background) {
  std::vector<std::uint8_t> mask = new_mask_buffer(false, std::size_t{width} * height);
  const float fx = static_cast<float>(pack.matte_w - 1);
  const float fy = static_cast<float>(pack.matte_h - 1);
  const float dw = static_cast<float>(std::max<std::uint32_t>(width, 2) - 1);
  const float dh = static_cast<float>(std::max<std::uint32_t>(height, 2) - 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto sy = static_cast<std::size_t>(std::round(fy * (static_cast<float>(y) / dh)));
    const std::size_t row = std::min<std::size_t>(sy, pack.matte_h - 1) * pack.matte_w;
    std::uint8_t* out = mask.data() + std::size_t{y} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto sx = static_cast<std::size_t>(std::round(fx * (static_cast<float>(x) / dw)));
      const std::uint8_t v = pack.subject_matte[row + std::min<std::size_t>(sx, pack.matte_w - 1)];
      out[x] = background ? static_cast<std::uint8_t>(255 - v) : v;
    }
  }
  return mask;
}

Result<void, std::string> mask_from_source(const AppEngineState& state, const std::string& id,
                                           const std::string& source) {
  // The analysis, the selection and the layers of one photo: read in one holding of the lock.
  auto l = state->document.lock();
  if (!l) return Err(std::string(kLockText));
  const std::optional<SharedMaskPack> pack = (*l)->ai_analysis;
  const std::optional<std::vector<std::uint8_t>> selection =
      source == "selection" ? copy_selection(**l) : std::nullopt;
  if (!(*l)->layers) return Err(std::string(kNoDocument));
  le::LayerDocument& doc = *(*l)->layers;
  const std::size_t pixels = std::size_t{doc.width} * doc.height;
  std::optional<std::vector<std::uint8_t>> mask;
  if (source == "subject" || source == "background") {
    // A matte shorter than its stated size is as unusable as none at all.
    const bool usable =
        pack && *pack && (*pack)->matte_w != 0 && (*pack)->matte_h != 0 &&
        (*pack)->subject_matte.size() == std::size_t{(*pack)->matte_w} * (*pack)->matte_h;
    if (!usable) return Err(std::string(kNeedsAnalysis));
    mask = resample_matte(**pack, doc.width, doc.height, source == "background");
  } else if (source == "selection") {
    ZAVREN_TRY(check_mask_length(selection, doc));
    mask = selection;
  } else if (source != "clear") {
    mask = new_mask_buffer(true, pixels);
  }
  le::Layer* layer = doc.find_layer(id);
  if (!layer) return Err(std::string("Layer not found"));
  layer->mask = std::move(mask);
  layer->mask_inverted = false;
  layer->mask_enabled = true;
  return {};
}

// The job of a layer command: the change, then the re-render and the reply.
template <class Change>
BlockingJob layers_job(AppEngineState state, Change change) {
  return BlockingJob([state = std::move(state), change = std::move(change)]() -> CommandOutcome {
    auto changed = change(state);
    if (!changed) return Err(std::move(changed).error());
    return layers_state_value(rerender_layers_state(state));
  });
}

Result<BlockingJob, std::string> layers_add(const CommandContext& ctx, const CommandArgs& args) {
  std::string name = ZAVREN_TRY(args.required<std::string>("name"));
  le::LayerKind kind = ZAVREN_TRY(args.required<le::LayerKind>("kind"));
  const std::optional<bool> use_selection =
      ZAVREN_TRY(args.optional<bool>("useActiveSelectionMask"));
  return layers_job(ctx.state, [name = std::move(name), kind = std::move(kind),
                                use = use_selection.value_or(false)](const AppEngineState& s) {
    return add_layer(s, name, kind, use);
  });
}

Result<BlockingJob, std::string> layers_move(const CommandContext& ctx, const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("layerId"));
  const std::uint64_t index =
      ZAVREN_TRY(bridge_records::read_usize_arg({args.command(), "newIndex", args.payload()}));
  return layers_job(ctx.state, [id = std::move(id), index](const AppEngineState& s) {
    return move_layer(s, id, index);
  });
}

Result<BlockingJob, std::string> layers_remove(const CommandContext& ctx, const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("layerId"));
  return layers_job(ctx.state,
                    [id = std::move(id)](const AppEngineState& s) { return remove_layer(s, id); });
}

Result<BlockingJob, std::string> layers_update(const CommandContext& ctx, const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("layerId"));
  le::LayerUpdatePatch patch = ZAVREN_TRY(args.required<le::LayerUpdatePatch>("patch"));
  return layers_job(ctx.state, [id = std::move(id), patch = std::move(patch)](
                                   const AppEngineState& s) { return update_layer(s, id, patch); });
}

Result<BlockingJob, std::string> layers_mask_from_source(const CommandContext& ctx,
                                                         const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("layerId"));
  std::string source = ZAVREN_TRY(args.required<std::string>("source"));
  return layers_job(ctx.state,
                    [id = std::move(id), source = std::move(source)](const AppEngineState& s) {
                      return mask_from_source(s, id, source);
                    });
}

}  // namespace

void add_layer_commands(CommandHandlers& h) {
  h.set_async("layers_add", &layers_add);
  h.set_async("layers_move", &layers_move);
  h.set_async("layers_remove", &layers_remove);
  h.set_async("layers_update", &layers_update);
  h.set_async("layers_mask_from_source", &layers_mask_from_source);
}

}  // namespace zavren::backend
