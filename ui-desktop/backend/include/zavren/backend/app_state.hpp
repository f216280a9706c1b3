// The studio's one application state: the open photo as one value (`OpenDocument`, behind the
// one `document` lock), the caches made from it (`caches`, each behind its own lock and keyed by
// what it was made from), the session folder and tethered capture (`workflow`), the engine mode,
// the develop chain, the saved brushes and the shared engines beside them.
//
// AppEngineState is a handle: copies share one record, which lives until the last handle goes.
// Commands copy the handle into their blocking jobs, so the record outlives every running job.
//
// Lock discipline: hold a lock only to copy a value out, swap one in or make a short change;
// render, infer and touch files after releasing it. A command that reads several parts of the
// document reads them under one holding of its lock, so they are one photo's; a command that
// works without the lock and comes back to change the document checks that its generation is
// the one it read. The document lock is never held while another lock of the state is taken. A
// lock whose holder failed (an exception escaped while it was held) stays marked for the rest of
// the run; each call site answers its own text or goes on with a neutral value.
//
// Thread safety: a handle may be copied and used on any thread; fields only through their locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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
// A photo is replaced by at most this many pictures.
inline constexpr std::size_t kMaxPictureSteps = 64;
// An opening makes at most this many replaced pictures again with their tools (a stored edit
// whose kept picture is missing); one with more opens without its stored edit.
inline constexpr std::size_t kMaxReplayedPictureSteps = 4;

// The copy of a picture kept in the studio's private data folder: its name (the digest of its
// content; empty until it is kept) and its size.
struct KeptPicture {
  std::string digest;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool empty() const { return digest.empty(); }
  bool operator==(const KeptPicture&) const = default;
};

// The full-size picture a photo's picture steps made, kept so that an opening reads it instead
// of running the tools again: its kept copy, and the digest of the file's bytes and the steps it
// was made from (an opening takes it only while both are the same). Empty until it is kept.
struct KeptReplacement {
  KeptPicture picture;
  std::string made_from;
  bool empty() const { return picture.empty(); }
  bool operator==(const KeptReplacement&) const = default;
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
  // Rendered from the photo scaled to the largest room: it holds the rooms' pictures only.
  bool view_size = false;
};

// The open photo scaled once to the largest room the windows show it in, for the renders at that
// size.
struct ViewSourceCache {
  std::weak_ptr<const contracts::ImageRgba8> source;
  std::shared_ptr<const contracts::ImageRgba8> scaled;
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

// The open photo's layers made at the size of its full-size picture for the 1:1 loupe, as its
// export makes them (the sky and the backdrop composed and painted again on that picture), and
// what they were made from, so that moving the loupe over an unchanged edit makes them once. The
// picture and the analysis are held weakly: a replaced one never matches.
struct LoupeLayersCache {
  std::weak_ptr<const contracts::ImageRgba8> source;
  std::weak_ptr<const provider_onnx_local::AiVisionMaskPack> analysis;
  bool with_analysis = false;
  std::uint64_t generation = 0;
  contracts::PreviewAdjustments adjustments;
  layers_engine::LayerDocument layers;  // the document's, as they stood (tiles shared)
  std::optional<bridge_records::BackdropComposeSettings> backdrop;
  std::shared_ptr<const contracts::ImageRgba8> backdrop_picture;
  std::optional<bridge_records::SkyReplaceSettings> sky;
  std::shared_ptr<const layers_engine::LayerDocument> sized;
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

// The open photo as one value: what it is, its pictures, its develop settings, undo history and
// timeline, its layers, brushing and selection, and what the AI made of it. It is reached only
// through `DocumentLock`, so a reader sees one photo's parts together, and opening another photo
// replaces the whole value in one step.
struct OpenDocument {
  std::optional<raw_io::ImageMeta> meta;
  std::optional<SharedImage> source;
  std::optional<SharedImage> original;
  // The photo's accumulated quarter turns in degrees (0..359).
  std::int32_t rotation = 0;
  contracts::PhotoCullingState culling;
  contracts::DevelopSection compare_section = contracts::DevelopSection::All;
  std::optional<SaveBlock> save_blocked;
  // The pictures the photo was replaced with, oldest first (see PictureStep).
  std::vector<PictureStep> picture_steps;
  // The kept copy of the picture those steps made (empty when it could not be kept).
  KeptReplacement kept_replaced;
  // Counts the times the document was replaced (an open, a merge result, a replaced picture). A
  // step that reads the document, works without the lock and comes back to change it checks that
  // the count is still the one it read: otherwise its result belongs to another photo.
  std::uint64_t generation = 0;

