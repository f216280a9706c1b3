#include "zavren/backend/chat_llm_commands.hpp"

#include <exception>

#include "zavren/backend/reply_text.hpp"
#include "zavren/bridge_records/chat_records_json.hpp"
#include "zavren/chat_assistant/chat_models.hpp"
#include "zavren/chat_assistant/local_chat_server.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {

namespace json = contracts::json;
namespace ca = chat_assistant;
using contracts::EngineError;
using contracts::UserStyleMemoryProfile;

ChatLlmSettings ChatLlmSettings::defaults() {
  ChatLlmSettings s;
  s.sources = ca::ChatDownloadSources::defaults();
  s.search = ca::RuntimeSearch::for_this_process();
  return s;
}

std::filesystem::path ChatLlmSettings::folder() const {
  return models_dir ? *models_dir : ca::chat_models_dir();
}

chat_assistant::LlmSlot* llm_slot_of(const AppEngineState& state) {
  return &state->llm;
}

bridge_records::ChatLlmStatus chat_llm_status(const AppEngineState& state,
                                              const ChatLlmSettings& settings) {
  ChatStatusInputs inputs;
  inputs.models_dir = settings.folder();
  if (state->ai) {
    inputs.gpu_memory_mb = state->ai->ai_runtime_status(false).gpu_vram_total_mb.value_or(0);
  }
  inputs.runtime_installed =
      ca::locate_llama_server(inputs.models_dir, settings.search).has_value();
  if (ca::LlmSlot* slot = llm_slot_of(state)) inputs.running = ca::observe_running_server(*slot);
  if (state->store) inputs.style_memory = state->store->load_style_memory();
  return make_chat_status(std::move(inputs));
}

namespace {

CommandValue status_value(const AppEngineState& state, const ChatLlmSettings& settings) {
  return CommandValue::of_json(json::to_json_text(chat_llm_status(state, settings)));
}

// A style-memory change, answered with the fresh status or the store's error text.
template <class Change>
CommandOutcome change_style_memory(const CommandContext& ctx, const ChatLlmSettings& settings,
                                   Change change) {
  if (!ctx.state->store) {
    return Err(reply_text(EngineError::Storage("session catalogue unavailable")));
  }
  auto changed = change(*ctx.state->store);
  if (!changed) return Err(reply_text(changed.error()));
  return status_value(ctx.state, settings);
}

// Progress of a download to every window; a window that cannot be reached is skipped.
ca::LlmProgressSink progress_to_windows(std::shared_ptr<const AppHandle> app) {
  if (!app) return {};
  return [app = std::move(app)](const ca::DownloadProgress& p) {
    const bridge_records::LlmDownloadProgress record =
        bridge_records::make_llm_download_progress(p.model_id, p.stage, p.received, p.total);
    (void)app->emit(kChatLlmProgressEvent, json::to_json_text(record), EventScope::all());
  };
}

void stop_server(const AppEngineState& state) {
  if (ca::LlmSlot* slot = llm_slot_of(state)) ca::stop_llm_server(*slot);
}

}  // namespace

void add_chat_llm_commands(CommandHandlers& h, ChatLlmSettings settings) {
  auto shared = std::make_shared<const ChatLlmSettings>(std::move(settings));

  h.set_sync("chat_get_status", [shared](const CommandContext& ctx, const CommandArgs&) {
    return CommandOutcome(status_value(ctx.state, *shared));
  });
  h.set_sync("chat_record_turn_undo",
             [shared](const CommandContext& ctx, const CommandArgs& args) -> CommandOutcome {
               std::vector<std::string> undone =
                   ZAVREN_TRY(args.required<std::vector<std::string>>("undoneActions"));
               return change_style_memory(ctx, *shared, [&](session_store::SessionStore& store) {
                 return store.record_ai_undo(undone);
               });
             });
  h.set_sync("chat_reset_style_memory",
             [shared](const CommandContext& ctx, const CommandArgs&) -> CommandOutcome {
               return change_style_memory(ctx, *shared, [](session_store::SessionStore& store) {
                 return store.reset_style_memory();
               });
             });
  h.set_sync("chat_set_style_memory_enabled",
             [shared](const CommandContext& ctx, const CommandArgs& args) -> CommandOutcome {
               const bool enabled = ZAVREN_TRY(args.required<bool>("enabled"));
               return change_style_memory(ctx, *shared, [&](session_store::SessionStore& store) {
                 return store.set_style_memory_enabled(enabled);
               });
             });

  h.set_async("chat_install_model",
              [shared](const CommandContext& ctx,
                       const CommandArgs& args) -> Result<BlockingJob, std::string> {
                std::string model_id = ZAVREN_TRY(args.required<std::string>("modelId"));
                return BlockingJob([shared, state = ctx.state, app = ctx.app,
                                    model_id = std::move(model_id)]() -> CommandOutcome {
                  const std::filesystem::path folder = shared->folder();
                  const ca::LlmProgressSink sink = progress_to_windows(app);
                  {
                    const auto serialized = ca::serialize_chat_installs();
                    // The server program comes first: an unknown model id still gets it installed.
                    ZAVREN_TRY(ca::install_llama_runtime(folder, shared->sources, model_id, sink,
                                                         shared->search));
                    ZAVREN_TRY(ca::download_chat_model(folder, model_id, shared->sources, sink));
                  }
                  stop_server(state);
                  return status_value(state, *shared);
                });
              });

  h.set_async("chat_import_gguf",
              [shared](const CommandContext& ctx,
                       const CommandArgs& args) -> Result<BlockingJob, std::string> {
                std::string source = ZAVREN_TRY(args.required<std::string>("sourcePath"));
                return BlockingJob([shared, state = ctx.state, app = ctx.app,
                                    source = std::move(source)]() -> CommandOutcome {
                  const std::filesystem::path folder = shared->folder();
                  {
                    const auto serialized = ca::serialize_chat_installs();
                    ZAVREN_TRY(ca::import_chat_model(folder, raw_io::path_from_text(source)));
                    // Without a server program the import still succeeds; the status then says so.
                    if (!ca::locate_llama_server(folder, shared->search)) {
                      (void)ca::install_llama_runtime(folder, shared->sources, ca::kCustomModelId,
                                                      progress_to_windows(app), shared->search);
                    }
                  }
                  stop_server(state);
                  return status_value(state, *shared);
                });
              });
}

}  // namespace zavren::backend
