// The develop engine: the one object through which a develop reaches the graphics device, and
// the table of retouch kernels that the develop driver runs around the global develop.
//
// It is built once at start-up by init_gpu_engine and shared by every command. Without a usable
// GPU device the engine is still built, in its CPU fallback state, and every develop runs on the
// CPU (the driver's CPU develop). Start-up never fails because of the GPU.
//
// Kernel table: each develop stage of the retouch kernels is reached through a function pointer
// that the application fills in at start-up (the kernels live in components above this one). A
// stage whose pointer is empty is skipped, so the driver works while kernels are still being
// added; a stage never runs a partial kernel.
//
// Thread safety: after start-up the engine is read-only except for its dispatch lock, which
// serialises all use of the device; any number of develops may share it from any threads. Fill
// `kernels` before sharing the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/support/poison_mutex.hpp"

namespace zavren::provider_onnx_local {
struct AiVisionMaskPack;
}
namespace zavren::raw_io {
struct PhotoMetadata;
}

namespace zavren::gpu_core {

using contracts::EngineError;
using contracts::ImageRgba8;
using ImageResult = Result<ImageRgba8, EngineError>;

// The status record the diagnostics report shows.
struct GpuEngineInfo {
  std::string adapter_name = "CPU Deterministic Fallback";
  std::string backend = "CPU";
  std::string device_type = "Cpu";
  std::uint32_t vendor_id = 0;
  std::string driver_info;  // the device's driver, or the error that made device creation fail
  bool gpu_accelerated = false;
  bool offline_verified = true;

  friend bool operator==(const GpuEngineInfo&, const GpuEngineInfo&) = default;
};

// The develop stages of the retouch kernels; an empty pointer skips its stage.
struct DevelopKernels {
  using MaskPack = provider_onnx_local::AiVisionMaskPack;

  ImageResult (*apply_optics_profile)(const ImageRgba8&, const contracts::OpticsProfileSettings&,
                                      const raw_io::PhotoMetadata*) = nullptr;
  ImageResult (*expand_edges)(const ImageRgba8&, const contracts::EdgeExpandSettings&) = nullptr;
  ImageResult (*apply_heal_clone)(const ImageRgba8&, const contracts::HealCloneState&) = nullptr;
  ImageResult (*posture_clothes_pass)(const ImageRgba8&, const contracts::AiPostureClothesSettings&,
                                      const contracts::ManualLiquifyState*,
                                      const MaskPack*) = nullptr;
  ImageResult (*apply_liquify)(const ImageRgba8&, const contracts::ManualLiquifyState&) = nullptr;
  ImageResult (*denoise_luma_chroma)(const ImageRgba8&,
                                     const contracts::DenoiseSettings&) = nullptr;
  ImageResult (*apply_freq_sep_skin)(const ImageRgba8&,
                                     const contracts::FreqSeparationSettings&) = nullptr;
  ImageResult (*apply_skin_lab)(const ImageRgba8&, const contracts::SkinLabSettings&) = nullptr;
  ImageResult (*portrait_retouch_pass)(const ImageRgba8&, const contracts::PreviewAdjustments&,
                                       const MaskPack*, const ImageRgba8* inpainted) = nullptr;
  ImageResult (*scene_rescue_pass)(const ImageRgba8&, const contracts::AiSceneSettings&,
                                   const MaskPack*) = nullptr;
  ImageResult (*apply_dodge_burn)(const ImageRgba8&, const contracts::DodgeBurnState&) = nullptr;
  ImageResult (*apply_manual_masks)(const ImageRgba8&,
                                    const contracts::ManualMasksState&) = nullptr;
};

// What a GPU device offers the driver: the tiled global develop and the frequency-separation
// pass, each over a whole image with the given tile size (at least 64). A failure is returned
// as an error; the driver then recomputes the stage on the CPU.
class GpuDevice {
 public:
  virtual ~GpuDevice() = default;
  struct Pass {
    ImageRgba8 image;
    std::uint64_t tiles = 0;
  };
  virtual Result<Pass, EngineError> develop_tiles(const ImageRgba8& image,
                                                  const contracts::PreviewAdjustments& sanitized,
                                                  std::uint32_t tile_size) = 0;
  virtual Result<Pass, EngineError> freq_sep(const ImageRgba8& image,
                                             const contracts::FreqSeparationSettings& settings,
                                             std::uint32_t tile_size) = 0;
};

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
  support::PoisonMutex<DeviceSlot>& dispatch_lock() { return dispatch_lock_; }

  DevelopKernels kernels;

 private:
  GpuEngineInfo info_;
  std::unique_ptr<GpuDevice> device_;
  support::PoisonMutex<DeviceSlot> dispatch_lock_{"GPU dispatch"};
};

// Builds the engine; without a primary GPU adapter (always in this build) it logs "GPU
// unavailable ({}); running deterministic CPU fallback" and returns the CPU fallback engine.
// Never fails.
std::unique_ptr<GpuDevelopEngine> init_gpu_engine();

// The Gpu error of a poisoned dispatch lock: "GPU dispatch lock poisoned".
EngineError gpu_lock_poisoned_error();

}  // namespace zavren::gpu_core

namespace zavren::contracts::json {

template <>
struct RecordJson<gpu_core::GpuEngineInfo> {
  using R = gpu_core::GpuEngineInfo;
  static constexpr std::string_view name = "GpuEngineInfo";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::adapter_name>("adapterName"),         field<&R::backend>("backend"),
      field<&R::device_type>("deviceType"),           field<&R::vendor_id>("vendorId"),
      field<&R::driver_info>("driverInfo"),           field<&R::gpu_accelerated>("gpuAccelerated"),
      field<&R::offline_verified>("offlineVerified"),
  };
};

}  // namespace zavren::contracts::json
