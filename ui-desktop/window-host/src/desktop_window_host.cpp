// The desktop host: GTK 3 windows, each holding one WebKitGTK web view. GTK is single-threaded:
// every request is carried to the thread running gtk_main() and its result handed back.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "zavren/window_host/window_host.hpp"

namespace zavren::window_host {

namespace {

// Implements the window host on GTK and WebKitGTK, with a map from label to a heap-allocated
// record per window. Public requests are wrapped in a closure and passed to on_gtk, which runs it
// at once on the thread that built the host, or hands it to the main context and blocks for the
// result. Signal handlers go the other way: they receive the window's record, turn the event into
// a WindowNotice and call the notice handler directly. The order of use is
// make_desktop_window_host, set_notice_handler, windows, then run on the thread that made the
// host. When run ends, new requests from other threads are refused and those already counted are
// finished.
std::string no_window(std::string_view label) {
  return std::string("No window labelled ").append(label);
}

// "jpg" -> "*.[jJ][pP][gG]": GTK's patterns are case-sensitive, camera files are often upper case.
std::string case_free_pattern(std::string_view extension) {
  // Characters without case are copied as they are, so "cr2" becomes "*.[cC][rR]2".
  // g_ascii_tolower and g_ascii_toupper ignore the locale and leave bytes outside ASCII unchanged.
  std::string out = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      out.push_back(c);
    } else {
      out.append("[").append(1, lower).append(1, upper).append("]");
    }
  }
  return out;
}

// Adds one entry to the chooser's filter list per DialogFilter, in the given order. An empty list
// adds nothing, and the chooser then shows files unfiltered.
void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const DialogFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // "*" stands for any file and is passed through, since "*.*" would miss names without a dot.
      // The temporary pattern string lives until the call has returned, which is long enough for
      // its c_str().
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : case_free_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Declared early because HostWindow points back to its host, while the host's members use
// HostWindow.
class DesktopWindowHost;

// The user data of a window's signal handlers. create_window allocates it, and either on_destroy
// or the host's destructor deletes it. The widgets belong to GTK: the view lives in the window's
// container and goes with it.
struct HostWindow {
  DesktopWindowHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool maximized = false;
};

class DesktopWindowHost final : public WindowHost {
 public:
  // The constructing thread is taken as the GTK thread, and later requests are compared with it.
  // GTK must already be initialised by then, which make_desktop_window_host sees to.
  DesktopWindowHost() : gtk_thread_(std::this_thread::get_id()) {
    // One context for every window, so they share the token cookie and the page's storage.
    context_ = webkit_web_context_get_default();
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }

  ~DesktopWindowHost() override {
    for (auto& [label, w] : windows_) {
      // Disconnect before destroying: otherwise on_destroy would run inside this loop, erase the
      // map entry being visited and delete w a first time. It also means that windows closed here
      // send no Destroyed notice.
      g_signal_handlers_disconnect_by_data(w->window, w);
      gtk_widget_destroy(w->window);
      delete w;
    }
    windows_.clear();
  }