  // The settings in effect, the undo history and the timeline of steps.
  contracts::PreviewAdjustments adjustments;
  EditHistory history;
  std::vector<TimelineStep> timeline;
  std::size_t timeline_cursor = 0;
  // The settings the timeline's steps apply to: the photo's stored edit as it was opened (the
  // defaults for a photo without one), so that rebuilding the edit keeps what earlier sessions
  // did.
  contracts::PreviewAdjustments timeline_base;

  // Layers, retouch brushing and the selection.
  std::optional<layers_engine::LayerDocument> layers;
  std::vector<brush_engine::UniversalBrushStroke> brush_strokes;
  std::optional<SelectionMask> selection;
  bool selection_overlay = false;

  // What the AI made of the photo: the analysis in effect, the one the matte strokes start from,
  // the generative variations and the settings the last scene backdrop was composed with.
  std::optional<SharedMaskPack> ai_analysis;
  std::optional<SharedMaskPack> matte_base;
  std::optional<generative_engine::GenerativeVariationCache> variations;
  std::optional<bridge_records::BackdropComposeSettings> backdrop;

  // Empties the timeline, puts its cursor at the start and its base back to the defaults.
  void clear_timeline();
  // Drops the brush strokes and the selection and hides the selection overlay.
  void clear_strokes_and_selection();
};

// The one lock of the open document ("Document lock poisoned" once a holder failed). Hold it
// only to copy parts out or to change them as one step; render, infer and touch files after
// releasing it. It is not recursive: a thread that takes it again while it holds it stops the
// program with a message instead of hanging.
class DocumentLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), held_(std::move(other.held_)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->holder_.store(std::thread::id{}, std::memory_order_release);
    }

    OpenDocument& operator*() const { return *held_; }
    OpenDocument* operator->() const { return &*held_; }

   private:
    friend class DocumentLock;
    Guard(DocumentLock& owner, support::PoisonMutex<OpenDocument>::Guard held)
        : owner_(&owner), held_(std::move(held)) {}
    DocumentLock* owner_;
    support::PoisonMutex<OpenDocument>::Guard held_;
  };

  // Waits for the lock; fails (without holding it) when the lock is poisoned.
  Result<Guard, support::LockPoisoned> lock();
  bool is_poisoned() const { return value_.is_poisoned(); }
  const std::string& name() const { return value_.name(); }

 private:
  support::PoisonMutex<OpenDocument> value_{"Document"};
  std::atomic<std::thread::id> holder_{};
};

// Results kept to be reused while their inputs are unchanged.
struct CacheState {
  Locked<std::optional<BeforeCache>> before_cache{"State"};
  Locked<std::optional<AfterCache>> after_cache{"After cache"};
  Locked<std::optional<ViewSourceCache>> view_source_cache{"View source cache"};
  Locked<std::optional<LoupeCache>> loupe_cache{"Cache"};
  Locked<std::optional<LoupeLayersCache>> loupe_layers{"Loupe layers"};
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

  // The develop chain the previews run.
  Locked<RenderGraph> graph{"Graph"};
  // The brush presets the photographer saved.
  Locked<std::vector<brush_engine::CustomBrushPreset>> custom_brushes{"Custom brush"};

  DocumentLock document;
  // Kept apart from the document, each keyed by what it was made from (the document's id, its
  // picture, the file), so a cache entry of one photo is never taken for another.
  CacheState caches;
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

// The built picture, or the fallback when building it failed (the error is dropped).
template <class Error>
contracts::ImageRgba8 rgba_or_fallback(Result<contracts::ImageRgba8, Error> built,
                                       contracts::ImageRgba8 fallback) {
  if (!built) return fallback;
  return std::move(built).value();
}

}  // namespace zavren::backend
