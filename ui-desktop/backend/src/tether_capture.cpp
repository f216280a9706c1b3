#include "zavren/backend/tether_capture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "zavren/backend/camera_query.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/raw_io/file_access.hpp"

namespace zavren::backend {

namespace fs = std::filesystem;
namespace json = contracts::json;

namespace {

constexpr std::uintmax_t kSmallestCapture = 513;  // a file of 512 bytes or less is still arriving
constexpr std::string_view kTransport = "Native Windows WPD/PTP";

// How long the folder goes without a full listing.
constexpr std::chrono::seconds kRelistAfter{30};
// How long a capture at 512 bytes or less is looked at on every poll.
constexpr std::chrono::seconds kArrivingFor{60};
// A folder whose last change lies this close to the listing may have changed again within the
// same tick of the file system's clock: its time is not trusted.
constexpr std::chrono::seconds kStampMargin{2};

bool is_capture_extension(std::string_view extension) {
  static constexpr std::string_view kKnown[] = {"jpg", "jpeg", "png", "tif", "tiff", "dng", "cr2",
                                                "cr3", "nef",  "arw", "raf", "orf",  "rw2"};
  if (extension.empty() || extension.size() > 4) return false;
  char lower[4] = {};
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view ext(lower, extension.size());
  return std::find(std::begin(kKnown), std::end(kKnown), ext) != std::end(kKnown);
}

// Whether the file name carries a capture extension (the name only; nothing is looked up).
bool has_capture_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return is_capture_extension(name.substr(dot + 1));
}

std::string trim(std::string_view s) {
  // ASCII white space plus the no-break and other common Unicode spaces as UTF-8.
  auto space_at_front = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    const unsigned char c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (t.size() >= 2 && c == 0xC2 && static_cast<unsigned char>(t[1]) == 0xA0) return 2;
    if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80 &&
        ((static_cast<unsigned char>(t[2]) >= 0x80 && static_cast<unsigned char>(t[2]) <= 0x8A) ||
         static_cast<unsigned char>(t[2]) == 0xAF))
      return 3;
    if (t.size() >= 3 && c == 0xE3 && static_cast<unsigned char>(t[1]) == 0x80 &&
        static_cast<unsigned char>(t[2]) == 0x80)
      return 3;
    return 0;
  };
  auto space_at_back = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    const unsigned char c = static_cast<unsigned char>(t.back());
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (t.size() >= 2 && c == 0xA0 && static_cast<unsigned char>(t[t.size() - 2]) == 0xC2) return 2;
    return 0;
  };
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return std::string(s);
}

std::mutex g_query_mutex;
ImagingDeviceQuery g_query;

// The folder is listed on the blocking pool: a folder of many files never holds up the windows,
// and the tether lock is held only to swap the slot.
Result<BlockingJob, std::string> tether_start_session(const CommandContext& ctx,
                                                      const CommandArgs& args) {
  std::string folder = ZAVREN_TRY(args.required<std::string>("watchFolder"));
  std::optional<std::string> recipe = ZAVREN_TRY(args.optional<std::string>("autoRecipeId"));
  std::string guide = ZAVREN_TRY(args.required<std::string>("overlayGuide"));
  return BlockingJob([state = ctx.state, folder = std::move(folder), recipe = std::move(recipe),
                      guide = std::move(guide)]() mutable -> CommandOutcome {
    auto fresh = std::make_shared<TetherSlot>(
        TetherSession::start(std::move(folder), std::move(recipe), std::move(guide)));
    const std::string reply = json::to_json_text(fresh->session.status());
    auto slot = state->workflow.tether.lock();
    if (!slot) return Err(std::string("Lock"));
    **slot = std::move(fresh);
    return CommandValue::of_json(reply);
  });
}

Result<BlockingJob, std::string> tether_poll_captures(const CommandContext& ctx,
                                                      const CommandArgs&) {
  return BlockingJob([state = ctx.state]() -> CommandOutcome {
    std::shared_ptr<TetherSlot> current;
    {
      auto slot = state->workflow.tether.lock();
      if (!slot) return Err(std::string("Lock"));
      current = **slot;
    }
    std::vector<std::string> fresh;
    if (current) {
      std::lock_guard polling(current->polling);
      fresh = current->session.poll_new_captures();
    }
    // A session stopped or replaced while its folder was listed reports nothing.
    {
      auto slot = state->workflow.tether.lock();
      if (!slot) return Err(std::string("Lock"));
      if (**slot != current) fresh.clear();
    }
    return CommandValue::of_json(json::to_json_text(fresh));
  });
}

CommandOutcome tether_stop_session(const CommandContext& ctx, const CommandArgs&) {
  auto slot = ctx.state->workflow.tether.lock();
  if (!slot) return Err(std::string("Lock"));
  (*slot)->reset();
  return CommandValue::of_json("null");
}

Result<BlockingJob, std::string> tether_discover_cameras(const CommandContext&,
                                                         const CommandArgs&) {
  return BlockingJob([]() -> CommandOutcome {
    return CommandValue::of_json(json::to_json_text(query_imaging_devices()));
  });
}

