// The studio's windows: native top-level windows that each show one web view of the interface,
// found by label ("main", "detached-<panel>"), and the native dialogs the interface opens.
//
// Two hosts implement it: the desktop host (GTK 3 with WebKitGTK, created when a display is
// present) and the headless host (no display: `--no-window`, tests), which records every request
// and answers dialogs from a script. No GTK or WebKit header is reachable from here; the desktop
// host lives behind make_desktop_window_host().
//
// Requests may be made from any thread. The desktop host carries each one out on the thread that
// runs its loop (run()) and waits for it; a request made from that thread runs at once. Dialogs
// are modal to the named window and return when the user has answered.
//
// Notices (a window destroyed, files dropped, a resize) reach the notice handler on the host's
// loop thread; the handler must not wait for another request of the same host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/result.hpp"

namespace zavren::window_host {

// A window with its web view. Sizes are logical pixels of the inner (content) area.
struct WindowSpec {
  std::string label;
  std::string url;  // absolute address the web view opens
  std::string title;
  double width = 0.0;
  double height = 0.0;
  double min_width = 0.0;
  double min_height = 0.0;
  // The interface draws its own title bar (drag area, minimise, maximise, close).
  bool decorated = false;
};

struct WindowNotice {
  enum class Kind : std::uint8_t {
    Destroyed,     // the window is gone (closed by the user, by a request or by the system)
    FilesDropped,  // `paths` were dropped onto the window, as native paths
    Resized,       // `maximized` tells the state after the change
  };
  Kind kind = Kind::Destroyed;
  std::string label;
  std::vector<std::string> paths;
  bool maximized = false;
};
using NoticeHandler = std::function<void(const WindowNotice&)>;

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "jpg", "cr2"
};

struct OpenDialogRequest {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::string default_path;  // folder to start in; empty: the toolkit's choice
};

struct SaveDialogRequest {
  std::string title;
  std::string default_path;  // suggested file (a bare name or a full path)
  std::vector<DialogFilter> filters;
};

enum class MessageKind : std::uint8_t { Info, Warning, Error };
enum class MessageButtons : std::uint8_t { Ok, OkCancel, YesNo };

struct MessageDialogRequest {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Builds the window and opens its page; fails with the toolkit's text (nothing is left
  // behind) or when a window of that label exists.
  virtual Result<void, std::string> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual std::vector<std::string> labels() = 0;

  virtual Result<void, std::string> show(std::string_view label) = 0;
  virtual Result<void, std::string> unminimize(std::string_view label) = 0;
  virtual Result<void, std::string> focus(std::string_view label) = 0;
  virtual Result<void, std::string> minimize(std::string_view label) = 0;
  virtual Result<void, std::string> toggle_maximize(std::string_view label) = 0;
  virtual Result<bool, std::string> is_maximized(std::string_view label) = 0;
  // Lets the pointer move the window (the page's own title bar was pressed).
  virtual Result<void, std::string> start_dragging(std::string_view label) = 0;
  // Closes the window the way the user's close button does: its close request runs and the
  // window is destroyed (the Destroyed notice follows from the loop, after this returns).
  virtual Result<void, std::string> request_close(std::string_view label) = 0;

  // Whether the dialogs below show a chooser to a person. A host without one answers them as
  // cancelled (or from a script), and the page asks for a typed path instead.
  virtual bool has_native_dialogs() const { return true; }
  // The chosen paths; none when cancelled.
  virtual Result<std::optional<std::vector<std::string>>, std::string> open_dialog(
      std::string_view label, const OpenDialogRequest& request) = 0;
  virtual Result<std::optional<std::string>, std::string> save_dialog(
      std::string_view label, const SaveDialogRequest& request) = 0;
  // True for OK / Yes, false for Cancel / No or a dismissed dialog.
  virtual Result<bool, std::string> message_dialog(std::string_view label,
                                                   const MessageDialogRequest& request) = 0;

  // Set once, before the first window.
  virtual void set_notice_handler(NoticeHandler handler) = 0;

  // Runs the host's loop on the calling thread until quit(). Call once.
  virtual void run() = 0;
  // Ends run(); callable from any thread, also before run() (which then returns at once).
  virtual void quit() = 0;
};

// The GTK + WebKitGTK host. Fails when this build has no WebKitGTK or no display can be opened.
// Must be called on the thread that will call run() (GTK's main thread).
Result<std::unique_ptr<WindowHost>, std::string> make_desktop_window_host();

}  // namespace zavren::window_host
