// The graphics adapter the AI runtime status reports: its name and memory, found by asking
// `nvidia-smi` (with a short time limit), else by a probe the studio supplies (the Vulkan
// device's memory heaps), else by the kernel's "mem_info_vram_total" of a DRM card, else
// unknown. The answer is kept for a while by GraphicsAdapterCache, whose lock is its own, so
// the slow query never runs while the AI supervisor lock is held.
//
// Thread safety: the parse functions are pure; GraphicsAdapterCache may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zavren::provider_onnx_local {

struct GraphicsAdapter {
  std::optional<std::string> name;
  std::optional<std::uint32_t> vram_used_mb;
  std::optional<std::uint32_t> vram_total_mb;
  bool operator==(const GraphicsAdapter&) const = default;
};

// The adapter of `nvidia-smi --query-gpu=name,memory.used,memory.total
// --format=csv,noheader,nounits` output: the line with the largest total (the first among
// equals); lines with fewer than three fields or a total that is not a number are skipped; a
// used figure that is not a number is absent. Nothing when no line is usable.
std::optional<GraphicsAdapter> parse_nvidia_smi_output(std::string_view text);
// An unsigned 32-bit decimal: digits with an optional leading '+', nothing else.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// Runs `program` (normally "nvidia-smi") with the query arguments and parses its output; gives
// nothing when it cannot start, exits with another status than 0, does not finish within
// `limit` (it is then killed and waited for) or prints nothing usable.
std::optional<GraphicsAdapter> query_nvidia_smi(std::chrono::milliseconds limit,
                                                const std::string& program = "nvidia-smi");

// The largest "mem_info_vram_total" (bytes) under `drm_root` ("/sys/class/drm/*/device/").
std::optional<GraphicsAdapter> query_drm_vram(const std::string& drm_root = "/sys/class/drm");

using GraphicsAdapterProbe = std::function<std::optional<GraphicsAdapter>()>;

class GraphicsAdapterCache {
 public:
  // `probe` answers when nvidia-smi gives nothing; may be empty.
  explicit GraphicsAdapterCache(
      GraphicsAdapterProbe probe = {},
      std::chrono::milliseconds nvidia_smi_limit = std::chrono::milliseconds(3000),
      std::chrono::milliseconds keep_for = std::chrono::seconds(30));

  void set_probe(GraphicsAdapterProbe probe);
  // The adapter, from the kept answer while it is fresh; all fields absent when nothing knows.
  GraphicsAdapter get();

 private:
  std::mutex mutex_;
  GraphicsAdapterProbe probe_;
  std::chrono::milliseconds nvidia_smi_limit_;
  std::chrono::milliseconds keep_for_;
  std::optional<GraphicsAdapter> kept_;
  std::chrono::steady_clock::time_point kept_at_{};
};

}  // namespace zavren::provider_onnx_local
