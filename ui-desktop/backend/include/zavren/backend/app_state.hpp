// The studio's one application state, grouped by domain: the open photo (`document`), its
// develop settings, undo history and timeline (`develop`), layers, brushes and selection
// (`editing`), result caches (`caches`), what the AI made of the photo (`ai_results`), the
// session folder and tethered capture (`workflow`), with the engine mode and the shared engines
// beside them. Every field sits behind its own named lock (the names the error texts use:
// "History lock poisoned", "Timeline lock", ...); the engines are shared and guard themselves.
//
// AppEngineState is a handle: copies share one record, which lives until the last handle goes.
// Commands copy the handle into their blocking jobs, so the record outlives every running job.
//
// Lock discipline: hold a field lock only to copy a value out, swap one in or make a short
// change; render, infer and touch files after releasing it. Take locks one after another; the
// only pairs held together are develop.timeline then develop.timeline_cursor, and
// ai_results.matte_base then ai_results.ai_analysis. A lock whose holder failed (an exception
// escaped while it was held) stays marked for the rest of the run; each call site answers its
// own text or goes on with a neutral value.
//
// Thread safety: a handle may be copied and used on any thread; fields only through their locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zavren/backend/edit_history.hpp"
#include "zavren/backend/layer_stack_render.hpp"
#include "zavren/backend/session_scan.hpp"
#include "zavren/backend/tether_capture.hpp"
#include "zavren/backend/viewport_pictures.hpp"
#include "zavren/bridge_records/engine_mode.hpp"
#include "zavren/bridge_records/tool_settings_records.hpp"
#include "zavren/brush_engine/brush_records.hpp"
#include "zavren/chat_assistant/local_chat_server.hpp"
#include "zavren/contracts/develop_section.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/photo_culling.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/generative_engine/variation_synthesis.hpp"
#include "zavren/layers_engine/layer_document.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/render_pipeline/render_caches.hpp"
#include "zavren/render_pipeline/schedule.hpp"
#include "zavren/semantic_search/session_index.hpp"
#include "zavren/support/poison_mutex.hpp"

namespace zavren::session_store {
class SessionStore;
}
namespace zavren::gpu_core {
class GpuDevelopEngine;
}
namespace zavren::color_mgmt {
class ColorManager;
}
namespace zavren::analysis {
struct AiVisionMaskPack;
}
namespace zavren::provider_onnx_local {
using analysis::AiVisionMaskPack;
class AiProvider;
}  // namespace zavren::provider_onnx_local

