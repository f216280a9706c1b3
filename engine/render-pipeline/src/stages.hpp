// The shape every stage of the render has, and the one list they run in.
//
// A stage is a type with a row (its id and, for the develop's stages, the node of the develop
// stage graph it belongs to), a test whether it is active for the request, and its process: the
// picture of the stage before in, its own out, with the render's context. The list names the
// stages in the order they run; the render calls each one's active() and process() directly (the
// list is a type, not a table of pointers), and the diagnostics report reads its rows.
//
//   struct Denoise {
//     static constexpr StageRow row{"denoise", &kDenoiseGroup};
//     static bool active(const StageContext& ctx);
//     static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
//                                              StageOutput& out);
//   };
//
// A stage writes its picture into a view it asks the output for (fresh(), over_input_or_fresh(),
// in_place()), or hands over a picture an engine made (take()); a stage that asks for nothing
// leaves the picture as it was.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

namespace zavren::render_pipeline {

using contracts::EngineError;

// A node of the develop stage graph: the develop's stages belong to these, in list order.
struct StageGroup {
  std::string_view id;
  std::string_view tool;  // tag of the component the node is named after
};
inline constexpr StageGroup kOpticsCropGroup{"stage2_optics_crop", "optics_crop"};
inline constexpr StageGroup kExpandHealLiquifyGroup{"stage3_expand_heal_liquify", "manual_liquify"};
inline constexpr StageGroup kDenoiseGroup{"stage3_wavelet_denoise", "denoise_expand"};
inline constexpr StageGroup kGlobalDevelopGroup{"stage2_tiled_gpu_develop", "preview_tone"};
inline constexpr StageGroup kSkinGroup{"stage3_gpu_freq_sep_skin_lab", "skin_freq_sep"};
inline constexpr StageGroup kDodgeBurnMasksGroup{"stage3_dodge_burn_masks", "manual_masks"};

// A stage's id and its group (none for the stages around the develop). The develop's time
// (RenderedPicture::render_ms) is the time of the stages with a group.
struct StageRow {
  std::string_view id;
  const StageGroup* group = nullptr;
};

// What a render hands from stage to stage besides the picture.
struct StageContext {
  const RenderRequest& request;
  const RenderEngines& engines;
  // The request's settings sanitized once: what the develop's stages read.
  const contracts::PreviewAdjustments& settings;
  RenderedPicture& out;
  SharedImage inpainted;  // the glare-free source, for the portrait stage
};

// The picture between two stages: the request's source, borrowed, until a stage makes a picture
// of its own. A picture of its own that a later stage replaces goes back to the pixel-buffer
// pool, for the next stage or the next render.
class WorkingPicture {
 public:
  explicit WorkingPicture(const ImageRgba8& source) : current_(&source) {}
  const ImageRgba8& image() const { return *current_; }
  // The picture when the render owns it (a stage may then change it in place), else none.
  ImageRgba8* owned() { return owned_ ? &*owned_ : nullptr; }
  void replace(ImageRgba8&& next);
  // The picture, moved out when owned, else a copy of the borrowed one.
  ImageRgba8 take();

 private:
  const ImageRgba8* current_;
  std::optional<ImageRgba8> owned_;
};

// The picture a stage reads: the picture of the stage before.
class StageInput {
 public:
  explicit StageInput(const ImageRgba8& picture) : picture_(picture) {}
  contracts::ConstRgba8View view() const { return contracts::view_of(picture_); }
  // The same pixels as a whole picture, for the engines that take one.
  const ImageRgba8& image() const { return picture_; }
  std::uint32_t width() const { return picture_.width(); }
  std::uint32_t height() const { return picture_.height(); }

 private:
  const ImageRgba8& picture_;
};

// Where a stage puts its picture.
class StageOutput {
 public:
  explicit StageOutput(WorkingPicture& work) : work_(work) {}
  StageOutput(const StageOutput&) = delete;
  StageOutput& operator=(const StageOutput&) = delete;

  // A width × height picture from the pool, not cleared: the stage writes every byte. It does
  // not overlap the input.
  contracts::Rgba8View fresh(std::uint32_t width, std::uint32_t height);
  // The input's own pixels when the render owns them (the stage writes over its input, reading
  // every pixel before it writes it), else fresh() at the input's size.
  contracts::Rgba8View over_input_or_fresh();
  // The input's pixels to change in place: made the render's own first when they are borrowed.
  // The input view then shows the changes as they are written.
  contracts::Rgba8View in_place();
  // A picture an engine made; it replaces anything asked for above.
  void take(ImageRgba8&& picture);
  // The input picture itself, for an engine that consumes it (a copy when it is borrowed). The
  // input may not be read afterwards; the stage take()s the engine's picture.
  ImageRgba8 claim_input();

  // The stage's picture becomes the working picture (the runner calls it after process()).
  Result<void, EngineError> finish();

