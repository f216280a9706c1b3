// The engine mode: the deterministic engine alone, or with the local AI models.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::bridge_records {

enum class EngineMode : std::uint8_t { PureMath, LocalAiOffline };

}  // namespace zavren::bridge_records

namespace zavren::contracts::json {

template <>
struct EnumJson<bridge_records::EngineMode> {
  static constexpr std::string_view name = "EngineMode";
  static constexpr std::array<std::string_view, 2> names = {"pure_math", "local_ai_offline"};
};

}  // namespace zavren::contracts::json