namespace zavren::backend {

// A keep or erase stroke of the subject matte (matte_strokes.hpp holds the painting).
struct MatteStrokeStep {
  std::string id;
  std::vector<std::array<float, 2>> points;
  float radius = 0.03f;
  float softness = 50.0f;
  bool keep_subject = true;
  bool operator==(const MatteStrokeStep&) const = default;
};
// The timeline keeps the newest 160 steps.
inline constexpr std::size_t kMaxTimelineSteps = 160;
// A photo is replaced by at most this many pictures (each is made again when it opens).
inline constexpr std::size_t kMaxPictureSteps = 64;

// The copy of a picture kept in the studio's private data folder: its name (the digest of its
// content; empty until it is kept) and its size.
struct KeptPicture {
  std::string digest;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool empty() const { return digest.empty(); }
  bool operator==(const KeptPicture&) const = default;
};

// The pixel layer a generative run placed: its id and name, and the picture and mask it holds,
// with their kept copies. A picture whose kept copy could not be read is empty (0 × 0) and keeps
// the copy's name, so that it comes back with the file.
struct GeneratedLayer {
  std::string layer_id;
  std::string layer_name;
  contracts::ImageRgba8 image;
  std::vector<std::uint8_t> mask;  // one byte per picture pixel, as the variation made it
  KeptPicture kept_image;
  KeptPicture kept_mask;
};

// A picture the open photo was replaced with by a geometry or restore tool, as a recipe: the
// tool's settings and the document's quarter turns it was applied at. The stored edit keeps the
// recipes in order, and opening the photo makes the picture again from its full-size decode.
struct PictureStep {
  std::variant<bridge_records::GuidedUprightSettings, bridge_records::PuppetWarpSettings,
               bridge_records::AlbumRestoreSettings>
      settings;
  std::int32_t rotation_deg = 0;
  bool operator==(const PictureStep&) const = default;
};

// What the timeline state reply reads of a recorded step, with the develop settings the step
// made current (the section it changed, `All` for the whole record), the matte stroke it
// painted, or the retouch brush stroke it added.
struct TimelineStep {
  std::string id;
  std::string label;
  std::string kind;
  bool enabled = true;
  contracts::DevelopSection section = contracts::DevelopSection::All;
  std::optional<contracts::PreviewAdjustments> adjustments;
  std::optional<MatteStrokeStep> matte;
  std::optional<brush_engine::UniversalBrushStroke> brush;
  // The document's quarter turns with this step in effect (0, 90, 180 or 270): the rebuild of the
  // edit turns the photo as the last step it applies had it.
  std::optional<std::int32_t> rotation_deg;
  // The backdrop a backdrop step placed behind the subject; the rebuild composes it again, over
  // the generated picture it was composed over (shared: a full picture) when it had one.
  std::optional<bridge_records::BackdropComposeSettings> backdrop;
  std::shared_ptr<const contracts::ImageRgba8> backdrop_picture;
  KeptPicture kept_backdrop_picture;
  // The sky a sky step painted; the rebuild paints it again.
  std::optional<bridge_records::SkyReplaceSettings> sky;
  // The generated layer a generative run placed (shared: it holds a full picture).
  std::shared_ptr<const GeneratedLayer> generated_layer;
};

using SharedImage = std::shared_ptr<const contracts::ImageRgba8>;
// The AI analysis of the open photo (faces, parsing map, subject matte, depth, poses), shared.
using SharedMaskPack = std::shared_ptr<const provider_onnx_local::AiVisionMaskPack>;

// The encoded "before" preview and the keys it was made for. The text (megabytes of PNG data
// URL) is shared, so a render takes it under the lock without copying it there.
struct BeforeCache {
  std::string document_id;
  std::string display_key;
  std::shared_ptr<const std::string> data_url;
};

// The last developed "after" preview and everything it was made from. A render whose inputs are
// all the same (a slider's committed value right after its live value) takes it instead of
// developing again. The source and the analysis are held weakly: a replaced picture never matches.
struct AfterCache {
  std::weak_ptr<const contracts::ImageRgba8> source;
  std::weak_ptr<const provider_onnx_local::AiVisionMaskPack> analysis;
  bool with_analysis = false;
  std::string document_id;
  std::string display_key;
  bool gpu_available = false;
  std::uint32_t tile_size = 0;
  contracts::PreviewAdjustments settings;
  std::shared_ptr<const std::string> data_url;
  // The same picture fitted inside the viewport sizes announced when it was made.
  std::shared_ptr<const FitPictures> fits;
  raw_io::Histogram histogram;
  std::string display_profile;
  double render_ms = 0.0;
  std::uint64_t tiles_dispatched = 0;
  bool executed_on_gpu = false;
};

// The last file decoded at full size (1:1 loupe, export), in the file's own orientation, and the
// open photo's picture made again from it with the picture steps `replaced_for` (at the quarter
// turns `replaced_rotation`).
struct LoupeCache {
  std::string path;
  SharedImage image;
  SharedImage replaced;
  std::vector<PictureStep> replaced_for;
  std::int32_t replaced_rotation = 0;
};

using render_pipeline::DenoiseCacheEntry;
using render_pipeline::InpaintCacheEntry;
using render_pipeline::RenderGraph;
using render_pipeline::SelectionMask;

// Saves to a photo refused because its stored edit could not be read when it was opened.
struct SaveBlock {
  std::string path;
  std::string reason;
};

template <class T>
using Locked = support::PoisonMutex<T>;

// The open photo: what it is, its pictures and the state kept with it.
struct DocumentState {
  Locked<std::optional<raw_io::ImageMeta>> meta{"Meta"};
  Locked<std::optional<SharedImage>> source{"Source"};
  Locked<std::optional<SharedImage>> original{"Orig"};
  // The photo's accumulated quarter turns in degrees (0..359).
  Locked<std::int32_t> rotation{"Rotation", 0};
  Locked<contracts::PhotoCullingState> culling{"Culling"};
  Locked<contracts::DevelopSection> compare_section{"Compare", contracts::DevelopSection::All};
  Locked<std::optional<SaveBlock>> save_blocked{"Save block"};
  // The pictures the photo was replaced with, oldest first (see PictureStep).
  Locked<std::vector<PictureStep>> picture_steps{"Picture steps"};
  // Counts the photo opens: odd while an open is replacing the document, even again once its
  // path, settings, history and timeline have all changed. A save reads it before and after it
  // copies the path and the history, so it never pairs one photo's path with another's edit.
  std::atomic<std::uint64_t> generation{0};
  // The switches under way. Two may overlap (a merge result opened while a photo opens), and
  // then the generation is even again in the middle of both: a save checks this count as well.
  std::atomic<std::uint32_t> switching{0};
};

// The develop chain, the settings in effect, the undo history and the timeline of steps.
struct DevelopState {
  Locked<RenderGraph> graph{"Graph"};
  Locked<contracts::PreviewAdjustments> adjustments{"Adjustments"};
  Locked<EditHistory> history{"History"};
  Locked<std::vector<TimelineStep>> timeline{"Timeline"};
  Locked<std::size_t> timeline_cursor{"Cursor", std::size_t{0}};
  // The settings the timeline's steps apply to: the photo's stored edit as it was opened (the
  // defaults for a photo without one), so that rebuilding the edit keeps what earlier sessions
  // did.
  Locked<contracts::PreviewAdjustments> timeline_base{"Timeline base"};

