/*
 * Runs named commands and answers each call through its reply. The command table picks the path: a
 * synchronous command runs on the calling thread, while an asynchronous one has its arguments read
 * on the runtime threads, where its body returns a job for the blocking threads. Both paths end
 * alike: pictures are split from a large answer, events go out, and the answer follows. Errors and
 * exceptions from bodies and jobs become failed replies.
 */
#include "zavren/backend/dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "zavren/backend/bridge_security.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/bridge_records/command_table.hpp"
#include "zavren/support/data_dir.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::backend {

Result<void, std::string> AppHandle::emit(std::string_view event, std::string_view payload_json,
                                          const EventScope& scope) const {
  if (!events_) return Err(std::string("No window is listening for events"));
  return events_->emit(event, payload_json, scope);
}

Result<void, std::string> AppHandle::emit_pieces(std::string_view event, TextPieces payload,
                                                 const EventScope& scope) const {
  if (!events_) return Err(std::string("No window is listening for events"));
  return events_->emit_pieces(event, std::move(payload), scope);
}

// A name that is not in the table, or is listed there as asynchronous, is dropped without notice.
// Calling it later gives the "not found" or "not available" failure.
void CommandHandlers::set_sync(std::string_view name, SyncBody body) {
  const CommandSpec* entry = find_command(name);
  if (entry == nullptr || entry->mode != CommandMode::Sync) return;
  // Keyed by the table's name, which is also what run_sync looks up.
  sync_[entry->name] = std::move(body);
}

void CommandHandlers::set_async(std::string_view name, AsyncBody body) {
  const CommandSpec* entry = find_command(name);
  if (entry == nullptr || entry->mode != CommandMode::Async) return;
  async_[entry->name] = std::move(body);
}

// Returns a pointer into the map, or null when no body was set, so it is good only while the
// handlers live.
const SyncBody* CommandHandlers::sync(std::string_view name) const {
  auto it = sync_.find(name);
  return it == sync_.end() ? nullptr : &it->second;
}

const AsyncBody* CommandHandlers::async(std::string_view name) const {
  auto it = async_.find(name);
  return it == async_.end() ? nullptr : &it->second;
}

std::string command_not_found_message(std::string_view name) {
  return std::string("Command ").append(name).append(" not found");
}

std::string not_available_message(std::string_view name) {
  return std::string("Command ").append(name).append(" is not available in this build");
}

namespace {

// A failure's text in the log keeps at most this many bytes: an error may quote a long value.
constexpr std::size_t kMaxLoggedErrorBytes = 1000;

// Answers the call with its failure and notes it in the studio's log: the command's name and the
// error's text, never its arguments. Both may come from the page (an unknown name, a path in an
// error): in the log they are cut and escaped, so they can neither flood it nor forge a line.
void fail(BridgeReply& reply, std::string_view command, std::string error) {
  // A view into error, so the log line must be written before error is moved into the reply. The
  // reply gets the full text; only the log's copy is cut.
  std::string_view shown = error;
  if (shown.size() > kMaxLoggedErrorBytes) {
    // Steps back over UTF-8 continuation bytes so the cut does not split a character. If byte 1000
    // is the third byte of a three-byte character, the cut moves to 998.
    std::size_t end = kMaxLoggedErrorBytes;
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0u) == 0x80u) --end;
    shown = shown.substr(0, end);
  }
  support::logger(support::LogTarget::StudioLib)
      .warn("Command {} failed: {}{}", loggable(command), loggable(shown, shown.size()),
            shown.size() < error.size() ? "…" : "");
  reply.fail(std::move(error));
}

// The text of a failure that escaped a body.
std::string describe_current_exception() {
  // Call this only from inside a catch block: a bare throw with no exception in hand ends the
  // program.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Answers larger than this may hold a frame's pictures.
constexpr std::size_t kFramePicturesAnswer = 64 * 1024;

// A text in pieces with its frames' pictures apart, the last render's picture beside the pictures
// that render made for the windows' rooms.
TextPieces pictures_apart(std::string json, const AppEngineState& state) {
  TextPieces pieces = frame_pictures_apart(std::move(json));
  give_room_pictures(state, pieces);
  return pieces;
}

// Before its events and its answer: a large answer in pieces, its pictures apart.
void put_pictures_apart(CommandValue& value, const AppEngineState& state) {
  // A body that already gave pieces skips the split and only has the room pictures added. An
  // unsplit answer of 65535 bytes stays one text; one of 65536 is split.
  if (value.json_pieces.empty() && value.json.size() >= kFramePicturesAnswer) {
    // The text is moved from here, which is why later steps look at json_pieces before json.
    value.json_pieces = pictures_apart(std::move(value.json), state);
  } else if (!value.json_pieces.empty()) {
    give_room_pictures(state, value.json_pieces);
  }
}

void emit_events(const CommandContext& ctx, const CommandSpec& entry, const CommandValue& value) {
  if (!ctx.app) return;
  // A failed emission is ignored: the answer goes out all the same.
  if (entry.emits_frame && value.frame_json) {
    emit_frame_updated(*ctx.app, ctx.reg.get(), ctx.window,
                       pictures_apart(*value.frame_json, ctx.state));
  } else if (entry.emits_frame && value.frame_is_answer &&
             frame_event_has_receivers(ctx.reg.get(), ctx.window)) {
    // Works on a copy, since the answer itself still has to be sent; checking for receivers first
    // avoids that cost when no window would get the event.
    emit_frame_updated(
        *ctx.app, ctx.reg.get(), ctx.window,
        value.json_pieces.empty() ? pictures_apart(value.json, ctx.state) : value.json_pieces);
  }
  for (const PendingEvent& e : value.events) {
    (void)ctx.app->emit(e.name, e.payload_json, e.scope);
  }
}

// Moves the pieces out, so it has to be the last use of the value, after the events.
void answer(BridgeReply& reply, CommandValue& value) {
  if (value.json_pieces.empty()) {
    reply.succeed(value.json);
  } else {
    reply.succeed(std::move(value.json_pieces));
  }
}

}  // namespace

