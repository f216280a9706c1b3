// The develop engine: the one object through which a develop reaches the graphics device.
//
// It is built once at start-up by init_gpu_engine and shared by every command. Without a usable
// GPU device the engine is still built, in its CPU fallback state, and every develop runs on the
// CPU (the render's CPU develop). Start-up never fails because of the GPU.
//
// The device is reached through Vulkan: a discrete, integrated or virtual GPU is used when one
// is present; a CPU-type Vulkan device (a software rasteriser such as Mesa's lavapipe) only when
// GpuEngineOptions::allow_software_device asks for it, since the CPU develop is faster there.
//
// The develop stages live in the render pipeline; this engine holds only the device, its dispatch
// lock, the status record and the tile-size rule. It reads the global develop's parameters as
// the develop prepared them (develop_params) and links no kernel.
//
// Thread safety: after start-up the engine is read-only except for its dispatch lock, which
// serialises all use of the device; any number of develops may share it from any threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/contracts/skin_retouch.hpp"
#include "zavren/gpu_core/gpu_engine_info.hpp"
#include "zavren/support/poison_mutex.hpp"

namespace zavren::develop_params {
struct GlobalDevelop;
}

namespace zavren::gpu_core {

using contracts::EngineError;
using contracts::ImageRgba8;

// What a GPU device offers the render's develop: the tiled global develop and the
// frequency-separation pass, each from a whole picture `src` into `dst` of the same size (the two
// must not overlap), with the given tile size (at least 64). Each returns the number of tiles it
// dispatched. A failure is returned as an error, with whatever it wrote into `dst` left there;
// the render then recomputes the stage on the CPU into the same `dst`.
class GpuDevice {
 public:
  virtual ~GpuDevice() = default;
  // `develop`: the develop's prepared parameters and curve table.
  virtual Result<std::uint64_t, EngineError> develop_tiles(
      contracts::ConstRgba8View src, const develop_params::GlobalDevelop& develop,
      std::uint32_t tile_size, contracts::Rgba8View dst) = 0;
  virtual Result<std::uint64_t, EngineError> freq_sep(
      contracts::ConstRgba8View src, const contracts::FreqSeparationSettings& settings,
      std::uint32_t tile_size, contracts::Rgba8View dst) = 0;
  // The device's own memory in MiB (its largest device-local heap), when known.
  virtual std::optional<std::uint64_t> memory_mb() const { return std::nullopt; }
};

// How the engine looks for a device.
struct GpuEngineOptions {
  // Also accept a CPU-type Vulkan device (a software rasteriser) when no GPU is present. Off by
  // default: such a device develops more slowly than the CPU path. Tests turn it on to run the
  // GPU path on machines without a GPU.
  bool allow_software_device = false;

  // The environment variable that overrides allow_software_device: "1", "true", "yes" or "on"
  // turn it on, "0", "false", "no" or "off" turn it off; anything else leaves it.
  static constexpr const char* kSoftwareDeviceVariable = "ZAVREN_GPU_ALLOW_SOFTWARE";

  // These options with the environment override applied.
  GpuEngineOptions with_environment() const;
};

// Keeps the Vulkan loader from loading the software driver (Mesa's "lvp") that the engine refuses
// unless it is asked for: on a machine with a GPU the loader would otherwise load it beside the
// hardware drivers, about 50 ms and 50 MB at start-up for nothing. Sets VK_LOADER_DRIVERS_DISABLE
// unless the software device is asked for through kSoftwareDeviceVariable or the environment
// already chooses the drivers (VK_LOADER_DRIVERS_DISABLE, VK_LOADER_DRIVERS_SELECT,
// VK_DRIVER_FILES, VK_ICD_FILENAMES). It changes the environment: call it at the top of main,
// while no other thread exists.
void leave_out_unrequested_software_driver();

// Nothing is guarded by the dispatch lock; it only serialises the device.
struct DeviceSlot {};

class GpuDevelopEngine {
 public:
  // The CPU fallback engine with `info` (its driverInfo carries why there is no device).
  explicit GpuDevelopEngine(GpuEngineInfo info);
  // An engine driving `device`.
  GpuDevelopEngine(GpuEngineInfo info, std::unique_ptr<GpuDevice> device);
  GpuDevelopEngine(const GpuDevelopEngine&) = delete;
  GpuDevelopEngine& operator=(const GpuDevelopEngine&) = delete;
  ~GpuDevelopEngine();

  const GpuEngineInfo& info() const { return info_; }
  // True when a GPU device was set up at start.
  bool has_gpu() const { return device_ != nullptr; }
  GpuDevice* device() const { return device_.get(); }
  // The tile size for previews and exports from the device's memory: 1536 below 7000 MiB
  // or when unknown (and without a device), 2048 below 11000 MiB, else 3072.
  std::uint32_t preferred_tile_size() const;
  support::PoisonMutex<DeviceSlot>& dispatch_lock() { return dispatch_lock_; }

 private:
  GpuEngineInfo info_;
  std::unique_ptr<GpuDevice> device_;
  support::PoisonMutex<DeviceSlot> dispatch_lock_{"GPU dispatch"};
};

// Builds the engine: creates the Vulkan device and its two compute pipelines and logs "Zavren
// GPU Tiled Develop Engine initialized"; without a usable adapter or when any creation step
// fails it logs "GPU unavailable ({}); running deterministic CPU fallback" and returns the CPU
// fallback engine, whose driverInfo carries the reason. Never fails. Blocking (the pipelines
// are compiled here).
std::unique_ptr<GpuDevelopEngine> init_gpu_engine(const GpuEngineOptions& options);
// The same with the default options and the environment override.
std::unique_ptr<GpuDevelopEngine> init_gpu_engine();

// The tile size for a device with `memory_mb` of memory (see preferred_tile_size).
std::uint32_t tile_size_for_gpu_memory(std::optional<std::uint64_t> memory_mb);

// The Gpu error of a poisoned dispatch lock: "GPU dispatch lock poisoned".
EngineError gpu_lock_poisoned_error();

}  // namespace zavren::gpu_core