  // Empties the timeline, puts its cursor at the start and its base back to the defaults, one
  // lock after another; a marked lock is passed over.
  void clear_timeline();
};

// Layers, retouch brushing and the selection.
struct EditingState {
  Locked<std::optional<layers_engine::LayerDocument>> layers{"Layer"};
  Locked<std::vector<brush_engine::UniversalBrushStroke>> brush_strokes{"Brush"};
  Locked<std::vector<brush_engine::CustomBrushPreset>> custom_brushes{"Custom brush"};
  Locked<std::optional<SelectionMask>> selection{"Sel"};
  Locked<bool> selection_overlay{"Sel overlay", false};

  // Drops the brush strokes and the selection and hides the selection overlay, one lock after
  // another; a marked lock is passed over.
  void clear_strokes_and_selection();
};

// Results kept to be reused while their inputs are unchanged.
struct CacheState {
  Locked<std::optional<BeforeCache>> before_cache{"State"};
  Locked<std::optional<AfterCache>> after_cache{"After cache"};
  Locked<std::optional<LoupeCache>> loupe_cache{"Cache"};
  Locked<std::optional<InpaintCacheEntry>> inpaint_cache{"Inpaint cache"};
  Locked<std::optional<DenoiseCacheEntry>> denoise_cache{"Denoise cache"};
  // The layers scaled to the preview's size, reused while they are unchanged. Its entries share
  // the tiles of the layers they were scaled from: a replaced document empties it.
  Locked<LayerScaleCache> layer_scale_cache{"Layer scale cache"};

