// The size at which a window's viewport shows the after picture, and the after pictures made
// for those sizes.
//
// A page may tell the studio, on its own connection, the room its viewport has for the photo at
// the fit view (device pixels) and whether it shows the photo zoomed beyond fit:
//   call    {"id", "cmd": "bridge:viewport", "args": {"width": <n>, "height": <n>,
//            "zoomed": <bool>}}
//   answer  the size as taken, {"width", "height", "zoomed"}
// The bridge answers it itself; it never reaches the command dispatcher. The rule for the numbers:
// width and height must be numbers of at least 1 (rounded to whole pixels, anything above
// `kLargestViewportEdge` taken as that); "zoomed" is false when absent. Anything else is refused
// with a message naming the member, and the connection keeps what it announced before.
//
// The render makes, once per frame, the after picture fitted inside each size that some
// connection shows at fit (never larger than the working picture), and the connections that
// announced that size take it in place of the working-size picture. A connection that announces
// nothing, or shows its photo zoomed beyond fit, gets the working-size picture; a frame for the
// connections encodes that one only while such a connection is open or some room takes it.
//
// Thread safety: `AnnouncedViewports` may be called from any thread; the rest are plain values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

inline constexpr std::string_view kViewportCommand = "bridge:viewport";
// The longest viewport edge taken (device pixels); larger announcements are taken as this.
inline constexpr std::uint32_t kLargestViewportEdge = 16384;
// The most fit sizes one render makes pictures for (the latest announced first).
inline constexpr std::size_t kMostFitSizes = 4;

// The room for the photo at the fit view, in device pixels.
struct ViewportSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  auto operator<=>(const ViewportSize&) const = default;
};

struct ViewportAnnouncement {
  ViewportSize size;
  bool zoomed = false;
  bool operator==(const ViewportAnnouncement&) const = default;
};

// The arguments of a "bridge:viewport" call, by the rule above.
Result<ViewportAnnouncement, std::string> read_viewport_announcement(
    const contracts::json::Value& args);
// {"width", "height", "zoomed"}
std::string viewport_announcement_json(const ViewportAnnouncement& announcement);

// The size of a `width` × `height` picture fitted inside `room` with its shape kept; the
// picture's own size when it fits already (no enlargement).
ViewportSize fitted_size(std::uint32_t width, std::uint32_t height, ViewportSize room);

// An after picture made for one announced size.
struct FitPicture {
  ViewportSize room;
  std::shared_ptr<const std::string> data_url;
};
using FitPictures = std::vector<FitPicture>;

// The fit sizes the open connections show at, counted per size.
class AnnouncedViewports {
 public:
  void add(ViewportSize size);
  void remove(ViewportSize size);
  // Each size shown by at least one connection, the latest announced first, at most
  // `kMostFitSizes`.
  std::vector<ViewportSize> sizes() const;

  // A connection that takes the working-size picture (it announced nothing, or is zoomed in)
  // opens or leaves; while one is open, or more sizes are shown than `sizes()` gives, every
  // render encodes that picture.
  void add_working();
  void remove_working();
  bool working_wanted() const;

 private:
  struct Count {
    std::size_t connections = 0;
    std::uint64_t latest = 0;
  };
  mutable std::mutex mutex_;
  std::map<ViewportSize, Count> counts_;
  std::uint64_t clock_ = 0;
  std::size_t working_ = 0;
};

}  // namespace zavren::backend
