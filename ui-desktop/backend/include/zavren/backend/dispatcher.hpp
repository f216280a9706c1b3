// The command dispatcher: the one door from the windows to the back end.
//
// deliver() matches a call's command name exactly against the command table. Unknown names are
// answered "Command <name> not found". A synchronous command reads its arguments and runs its
// body on the calling thread (the delivery thread) before deliver() returns. An asynchronous
// command becomes a task on the runtime pool, which reads the arguments, runs the body's job on
// the blocking pool and answers; a job that ends by an exception is answered with the command's
// job-failure prefix followed by the exception's text. Before answering, a task whose value
// carries a frame emits "zavren://frame-updated" to the other windows, and commands with further
// events emit them. Commands whose subsystem is not in this build answer
// "Command <name> is not available in this build" once their arguments have been read. Every
// failed call, whatever failed, is noted in the studio's log at warn level as "Command <name>
// failed: <error>" (the error cut to 1000 bytes); the arguments are never logged.
//
// Thread safety: deliver() may be called from any thread, also while earlier tasks run; calls
// exclude each other only through the application state's locks.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/bridge_types.hpp"
#include "zavren/backend/command_args.hpp"
#include "zavren/backend/command_table.hpp"
#include "zavren/backend/task_pool.hpp"
#include "zavren/backend/window_manager.hpp"

namespace zavren::backend {

inline constexpr std::string_view kFrameUpdatedEvent = "zavren://frame-updated";
// A quick picture of the photo being opened, to the window that opens it: {path, width, height,
// dataUrl}. The open's answer follows it.
inline constexpr std::string_view kOpenPreviewEvent = "zavren://open-preview";

// The application handle commands receive: events to the windows, the per-application folder
// and the windows themselves (none in tests that need no window).
class AppHandle {
 public:
  AppHandle(std::shared_ptr<EventEmitter> events, std::filesystem::path config_dir,
            std::shared_ptr<WindowShell> windows = nullptr)
      : events_(std::move(events)),
        config_dir_(std::move(config_dir)),
        windows_(std::move(windows)) {}

  Result<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                 const EventScope& scope) const;
  Result<void, std::string> emit_pieces(std::string_view event, TextPieces payload,
                                        const EventScope& scope) const;
  const std::filesystem::path& config_dir() const { return config_dir_; }
  WindowShell* windows() const { return windows_.get(); }

 private:
  std::shared_ptr<EventEmitter> events_;
  std::filesystem::path config_dir_;
  std::shared_ptr<WindowShell> windows_;
};

// "recipes" in the per-application folder, or in the system temporary folder when the shell has
// none. Never fails and creates nothing (saving a recipe creates the folder).
std::filesystem::path recipes_dir(const AppHandle* app);

// The provided parameters of one call.
struct CommandContext {
  AppEngineState state;
  std::shared_ptr<DetachedWindowRegistry> reg;
  std::shared_ptr<const AppHandle> app;
  std::string window;  // the calling window's label
};

struct PendingEvent {
  std::string name;
  std::string payload_json;
  EventScope scope;
};

// A command's success value, already encoded.
struct CommandValue {
  std::string json;                       // the answer
  std::optional<std::string> frame_json;  // the frame the value carries, for frame events
  std::vector<PendingEvent> events;       // further events, emitted before the answer
  // The answer in pieces, in place of `json` (then empty): answers that carry pictures of many
  // megabytes keep them in pieces of their own, which reach the socket uncopied.
  TextPieces json_pieces;
  // The answer is itself the frame to emit (`frame_json` is then empty): the event text is made
  // only when some other window is to receive it.
  bool frame_is_answer = false;

  static CommandValue of_json(std::string json) {
    CommandValue value;
    value.json = std::move(json);
    return value;
  }
  // The answer as one text (joins the pieces).
  std::string answer_text() const { return json_pieces.empty() ? json : join_pieces(json_pieces); }
};

using CommandOutcome = Result<CommandValue, std::string>;
// A synchronous body: reads its arguments and does its work on the delivery thread.
using SyncBody = std::function<CommandOutcome(const CommandContext&, const CommandArgs&)>;
// The blocking job of an asynchronous command.
using BlockingJob = std::function<CommandOutcome()>;
// An asynchronous body: reads its arguments on a runtime thread and returns its job.
using AsyncBody =
    std::function<Result<BlockingJob, std::string>(const CommandContext&, const CommandArgs&)>;

// The bodies a build serves, by command name.
class CommandHandlers {
 public:
  // The bodies of every command this build has.
  static CommandHandlers builtin();

  void set_sync(std::string_view name, SyncBody body);
  void set_async(std::string_view name, AsyncBody body);
  const SyncBody* sync(std::string_view name) const;
  const AsyncBody* async(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, SyncBody> sync_;
  std::unordered_map<std::string_view, AsyncBody> async_;
};

std::string command_not_found_message(std::string_view name);
std::string not_available_message(std::string_view name);

class Dispatcher {
 public:
  struct Services {
    AppEngineState state;
    std::shared_ptr<DetachedWindowRegistry> reg;
    std::shared_ptr<const AppHandle> app;
  };

  // `runtime_threads` run the tasks; `blocking_threads` run the jobs.
  Dispatcher(Services services, CommandHandlers handlers, std::size_t runtime_threads = 4,
             std::size_t blocking_threads = 16);
  ~Dispatcher();

  // Handles a known command and returns true; returns false (and leaves the call unanswered)
  // for any other name.
  bool dispatch(BridgeCall& call);
  // dispatch(), answering unknown names with "Command <name> not found".
  void deliver(BridgeCall call);

  // Stops the pools: running jobs finish, queued ones are dropped unanswered.
  void stop();
  // The same, waiting at most `grace` in all for the running ones; true when none is left. A job
  // still running then (a file that never answers, say) is let go on its own thread, so the
  // owner can end the process without waiting for it.
  bool stop_within(std::chrono::milliseconds grace);

 private:
  void run_sync(const CommandSpec& entry, BridgeCall& call);
  void start_async(const CommandSpec& entry, BridgeCall call);

  Services services_;
  CommandHandlers handlers_;
  TaskPool runtime_;
  TaskPool blocking_;
};

}  // namespace zavren::backend
