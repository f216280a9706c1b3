/*
 * Opens, raises and closes the windows that hold panels detached from the main window, and routes
 * window events and new frames to the right ones. A panel id is reduced to a window label, which
 * may not be reversible, so the shell keeps a map from label back to panel id. The registry
 * separately holds the ids of detached panels, and frames are sent by that list. Opening fills the
 * map, then the registry, then announces the panel; the notice that a window was destroyed undoes
 * these steps.
 */
#include "zavren/backend/window_manager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/studio_app.hpp"
#include "zavren/bridge_records/text_helpers.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend {

namespace json = contracts::json;

namespace {

constexpr double kDefaultGlass = 0.78;
constexpr std::string_view kDetachedPrefix = "detached-";
constexpr std::string_view kTitlePrefix = "Zavren Studio \u2014 ";

// Goes through the JSON writer so that quotes and control characters in a panel id are escaped.
std::string json_string(std::string_view text) {
  return json::Value(std::string(text)).to_compact();
}

bool is_detached_label(std::string_view label) {
  return label.substr(0, kDetachedPrefix.size()) == kDetachedPrefix;
}

}  // namespace

// If the lock cannot be had, the registry is left as it was and the caller is not told; `remove`
// does the same, and `panel_ids` then answers with an empty list.
void DetachedWindowRegistry::add(std::string panel_id) {
  auto locked = panels_.lock();
  if (!locked) return;
  (*locked)->insert(std::move(panel_id));
}

void DetachedWindowRegistry::remove(std::string_view panel_id) {
  auto locked = panels_.lock();
  if (!locked) return;
  if (auto it = (*locked)->find(panel_id); it != (*locked)->end()) (*locked)->erase(it);
}

// Returns a copy, so callers can loop over it and emit events without holding the lock.
std::vector<std::string> DetachedWindowRegistry::panel_ids() {
  auto locked = panels_.lock();
  if (!locked) return {};
  return std::vector<std::string>((*locked)->begin(), (*locked)->end());
}

// The prefix is what later lets `handle_window_notice` tell detached windows from the main one.
// Two panel ids can end up with the same label, which `open_detached_window` checks for.
std::string detached_window_label(std::string_view panel_id) {
  return std::string(kDetachedPrefix).append(bridge_records::sanitize_window_label(panel_id));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned, so that bytes above 127 give table indexes from 0 to 15 and not negative
  // ones. Text is encoded byte by byte: a space becomes %20, and the UTF-8 bytes C3 A9 become
  // %C3%A9.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string detached_glass_text(std::optional<double> glass_opacity) {
  // A missing value becomes "0.78", 0.5 is raised to "0.70" and 3 is lowered to "1.00".
  const double glass = std::clamp(glass_opacity.value_or(kDefaultGlass), 0.7, 1.0);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f", glass);
  return buf;
}

// For the panel "a b" with no language and no opacity this gives
// "detached=a%20b&lang=en&glass=0.78".
std::string detached_window_query(std::string_view panel_id, std::optional<std::string> lang,
                                  std::optional<double> glass_opacity) {
  std::string q = "detached=";
  q.append(percent_encode(panel_id));
  q.append("&lang=").append(percent_encode(lang ? *lang : std::string("en")));
  q.append("&glass=").append(detached_glass_text(glass_opacity));
  return q;
}

// `query` must already be encoded, as it is inserted unchanged. The call also opens a page entry
// for the label, so a caller whose window then fails to open has to close that entry again.
std::string WindowShell::page_url(std::string_view label, std::string_view query) const {
  std::string url = pages_->origin();
  url.append("/index.html?");
  if (!query.empty()) url.append(query).append("&");
  url.append("w=").append(pages_->open_window(std::string(label)));
  url.append("&token=").append(token_);
  return url;
}

Result<void, std::string> WindowShell::open_main_window() const {
  window_host::WindowSpec spec;
  spec.label = std::string(kMainWindowLabel);
  spec.url = page_url(spec.label, "");
  spec.title = std::string(kProductName);
  spec.width = 1480;
  spec.height = 920;
  spec.min_width = 1024;
  spec.min_height = 680;
  return host_->create_window(spec);
}

void WindowShell::remember_panel(std::string label, std::string panel_id) {
  std::lock_guard lock(mutex_);
  panel_by_label_[std::move(label)] = std::move(panel_id);
}

