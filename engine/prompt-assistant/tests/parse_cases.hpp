// A table row of the parser tests: a request, the labels it must produce in order, whether it
// needs the analysis, and a check of the resulting settings.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zavren/prompt_assistant/prompt_parser.hpp"

namespace zavren::prompt_assistant::testing {

using contracts::PreviewAdjustments;

struct ParseCase {
  std::string request;
  std::vector<std::string> labels;
  bool needs_ai = false;
  std::function<void(const PreviewAdjustments&)> check = [](const PreviewAdjustments&) {};
  PreviewAdjustments start{};
};

inline void run_cases(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.request);
    const PromptEditOutcome out = parse_prompt_edit(c.request, c.start);
    EXPECT_EQ(out.applied_actions, c.labels);
    EXPECT_EQ(out.recognized, !c.labels.empty());
    EXPECT_EQ(out.needs_ai_analysis, c.needs_ai);
    EXPECT_EQ(out.prompt, c.request);
    if (c.check) c.check(out.adjustments);
  }
}

}  // namespace zavren::prompt_assistant::testing
