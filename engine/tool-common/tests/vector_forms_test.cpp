#include "zavren/tool_common/vector_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zavren::tool_common {
namespace {

TEST(VectorTolerance, AcceptsOneLevelAndReportsTheFirstValueBeyondIt) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> plain, fast;
    bool within;
  };
  const Case cases[] = {
      {"equal", {0, 128, 255}, {0, 128, 255}, true},
      {"one level either way", {0, 128, 255}, {1, 127, 254}, true},
      {"two levels", {0, 128, 255}, {0, 130, 255}, false},
      {"shorter", {0, 128, 255}, {0, 128}, false},
      {"empty", {}, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(beyond_vector_tolerance(c.plain, c.fast).empty(), c.within) << c.what;
  }
  EXPECT_EQ(beyond_vector_tolerance(std::vector<std::uint8_t>{9, 5, 0, 7},
                                    std::vector<std::uint8_t>{9, 8, 3, 7}),
            "value 1: plain 5, fast 8 (2 values beyond the tolerance)");
}

TEST(VectorTolerance, FloatsMayDifferByOneLevelsWidthAndNotANumberOnlyWithItself) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float plain, fast;
    bool within;
  };
  const Case cases[] = {
      {"equal", 0.5f, 0.5f, true},
      {"within a level", 0.5f, 0.5f + 0.9f / 255.0f, true},
      {"beyond a level", 0.5f, 0.5f + 1.1f / 255.0f, false},
      {"not a number in both", nan, nan, true},
      {"not a number in one", nan, 0.0f, false},
      {"a number against not a number", 0.0f, nan, false},
      {"equal infinities", inf, inf, true},
      {"opposite infinities", inf, -inf, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        beyond_vector_tolerance(std::vector<float>{c.plain}, std::vector<float>{c.fast}).empty(),
        c.within)
        << c.what;
  }
}

// A kernel whose wide forms add one to every byte stays within the tolerance; two is too much,
// and the report names the path. The cap comes back as it was.
TEST(VectorTolerance, ComparesEveryPathTheProcessorHasWithThePlainForm) {
  const VectorPath cap = vector_path_cap();
  for (int step : {1, 2}) {
    const std::string why = vector_forms_within_tolerance([&] {
      std::vector<std::uint8_t> out(5, 100);
      if (vector_path() != VectorPath::Plain) {
        for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(b + step);
      }
      return out;
    });
    const bool wide = processor_vector_path() != VectorPath::Plain;
    EXPECT_EQ(why.empty(), step == 1 || !wide) << why;
    if (step == 2 && wide) {
      EXPECT_NE(why.find("AVX2: value 0"), std::string::npos) << why;
    }
  }
  EXPECT_EQ(vector_path_cap(), cap);
}

}  // namespace
}  // namespace zavren::tool_common
