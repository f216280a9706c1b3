// The colour records the commands report: the display colour target (also an export's output
// colour space) and the colour status of the diagnostics and display commands. Apart from the
// colour manager so that the records of the replies need not include it.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::color_mgmt {

// The display colour target, also the output colour space of an export.
enum class DisplayColorTarget : std::uint8_t {
  SystemMonitorIcc = 0,  // the monitor profile held by the manager (sRGB when none)
  Srgb = 1,
  DisplayP3 = 2,
  AdobeRgb = 3,
};

// The colour status report of the diagnostics and display commands.
struct ColorPipelineStatus {
  std::string working_space = "ACEScg Linear f32 (AP1)";
  std::string cms_engine = "LittleCMS2 (ICC v4 \u00b7 BPC)";
  DisplayColorTarget target = DisplayColorTarget::Srgb;
  std::string monitor_icc_name;
  std::optional<std::string> monitor_icc_path;
  bool monitor_calibrated_detected = false;

  friend bool operator==(const ColorPipelineStatus&, const ColorPipelineStatus&) = default;
};

}  // namespace zavren::color_mgmt

namespace zavren::contracts::json {

template <>
struct EnumJson<color_mgmt::DisplayColorTarget> {
  static constexpr std::string_view name = "DisplayColorTarget";
  static constexpr std::array<std::string_view, 4> names = {"system_monitor_icc", "srgb",
                                                            "display_p3", "adobe_rgb"};
};

template <>
struct RecordJson<color_mgmt::ColorPipelineStatus> {
  using R = color_mgmt::ColorPipelineStatus;
  static constexpr std::string_view name = "ColorPipelineStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::working_space>("workingSpace"),
      field<&R::cms_engine>("cmsEngine"),
      field<&R::target>("target"),
      field<&R::monitor_icc_name>("monitorIccName"),
      field<&R::monitor_icc_path>("monitorIccPath"),
      field<&R::monitor_calibrated_detected>("monitorCalibratedDetected"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<color_mgmt::ColorPipelineStatus>;

}  // namespace zavren::contracts::json
