// The Vulkan form of GpuDevice: one logical device with one compute queue and the two compute
// pipelines, created once; every pass creates its textures, buffers and descriptor sets per tile
// and releases them before it returns. Vulkan types stay inside vulkan_device.cpp.
//
// Thread safety: the passes use the device's single queue and must be serialised by the
// caller (the engine's dispatch lock); creation is for the start-up thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zavren/contracts/result.hpp"
#include "zavren/gpu_core/develop_engine.hpp"

namespace zavren::gpu_core::detail {

// Faults a test can make a device produce.
struct DeviceFaults {
  // The read-back mapping of this tile (counted from 0, over the whole pass) fails.
  int fail_readback_on_tile = -1;
  // When set, every debug name given to a Vulkan object is also appended here.
  std::vector<std::string>* labels = nullptr;
};

struct CreatedDevice {
  std::unique_ptr<GpuDevice> device;
  GpuEngineInfo info;
};

// The device of the first suitable adapter, or the reason there is none (a Gpu error): "No primary
// GPU adapter detected" when no adapter qualifies, "request_device failed: {}" when the device
// cannot be created, else the failing step.
Result<CreatedDevice, EngineError> create_vulkan_device(const GpuEngineOptions& options);

// Whether the device folder `dev` (normally /dev) holds a node through which a hardware or
// virtual GPU driver reaches its device: a DRM node (dri/card*, dri/renderD*), an NVIDIA device
// (nvidia0, nvidia1, ...) or the WSL graphics node (dxg). Without one, only a software driver can
// offer a Vulkan device.
bool gpu_device_nodes_present(const std::filesystem::path& dev);

// Sets the faults of a device made by create_vulkan_device.
void set_device_faults(GpuDevice& device, const DeviceFaults& faults);

}  // namespace zavren::gpu_core::detail
