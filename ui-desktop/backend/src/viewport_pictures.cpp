/*
 * Reads the viewport size a client announces, works out how large a photo is drawn in it, and
 * keeps count of the sizes in use. An announcement is parsed and bounded first; its size can then
 * be added to the shared counts and must later be removed with the same value. The counts, the
 * clock that orders them and the number of working-size users are guarded by one mutex, which the
 * methods take themselves. From these, `sizes` and `working_wanted` tell which pictures are
 * needed.
 */
#include "zavren/backend/viewport_pictures.hpp"

#include <algorithm>
#include <cmath>

namespace zavren::backend {

namespace json = contracts::json;

namespace {

Result<std::uint32_t, std::string> read_edge(const json::Value& args, std::string_view name) {
  const json::Value* value = args.find(name);
  const json::Number* number = value ? value->as_number() : nullptr;
  if (number == nullptr) {
    return Err("Invalid viewport: " + std::string(name) + " must be a number");
  }
  // Rounded before the check, so 0.5 becomes 1 and is accepted while 0.4 becomes 0 and is refused.
  const double v = std::round(number->as_f64());
  // A non-finite double never reaches here (JSON has none), but the comparison also turns NaN
  // away.
  if (!(v >= 1.0)) {
    return Err("Invalid viewport: " + std::string(name) + " must be at least 1 pixel");
  }
  // The cap is applied while the value is still a double, because converting a double beyond the
  // range of the integer type is undefined.
  return static_cast<std::uint32_t>(std::min(v, static_cast<double>(kLargestViewportEdge)));
}

}  // namespace

Result<ViewportAnnouncement, std::string> read_viewport_announcement(const json::Value& args) {
  if (args.as_object() == nullptr) return Err(std::string("Invalid viewport: not an object"));
  ViewportAnnouncement out;
  out.size.width = ZAVREN_TRY(read_edge(args, "width"));
  out.size.height = ZAVREN_TRY(read_edge(args, "height"));
  // A missing or null `zoomed` leaves the default in place; a value of another type is an error.
  if (const json::Value* zoomed = args.find("zoomed"); zoomed && !zoomed->is_null()) {
    if (zoomed->as_bool() == nullptr) {
      return Err(std::string("Invalid viewport: zoomed must be true or false"));
    }
    out.zoomed = *zoomed->as_bool();
  }
  return out;
}

std::string viewport_announcement_json(const ViewportAnnouncement& announcement) {
  return "{\"width\":" + std::to_string(announcement.size.width) +
         ",\"height\":" + std::to_string(announcement.size.height) +
         ",\"zoomed\":" + (announcement.zoomed ? "true" : "false") + "}";
}

ViewportSize fitted_size(std::uint32_t width, std::uint32_t height, ViewportSize room) {
  if (width == 0 || height == 0) return {width, height};
  if (width <= room.width && height <= room.height) return {width, height};
  const double scale =
      std::min(static_cast<double>(room.width) / width, static_cast<double>(room.height) / height);
  const auto side = [&](std::uint32_t s) {
    // The lower bound keeps a thin side visible: 10000x2 in 100x100 scales the height to 0.02,
    // which rounds to 0 and is raised to 1. Empty sides have returned above, so the bounds are
    // never reversed.
    return static_cast<std::uint32_t>(
        std::clamp(std::round(s * scale), 1.0, static_cast<double>(s)));
  };
  return {side(width), side(height)};
}

void AnnouncedViewports::add(ViewportSize size) {
  std::lock_guard lock(mutex_);
  Count& count = counts_[size];
  ++count.connections;
  // Adding a size already present stamps it as the newest again, so after A, B, A the order is A,
  // then B.
  count.latest = ++clock_;
}

void AnnouncedViewports::remove(ViewportSize size) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(size);
  // A size that was not added is ignored, so the count cannot drop below zero.
  if (it == counts_.end()) return;
  if (--it->second.connections == 0) counts_.erase(it);
}

void AnnouncedViewports::add_working() {
  std::lock_guard lock(mutex_);
  ++working_;
}

void AnnouncedViewports::remove_working() {
  std::lock_guard lock(mutex_);
  if (working_ > 0) --working_;
}

bool AnnouncedViewports::working_wanted() const {
  std::lock_guard lock(mutex_);
  // The rooms past the latest few get no picture of their own: their connections keep the
  // working-size one, as the picture of a smaller room would show their photo enlarged.
  return working_ > 0 || counts_.size() > kMostFitSizes;
}

std::vector<ViewportSize> AnnouncedViewports::sizes() const {
  std::vector<std::pair<std::uint64_t, ViewportSize>> latest;
  {
    std::lock_guard lock(mutex_);
    // Copied out under the lock and sorted after it. Stamps come from one rising clock, so no two
    // are equal and the order is definite.
    for (const auto& [size, count] : counts_) latest.emplace_back(count.latest, size);
  }
  std::sort(latest.begin(), latest.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ViewportSize> out;
  for (const auto& [when, size] : latest) {
    if (out.size() == kMostFitSizes) break;
    out.push_back(size);
  }
  return out;
}

}  // namespace zavren::backend
