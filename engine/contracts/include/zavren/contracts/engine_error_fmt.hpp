// fmt formatting of EngineError, kept apart so that headers naming EngineError stay free of fmt.
//
//   fmt::format("{}", e)    // the display text, e.g. "I/O error: disk full"
//   fmt::format("{:?}", e)  // the debugging form, e.g. Io("disk full")
#pragma once

#include <fmt/format.h>

#include "zavren/contracts/engine_error.hpp"

// "{}" gives the display text, "{:?}" the debugging form.
template <>
struct fmt::formatter<zavren::contracts::EngineError> {
  bool debug = false;

  constexpr auto parse(format_parse_context& ctx) -> decltype(ctx.begin()) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '?') {
      debug = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw format_error("invalid format for EngineError");
    return it;
  }

  template <class FormatContext>
  auto format(const zavren::contracts::EngineError& e, FormatContext& ctx) const
      -> decltype(ctx.out()) {
    const std::string text = debug ? e.debug_string() : e.to_string();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