 private:
  WorkingPicture& work_;
  std::vector<std::uint8_t> fresh_;
  std::uint32_t fresh_width_ = 0;
  std::uint32_t fresh_height_ = 0;
  bool has_fresh_ = false;
  std::optional<ImageRgba8> made_;
};

// ---- the stages, in the order they run -------------------------------------------------------

// The source with glasses glare inpainted by the LaMa module, for the portrait stage (previews
// and exports); the picture passes through.
struct GlareInpaint {
  static constexpr StageRow row{"glare_inpaint"};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// The lens and camera profile (optics_db).
struct OpticsProfile {
  static constexpr StageRow row{"optics_profile", &kOpticsCropGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// Rotation, lens distortion, perspective and the crop rectangle (preview_tone).
struct OpticsCrop {
  static constexpr StageRow row{"optics_crop", &kOpticsCropGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct EdgeExpand {
  static constexpr StageRow row{"edge_expand", &kExpandHealLiquifyGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct HealClone {
  static constexpr StageRow row{"heal_clone", &kExpandHealLiquifyGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// The liquify strokes with background repair behind the subject matte, by the posture pass.
struct PostureRepair {
  static constexpr StageRow row{"posture_repair", &kExpandHealLiquifyGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// After the repair: only the freeze strokes and their overlay.
struct FreezeOverlay {
  static constexpr StageRow row{"freeze_overlay", &kExpandHealLiquifyGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// The posture and clothing sliders, when there is no repair.
struct Posture {
  static constexpr StageRow row{"posture", &kExpandHealLiquifyGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// The liquify strokes and freeze overlay, when neither the repair nor the posture pass runs.
struct Liquify {
  static constexpr StageRow row{"liquify", &kExpandHealLiquifyGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct Denoise {
  static constexpr StageRow row{"denoise", &kDenoiseGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// The fifteen sliders, wheels, HSL, curves and colour match: GPU tiles under the dispatch lock,
// recomputed on the CPU when the GPU fails, or the CPU develop.
struct GlobalDevelop {
  static constexpr StageRow row{"global_develop", &kGlobalDevelopGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// Frequency separation: the GPU pass, with the CPU guided filter as fallback.
struct FreqSep {
  static constexpr StageRow row{"freq_sep", &kSkinGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct SkinLab {
  static constexpr StageRow row{"skin_lab", &kSkinGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct Portrait {
  static constexpr StageRow row{"portrait", &kSkinGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct Scene {
  static constexpr StageRow row{"scene", &kSkinGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct DodgeBurn {
  static constexpr StageRow row{"dodge_burn", &kDodgeBurnMasksGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct LocalMasks {
  static constexpr StageRow row{"masks", &kDodgeBurnMasksGroup};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// The NAFNet module's denoised source blended into the developed picture.
struct AiDenoise {
  static constexpr StageRow row{"ai_denoise"};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct BrushStrokes {
  static constexpr StageRow row{"brush_strokes"};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
struct Layers {
  static constexpr StageRow row{"layers"};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// The photo's look and effect layers.
struct Filters {
  static constexpr StageRow row{"filters"};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};
// The selection drawn over the preview.
struct Selection {
  static constexpr StageRow row{"selection"};
  static bool active(const StageContext& ctx);
  static Result<void, EngineError> process(StageContext& ctx, const StageInput& in,
                                           StageOutput& out);
};

// Runs one stage when it is active: its picture becomes the working picture.
template <class Stage>
Result<void, EngineError> run_stage(StageContext& ctx, WorkingPicture& work);

template <class... Stage>
struct StageList {
  // Every stage in order; the first error ends the render.
  static Result<void, EngineError> run(StageContext& ctx, WorkingPicture& work) {
    Result<void, EngineError> result;
    (void)((result = run_stage<Stage>(ctx, work)) && ...);
    return result;
  }
  static std::vector<StageRow> rows() { return {Stage::row...}; }
  // The rows of the stages active for the request, in order.
  static std::vector<StageRow> active_rows(const StageContext& ctx) {
    std::vector<StageRow> out;
    ((Stage::active(ctx) ? out.push_back(Stage::row) : void()), ...);
    return out;
  }
};

// The render, one row per stage.
using Stages = StageList<GlareInpaint,   //
                         OpticsProfile,  //
                         OpticsCrop,     //
                         EdgeExpand,     //
                         HealClone,      //
                         PostureRepair,  //
                         FreezeOverlay,  //
                         Posture,        //
                         Liquify,        //
                         Denoise,        //
                         GlobalDevelop,  //
                         FreqSep,        //
                         SkinLab,        //
                         Portrait,       //
                         Scene,          //
                         DodgeBurn,      //
                         LocalMasks,     //
                         AiDenoise,      //
                         BrushStrokes,   //
                         Layers,         //
                         Filters,        //
                         Selection>;

// Whether the develop's retouch stages run for the request: every purpose but the thumbnails,
// which are developed with the geometry and the global develop alone.
bool develops_retouch(const StageContext& ctx);

}  // namespace zavren::render_pipeline
