/*
 * Checks how a filter string gives each log target its level, and how the loggers behave before
 * and after a sink is installed. The loggers keep their state between tests. The silent-logger
 * test expects them all off, so within one process it has to run before the test that installs a
 * sink, which is never undone here.
 */
#include "zavren/support/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <set>
#include <string>

namespace zavren::support {
namespace {

using spdlog::level::level_enum;

TEST(LogFilterTest, TheStudioFilter) {
  const LogFilter filter = LogFilter::parse(kLogFilter).value();
  struct Case {
    const char* target;
    level_enum level;
  };
  // A nested target takes the level of its parent, as wgpu_core::device::resource does, while the
  // shorter wgpu is not caught by wgpu_core.
  const Case cases[] = {
      {"zavren_studio_lib", spdlog::level::info},
      {"zavren_provider_onnx::worker_supervisor", spdlog::level::info},
      {"wgpu_core", spdlog::level::warn},
      {"wgpu_core::device::resource", spdlog::level::warn},
      {"wgpu_hal::vulkan", spdlog::level::warn},
      {"wgpu", spdlog::level::info},
  };
  for (const Case& c : cases) EXPECT_EQ(filter.level_for(c.target), c.level) << c.target;
}

TEST(LogFilterTest, DirectiveForms) {
  // The longest matching target wins, whatever the order of the directives.
  const LogFilter nested = LogFilter::parse("a=error, a::b=debug ,WARN").value();
  // Both a and a::b match here; the longer one gives debug although a=error comes first. The
  // string also shows that spaces around a directive are dropped and that level names may be in
  // capitals.
  EXPECT_EQ(nested.level_for("a::b::c"), spdlog::level::debug);
  EXPECT_EQ(nested.level_for("a::x"), spdlog::level::err);
  EXPECT_EQ(nested.level_for("other"), spdlog::level::warn);

  // No bare level: unmatched targets are off; a bare target allows everything.
  const LogFilter only = LogFilter::parse("zavren_gpu_core").value();
  EXPECT_EQ(only.level_for("zavren_gpu_core"), spdlog::level::trace);
  EXPECT_EQ(only.level_for("zavren_raw_io"), spdlog::level::off);
  EXPECT_EQ(LogFilter::parse("").value().level_for("x"), spdlog::level::off);
  // When a target is named twice, the later directive wins.
  EXPECT_EQ(LogFilter::parse("x=info,x=off").value().level_for("x"), spdlog::level::off);

  // In turn: an unknown level, an empty target, a space inside a target and a second equals sign.
  for (const char* bad : {"a=loud", "=info", "a b=info", "a=info=warn"}) {
    auto r = LogFilter::parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), contracts::EngineError::InvalidParameter(
                             std::string("invalid log directive \"") + bad + "\""));
  }
}

TEST(LoggingTest, OneNamedLoggerPerTargetSilentUntilInstalled) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < kLogTargetCount; ++i) {
    // The cast needs the enumerators to run from 0 to kLogTargetCount - 1 without gaps.
    spdlog::logger& log = logger(static_cast<LogTarget>(i));
    EXPECT_EQ(log.name(), log_target_name(static_cast<LogTarget>(i)));
    EXPECT_EQ(log.level(), spdlog::level::off);
    names.insert(log.name());
  }
  EXPECT_EQ(names.size(), kLogTargetCount);
  EXPECT_EQ(log_target_name(LogTarget::OnnxEngine), "zavren_provider_onnx::onnx_engine");
  EXPECT_EQ(&logger(LogTarget::RawIo), &logger(LogTarget::RawIo));

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logger(LogTarget::StudioLib).error("nobody sees this");
  // fmt::runtime puts off the format check, so two placeholders with one argument compile. spdlog
  // reports a formatting error on stderr, so empty output shows the message was never formatted.
  logger(LogTarget::StudioLib).info(fmt::runtime("bad format {} {}"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LoggingTest, InstalledSinkGetsLinesThroughTheFilter) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // Name, level and text without a time, so whole lines can be compared.
  sink->set_pattern("%n %l %v");
  install_log_sink(sink);

  EXPECT_EQ(logger(LogTarget::GpuCore).level(), spdlog::level::info);
  logger(LogTarget::GpuCore).info("adapter {}", "lavapipe");
  logger(LogTarget::GpuCore).debug("filtered out");
  logger(LogTarget::SessionStore).warn("Failed marking clean shutdown: {}", "busy");

  const std::vector<std::string> lines = sink->last_formatted();
  // Three calls, two lines: debug lies below the info level that the filter gives this target.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "zavren_gpu_core info adapter lavapipe\n");
  EXPECT_EQ(lines[1], "zavren_session_store warning Failed marking clean shutdown: busy\n");
}

TEST(LoggingTest, NoColorTurnsColoursOff) {
  EXPECT_TRUE(log_colours_allowed(nullptr));
  EXPECT_TRUE(log_colours_allowed(""));
  EXPECT_FALSE(log_colours_allowed("1"));
}

}  // namespace
}  // namespace zavren::support