  // Once a document has given way to a smaller one: the memory the larger one leaves goes back
  // to the system (the pixel buffers pooled at its size, and the heap the allocator keeps from
  // its freed pictures and tiles). The caller has let go of the document itself first.
  static void release_larger_document();
};

// What the AI made of the open photo.
struct AiResultState {
  Locked<std::optional<SharedMaskPack>> ai_analysis{"AI analysis"};
  Locked<std::optional<SharedMaskPack>> matte_base{"Matte base"};
  Locked<std::optional<generative_engine::GenerativeVariationCache>> variations{"Variations"};
  // The settings the last scene backdrop was composed with.
  Locked<std::optional<bridge_records::BackdropComposeSettings>> backdrop{"Backdrop"};
};

// The session folder in view and the tethered capture.
struct WorkflowState {
  Locked<std::optional<SessionFolderScan>> session{"Session"};
  Locked<std::shared_ptr<TetherSlot>> tether{"Tether"};
  // The offline index of the folder indexed last; replaced whole by each indexing run.
  Locked<std::vector<semantic_search::SemanticIndexEntry>> semantic_index{"Semantic index"};
};

struct AppEngineShared {
  // Engines, shared and thread-safe by themselves.
  std::shared_ptr<gpu_core::GpuDevelopEngine> gpu;
  std::shared_ptr<color_mgmt::ColorManager> color;
  std::shared_ptr<session_store::SessionStore> store;
  std::shared_ptr<provider_onnx_local::AiProvider> ai;
  // The chat-model server (lock "LLM"); it is stopped when the state goes.
  chat_assistant::LlmSlot llm;
  Locked<bridge_records::EngineMode> mode{"Mode", bridge_records::EngineMode::LocalAiOffline};
  // The viewport sizes the windows show their photo at (the bridge counts them; the preview
  // makes its after picture for each).
  std::shared_ptr<AnnouncedViewports> viewports = std::make_shared<AnnouncedViewports>();

  DocumentState document;
  DevelopState develop;
  EditingState editing;
  CacheState caches;
  AiResultState ai_results;
  WorkflowState workflow;
};

// What start-up hands to the state record.
struct AppEngines {
  std::shared_ptr<gpu_core::GpuDevelopEngine> gpu;
  std::shared_ptr<color_mgmt::ColorManager> color;
  std::shared_ptr<session_store::SessionStore> store;
  std::shared_ptr<provider_onnx_local::AiProvider> ai;
};

class AppEngineState {
 public:
  // The record with its start values: the develop chain, a history holding "Original", default
  // adjustments, mode local_ai_offline, compare section all, everything else empty.
  static AppEngineState create(AppEngines engines, RenderGraph graph);

  AppEngineShared& operator*() const { return *shared_; }
  AppEngineShared* operator->() const { return shared_.get(); }
  long use_count() const { return shared_.use_count(); }

 private:
  explicit AppEngineState(std::shared_ptr<AppEngineShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<AppEngineShared> shared_;
};

// Whether any of the fields' locks was left poisoned by a failed holder.
template <class... Fields>
bool any_poisoned(const Fields&... fields) {
  return (fields.is_poisoned() || ...);
}

// Fallback readers for call sites that must go on when a lock's holder failed.
template <class E>
std::vector<E> list_or_empty(Locked<std::vector<E>>& field) {
  auto locked = field.lock();
  if (!locked) return {};
  return **locked;
}

// The built picture, or the fallback when building it failed (the error is dropped).
template <class Error>
contracts::ImageRgba8 rgba_or_fallback(Result<contracts::ImageRgba8, Error> built,
                                       contracts::ImageRgba8 fallback) {
  if (!built) return fallback;
  return std::move(built).value();
}

inline contracts::PhotoCullingState culling_or_default(
    Locked<contracts::PhotoCullingState>& field) {
  auto locked = field.lock();
  if (!locked) return contracts::PhotoCullingState{};
  return **locked;
}

}  // namespace zavren::backend
