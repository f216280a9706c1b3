/*
 * Answers the interface's calls about the local AI modules, the mask cache and the analysis of the
 * open photo. Each handler reads its arguments and takes a shared reference to the provider at
 * once, then returns a job that does the slow work, so bad arguments and an absent provider are
 * refused before a job exists. Jobs that install, verify, switch or remove a module go through
 * modules_answer, which pairs the reply with a status event for all windows; status reads, cache
 * clearing and analysis reply without one. The analysis works on a snapshot of the document and
 * stores its masks only if the same photo is still open afterwards.
 */
#include "zavren/backend/ai_module_commands.hpp"

#include <filesystem>
#include <memory>

#include "zavren/backend/document_render.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/bridge_records/ai_runtime_records.hpp"
#include "zavren/bridge_records/ai_runtime_records_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/file_access.hpp"

namespace zavren::backend {

namespace json = contracts::json;
using bridge_records::AiModulesStatus;
using provider_onnx_local::AiModuleInfo;
using provider_onnx_local::AiProvider;
using ProviderRef = std::shared_ptr<AiProvider>;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

namespace {

constexpr std::string_view kNoProvider = "AI provider is not available";

// The returned reference is captured by the job, which keeps the provider alive until the job has
// ended.
Result<ProviderRef, std::string> provider_of(const CommandContext& ctx) {
  if (!ctx.state->ai) return Err(std::string(kNoProvider));
  return ctx.state->ai;
}

// The answer of a module command: the record, with the status event sent before it.
CommandValue modules_answer(std::string answer_json, const AiModulesStatus& status) {
  // The reply and the event may carry different records: the event is the full module status in
  // each case, while the reply can be another record, as in verify_ai_module_sha256.
  CommandValue value = CommandValue::of_json(std::move(answer_json));
  value.events.push_back(PendingEvent{std::string(kAiModulesUpdatedEvent),
                                      json::to_json_text(status), EventScope::all()});
  return value;
}

// Called after the operation has succeeded, so the runtime and face detector states read here
// already reflect it. The module list is supplied by the caller.
CommandOutcome status_answer(AiProvider& ai, std::vector<AiModuleInfo> modules) {
  AiModulesStatus status{ai.ai_runtime_status(false), std::move(modules),
                         ai.face_detector_status()};
  std::string text = json::to_json_text(status);
  return modules_answer(std::move(text), status);
}

// A job whose operation returns the module list.
template <class Op>
BlockingJob list_job(ProviderRef ai, Op op) {
  // A failed operation returns before status_answer, so the caller gets the error text and no
  // window gets an event. The operation is called through a const capture, so it cannot be a
  // mutable lambda.
  return [ai = std::move(ai), op = std::move(op)]() -> CommandOutcome {
    auto done = op(*ai);
    if (!done) return Err(reply_text(done.error()));
    return status_answer(*ai, std::move(done).value());
  };
}

// A job whose operation returns one module; the answer carries the list read afterwards.
template <class Op>
BlockingJob one_module_job(ProviderRef ai, Op op) {
  return [ai = std::move(ai), op = std::move(op)]() -> CommandOutcome {
    auto done = op(*ai);
    if (!done) return Err(reply_text(done.error()));
    // The single module returned by the operation is dropped and the whole list is read again,
    // which gives the reply the same shape as that of list_job.
    return status_answer(*ai, ai->list_ai_modules());
  };
}

Result<BlockingJob, std::string> get_ai_status_and_modules(const CommandContext& ctx,
                                                           const CommandArgs& args) {
  const bool ensure = ZAVREN_TRY(args.optional<bool>("ensureWorker")).value_or(false);
  ProviderRef ai = ZAVREN_TRY(provider_of(ctx));
  return BlockingJob([state = ctx.state, ai, ensure]() -> CommandOutcome {
    bool local_ai = false;
    {
      // The lock covers only this comparison and is released before the provider is asked for
      // anything, so a slow provider call does not block users of the mode.
      auto mode = state->mode.lock();
      if (!mode) return Err(mode.error().message());
      local_ai = **mode == bridge_records::EngineMode::LocalAiOffline;
    }
    AiModulesStatus status;
    // The worker is requested only when the caller asked for it and the mode is LocalAiOffline.
    // With ensureWorker true in another mode the argument is false, and the call just reports the
    // status.
    status.runtime = ai->ai_runtime_status(local_ai && ensure);
    status.modules = ai->list_ai_modules();
    status.face_detector = ai->face_detector_status();
    return CommandValue::of_json(json::to_json_text(status));
  });
}

Result<BlockingJob, std::string> clear_ai_mask_cache(const CommandContext& ctx,
                                                     const CommandArgs&) {
  ProviderRef ai = ZAVREN_TRY(provider_of(ctx));
  return BlockingJob([ai]() -> CommandOutcome {
    bridge_records::MaskCacheClearResult result;
    // The cache is cleared before the runtime status is read, so the reply describes the state
    // after the clearing.
    result.removed_entries = ai->clear_mask_cache();
    result.runtime = ai->ai_runtime_status(false);
    return CommandValue::of_json(json::to_json_text(result));
  });
}

constexpr std::string_view kNeedsLocalAi =
    "AI analysis requires 'Local AI (Offline)' mode. Switch mode to enable the isolated ONNX "
    "worker.";

// The analysis reply: the record without its packed masks (written as null), the runtime and
// the frame rendered with the fresh masks, if any.
std::string analysis_reply_json(const bridge_records::PhotoAnalysisResponse& reply) {
  std::string analysis = json::to_json_text(reply.analysis);
  if (!analysis.empty() && analysis.back() == '}') {
    // An empty record "{}" has size 2 and takes no comma, giving {"maskPackGzB64":null}. Anything
    // longer already has a member, so the new one needs the comma in front.
    analysis.insert(analysis.size() - 1,
                    analysis.size() > 2 ? ",\"maskPackGzB64\":null" : "\"maskPackGzB64\":null");
  }
  std::string out = "{\"analysis\":" + analysis;
  out += ",\"runtime\":" + json::to_json_text(reply.runtime);
  out += ",\"renderedFrame\":";
  out += reply.rendered_frame ? bridge_records::preview_frame_to_ipc_body(*reply.rendered_frame)
                              : std::string("null");
  out += '}';
  return out;
}

// Checks the mode, copies what it needs from the document, analyses without holding a lock, then
// locks the document again to store the masks. The provider reference is valid throughout because
// the job that calls this owns a share of it.
CommandOutcome analyze_current_photo_blocking(const AppEngineState& state, AiProvider& ai,
                                              bool force) {
  {
    auto mode = state->mode.lock();
    if (!mode) return Err(mode.error().message());
    // The mode is checked once, at the start; switching it later does not stop an analysis already
    // running.
    if (**mode != bridge_records::EngineMode::LocalAiOffline)
      return Err(std::string(kNeedsLocalAi));
  }
  // The picture and the settings it is framed with, one photo's; the analysis is kept for that
  // photo only.
  SharedImage source;
  PreviewAdjustments adjustments;
  std::uint64_t generation = 0;
  {
    // One lock covers all three copies. Taken under separate locks, the settings could belong to a
    // different photo than the picture, and the generation could not vouch for either.
    auto l = state->document.lock();
    if (!l) return Err(l.error().message());
    if ((*l)->source) source = *(*l)->source;
    adjustments = (*l)->adjustments;
    generation = (*l)->generation;
  }
  if (!source) return Err(std::string("No photo loaded to analyze."));
  // The provider gets the picture framed by the copied edit settings, while the untouched source
  // pointer is kept for the comparison further down.
  const SharedImage picture = ZAVREN_TRY(framed_as_edited(source, adjustments));
  auto analysed = ai.analyze_photo(*picture, force);
  if (!analysed) return Err(reply_text(analysed.error()));

  bridge_records::PhotoAnalysisResponse reply;
  reply.analysis = std::move(*analysed);
  std::optional<std::string> packed = std::move(reply.analysis.mask_pack_gz_b64);
  // Moving from an optional leaves it engaged with an emptied string, so the reset is needed.
  // Without it the record would still write the member, and analysis_reply_json would add a second
  // one with the same name.
  reply.analysis.mask_pack_gz_b64.reset();
  if (packed) {
    if (auto pack = provider_onnx_local::AiVisionMaskPack::from_gz_b64(*packed)) {
      SharedMaskPack shared =
          std::make_shared<const provider_onnx_local::AiVisionMaskPack>(std::move(*pack));
      // Another photo may have been opened while the analysis ran. If the generation was 7 at the
      // start and is 8 now, or the source pointer differs, the masks are dropped, though the
      // analysis is still returned. The lock lasts through the body, so both slots change
      // together.
      if (auto l = state->document.lock();
          l && (*l)->generation == generation && (*l)->source == source) {
        (*l)->matte_base = shared;
        (*l)->ai_analysis = shared;
      }
    }
  }
  // Decided by the settings copied at the start, so a section switched on during the analysis does
  // not cause a render here. The document lock has been released by now, and the new masks, if
  // accepted, are in place.
  if (adjustments.ai_portrait.is_active() || adjustments.ai_posture_clothes.is_active() ||
      adjustments.ai_scene.is_active()) {
    auto frame = refresh_open_preview(state);
    // A failed render leaves the frame absent, and the command still succeeds with renderedFrame
    // null.
    if (frame) reply.rendered_frame = std::move(*frame);
  }
  reply.runtime = ai.ai_runtime_status(false);
  CommandValue value = CommandValue::of_json(analysis_reply_json(reply));
  if (reply.rendered_frame) {
    // Hands over the frame body on its own as well; it is the same body that the reply text embeds
    // as renderedFrame.
    value.frame_json = bridge_records::preview_frame_to_ipc_body(*reply.rendered_frame);
  }
  return value;
}

Result<BlockingJob, std::string> analyze_current_photo_ai(const CommandContext& ctx,
                                                          const CommandArgs& args) {
  const bool force = ZAVREN_TRY(args.optional<bool>("forceRecompute")).value_or(false);
  ProviderRef ai = ZAVREN_TRY(provider_of(ctx));
  return BlockingJob([state = ctx.state, ai, force]() {
    return analyze_current_photo_blocking(state, *ai, force);
  });
}

Result<BlockingJob, std::string> install_ai_module_builtin(const CommandContext& ctx,
                                                           const CommandArgs& args) {
  // Read before the provider is looked up, so a missing moduleId is the error reported even when
  // there is no provider either.
  std::string id = ZAVREN_TRY(args.required<std::string>("moduleId"));
  ProviderRef ai = ZAVREN_TRY(provider_of(ctx));
  return one_module_job(
      std::move(ai), [id = std::move(id)](AiProvider& p) { return p.install_builtin_module(id); });
}

Result<BlockingJob, std::string> install_all_stage4_ai_modules(const CommandContext& ctx,
                                                               const CommandArgs&) {
  ProviderRef ai = ZAVREN_TRY(provider_of(ctx));
  return list_job(std::move(ai), [](AiProvider& p) { return p.install_all_modules(); });
}

Result<BlockingJob, std::string> install_ai_module_from_file(const CommandContext& ctx,
                                                             const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("moduleId"));
  std::string source = ZAVREN_TRY(args.required<std::string>("sourcePath"));
  ProviderRef ai = ZAVREN_TRY(provider_of(ctx));
  // The face detector has no module of its own, but a machine that cannot download it puts it
  // in place from a file like any module's model.
  if (id == ai->face_detector_id()) {
    // Only the path goes along, since this import has no use for a module id. The provider can be
    // moved here because the comparison above was its last use.
    return one_module_job(std::move(ai), [source = std::move(source)](AiProvider& p) {
      return p.import_face_detector_file(raw_io::path_from_text(source));
    });
  }
  return one_module_job(std::move(ai),
                        [id = std::move(id), source = std::move(source)](AiProvider& p) {
                          return p.import_module_file(id, raw_io::path_from_text(source));
                        });
}

// Builds its own job instead of using one_module_job, because the reply must also carry the
// outcome of the verification.
Result<BlockingJob, std::string> verify_ai_module_sha256(const CommandContext& ctx,
                                                         const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("moduleId"));
  ProviderRef ai = ZAVREN_TRY(provider_of(ctx));
  return BlockingJob([ai, id = std::move(id)]() -> CommandOutcome {
    auto verified = ai->verify_module(id);
    if (!verified) return Err(reply_text(verified.error()));
    bridge_records::ModuleVerifyResult result;
    result.runtime = ai->ai_runtime_status(false);
    result.verified = std::move(verified).value();
    result.modules = ai->list_ai_modules();
    // Built from copies of the runtime and modules already in the result, so the event and the
    // reply agree on both instead of reading the provider twice.
    const AiModulesStatus status{result.runtime, result.modules, ai->face_detector_status()};
    return modules_answer(json::to_json_text(result), status);
  });
}

