// The GPU engine's status record, apart from the engine so that the records of the replies need
// not include the device.
//
// Thread safety: a plain value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::gpu_core {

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

// Compiled once, in record_io.cpp.
extern template struct RecordIo<gpu_core::GpuEngineInfo>;

}  // namespace zavren::contracts::json
