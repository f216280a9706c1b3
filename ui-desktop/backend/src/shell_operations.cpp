#include "zavren/backend/shell_operations.hpp"

#include "zavren/backend/window_manager.hpp"
#include "zavren/contracts/utf8.hpp"

namespace zavren::backend {

namespace json = contracts::json;
namespace wh = window_host;

namespace {

constexpr std::string_view kPrefix = "shell:";

std::string text_member(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  return v != nullptr && v->as_string() != nullptr ? *v->as_string() : std::string();
}

bool flag_member(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  return v != nullptr && v->as_bool() != nullptr && *v->as_bool();
}

std::vector<wh::DialogFilter> filters_of(const json::Value& args) {
  std::vector<wh::DialogFilter> out;
  const json::Value* list = args.find("filters");
  if (list == nullptr || list->as_array() == nullptr) return out;
  for (const json::Value& f : *list->as_array()) {
    wh::DialogFilter filter;
    filter.name = text_member(f, "name");
    if (const json::Value* exts = f.find("extensions"); exts && exts->as_array()) {
      for (const json::Value& e : *exts->as_array()) {
        if (e.as_string() != nullptr) filter.extensions.push_back(*e.as_string());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

void answer(BridgeCall& call, const Result<void, std::string>& r) {
  if (r) {
    call.reply.succeed("null");
  } else {
    call.reply.fail(r.error());
  }
}

}  // namespace

bool is_shell_operation(std::string_view command) {
  return command.substr(0, kPrefix.size()) == kPrefix;
}

void run_shell_operation(WindowShell& shell, BridgeCall& call) {
  wh::WindowHost& host = shell.host();
  const std::string_view op = std::string_view(call.command).substr(kPrefix.size());
  const std::string& label = call.window;
  const json::Value& args = call.args;
  if (op == "window.minimize") return answer(call, host.minimize(label));
  if (op == "window.toggle_maximize") return answer(call, host.toggle_maximize(label));
  if (op == "window.close") return answer(call, host.request_close(label));
  if (op == "window.start_dragging") return answer(call, host.start_dragging(label));
  if (op == "window.is_maximized") {
    auto r = host.is_maximized(label);
    if (!r) return call.reply.fail(r.error());
    return call.reply.succeed(*r ? "true" : "false");
  }
  if (op == "dialog.available")
    return call.reply.succeed(host.has_native_dialogs() ? "true" : "false");
  if (op == "dialog.open") {
    wh::OpenDialogRequest request;
    request.title = text_member(args, "title");
    request.multiple = flag_member(args, "multiple");
    request.directory = flag_member(args, "directory");
    request.default_path = text_member(args, "defaultPath");
    request.filters = filters_of(args);
    auto r = host.open_dialog(label, request);
    if (!r) return call.reply.fail(r.error());
    if (!*r) return call.reply.succeed("null");
    // The chosen files by their path texts, so a name that is not UTF-8 comes back whole.
    json::Value paths = json::Value::array();
    for (const std::string& p : **r)
      paths.as_array()->push_back(json::Value(contracts::utf8_path_text(p)));
    return call.reply.succeed(paths.to_compact());
  }
  if (op == "dialog.save") {
    wh::SaveDialogRequest request;
    request.title = text_member(args, "title");
    request.default_path = text_member(args, "defaultPath");
    request.filters = filters_of(args);
    auto r = host.save_dialog(label, request);
    if (!r) return call.reply.fail(r.error());
    if (!*r) return call.reply.succeed("null");
    return call.reply.succeed(json::Value(contracts::utf8_path_text(**r)).to_compact());
  }
  if (op == "dialog.message") {
    wh::MessageDialogRequest request;
    request.title = text_member(args, "title");
    request.message = text_member(args, "message");
    const std::string kind = text_member(args, "kind");
    if (kind == "warning") request.kind = wh::MessageKind::Warning;
    if (kind == "error") request.kind = wh::MessageKind::Error;
    const std::string buttons = text_member(args, "buttons");
    if (buttons == "okCancel") request.buttons = wh::MessageButtons::OkCancel;
    if (buttons == "yesNo") request.buttons = wh::MessageButtons::YesNo;
    auto r = host.message_dialog(label, request);
    if (!r) return call.reply.fail(r.error());
    return call.reply.succeed(*r ? "true" : "false");
  }
  call.reply.fail("Command " + call.command + " not found");
}

}  // namespace zavren::backend
