// The host without a display (`zavren-studio --no-window`, tests): windows exist as records of
// what was asked (label, address, title, sizes, state), every request is written to a log, and
// dialogs answer from a script. A destroyed notice follows a close request from the host's own
// thread, as a real window's would; tests can also destroy a window as a user would, fail the
// next request of a kind, and drop files.
//
// With an announce callback (the program without a window) each new window's address is handed
// on, so the user can open it in a browser.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "zavren/window_host/window_host.hpp"

namespace zavren::window_host {

struct HeadlessWindow {
  WindowSpec spec;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
};

class HeadlessWindowHost final : public WindowHost {
 public:
  using Announce = std::function<void(const WindowSpec&)>;
  explicit HeadlessWindowHost(Announce announce = nullptr);
  ~HeadlessWindowHost() override;

  Result<void, std::string> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  std::vector<std::string> labels() override;
  Result<void, std::string> show(std::string_view label) override;
  Result<void, std::string> unminimize(std::string_view label) override;
  Result<void, std::string> focus(std::string_view label) override;
  Result<void, std::string> minimize(std::string_view label) override;
  Result<void, std::string> toggle_maximize(std::string_view label) override;
  Result<bool, std::string> is_maximized(std::string_view label) override;
  Result<void, std::string> start_dragging(std::string_view label) override;
  Result<void, std::string> request_close(std::string_view label) override;
  bool has_native_dialogs() const override { return false; }
  Result<std::optional<std::vector<std::string>>, std::string> open_dialog(
      std::string_view label, const OpenDialogRequest& request) override;
  Result<std::optional<std::string>, std::string> save_dialog(
      std::string_view label, const SaveDialogRequest& request) override;
  Result<bool, std::string> message_dialog(std::string_view label,
                                           const MessageDialogRequest& request) override;
  void set_notice_handler(NoticeHandler handler) override;
  void run() override;
  void quit() override;

  // ---- for tests and the program without a window ----
  // Every request in order, as "<operation> <label>" ("create detached-filmstrip", "focus
  // main", "open-dialog main", ...).
  std::vector<std::string> requests();
  std::optional<HeadlessWindow> window(std::string_view label);
  // The next dialog answers, in order; a dialog with no scripted answer is cancelled.
  void script_open_answer(std::optional<std::vector<std::string>> paths);
  void script_save_answer(std::optional<std::string> path);
  void script_message_answer(bool confirmed);
  // The next request whose operation is `operation` ("create", "close", ...) fails with `text`.
  void fail_next(std::string operation, std::string text);
  // The window goes away as when its user closes it; the notice follows from the host's thread.
  void destroy_as_user(std::string_view label);
  void drop_files(std::string_view label, std::vector<std::string> paths);
  // Waits until every notice queued so far has been handled.
  void settle();

 private:
  Result<void, std::string> record(std::string operation, std::string_view label);
  Result<void, std::string> change(std::string operation, std::string_view label,
                                   const std::function<void(HeadlessWindow&)>& edit);
  void post_notice(WindowNotice notice);
  void notice_loop();

  Announce announce_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::vector<std::string> requests_;
  std::map<std::string, std::string> failures_;
  std::deque<std::optional<std::vector<std::string>>> open_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::deque<bool> message_answers_;
  NoticeHandler handler_;
  std::deque<WindowNotice> notices_;
  std::size_t notices_handled_ = 0;
  std::size_t notices_posted_ = 0;
  bool stopping_ = false;
  bool quit_ = false;
  std::condition_variable quit_wake_;
  std::thread notice_thread_;
};

}  // namespace zavren::window_host
