// The studio's windows as the commands see them: the main window, the detached panel windows
// with their registry, and the events that keep every window showing the same photo.
//
// A detached panel window is labelled "detached-" followed by the panel id reduced to ASCII
// letters, digits, '_' and '-'; it shows the interface page with the query
// "detached=<panel>&lang=<language>&glass=<opacity, two decimals>" (each value percent-encoded),
// is titled "Zavren Studio — <title>" and measures the given size clamped to 280..1200 by
// 200..1000, at least 260 by 180. Two panel ids that reduce to the same label would share one
// window and one registry entry would outlive the other; the second is refused instead.
//
// Events a window's host reports: a destroyed detached window leaves the registry and
// "zavren://panel-redocked" goes to every window; dropped files and maximise changes go to the
// window they happened in ("zavren://window-file-drop" {"paths": [...]},
// "zavren://window-resized" {"maximized": bool}).
//
// Thread safety: every function may be called from any thread. The registry's lock is held only
// to copy, add or remove an id, never during an emission or a window request.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/bridge_types.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/support/poison_mutex.hpp"
#include "zavren/window_host/window_host.hpp"

namespace zavren::backend {

class AppHandle;

inline constexpr std::string_view kPanelDetachedEvent = "zavren://panel-detached";
inline constexpr std::string_view kPanelRedockedEvent = "zavren://panel-redocked";
inline constexpr std::string_view kWindowFileDropEvent = "zavren://window-file-drop";
inline constexpr std::string_view kWindowResizedEvent = "zavren://window-resized";

// The panel ids that have a detached window, stored as the interface sent them.
class DetachedWindowRegistry {
 public:
  // Both do nothing when a holder of the lock failed.
  void add(std::string panel_id);
  void remove(std::string_view panel_id);
  // A copy of the ids (in the set's order); empty when a holder of the lock failed.
  std::vector<std::string> panel_ids();

  support::PoisonMutex<std::set<std::string, std::less<>>>& lock() { return panels_; }

 private:
  support::PoisonMutex<std::set<std::string, std::less<>>> panels_{"Detached windows"};
};

// "detached-" + the panel id's ASCII letters, digits, '_' and '-'.
std::string detached_window_label(std::string_view panel_id);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string percent_encode(std::string_view text);

// "0.78": the opacity (0.78 when absent) clamped to 0.7..1.0, with two decimals.
std::string detached_glass_text(std::optional<double> glass_opacity);

// "detached=<panel>&lang=<language>&glass=<opacity>", each value percent-encoded.
std::string detached_window_query(std::string_view panel_id, std::optional<std::string> lang,
                                  std::optional<double> glass_opacity);

// What the interface asks of `detach_panel`.
struct DetachRequest {
  std::string panel_id;
  std::string title;
  double width = 0.0;
  double height = 0.0;
  std::optional<std::string> lang;
  std::optional<double> glass_opacity;
};

// The window host and the bridge's window tickets, with the page addresses built from them.
class WindowShell {
 public:
  WindowShell(std::shared_ptr<window_host::WindowHost> host, std::shared_ptr<WindowPages> pages,
              std::string token)
      : host_(std::move(host)), pages_(std::move(pages)), token_(std::move(token)) {}

  window_host::WindowHost& host() const { return *host_; }
  WindowPages& pages() const { return *pages_; }

  // The address a window of `label` opens: the page with `query`, the window's ticket and the
  // token (which the first load trades for the cookie).
  std::string page_url(std::string_view label, std::string_view query) const;

  // The main window "main": "Zavren Studio", 1480 × 920, at least 1024 × 680.
  Result<void, std::string> open_main_window() const;

  // Held around a window's whole open or close, so two calls for one panel running at once
  // cannot both build its window (the second then finds the first's and brings it forward).
  // Never taken by the host's notices.
  std::unique_lock<std::mutex> hold_windows() { return std::unique_lock(windows_mutex_); }

  // The panel id of a detached window's label, remembered when the window was built.
  void remember_panel(std::string label, std::string panel_id);
  std::optional<std::string> forget_panel(std::string_view label);
  std::optional<std::string> panel_of(std::string_view label);

 private:
  std::shared_ptr<window_host::WindowHost> host_;
  std::shared_ptr<WindowPages> pages_;
  std::string token_;
  std::mutex windows_mutex_;
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> panel_by_label_;
};

// Opens the panel's window, or brings its existing window forward; answers the label. Sends
// "zavren://panel-detached" only when a window was built.
Result<std::string, std::string> open_detached_window(const AppHandle& app,
                                                      DetachedWindowRegistry* reg,
                                                      const DetachRequest& request);

// Closes the panel's window as a user would (when it exists), removes the panel from the
// registry and sends "zavren://panel-redocked".
Result<void, std::string> close_detached_window(const AppHandle& app, DetachedWindowRegistry* reg,
                                                std::string_view panel_id);

// The host's notices: destroyed detached windows leave the registry (and the bridge forgets
// their ticket); drops and maximise changes are passed to their window's page.
void handle_window_notice(const AppHandle& app, DetachedWindowRegistry* reg,
                          const window_host::WindowNotice& notice);

// "zavren://frame-updated" to "main" (unless it sent the command) and to every detached window
// but the sender's. Emission errors are skipped. The frame is in pieces: each window's connection
// sends them as it sends an answer's (its pictures as bytes, the picture made for its room).
void emit_frame_updated(const AppHandle& app, DetachedWindowRegistry* reg,
                        std::string_view origin_label, const TextPieces& frame);
// Whether emit_frame_updated would send the frame of a command from `origin_label` anywhere.
bool frame_event_has_receivers(DetachedWindowRegistry* reg, std::string_view origin_label);

}  // namespace zavren::backend