Result<BlockingJob, std::string> set_ai_module_enabled(const CommandContext& ctx,
                                                       const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("moduleId"));
  // Required, with no default: a call that leaves it out is refused rather than taken as on or
  // off.
  const bool enabled = ZAVREN_TRY(args.required<bool>("enabled"));
  ProviderRef ai = ZAVREN_TRY(provider_of(ctx));
  return list_job(std::move(ai), [id = std::move(id), enabled](AiProvider& p) {
    return p.set_module_enabled(id, enabled);
  });
}

Result<BlockingJob, std::string> uninstall_ai_module(const CommandContext& ctx,
                                                     const CommandArgs& args) {
  std::string id = ZAVREN_TRY(args.required<std::string>("moduleId"));
  ProviderRef ai = ZAVREN_TRY(provider_of(ctx));
  // The operation returns the remaining module list itself, so list_job uses that list without
  // asking the provider again.
  return list_job(std::move(ai),
                  [id = std::move(id)](AiProvider& p) { return p.remove_ai_module(id); });
}

}  // namespace

// The names are what the interface calls, so changing one here breaks its callers. All are
// registered as async because each handler returns a job instead of a finished answer.
void add_ai_module_commands(CommandHandlers& handlers) {
  handlers.set_async("get_ai_status_and_modules", &get_ai_status_and_modules);
  handlers.set_async("clear_ai_mask_cache", &clear_ai_mask_cache);
  handlers.set_async("analyze_current_photo_ai", &analyze_current_photo_ai);
  handlers.set_async("install_ai_module_builtin", &install_ai_module_builtin);
  handlers.set_async("install_all_stage4_ai_modules", &install_all_stage4_ai_modules);
  handlers.set_async("install_ai_module_from_file", &install_ai_module_from_file);
  handlers.set_async("verify_ai_module_sha256", &verify_ai_module_sha256);
  handlers.set_async("set_ai_module_enabled", &set_ai_module_enabled);
  handlers.set_async("uninstall_ai_module", &uninstall_ai_module);
}

}  // namespace zavren::backend
