/*
 * Builds a whole studio inside the test process and takes it down again. A call from a client
 * reaches on_call, which posts it to one of two task pools: shell operations run directly against
 * the window shell, everything else goes through the dispatcher to the handlers. Notices from the
 * window host take a separate path to handle_window_notice. The constructor wires these parts in
 * dependency order, and the destructor stops them starting from the source of calls.
 */
#include "studio_fixture.hpp"

#include <stdlib.h>

#include <iostream>
#include <stdexcept>

namespace zavren::backend::testing {

namespace json = contracts::json;

CommandHandlers test_handlers() {
  CommandHandlers h = CommandHandlers::builtin();
  h.set_async("get_current_snapshot", [](const CommandContext&, const CommandArgs& args) {
    std::uint64_t ms = 0;
    // A missing delayMs, or one that is not a number, leaves the delay at 0.
    if (const json::Value* d = args.find("delayMs"); d && d->as_number()) ms = d->as_number()->u;
    // The job gets its own copy of the number, since `args` is only a reference that the job may
    // outlive.
    return Result<BlockingJob, std::string>(BlockingJob([ms]() -> CommandOutcome {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return CommandValue::of_json("{\"slept\":" + std::to_string(ms) + "}");
    }));
  });
  h.set_async(
      "rotate_current_image",
      [](const CommandContext&, const CommandArgs& args) -> Result<BlockingJob, std::string> {
        // An error from this lookup is returned before a job exists, so the command can fail in
        // two ways: refused here, or by the throw inside the job.
        ZAVREN_TRY(args.required<std::int32_t>("deltaDeg"));
        return Result<BlockingJob, std::string>(
            BlockingJob([]() -> CommandOutcome { throw std::runtime_error("boom"); }));
      });
  h.set_async("open_image_file", [](const CommandContext&, const CommandArgs&) {
    return Result<BlockingJob, std::string>(
        BlockingJob([]() -> CommandOutcome { return Err(std::string("No such photo")); }));
  });
  // A frame answer as the document commands give it: in pieces, the answer itself the frame.
  h.set_async("undo_edit", [](const CommandContext&, const CommandArgs&) {
    return Result<BlockingJob, std::string>(BlockingJob([]() -> CommandOutcome {
      CommandValue v;
      v.json_pieces = {"{\"frame\":", "1", "}"};
      v.frame_is_answer = true;
      return v;
    }));
  });
  h.set_async("layers_export_psd", [](const CommandContext&, const CommandArgs& args) {
    std::uint64_t bytes = 0;
    if (const json::Value* b = args.find("bytes"); b && b->as_number()) bytes = b->as_number()->u;
    // The job shares the text through a pointer, so copying the job does not copy a large payload.
    // With bytes at 3 the text is "xxx" with its quotes, five characters.
    auto payload = std::make_shared<const std::string>("\"" + std::string(bytes, 'x') + "\"");
    return Result<BlockingJob, std::string>(
        BlockingJob([payload]() -> CommandOutcome { return CommandValue::of_json(*payload); }));
  });
  return h;
}

RunningStudio::RunningStudio(CommandHandlers handlers, std::uint16_t port, AppEngines engines,
                             std::shared_ptr<window_host::WindowHost> window_host)
    : token(generate_bridge_token()),
      state(AppEngineState::create(std::move(engines), RenderGraph::develop_chain())),
      delivery_(std::make_unique<TaskPool>(1)),
      window_work_(std::make_unique<TaskPool>(2)) {
  if (window_host) {
    host = std::move(window_host);
  } else {
    headless = std::make_shared<window_host::HeadlessWindowHost>();
    host = headless;
  }
  BridgeOptions options;
  options.preferred_port = port;
  options.token = token;
  options.viewports = state->viewports;
  // `shell` and `dispatcher` are looked up when the posted work runs. Both are still null while
  // the server starts, so calls may come only once the constructor has finished.
  options.on_call = [this](BridgeCall call) {
    // Shell operations have a pool of their own, so one that blocks does not hold up the delivery
    // of other calls.
    if (is_shell_operation(call.command)) {
      window_work_->post(
          [this, call = std::move(call)]() mutable { run_shell_operation(*shell, call); });
      return;
    }
    delivery_->post(
        [this, call = std::move(call)]() mutable { dispatcher->deliver(std::move(call)); });
  };
  auto started = BridgeServer::start(std::move(options));
  if (!started) throw std::runtime_error(started.error());
  server = std::shared_ptr<BridgeServer>(std::move(*started));
  // mkdtemp writes the final name into this array, so it cannot be a string literal. The config
  // folder is a child of the new folder, which is why the destructor removes the parent path.
  char tmpl[] = "/tmp/zavren-studio-config-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("no temporary folder");
  config_dir = std::filesystem::path(tmpl) / "zavren-studio";
  shell = std::make_shared<WindowShell>(host, server, token);
  app = std::make_shared<const AppHandle>(server, config_dir, shell);
  registry = std::make_shared<DetachedWindowRegistry>();
  dispatcher =
      std::make_shared<Dispatcher>(Dispatcher::Services{state, registry, app}, std::move(handlers));
  // The handler holds its own references to `app` and `registry` rather than `this`; they last
  // until the destructor clears it.
  host->set_notice_handler([app = app, registry = registry](const window_host::WindowNotice& n) {
    handle_window_notice(*app, registry.get(), n);
  });
}

RunningStudio::~RunningStudio() {
  // The server stops first because it posts the calls, then the pools whose work uses the
  // dispatcher, and the dispatcher last.
  server->stop();
  delivery_->stop();
  window_work_->stop();
  dispatcher->stop();
  host->set_notice_handler(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(config_dir.parent_path(), ignored);
}

std::unique_ptr<WsClient> RunningStudio::connect(const std::string& label,
                                                 const std::string& query) {
  WsConnectOptions o;
  o.query = query;
  o.port = port();
  o.ticket = server->open_window(label);
  o.cookie = cookie();
  auto client = WsClient::connect(o);
  // The caller gets only a null pointer, so the reason is printed here.
  if (!client) {
    std::cerr << "connecting to the studio failed: " << client.error() << "\n";
    return nullptr;
  }
  return std::move(*client);
}

}  // namespace zavren::backend::testing
