// The list of the pure-math capabilities that the diagnostics report shows.
//
// Thread safety: plain values and a pure function.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::exporter {

// One capability entry of the diagnostics report.
struct CapabilityInfo {
  std::string id;
  std::string name_key;
  std::string category;
  bool requires_ai = false;
  bool installed = true;
  bool enabled = true;
  std::string license = "Native";
  std::uint32_t disk_size_mb = 0;

  friend bool operator==(const CapabilityInfo&, const CapabilityInfo&) = default;
};

// The seven pure-math capabilities, always the same, in their fixed order.
std::vector<CapabilityInfo> exporter_capabilities();

}  // namespace zavren::exporter

namespace zavren::contracts::json {

template <>
struct RecordJson<exporter::CapabilityInfo> {
  using R = exporter::CapabilityInfo;
  static constexpr std::string_view name = "CapabilityInfo";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::name_key>("nameKey"),
      field<&R::category>("category"),
      field<&R::requires_ai>("requiresAi"),
      field<&R::installed>("installed"),
      field<&R::enabled>("enabled"),
      field<&R::license>("license"),
      field<&R::disk_size_mb>("diskSizeMb"),
  };
};

}  // namespace zavren::contracts::json
