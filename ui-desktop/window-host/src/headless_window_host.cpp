/*
 * Keeps windows as plain records in memory and answers window requests without drawing anything. A
 * request takes mutex_, passes through record(), which logs it and may fail it, and then reads or
 * edits windows_. Closing, maximizing and file drops also queue a notice, which one background
 * thread hands to the handler in posting order. Dialog answers and failures are loaded ahead of
 * time and used up by later requests. run() and quit() have their own flag and condition variable,
 * so notices flow whether or not run() has been entered.
 */
#include "zavren/window_host/headless_window_host.hpp"

namespace zavren::window_host {

namespace {

std::string no_window(std::string_view label) {
  return std::string("No window labelled ").append(label);
}

}  // namespace

// The thread starts in the body, once all members are constructed, because notice_loop() uses the
// mutex, the queue and the counters at once.
HeadlessWindowHost::HeadlessWindowHost(Announce announce) : announce_(std::move(announce)) {
  notice_thread_ = std::thread([this] { notice_loop(); });
}

// Notices still queued are delivered before the join returns, so whatever the handler captures
// must outlive the host. Destroying the host from inside the handler would make the notice thread
// join itself.
HeadlessWindowHost::~HeadlessWindowHost() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  notice_thread_.join();
}

void HeadlessWindowHost::notice_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The predicate also covers a notice or a stop that arrived before this thread began to wait.
    wake_.wait(lock, [this] { return stopping_ || !notices_.empty(); });
    // Stopping ends the loop only when the queue is empty, which is what drains the remaining
    // notices.
    if (notices_.empty()) return;
    WindowNotice notice = std::move(notices_.front());
    notices_.pop_front();
    // Copied under the lock, so set_notice_handler() may replace handler_ while this copy runs.
    NoticeHandler handler = handler_;
    // The handler runs unlocked, so it can call back into the host without blocking on mutex_.
    lock.unlock();
    if (handler) handler(notice);
    lock.lock();
    // Counted after the handler returns, and even when no handler is set; otherwise settle() would
    // return too early or wait for a count that never comes.
    ++notices_handled_;
    wake_.notify_all();
  }
}

void HeadlessWindowHost::post_notice(WindowNotice notice) {
  // Called with mutex_ held.
  notices_.push_back(std::move(notice));
  ++notices_posted_;
  // The notice thread and settle() callers share wake_, so waking just one could pick a waiter
  // whose condition is still false.
  wake_.notify_all();
}

// Blocks until every notice posted before the call has been handled. With 2 posted and 1 handled
// it waits for the second, and a third posted meanwhile does not extend the wait. Calling it from
// the handler would block, since the current notice is not counted until the handler returns.
void HeadlessWindowHost::settle() {
  std::unique_lock lock(mutex_);
  const std::size_t target = notices_posted_;
  wake_.wait(lock, [&] { return stopping_ || notices_handled_ >= target; });
}

// Logs the request before looking for a scripted failure, so failed requests appear in the log
// too. A failure is erased as it is returned, so it hits one request.
Result<void, std::string> HeadlessWindowHost::record(std::string operation,
                                                     std::string_view label) {
  // Called with mutex_ held.
  requests_.push_back(operation + " " + std::string(label));
  if (auto it = failures_.find(operation); it != failures_.end()) {
    std::string text = std::move(it->second);
    failures_.erase(it);
    return Err(std::move(text));
  }
  return {};
}

