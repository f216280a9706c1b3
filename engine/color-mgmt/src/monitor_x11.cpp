// The monitor profile of the X server: the ICC bytes that colour-management daemons publish in
// the `_ICC_PROFILE` property of the root window (ICC Profiles in X Specification). No display,
// no property or bytes that are not an RGB profile a display can use give the sRGB fallback record.
#include <cstdint>
#include <mutex>
#include <vector>

#include "lcms_handles.hpp"
#include "zavren/color_mgmt/color_manager.hpp"

// Last: Xlib defines macros (Bool, None, Status) that clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zavren::color_mgmt {

namespace {

// Xlib ends the process on a protocol error unless a handler is installed; a failed query only
// means "no monitor profile".
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

std::vector<std::uint8_t> read_root_icc_property() {
  static std::mutex x_query;  // Xlib's error handler is process-wide
  std::lock_guard lock(x_query);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  auto previous = XSetErrorHandler(ignore_x_error);
  std::vector<std::uint8_t> bytes;
  const Atom atom = XInternAtom(display, "_ICC_PROFILE", True);
  if (atom != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Up to 64 MiB (the length is given in 32-bit units).
    const int status =
        XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 16L << 20, False,
                           AnyPropertyType, &type, &format, &items, &remaining, &data);
    if (status == Success && data != nullptr && format == 8 && remaining == 0) {
      bytes.assign(data, data + items);
    }
    if (data != nullptr) XFree(data);
  }
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return bytes;
}

}  // namespace

MonitorIccState query_monitor_profile() {
  std::vector<std::uint8_t> bytes = read_root_icc_property();
  detail::Profile profile = detail::open_display_profile(bytes);
  if (!profile) return MonitorIccState{};
  MonitorIccState state;
  state.name = detail::icc_profile_name(profile.get());
  state.icc_bytes = std::move(bytes);
  state.calibrated = true;
  return state;
}

}  // namespace zavren::color_mgmt
