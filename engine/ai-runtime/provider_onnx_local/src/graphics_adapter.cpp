/*
 * Finds the graphics adapter's name and video memory and keeps the answer for a set time. A lookup
 * asks nvidia-smi first, then the caller's probe if there is one, then the memory entries under
 * the DRM directory; the first source with an answer ends the search. Both built-in readers choose
 * the adapter with the largest total. The cache holds its mutex during the whole lookup, so
 * concurrent callers wait and then share one result.
 */
#include "zavren/provider_onnx_local/graphics_adapter.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "zavren/contracts/filters_fx.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/support/process_launch.hpp"

namespace zavren::provider_onnx_local {

namespace fs = std::filesystem;

// Accepts one leading plus sign and digits only. The limit is tested after every digit, so the
// 64-bit value cannot overflow however long the text is; "4294967296" gives nothing.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Expects lines of name, used and total: "Card A, 512, 8192" gives 512 of 8192 MB. Lines with
// fewer than three fields or an unreadable total are skipped.
std::optional<GraphicsAdapter> parse_nvidia_smi_output(std::string_view raw) {
  const std::string text = contracts::utf8_lossy(raw);
  std::optional<GraphicsAdapter> kept;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> fields;
    std::string_view l = line;
    for (;;) {
      const std::size_t comma = l.find(',');
      fields.emplace_back(contracts::trim_white_space(l.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      l = l.substr(comma + 1);
    }
    if (fields.size() < 3) continue;
    const std::optional<std::uint32_t> total = parse_u32_decimal(fields[2]);
    if (!total) continue;
    // On equal totals the earlier line stays. The dereference holds because an adapter is kept
    // only with a total.
    if (kept && *total <= *kept->vram_total_mb) continue;
    // An unreadable used amount leaves that field empty without dropping the adapter.
    kept = GraphicsAdapter{fields[0], parse_u32_decimal(fields[1]), total};
  }
  return kept;
}

std::optional<GraphicsAdapter> query_nvidia_smi(std::chrono::milliseconds limit,
                                                const std::string& program) {
  auto child = support::launch_process(
      program, {"--query-gpu=name,memory.used,memory.total", "--format=csv,noheader,nounits"},
      {.stdout_stream = support::ChildStream::Pipe});
  if (!child) return std::nullopt;
  const support::Deadline deadline = support::deadline_in(limit);
  // The output is drained before waiting for the exit, since a child blocked on a full pipe would
  // not end. Both steps share one deadline, so together they stay within `limit`.
  auto output = child->read_to_end(deadline);
  if (!output) {
    child->kill_and_wait();
    return std::nullopt;
  }
  const std::optional<int> status = child->wait_until(deadline);
  if (!status) {
    child->kill_and_wait();
    return std::nullopt;
  }
  if (*status != 0) return std::nullopt;
  return parse_nvidia_smi_output(*output);
}

std::optional<GraphicsAdapter> query_drm_vram(const std::string& drm_root) {
  std::error_code ec;
  std::optional<GraphicsAdapter> best;
  // The error code overloads turn a missing or unreadable directory into an early end instead of
  // an exception.
  for (fs::directory_iterator it(drm_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "device" / "mem_info_vram_total");
    std::string bytes_text;
    if (!(in >> bytes_text)) continue;
    std::uint64_t bytes = 0;
    bool ok = !bytes_text.empty();
    for (char c : bytes_text) {
      if (c < '0' || c > '9' || bytes > std::numeric_limits<std::uint64_t>::max() / 10) {
        ok = false;
        break;
      }
      bytes = bytes * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!ok) continue;
    // The file holds bytes: 8589934592 becomes 8192.
    const std::uint64_t mb = bytes / (1024 * 1024);
    if (mb == 0 || mb > std::numeric_limits<std::uint32_t>::max()) continue;
    if (best && mb <= *best->vram_total_mb) continue;
    best = GraphicsAdapter{it->path().filename().string(), std::nullopt,
                           static_cast<std::uint32_t>(mb)};
  }
  return best;
}

GraphicsAdapterCache::GraphicsAdapterCache(GraphicsAdapterProbe probe,
                                           std::chrono::milliseconds nvidia_smi_limit,
                                           std::chrono::milliseconds keep_for)
    : probe_(std::move(probe)), nvidia_smi_limit_(nvidia_smi_limit), keep_for_(keep_for) {}

void GraphicsAdapterCache::set_probe(GraphicsAdapterProbe probe) {
  std::lock_guard lock(mutex_);
  probe_ = std::move(probe);
  // Dropping the kept answer makes the next get() consult the new probe at once.
  kept_.reset();
}

GraphicsAdapter GraphicsAdapterCache::get() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (kept_ && now - kept_at_ < keep_for_) return *kept_;
  std::optional<GraphicsAdapter> found = query_nvidia_smi(nvidia_smi_limit_);
  if (!found && probe_) found = probe_();
  if (!found) found = query_drm_vram();
  // An empty adapter is kept too, so a failed search is not repeated until the time runs out.
  kept_ = found.value_or(GraphicsAdapter{});
  // The time was taken before the search, so a slow lookup uses up part of its own keeping time.
  kept_at_ = now;
  return *kept_;
}

}  // namespace zavren::provider_onnx_local
