/*
 * Checks the two text forms of an engine error, one for display and one for debugging, along with
 * its kind, its fields and its equality. Errors are built through one factory function per kind,
 * and each text form can be had from a member function or through fmt, with the same result either
 * way.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zavren/contracts/engine_error_fmt.hpp"

namespace zavren::contracts {
namespace {

TEST(EngineErrorTest, DisplayAndDebugFormsOfEveryVariant) {
  struct Case {
    EngineError error;
    EngineError::Kind kind;
    const char* display;
    const char* debug;
  };
  using K = EngineError::Kind;
  // The rows cover the nine kinds, with a tenth for escaping. Most kinds carry one string and show
  // it in parentheses in the debugging form; the tool failure carries two and shows them by field
  // name.
  const Case cases[] = {
      {EngineError::Io("disk full"), K::Io, "I/O error: disk full", R"(Io("disk full"))"},
      {EngineError::ImageDecode("bad header"), K::ImageDecode, "Image decode error: bad header",
       R"(ImageDecode("bad header"))"},
      {EngineError::Gpu("lost device"), K::Gpu, "GPU pipeline error: lost device",
       R"(Gpu("lost device"))"},
      {EngineError::GraphCycle("blur"), K::GraphCycle,
       "Render graph cycle detected involving node 'blur'", R"(GraphCycle("blur"))"},
      {EngineError::ToolIsolatedFailure("heal", "timeout"), K::ToolIsolatedFailure,
       "Tool 'heal' isolated failure: timeout",
       R"(ToolIsolatedFailure { tool: "heal", message: "timeout" })"},
      {EngineError::ColorManagement("no profile"), K::ColorManagement,
       "Color management error: no profile", R"(ColorManagement("no profile"))"},
      {EngineError::Storage("DB lock poisoned"), K::Storage,
       "Session storage error: DB lock poisoned", R"(Storage("DB lock poisoned"))"},
      {EngineError::Export("write failed"), K::Export, "Export error: write failed",
       R"(Export("write failed"))"},
      {EngineError::InvalidParameter("Image dimensions overflow"), K::InvalidParameter,
       "Invalid parameter: Image dimensions overflow",
       R"(InvalidParameter("Image dimensions overflow"))"},
      // The carried text goes in unchanged; only the debugging form escapes it.
      {EngineError::Io("say \"hi\"\n{}"), K::Io, "I/O error: say \"hi\"\n{}",
       R"(Io("say \"hi\"\n{}"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.display);
    // The last row's text contains {}, which would be taken for a placeholder if the message were
    // ever used as the format string itself.
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
  }
}

TEST(EngineErrorTest, VariantsKeepTheirDeclaredOrderAndFields) {
  // Fixes the first, a middle and the last number. A kind inserted before InvalidParameter would
  // push it past 8 and fail here.
  EXPECT_EQ(static_cast<int>(EngineError::Kind::Io), 0);
  EXPECT_EQ(static_cast<int>(EngineError::Kind::ToolIsolatedFailure), 4);
  EXPECT_EQ(static_cast<int>(EngineError::Kind::InvalidParameter), 8);
  EXPECT_EQ(engine_error_kind_name(EngineError::Kind::ColorManagement), "ColorManagement");

  const EngineError e = EngineError::ToolIsolatedFailure("heal", "timeout");
  EXPECT_EQ(e.tool(), "heal");
  EXPECT_EQ(e.message(), "timeout");
  // The same two strings swapped make a different error, so equality compares the tool and the
  // message separately.
  EXPECT_NE(e, EngineError::ToolIsolatedFailure("timeout", "heal"));

  // Starts with text in it to show that display() appends and does not overwrite.
  std::string sink = "prefix: ";
  EngineError::Storage("x").display(sink);
  EXPECT_EQ(sink, "prefix: Session storage error: x");
}

}  // namespace
}  // namespace zavren::contracts
