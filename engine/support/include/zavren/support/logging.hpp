// Logging: one spdlog logger per component target, a fixed filter, text lines on standard
// output.
//
//   logger(LogTarget::SessionStore).warn("Failed marking clean shutdown: {}", why);
//
// Until install_log_output() runs every logger is switched off and writes nowhere: the AI
// worker, whose standard output carries its protocol, never installs it, and nothing ever goes
// to standard error (spdlog's own error reports are silenced too). The studio installs it first
// thing at start-up: each logger then gets its level from the fixed filter kLogFilter and writes
// lines such as
//   2024-05-01T09:30:00.123456Z  INFO zavren_studio_lib: message
// (UTC time), coloured by level when standard output is a terminal and NO_COLOR is unset or
// empty. There is no environment override of the filter.
//
// Log through logger(target), never through spdlog's default logger.
//
// Thread safety: every function here may be called from any thread; loggers are created on
// first use and live for the whole process.
#pragma once

#include <spdlog/logger.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::support {

enum class LogTarget : std::uint8_t {
  StudioLib,         // zavren_studio_lib
  GpuCore,           // zavren_gpu_core
  ColorMgmt,         // zavren_color_mgmt
  WorkerSupervisor,  // zavren_provider_onnx::worker_supervisor
  OnnxEngine,        // zavren_provider_onnx::onnx_engine
  OpticsDb,          // zavren_optics_db
  RawIo,             // zavren_raw_io
  Recipes,           // zavren_recipes
  SessionStore,      // zavren_session_store
  GenerativeEngine,  // zavren_generative_engine
};
inline constexpr std::size_t kLogTargetCount = 10;

// The target's name, which is also its logger's name.
std::string_view log_target_name(LogTarget target);

// The target's logger (created switched off on first use).
spdlog::logger& logger(LogTarget target);

// The studio's filter: "info" for everything, "warn" for the GPU layers' chatty targets.
inline constexpr std::string_view kLogFilter = "info,wgpu_core=warn,wgpu_hal=warn";

// A filter of comma-separated directives: a bare level ("info") sets the level of every target
// no other directive matches; "target=level" sets it for the targets that start with `target`
// (the longest matching one wins); a bare target allows every level for it. Levels: trace,
// debug, info, warn, error, off (any case). Without a bare level, unmatched targets are off.
class LogFilter {
 public:
  static Result<LogFilter, contracts::EngineError> parse(std::string_view directives);

  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };
  spdlog::level::level_enum default_level_ = spdlog::level::off;
  std::vector<Directive> directives_;  // longest target first
};

// Starts the studio's log output on standard output with kLogFilter. Only the first call does
// anything.
void install_log_output();

// Adds a further sink behind every logger and applies kLogFilter to them (for tests and tools
// that collect log lines; install_log_output uses it with the standard-output sink).
void install_log_sink(spdlog::sink_ptr sink);

// Whether the output is coloured at all, from the value of NO_COLOR (nullptr when unset).
bool log_colours_allowed(const char* no_color_value);

}  // namespace zavren::support
