/*
 * Gives each log target its own spdlog logger, all writing into one shared sink that forwards to
 * the sinks installed later. Loggers start switched off; installing a sink attaches it and then
 * sets each logger's level from a filter parsed out of a fixed directive string. The filter picks
 * a level by the longest matching name prefix, or else its default. Console output is one such
 * sink, set up once.
 */
#include "zavren/support/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace zavren::support {

using contracts::EngineError;

namespace {

// Indexed by the value of LogTarget, so the order must follow the enumerators. The filter matches
// its prefixes against these names, and they are printed in the console lines.
constexpr std::array<std::string_view, kLogTargetCount> kTargetNames = {
    "zavren_studio_lib",
    "zavren_gpu_core",
    "zavren_color_mgmt",
    "zavren_provider_onnx::worker_supervisor",
    "zavren_provider_onnx::onnx_engine",
    "zavren_optics_db",
    "zavren_raw_io",
    "zavren_recipes",
    "zavren_session_store",
    "zavren_generative_engine",
};

// Every logger writes into this one sink, which forwards to whatever has been installed:
// nothing until install_log_output or install_log_sink runs.
struct Loggers {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> output =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::array<std::shared_ptr<spdlog::logger>, kLogTargetCount> by_target;

  Loggers() {
    for (std::size_t i = 0; i < kLogTargetCount; ++i) {
      auto log = std::make_shared<spdlog::logger>(std::string(kTargetNames[i]), output);
      // While off, a message is dropped at the level check, before it is formatted.
      log->set_level(spdlog::level::off);
      // Flushes after each message, so that lines do not wait in a buffer if the process dies.
      log->flush_on(spdlog::level::trace);
      log->set_error_handler([](const std::string&) {});  // never to standard error
      by_target[i] = std::move(log);
    }
  }
};

Loggers& loggers() {
  // Built on first use, which the language makes safe between threads, so other static
  // initialisers may log too.
  static Loggers instance;
  return instance;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// Case does not matter, but the word must match in full: "WARN" is a level, "warning" is not.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  const std::string name = lower(text);
  if (name == "trace") return spdlog::level::trace;
  if (name == "debug") return spdlog::level::debug;
  if (name == "info") return spdlog::level::info;
  if (name == "warn") return spdlog::level::warn;
  if (name == "error") return spdlog::level::err;
  if (name == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The colon is needed for names such as "zavren_provider_onnx::onnx_engine".
bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

// The level in capitals, right-aligned to five characters (" INFO", "ERROR").
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace:
        text = "TRACE";
        break;
      case spdlog::level::debug:
        text = "DEBUG";
        break;
      case spdlog::level::info:
        text = " INFO";
        break;
      case spdlog::level::warn:
        text = " WARN";
        break;
      // Critical messages are shown as ERROR too.
      default:
        text = "ERROR";
        break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  // spdlog clones a formatter along with its custom flags; this one has no state, so a new object
  // is a full copy.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

}  // namespace

std::string_view log_target_name(LogTarget target) {
  // at() throws on a value outside the table.
  return kTargetNames.at(static_cast<std::size_t>(target));
}

spdlog::logger& logger(LogTarget target) {
  return *loggers().by_target.at(static_cast<std::size_t>(target));
}

// "warn,zavren_gpu_core=debug" sets the default to warn and adds one directive. The first
// malformed piece fails the whole parse.
Result<LogFilter, EngineError> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  std::size_t start = 0;
  // With "info," the second pass starts at 5, the size, and finds an empty piece, which is
  // skipped; `start` then becomes 6 and the loop ends.
  while (start <= directives.size()) {
    std::size_t comma = directives.find(',', start);
    if (comma == std::string_view::npos) comma = directives.size();
    const std::string_view directive = trim(directives.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;

    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // A lone word is tried as a level first; any other valid name is a target, enabled from
      // trace up.
      if (auto level = parse_level(directive)) {
        filter.default_level_ = *level;
      } else if (valid_target(directive)) {
        filter.directives_.push_back({std::string(directive), spdlog::level::trace});
      } else {
        return Err(EngineError::InvalidParameter(
            std::string("invalid log directive \"").append(directive).append("\"")));
      }
      continue;
    }
    const std::string_view target = trim(directive.substr(0, eq));
    const auto level = parse_level(trim(directive.substr(eq + 1)));
    if (!valid_target(target) || !level) {
      return Err(EngineError::InvalidParameter(
          std::string("invalid log directive \"").append(directive).append("\"")));
    }
    // A later directive for the same target replaces the earlier one.
    auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                             [&](const Directive& d) { return d.target == target; });
    if (same != filter.directives_.end()) {
      same->level = *level;
    } else {
      filter.directives_.push_back({std::string(target), *level});
    }
  }
  // Longest first, so the first match in level_for is the most specific one.
  std::stable_sort(
      filter.directives_.begin(), filter.directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  for (const Directive& d : directives_) {
    // A plain prefix test that does not stop at "::", so "zavren_r" covers both zavren_raw_io and
    // zavren_recipes.
    if (target.substr(0, d.target.size()) == d.target) return d.level;
  }
  return default_level_;
}

bool log_colours_allowed(const char* no_color_value) {
  // An empty value counts as unset; any other, even "0", turns colours off.
  return no_color_value == nullptr || no_color_value[0] == '\0';
}

void install_log_sink(spdlog::sink_ptr sink) {
  static const LogFilter filter = LogFilter::parse(kLogFilter).value();
  Loggers& all = loggers();
  // Attached before the levels are raised, so the messages let through have somewhere to go.
  all.output->add_sink(std::move(sink));
  for (const auto& log : all.by_target) log->set_level(filter.level_for(log->name()));
}

void install_log_output() {
  static std::once_flag once;
  // Repeated calls must not add a second console sink, which would print each line twice.
  std::call_once(once, [] {
    const auto mode = log_colours_allowed(std::getenv("NO_COLOR")) ? spdlog::color_mode::automatic
                                                                   : spdlog::color_mode::never;
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag has to be registered before the pattern that uses it is compiled. Only the level
    // lies between the colour marks, and the literal Z holds because the formatter works in UTC.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    sink->set_formatter(std::move(formatter));
    install_log_sink(std::move(sink));
  });
}

}  // namespace zavren::support