// The folder's identity and change time; nothing when it is no folder or cannot be looked at.
template <class Stamp>
std::optional<Stamp> stamp_of(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  Stamp s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.changed_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// The watched folder's own bytes: the page names it by its path text.
std::string watched_folder(const TetherSessionStatus& status) {
  return raw_io::path_from_text(status.watch_folder).native();
}

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool is_tether_capture_file(const fs::path& path) {
  const std::string name = path.filename().native();
  if (!has_capture_name(name)) return false;
  const std::size_t dot = name.rfind('.');
  if (!raw_io::is_valid_utf8(std::string_view(name).substr(dot + 1))) return false;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && fs::is_regular_file(st);
}

TetherSession TetherSession::start(std::string watch_folder,
                                   std::optional<std::string> auto_recipe_id,
                                   std::string overlay_guide) {
  TetherSession s;
  s.status_.watch_folder = std::move(watch_folder);
  s.status_.auto_recipe_id = std::move(auto_recipe_id);
  s.status_.overlay_guide = std::move(overlay_guide);
  const std::int64_t began = wall_clock_ns();
  const std::optional<FolderStamp> stamp = stamp_of<FolderStamp>(watched_folder(s.status_));
  const fs::path folder(watched_folder(s.status_));
  for (std::string& name : s.unseen_capture_names())
    if (is_tether_capture_file(folder / name)) s.seen_.insert(std::move(name));
  if (stamp && stamp->changed_ns + std::chrono::nanoseconds(kStampMargin).count() < began)
    s.listed_ = stamp;
  s.fully_listed_at_ = std::chrono::steady_clock::now();
  return s;
}

std::vector<std::string> TetherSession::unseen_capture_names() const {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(watched_folder(status_), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (has_capture_name(name) && seen_.count(name) == 0) out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> TetherSession::poll_new_captures() {
  return poll_new_captures(std::chrono::steady_clock::now());
}

std::vector<std::string> TetherSession::poll_new_captures(
    std::chrono::steady_clock::time_point now) {
  const std::int64_t began = wall_clock_ns();
  const std::optional<FolderStamp> stamp = stamp_of<FolderStamp>(watched_folder(status_));
  const bool full = now - fully_listed_at_ >= kRelistAfter;
  auto recently_arriving = [&](const std::string& name) {
    auto a = arriving_.find(name);
    return a == arriving_.end() || now - a->second < kArrivingFor;
  };
  std::vector<std::string> candidates;
  if (!full && stamp && listed_ && *stamp == *listed_) {
    // Nothing was added, removed or renamed: only the files still arriving can have changed.
    for (const auto& [name, since] : arriving_)
      if (now - since < kArrivingFor) candidates.push_back(name);
  } else {
    for (std::string& name : unseen_capture_names())
      if (full || recently_arriving(name)) candidates.push_back(std::move(name));
    // The full listing also forgets the small files that went away.
    if (full) {
      std::map<std::string, std::chrono::steady_clock::time_point> still;
      for (const std::string& name : candidates)
        if (auto a = arriving_.find(name); a != arriving_.end()) still.insert(*a);
      arriving_ = std::move(still);
      fully_listed_at_ = now;
    }
    listed_ = stamp && stamp->changed_ns + std::chrono::nanoseconds(kStampMargin).count() < began
                  ? stamp
                  : std::nullopt;
  }
  // Byte order of the names: IMG_0009 before IMG_0010, capitals first.
  std::sort(candidates.begin(), candidates.end());
  const fs::path folder(watched_folder(status_));
  std::vector<std::string> out;
  for (std::string& name : candidates) {
    const fs::path path = folder / name;
    const bool capture = is_tether_capture_file(path);
    std::error_code ec;
    const std::uintmax_t size = capture ? fs::file_size(path, ec) : 0;
    if (!capture || ec) {
      arriving_.erase(name);
      continue;
    }
    if (size < kSmallestCapture) {
      arriving_.emplace(std::move(name), now);  // keeps the first time it was seen small
      continue;
    }
    arriving_.erase(name);
    out.push_back(raw_io::path_to_text(path));
    seen_.insert(std::move(name));
  }
  return out;
}

TetherSessionStatus TetherSession::status() const {
  return status_;
}

std::vector<TetheredCamera> parse_imaging_device_lines(std::string_view output) {
  std::vector<TetheredCamera> out;
  const std::string text =
      raw_io::is_valid_utf8(output) ? std::string(output) : raw_io::utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t bar = line.find('|');
    TetheredCamera cam;
    cam.name = trim(line.substr(0, bar));
    if (cam.name.empty()) continue;
    if (bar == std::string_view::npos) {
      cam.manufacturer = "USB Camera";
    } else {
      std::string_view second = line.substr(bar + 1);
      second = second.substr(0, second.find('|'));
      cam.manufacturer = trim(second);
      if (cam.manufacturer.empty()) cam.manufacturer = "WPD/PTP";
    }
    cam.transport = std::string(kTransport);
    cam.status = "Ready";
    out.push_back(std::move(cam));
  }
  return out;
}

void set_imaging_device_query(ImagingDeviceQuery query) {
  std::lock_guard lock(g_query_mutex);
  g_query = std::move(query);
}

std::vector<TetheredCamera> query_imaging_devices() {
  ImagingDeviceQuery query;
  {
    std::lock_guard lock(g_query_mutex);
    query = g_query;
  }
  std::optional<std::string> lines = query ? query() : camera_device_lines({});
  if (!lines) return {};
  return parse_imaging_device_lines(*lines);
}

void add_tether_commands(CommandHandlers& h) {
  h.set_async("tether_start_session", &tether_start_session);
  h.set_async("tether_poll_captures", &tether_poll_captures);
  h.set_sync("tether_stop_session", &tether_stop_session);
  h.set_async("tether_discover_cameras", &tether_discover_cameras);
}

}  // namespace zavren::backend