// Shared path for requests that touch a single window and post no notice. The edit runs with
// mutex_ held and must not call the host's locking methods.
Result<void, std::string> HeadlessWindowHost::change(
    std::string operation, std::string_view label,
    const std::function<void(HeadlessWindow&)>& edit) {
  std::lock_guard lock(mutex_);
  ZAVREN_TRY(record(std::move(operation), label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return Err(no_window(label));
  edit(it->second);
  return {};
}

Result<void, std::string> HeadlessWindowHost::create_window(const WindowSpec& spec) {
  {
    std::lock_guard lock(mutex_);
    ZAVREN_TRY(record("create", spec.label));
    // A duplicate is refused after being logged, and leaves the existing window and the focus as
    // they were.
    if (windows_.count(spec.label) != 0) {
      return Err("A window labelled " + spec.label + " already exists");
    }
    HeadlessWindow w;
    w.spec = spec;
    w.focused = true;
    // At most one window has focus: the others lose it before the new, focused one is added.
    for (auto& [label, other] : windows_) other.focused = false;
    windows_.emplace(spec.label, std::move(w));
  }
  // Called after the lock is released, so the callback may use the host, and only for windows that
  // were really added.
  if (announce_) announce_(spec);
  return {};
}

bool HeadlessWindowHost::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::vector<std::string> HeadlessWindowHost::labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

Result<void, std::string> HeadlessWindowHost::show(std::string_view label) {
  return change("show", label, [](HeadlessWindow& w) { w.visible = true; });
}

Result<void, std::string> HeadlessWindowHost::unminimize(std::string_view label) {
  return change("unminimize", label, [](HeadlessWindow& w) { w.minimized = false; });
}

// Does not go through change() because it edits all windows. The lookup comes first, so an unknown
// label leaves the current focus alone.
Result<void, std::string> HeadlessWindowHost::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  ZAVREN_TRY(record("focus", label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return Err(no_window(label));
  for (auto& [l, w] : windows_) w.focused = false;
  it->second.focused = true;
  return {};
}

Result<void, std::string> HeadlessWindowHost::minimize(std::string_view label) {
  return change("minimize", label, [](HeadlessWindow& w) { w.minimized = true; });
}

Result<void, std::string> HeadlessWindowHost::toggle_maximize(std::string_view label) {
  std::lock_guard lock(mutex_);
  ZAVREN_TRY(record("toggle-maximize", label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return Err(no_window(label));
  it->second.maximized = !it->second.maximized;
  WindowNotice n;
  n.kind = WindowNotice::Kind::Resized;
  n.label = std::string(label);
  // The notice carries the state after the flip, so the first toggle of an unmaximized window
  // reports true.
  n.maximized = it->second.maximized;
  post_notice(std::move(n));
  return {};
}

Result<bool, std::string> HeadlessWindowHost::is_maximized(std::string_view label) {
  std::lock_guard lock(mutex_);
  ZAVREN_TRY(record("is-maximized", label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return Err(no_window(label));
  return it->second.maximized;
}

Result<void, std::string> HeadlessWindowHost::start_dragging(std::string_view label) {
  // Nothing to edit: the request is logged and fails if the window does not exist.
  return change("start-dragging", label, [](HeadlessWindow&) {});
}

Result<void, std::string> HeadlessWindowHost::request_close(std::string_view label) {
  std::lock_guard lock(mutex_);
  ZAVREN_TRY(record("close", label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return Err(no_window(label));
  windows_.erase(it);
  WindowNotice n;
  n.kind = WindowNotice::Kind::Destroyed;
  n.label = std::string(label);
  post_notice(std::move(n));
  return {};
}

// Closes a window without a request: nothing is logged, no scripted failure is used up, and an
// unknown label is ignored. The handler gets the same Destroyed notice as after request_close().
void HeadlessWindowHost::destroy_as_user(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  windows_.erase(it);
  WindowNotice n;
  n.kind = WindowNotice::Kind::Destroyed;
  n.label = std::string(label);
  post_notice(std::move(n));
}

void HeadlessWindowHost::drop_files(std::string_view label, std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  if (windows_.find(label) == windows_.end()) return;
  WindowNotice n;
  n.kind = WindowNotice::Kind::FilesDropped;
  n.label = std::string(label);
  n.paths = std::move(paths);
  post_notice(std::move(n));
}

// Takes the oldest scripted answer. An empty queue gives a successful result holding no paths,
// which stands for a cancelled dialog. A scripted failure returns before the queue is touched, so
// the answer stays for the next call. The label is logged but not looked up.
Result<std::optional<std::vector<std::string>>, std::string> HeadlessWindowHost::open_dialog(
    std::string_view label, const OpenDialogRequest&) {
  std::lock_guard lock(mutex_);
  ZAVREN_TRY(record("open-dialog", label));
  if (open_answers_.empty()) return std::optional<std::vector<std::string>>{};
  // Swapped out rather than moved: g++ 12 takes a moved-from optional vector for an uninitialised
  // one here.
  std::optional<std::vector<std::string>> answer;
  answer.swap(open_answers_.front());
  open_answers_.pop_front();
  return answer;
}

Result<std::optional<std::string>, std::string> HeadlessWindowHost::save_dialog(
    std::string_view label, const SaveDialogRequest&) {
  std::lock_guard lock(mutex_);
  ZAVREN_TRY(record("save-dialog", label));
  if (save_answers_.empty()) return std::optional<std::string>{};
  auto answer = std::move(save_answers_.front());
  save_answers_.pop_front();
  return answer;
}

Result<bool, std::string> HeadlessWindowHost::message_dialog(std::string_view label,
                                                             const MessageDialogRequest&) {
  std::lock_guard lock(mutex_);
  ZAVREN_TRY(record("message-dialog", label));
  // With nothing scripted the answer is false, the same as a scripted refusal.
  if (message_answers_.empty()) return false;
  const bool answer = message_answers_.front();
  message_answers_.pop_front();
  return answer;
}

void HeadlessWindowHost::set_notice_handler(NoticeHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HeadlessWindowHost::run() {
  std::unique_lock lock(mutex_);
  // Waiting releases mutex_, so other threads can keep making requests while run() blocks. The
  // flag is tested first, so an earlier quit() is seen.
  quit_wake_.wait(lock, [this] { return quit_; });
}

void HeadlessWindowHost::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  quit_wake_.notify_all();
}

std::vector<std::string> HeadlessWindowHost::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Returns a copy, so later requests do not change what the caller holds.
std::optional<HeadlessWindow> HeadlessWindowHost::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void HeadlessWindowHost::script_open_answer(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(paths));
}

void HeadlessWindowHost::script_save_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(path));
}

void HeadlessWindowHost::script_message_answer(bool confirmed) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(confirmed);
}

// Keyed by the operation name passed to record(), such as "create" or "toggle-maximize". A second
// call for the same name before it is used replaces the text.
void HeadlessWindowHost::fail_next(std::string operation, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[std::move(operation)] = std::move(text);
}

}  // namespace zavren::window_host