  Result<void, std::string> create_window(const WindowSpec& spec) override {
    return on_gtk<Result<void, std::string>>([&]() -> Result<void, std::string> {
      // Checked before anything is allocated, so a duplicate label leaves the existing window
      // untouched and no new one behind.
      if (windows_.count(spec.label) != 0) {
        return Err("A window labelled " + spec.label + " already exists");
      }
      auto* w = new HostWindow{this, spec.label, nullptr, nullptr, false};
      w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
      gtk_window_set_decorated(GTK_WINDOW(w->window), spec.decorated ? TRUE : FALSE);
      // Adding 0.5 before the cast rounds positive sizes to the nearest pixel, where the cast
      // alone would cut: 1279.6 becomes 1280, not 1279.
      gtk_window_set_default_size(GTK_WINDOW(w->window), static_cast<gint>(spec.width + 0.5),
                                  static_cast<gint>(spec.height + 0.5));
      w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
      // The web view's smallest size is the window's smallest inner size.
      gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<gint>(spec.min_width + 0.5),
                                  static_cast<gint>(spec.min_height + 0.5));
      gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
      // All handlers get w itself, not the label, so they need no lookup. w must therefore stay
      // alive until the window is destroyed.
      g_signal_connect(w->window, "destroy", G_CALLBACK(&DesktopWindowHost::on_destroy), w);
      g_signal_connect(w->window, "window-state-event", G_CALLBACK(&DesktopWindowHost::on_state),
                       w);
      g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&DesktopWindowHost::on_drop), w);
      windows_.emplace(spec.label, w);
      webkit_web_view_load_uri(w->view, spec.url.c_str());
      gtk_widget_show_all(w->window);
      return {};
    });
  }

  bool has_window(std::string_view label) override {
    auto r = on_gtk<Result<bool, std::string>>(
        [&]() -> Result<bool, std::string> { return find(label) != nullptr; });
    // An error here means the loop has ended and requests are refused; it is answered as "no such
    // window". labels() answers an empty list in the same case.
    return r && *r;
  }

  std::vector<std::string> labels() override {
    auto r = on_gtk<Result<std::vector<std::string>, std::string>>(
        [&]() -> Result<std::vector<std::string>, std::string> {
          std::vector<std::string> out;
          // The map is ordered by label, so the list is sorted by label and not by age:
          // "detached-x" comes before "main".
          for (const auto& [label, w] : windows_) out.push_back(label);
          return out;
        });
    return r ? *r : std::vector<std::string>{};
  }

  Result<void, std::string> show(std::string_view label) override {
    return with_window(label, [](HostWindow& w) { gtk_widget_show(w.window); });
  }
  Result<void, std::string> unminimize(std::string_view label) override {
    return with_window(label, [](HostWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  Result<void, std::string> focus(std::string_view label) override {
    return with_window(label, [](HostWindow& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  Result<void, std::string> minimize(std::string_view label) override {
    return with_window(label, [](HostWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
  }
  Result<void, std::string> toggle_maximize(std::string_view label) override {
    return with_window(label, [](HostWindow& w) {
      if (gtk_window_is_maximized(GTK_WINDOW(w.window))) {
        gtk_window_unmaximize(GTK_WINDOW(w.window));
      } else {
        gtk_window_maximize(GTK_WINDOW(w.window));
      }
    });
  }
  Result<bool, std::string> is_maximized(std::string_view label) override {
    return on_gtk<Result<bool, std::string>>([&]() -> Result<bool, std::string> {
      HostWindow* w = find(label);
      if (w == nullptr) return Err(no_window(label));
      // Asks GTK for the current state. Maximising is carried out by the window manager, so the
      // answer may still be the old one right after toggle_maximize.
      return gtk_window_is_maximized(GTK_WINDOW(w->window)) != FALSE;
    });
  }
  Result<void, std::string> start_dragging(std::string_view label) override {
    return with_window(label, [](HostWindow& w) {
      GdkDisplay* display = gtk_widget_get_display(w.window);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      // Without a pointer device there is nothing to follow; the request still counts as
      // successful, as the action has no way to report back.
      if (pointer == nullptr) return;
      gint x = 0;
      gint y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // The 1 is the primary mouse button, whose release ends the move. x and y are in root-window
      // coordinates, as gdk_device_get_position delivers them.
      gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    });
  }
  Result<void, std::string> request_close(std::string_view label) override {
    // Only asks for the close. The destruction comes later from the loop and reaches on_destroy,
    // which removes the record and sends the notice.
    return with_window(label, [](HostWindow& w) { gtk_window_close(GTK_WINDOW(w.window)); });
  }

  Result<std::optional<std::vector<std::string>>, std::string> open_dialog(
      std::string_view label, const OpenDialogRequest& request) override {
    using R = Result<std::optional<std::vector<std::string>>, std::string>;
    return on_gtk<R>([&]() -> R {
      // An unknown label is not an error for the dialogs, unlike for the window requests: the
      // dialog then opens without a parent window.
      HostWindow* w = find(label);
      const GtkFileChooserAction action =
          request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          request.title.c_str(), w != nullptr ? GTK_WINDOW(w->window) : nullptr, action, "_Open",
          "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
      if (!request.default_path.empty()) {
        gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
      }
      add_filters(chooser, request.filters);
      // Runs a nested main loop until the user answers, so the windows keep working and requests
      // from other threads are still served while the caller waits.
      const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
      std::optional<std::vector<std::string>> chosen;
      if (response == GTK_RESPONSE_ACCEPT) {
        // Engages the optional before any path is added, so an accepted dialog is distinct from a
        // cancelled one, which leaves it empty.
        chosen.emplace();
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* it = files; it != nullptr; it = it->next) {
          chosen->emplace_back(static_cast<char*>(it->data));
        }
        // The list and the names in it belong to the caller, so both are freed once the names have
        // been copied into strings.
        g_slist_free_full(files, g_free);
      }
      // The native chooser is a plain object, not a widget: dropping the reference releases it,
      // where the message dialog needs gtk_widget_destroy.
      g_object_unref(dialog);
      return chosen;
    });
  }

  Result<std::optional<std::string>, std::string> save_dialog(
      std::string_view label, const SaveDialogRequest& request) override {
    using R = Result<std::optional<std::string>, std::string>;
    return on_gtk<R>([&]() -> R {
      HostWindow* w = find(label);
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          request.title.c_str(), w != nullptr ? GTK_WINDOW(w->window) : nullptr,
          GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.default_path.empty()) {
        gchar* base = g_path_get_basename(request.default_path.c_str());
        // Only an absolute path sets the folder. "/photos/out.jpg" opens in /photos with out.jpg
        // suggested, while a bare "out.jpg" suggests the name and leaves the folder to the
        // toolkit.
        if (g_path_is_absolute(request.default_path.c_str())) {
          gchar* dir = g_path_get_dirname(request.default_path.c_str());
          gtk_file_chooser_set_current_folder(chooser, dir);
          g_free(dir);
        }
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(base);
      }
      add_filters(chooser, request.filters);
      const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
      std::optional<std::string> chosen;
      if (response == GTK_RESPONSE_ACCEPT) {
        // The name is null when the chosen place has no local path; the result is then empty, the
        // same as for a cancelled dialog.
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
          chosen = name;
          g_free(name);
        }
      }
      g_object_unref(dialog);
      return chosen;
    });
  }

  Result<bool, std::string> message_dialog(std::string_view label,
                                           const MessageDialogRequest& request) override {
    return on_gtk<Result<bool, std::string>>([&]() -> Result<bool, std::string> {
      HostWindow* w = find(label);
      GtkMessageType type = GTK_MESSAGE_INFO;
      if (request.kind == MessageKind::Warning) type = GTK_MESSAGE_WARNING;
      if (request.kind == MessageKind::Error) type = GTK_MESSAGE_ERROR;
      GtkButtonsType buttons = GTK_BUTTONS_OK;
      if (request.buttons == MessageButtons::OkCancel) buttons = GTK_BUTTONS_OK_CANCEL;
      if (request.buttons == MessageButtons::YesNo) buttons = GTK_BUTTONS_YES_NO;
      // The message goes in as an argument of "%s", so a percent sign in it, as in "50% done", is
      // shown and not read as a format.
      GtkWidget* dialog =
          gtk_message_dialog_new(w != nullptr ? GTK_WINDOW(w->window) : nullptr, GTK_DIALOG_MODAL,
                                 type, buttons, "%s", request.message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
      const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      // Other responses, including the one for a dialog closed from its title bar, count as no.
      return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    });
  }

  // Stores the handler without a lock and without a trip to the GTK thread, which is why it has to
  // be set before the first window can raise a notice.
  void set_notice_handler(NoticeHandler handler) override { handler_ = std::move(handler); }

  void run() override {
    // A quit() that came first has set the flag, and the loop is then not entered at all. If
    // quit() comes between this test and gtk_main(), its idle callback is still waiting in the
    // context and ends the loop as soon as it starts.
    if (!quit_requested_.load()) gtk_main();
    {
      // on_gtk tests accepting_ and raises in_flight_ under this same lock. Once it is released
      // here, a request has either been counted, and is waited for below, or will be refused, so
      // the count can only fall.
      std::lock_guard lock(mutex_);
      accepting_ = false;
    }
    // Requests queued before the loop ended still run, so no caller waits forever.
    while (in_flight_.load() > 0) g_main_context_iteration(nullptr, TRUE);
  }

  void quit() override {
    // Set before the callback is queued, so that a run() which has not started yet sees it.
    quit_requested_.store(true);
    g_idle_add(
        [](gpointer) -> gboolean {
          // The callback may run when no gtk_main() is active, for instance while run() finishes
          // the remaining requests; gtk_main_quit() would have no loop to end then.
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

 private:
  // Runs f and returns its result, which must be a Result that can hold a string error. The caller
  // blocks until f has run, and this lets the closures above capture their arguments by reference.
  template <class R, class F>
  R on_gtk(F&& f) {
    // Needed as well as quicker: queueing from this thread and then waiting would block the very
    // loop that has to run the job. Such calls also skip the accepting_ test, so they still work
    // after the loop has ended.
    if (std::this_thread::get_id() == gtk_thread_) return f();
    {
      std::lock_guard lock(mutex_);
      if (!accepting_) return Err(std::string("The studio's windows are closed"));
      // Counted before the job is queued. Counting inside the job would let run() see zero and
      // return while the job still waited in the context.
      in_flight_.fetch_add(1);
    }
    struct Job {
      std::function<void()> run;
    };
    std::promise<R> promise;
    // The job is on the heap because the main context keeps a pointer to it; the callback below
    // deletes it after running. What the closure refers to stays on the caller's stack, which
    // lasts until the promise is set.
    auto* job = new Job{[&] {
      promise.set_value(f());
      // Comes after the result is handed over and touches the host, not the caller's frame. run()
      // waits for this step, so it does not return while a job is still about to use the counter.
      in_flight_.fetch_sub(1);
    }};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->run();
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
    return promise.get_future().get();
  }

  // The common path of the requests that act on one existing window: looks it up and applies the
  // action within a single job, so the window cannot be removed between the two steps. An unknown
  // label gives the no_window text.
  Result<void, std::string> with_window(std::string_view label,
                                        const std::function<void(HostWindow&)>& action) {
    return on_gtk<Result<void, std::string>>([&]() -> Result<void, std::string> {
      HostWindow* w = find(label);
      if (w == nullptr) return Err(no_window(label));
      action(*w);
      return {};
    });
  }

  // Reads windows_ without a lock, so it is called from inside on_gtk closures. The pointer is
  // valid until the window's "destroy" signal; do not keep it across jobs.
  HostWindow* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  void notify(const WindowNotice& notice) {
    if (handler_) handler_(notice);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    DesktopWindowHost* host = w->host;
    WindowNotice notice;
    notice.kind = WindowNotice::Kind::Destroyed;
    notice.label = w->label;
    // The record is removed and freed before the handler is told, so a handler that asks
    // has_window() gets false and the label is free for a new window. The label and host are
    // copied out first because w is gone by then.
    host->windows_.erase(w->label);
    delete w;
    host->notify(notice);
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    // The event also reports focus, minimising and other changes. Only a change of the maximised
    // bit sends a Resized notice; dragging the window's edge does not.
    if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
      w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      WindowNotice notice;
      notice.kind = WindowNotice::Kind::Resized;
      notice.label = w->label;
      notice.maximized = w->maximized;
      w->host->notify(notice);
    }
    // FALSE lets the event go on to GTK's other handlers.
    return FALSE;
  }

  // Runs before the web view's own handler: the page still gets its drop event, and the studio
  // learns the native paths, which a page cannot read.
  static void on_drop(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user) {
    auto* w = static_cast<HostWindow*>(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    // The dropped data is not a list of addresses, such as dragged text: there is no path to
    // report.
    if (uris == nullptr) return;
    WindowNotice notice;
    notice.kind = WindowNotice::Kind::FilesDropped;
    notice.label = w->label;
    for (gchar** u = uris; *u != nullptr; ++u) {
      // Gives null for an address that is not a local file, and such entries are skipped. A drop
      // of one file and one web link reports one path; a drop of links alone sends no notice.
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        notice.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
    if (!notice.paths.empty()) w->host->notify(notice);
  }

  std::thread::id gtk_thread_;
  // The shared default context, borrowed from WebKit, so the destructor does not release it.
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, HostWindow*, std::less<>> windows_;  // GTK thread only
  NoticeHandler handler_;
  std::mutex mutex_;
  bool accepting_ = true;
  // Requests from other threads that are queued or running. Raised under mutex_ but lowered
  // without it, hence atomic.
  std::atomic<int> in_flight_{0};
  std::atomic<bool> quit_requested_{false};
};

}  // namespace

Result<std::unique_ptr<WindowHost>, std::string> make_desktop_window_host() {
  int argc = 0;
  char** argv = nullptr;
  GError* error = nullptr;
  // Used instead of gtk_init() because that one ends the process when no display can be opened,
  // while this reports failure and lets the caller choose another host. There is no command line
  // to parse, so the arguments are empty.
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
    // Failure can come without an error object, so the fallback text keeps the message from being
    // empty.
    std::string text = error != nullptr ? error->message : "cannot open the display";
    if (error != nullptr) g_error_free(error);
    return Err("GTK: " + text);
  }
  return std::unique_ptr<WindowHost>(new DesktopWindowHost());
}

}  // namespace zavren::window_host
