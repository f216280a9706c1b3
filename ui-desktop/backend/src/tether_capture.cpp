#include "zavren/backend/tether_capture.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <utility>

#include "zavren/backend/camera_query.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/raw_io/file_access.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<backend::TetheredCamera> {
  using R = backend::TetheredCamera;
  static constexpr std::string_view name = "TetheredCamera";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::name>("name"),
      field<&R::manufacturer>("manufacturer"),
      field<&R::transport>("transport"),
      field<&R::status>("status"),
  };
};

template <>
struct RecordJson<backend::TetherSessionStatus> {
  using R = backend::TetherSessionStatus;
  static constexpr std::string_view name = "TetherSessionStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::watch_folder>("watchFolder"),     field<&R::auto_recipe_id>("autoRecipeId"),
      field<&R::overlay_guide>("overlayGuide"),   field<&R::active>("active"),
      field<&R::shots_captured>("shotsCaptured"),
  };
};

}  // namespace zavren::contracts::json

namespace zavren::backend {

namespace fs = std::filesystem;
namespace json = contracts::json;

namespace {

constexpr std::uintmax_t kSmallestCapture = 513;  // a file of 512 bytes or less is still arriving
constexpr std::string_view kTransport = "Native Windows WPD/PTP";

bool is_capture_extension(std::string ext) {
  static constexpr std::string_view kKnown[] = {"jpg", "jpeg", "png", "tif", "tiff", "dng", "cr2",
                                                "cr3", "nef",  "arw", "raf", "orf",  "rw2"};
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(std::begin(kKnown), std::end(kKnown), ext) != std::end(kKnown);
}

// The folder's capture files; nothing when it cannot be listed. Unreadable entries are skipped.
std::vector<fs::path> list_captures(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_tether_capture_file(it->path())) out.push_back(it->path());
  }
  return out;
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

CommandOutcome tether_start_session(const CommandContext& ctx, const CommandArgs& args) {
  std::string folder = ZAVREN_TRY(args.required<std::string>("watchFolder"));
  std::optional<std::string> recipe = ZAVREN_TRY(args.optional<std::string>("autoRecipeId"));
  std::string guide = ZAVREN_TRY(args.required<std::string>("overlayGuide"));
  // The folder is scanned before the lock is taken; only the swap happens under it.
  TetherSession fresh =
      TetherSession::start(std::move(folder), std::move(recipe), std::move(guide));
  const std::string reply = json::to_json_text(fresh.status());
  auto slot = ctx.state->workflow.tether.lock();
  if (!slot) return Err(std::string("Lock"));
  **slot = std::move(fresh);
  return CommandValue::of_json(reply);
}

CommandOutcome tether_poll_captures(const CommandContext& ctx, const CommandArgs&) {
  auto slot = ctx.state->workflow.tether.lock();
  if (!slot) return Err(std::string("Lock"));
  std::vector<std::string> fresh;
  if (**slot) fresh = (**slot)->poll_new_captures();
  return CommandValue::of_json(json::to_json_text(fresh));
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

}  // namespace

bool is_tether_capture_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  if (ext.empty() || !raw_io::is_valid_utf8(ext)) return false;
  return is_capture_extension(ext);
}

TetherSession TetherSession::start(std::string watch_folder,
                                   std::optional<std::string> auto_recipe_id,
                                   std::string overlay_guide) {
  TetherSession s;
  s.status_.watch_folder = std::move(watch_folder);
  s.status_.auto_recipe_id = std::move(auto_recipe_id);
  s.status_.overlay_guide = std::move(overlay_guide);
  for (fs::path& p : list_captures(s.status_.watch_folder)) s.seen_.insert(std::move(p));
  return s;
}

std::vector<std::string> TetherSession::poll_new_captures() {
  std::vector<fs::path> candidates;
  for (fs::path& p : list_captures(status_.watch_folder))
    if (seen_.count(p) == 0) candidates.push_back(std::move(p));
  // Component by component, each by its bytes: IMG_0009 before IMG_0010, capitals first.
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::string> out;
  for (fs::path& p : candidates) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(p, ec);
    if (ec || size < kSmallestCapture) continue;
    out.push_back(raw_io::path_to_text(p));
    seen_.insert(std::move(p));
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
  h.set_sync("tether_start_session", &tether_start_session);
  h.set_sync("tether_poll_captures", &tether_poll_captures);
  h.set_sync("tether_stop_session", &tether_stop_session);
  h.set_async("tether_discover_cameras", &tether_discover_cameras);
}

}  // namespace zavren::backend