Dispatcher::Dispatcher(Services services, CommandHandlers handlers, std::size_t runtime_threads,
                       std::size_t blocking_threads)
    : services_(std::move(services)),
      handlers_(std::move(handlers)),
      runtime_(runtime_threads),
      blocking_(blocking_threads) {}

// Queued tasks hold this and read services_ and handlers_, so the threads must end before the
// members are destroyed.
Dispatcher::~Dispatcher() {
  stop();
}

// Runtime tasks post jobs to the blocking threads, so the side that posts is stopped first.
void Dispatcher::stop() {
  runtime_.stop();
  blocking_.stop();
}

// Both waits share one deadline: with 500 ms of grace and 300 spent on the tasks, the jobs get
// about 200.
bool Dispatcher::stop_within(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto left = [&] {
    // Held at zero, so a spent deadline does not become a negative wait.
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  };
  const bool tasks_ended = runtime_.stop_within(left());
  // Called even when the tasks ran out of time, so the blocking threads are told to stop as well.
  const bool jobs_ended = blocking_.stop_within(left());
  return tasks_ended && jobs_ended;
}

// False means the name is unknown and the call is untouched, so deliver can still use its reply.
// For an asynchronous command the call is moved away, and true means only that it was posted.
bool Dispatcher::dispatch(BridgeCall& call) {
  const CommandSpec* entry = find_command(call.command);
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::Sync) {
    run_sync(*entry, call);
  } else {
    start_async(*entry, std::move(call));
  }
  return true;
}

void Dispatcher::deliver(BridgeCall call) {
  if (!dispatch(call)) fail(call.reply, call.command, command_not_found_message(call.command));
}

void Dispatcher::run_sync(const CommandSpec& entry, BridgeCall& call) {
  // Arguments are read before the body is looked up, so bad arguments are reported even for a
  // command without a body.
  auto read =
      bridge_records::read_command_args(entry.name, bridge_records::InvokePayload(call.args));
  if (!read) {
    fail(call.reply, entry.name, read.error());
    return;
  }
  const SyncBody* body = handlers_.sync(entry.name);
  if (body == nullptr) {
    fail(call.reply, entry.name, not_available_message(entry.name));
    return;
  }
  const CommandContext ctx{services_.state, services_.reg, services_.app, call.window};
  const CommandArgs args(entry.name, call.args, std::move(read).value());
  // Empty until the body returns, which lets the outcome be built inside the try and used after
  // it.
  std::optional<CommandOutcome> outcome;
  try {
    outcome.emplace((*body)(ctx, args));
  } catch (...) {
    fail(call.reply, entry.name, describe_current_exception());
    return;
  }
  if (!*outcome) {
    fail(call.reply, entry.name, outcome->error());
    return;
  }
  put_pictures_apart(outcome->value(), ctx.state);
  emit_events(ctx, entry, outcome->value());
  answer(call.reply, outcome->value());
}

void Dispatcher::start_async(const CommandSpec& entry, BridgeCall call) {
  // The task runs after this function may have returned, so it keeps a pointer to the table entry,
  // which must outlive it.
  const CommandSpec* s = &entry;
  runtime_.post([this, s, call = std::move(call)]() mutable {
    auto read =
        bridge_records::read_command_args(s->name, bridge_records::InvokePayload(call.args));
    if (!read) {
      fail(call.reply, s->name, read.error());
      return;
    }
    const AsyncBody* body = handlers_.async(s->name);
    if (body == nullptr) {
      fail(call.reply, s->name, not_available_message(s->name));
      return;
    }
    // Shared with the job, which still needs the state, app and window for its events after this
    // task has ended.
    auto ctx = std::make_shared<const CommandContext>(
        CommandContext{services_.state, services_.reg, services_.app, call.window});
    // Lives only as long as this task, so a body must copy whatever its job needs out of it.
    const CommandArgs args(s->name, call.args, std::move(read).value());
    std::optional<Result<BlockingJob, std::string>> job;
    try {
      job.emplace((*body)(*ctx, args));
    } catch (...) {
      // Only exceptions get the command's prefix; an error the body returns is passed on as it
      // stands.
      fail(call.reply, s->name,
           std::string(s->job_failure_prefix).append(describe_current_exception()));
      return;
    }
    if (!*job) {
      fail(call.reply, s->name, job->error());
      return;
    }
    // The reply moves into the job, which alone can answer from here on. The job captures the
    // entry and the shared context, not the dispatcher.
    blocking_.post(
        [s, ctx, job = std::move(job->value()), reply = std::move(call.reply)]() mutable {
          std::optional<CommandOutcome> outcome;
          try {
            outcome.emplace(job());
          } catch (...) {
            fail(reply, s->name,
                 std::string(s->job_failure_prefix).append(describe_current_exception()));
            return;
          }
          if (!*outcome) {
            fail(reply, s->name, outcome->error());
            return;
          }
          put_pictures_apart(outcome->value(), ctx->state);
          emit_events(*ctx, *s, outcome->value());
          answer(reply, outcome->value());
        });
  });
}

// Falls back to the temporary directory when there is no app or its config directory is empty.
// Only the path is formed; no folder is created here.
std::filesystem::path recipes_dir(const AppHandle* app) {
  if (app != nullptr && !app->config_dir().empty()) return app->config_dir() / "recipes";
  return support::system_temp_dir() / "recipes";
}

}  // namespace zavren::backend