std::optional<std::string> WindowShell::forget_panel(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = panel_by_label_.find(label);
  if (it == panel_by_label_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the stored string. A second call for the same label
  // finds nothing, and `handle_window_notice` relies on that to stay silent about windows it has
  // no panel for.
  std::string panel = std::move(it->second);
  panel_by_label_.erase(it);
  return panel;
}

std::optional<std::string> WindowShell::panel_of(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = panel_by_label_.find(label);
  if (it == panel_by_label_.end()) return std::nullopt;
  // Copied while the lock is held, as a reference could be invalidated by another thread
  // afterwards.
  return it->second;
}

Result<std::string, std::string> open_detached_window(const AppHandle& app,
                                                      DetachedWindowRegistry* reg,
                                                      const DetachRequest& request) {
  const std::string label = detached_window_label(request.panel_id);
  WindowShell* shell = app.windows();
  if (shell == nullptr) {
    return Err(std::string("Could not create detached window: no window host"));
  }
  window_host::WindowHost& host = shell->host();
  // Kept until the function returns, so the check for an existing window and the creation happen
  // under one hold. `close_detached_window` takes the same hold.
  auto held = shell->hold_windows();
  // A window already open for this panel is brought to the front as it is: the requested title and
  // size are not applied, and no detached event is sent.
  if (host.has_window(label)) {
    // Another panel whose id reduces to the same label owns this window.
    if (auto owner = shell->panel_of(label); owner && *owner != request.panel_id) {
      return Err("Could not create detached window: panel \"" + request.panel_id +
                 "\" would share the window " + label + " of panel \"" + *owner + "\"");
    }
    (void)host.unminimize(label);
    (void)host.show(label);
    (void)host.focus(label);
    return label;
  }

  window_host::WindowSpec spec;
  spec.label = label;
  spec.url = shell->page_url(
      label, detached_window_query(request.panel_id, request.lang, request.glass_opacity));
  spec.title = std::string(kTitlePrefix).append(request.title);
  spec.width = std::clamp(request.width, 280.0, 1200.0);
  spec.height = std::clamp(request.height, 200.0, 1000.0);
  spec.min_width = 260;
  spec.min_height = 180;
  // Recorded before the window exists, so that a destroyed notice arriving right after creation
  // can already find the panel.
  shell->remember_panel(label, request.panel_id);
  if (auto built = host.create_window(spec); !built) {
    // Undoes both earlier steps, the label entry and the page entry that `page_url` opened. The
    // registry has not been touched yet.
    shell->forget_panel(label);
    shell->pages().close_window(label);
    return Err("Could not create detached window: " + built.error());
  }
  if (reg != nullptr) reg->add(request.panel_id);
  (void)app.emit(kPanelDetachedEvent, json_string(request.panel_id), EventScope::all());
  return label;
}

Result<void, std::string> close_detached_window(const AppHandle& app, DetachedWindowRegistry* reg,
                                                std::string_view panel_id) {
  const std::string label = detached_window_label(panel_id);
  // A refused close returns before the registry changes, so the panel still counts as detached.
  // With no such window, the panel is still removed and announced as redocked. The shell's label
  // entry is left for the destroyed notice to clear.
  if (WindowShell* shell = app.windows(); shell != nullptr) {
    auto held = shell->hold_windows();
    if (shell->host().has_window(label)) {
      if (auto closed = shell->host().request_close(label); !closed) {
        return Err("Could not close detached window: " + closed.error());
      }
    }
  }
  if (reg != nullptr) reg->remove(panel_id);
  (void)app.emit(kPanelRedockedEvent, json_string(panel_id), EventScope::all());
  return {};
}

void handle_window_notice(const AppHandle& app, DetachedWindowRegistry* reg,
                          const window_host::WindowNotice& notice) {
  using Kind = window_host::WindowNotice::Kind;
  switch (notice.kind) {
    case Kind::Destroyed: {
      WindowShell* shell = app.windows();
      // The main window has no panel to redock, so its label is turned away here.
      if (shell == nullptr || !is_detached_label(notice.label)) return;
      shell->pages().close_window(notice.label);
      // The id comes from the map because the label holds only its reduced form.
      std::optional<std::string> panel = shell->forget_panel(notice.label);
      if (!panel) return;
      if (reg != nullptr) reg->remove(*panel);
      (void)app.emit(kPanelRedockedEvent, json_string(*panel), EventScope::all());
      return;
    }
    case Kind::FilesDropped: {
      json::Value paths = json::Value::array();
      for (const std::string& p : notice.paths) paths.as_array()->push_back(json::Value(p));
      json::Value payload = json::Value::object();
      payload.as_object()->emplace_back("paths", std::move(paths));
      (void)app.emit(kWindowFileDropEvent, payload.to_compact(), EventScope::window(notice.label));
      return;
    }
    case Kind::Resized: {
      const std::string payload =
          std::string("{\"maximized\":") + (notice.maximized ? "true" : "false") + "}";
      (void)app.emit(kWindowResizedEvent, payload, EventScope::window(notice.label));
      return;
    }
  }
}

// True exactly when `emit_frame_updated` would address at least one window. A frame from a
// detached window always has the main window to go to; one from the main window needs a detached
// panel.
bool frame_event_has_receivers(DetachedWindowRegistry* reg, std::string_view origin_label) {
  if (origin_label != kMainWindowLabel) return true;
  if (reg == nullptr) return false;
  for (const std::string& panel : reg->panel_ids()) {
    if (detached_window_label(panel) != origin_label) return true;
  }
  return false;
}

// Sends the frame to the main window and the detached ones, except the window it came from.
void emit_frame_updated(const AppHandle& app, DetachedWindowRegistry* reg,
                        std::string_view origin_label, const TextPieces& frame) {
  if (origin_label != kMainWindowLabel) {
    (void)app.emit_pieces(kFrameUpdatedEvent, frame,
                          EventScope::window(std::string(kMainWindowLabel)));
  }
  if (reg == nullptr) return;
  for (const std::string& panel : reg->panel_ids()) {
    const std::string label = detached_window_label(panel);
    if (label == origin_label) continue;
    (void)app.emit_pieces(kFrameUpdatedEvent, frame, EventScope::window(label));
  }
}

}  // namespace zavren::backend
