// Where the application layer turns an engine error into the text a command answers with: the
// error's display form ("I/O error: …", "Invalid parameter: …"), as the interface shows it. Every
// command answers an engine error through it (logs write the error's own to_string()).
//
//   auto rendered = render_pipeline::render(request, render_engines(state));
//   if (!rendered) return Err(reply_text(rendered.error()));
//   ImageRgba8 image = ZAVREN_TRY(with_reply_text(render_pipeline::render(...))).image;
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

std::string reply_text(const contracts::EngineError& error);

// `result` with its engine error turned into its reply text.
template <class T>
Result<T, std::string> with_reply_text(Result<T, contracts::EngineError>&& result) {
  if (!result) return Err(reply_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace zavren::backend
