// The list limits of the edit sections: a stored edit or a command argument with more heal
// spots, strokes or masks than a photographer could place (or heal spots drawing more than a
// second's work), or with strokes of more path points, is refused with the limit in its error,
// whichever reader takes it.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/heal_clone.hpp"
#include "zavren/contracts/heal_clone_json.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {
namespace {

// `n` copies of `item`, comma-separated, in brackets.
std::string list_of(std::size_t n, const std::string& item) {
  std::string text = "[";
  text.reserve(n * (item.size() + 1) + 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text + "]";
}

std::string stroke_with(std::size_t points) {
  return R"({"points":)" + list_of(points, "[0.5,0.5]") + "}";
}

struct SectionCase {
  const char* what;
  // The adjustments text holding a section of `n` entries.
  std::string (*entries)(std::size_t n);
  // The adjustments text holding strokes of `points` path points in all (none: no paths).
  std::string (*points)(std::size_t points);
};

// Strokes with `total` points, a tenth of the entry limit of them.
std::string split_points(std::size_t total, std::string (*wrap)(const std::string& strokes)) {
  const std::size_t strokes = kMaxSectionEntries / 10;
  std::string text = "[";
  for (std::size_t i = 0; i < strokes; ++i) {
    if (i > 0) text += ',';
    text += stroke_with(total / strokes + (i < total % strokes ? 1 : 0));
  }
  return wrap(text + "]");
}

const SectionCase kSections[] = {
    {"dodge and burn strokes",
     [](std::size_t n) { return R"({"dodgeBurn":{"strokes":)" + list_of(n, "{}") + "}}"; },
     [](std::size_t p) {
       return split_points(
           p, [](const std::string& s) { return R"({"dodgeBurn":{"strokes":)" + s + "}}"; });
     }},
    {"liquify strokes",
     [](std::size_t n) { return R"({"manualLiquify":{"strokes":)" + list_of(n, "{}") + "}}"; },
     [](std::size_t p) {
       return split_points(
           p, [](const std::string& s) { return R"({"manualLiquify":{"strokes":)" + s + "}}"; });
     }},
    {"freeze strokes",
     [](std::size_t n) {
       return R"({"manualLiquify":{"freezeStrokes":)" + list_of(n, "{}") + "}}";
     },
     [](std::size_t p) {
       return split_points(p, [](const std::string& s) {
         return R"({"manualLiquify":{"freezeStrokes":)" + s + "}}";
       });
     }},
    {"masks", [](std::size_t n) { return R"({"manualMasks":{"masks":)" + list_of(n, "{}") + "}}"; },
     [](std::size_t p) {
       return split_points(p, [](const std::string& s) {
         return R"({"manualMasks":{"masks":[{"strokes":)" + s + "}]}}";
       });
     }},
    {"mask brush strokes",
     [](std::size_t n) {
       // Spread over two masks: the limit is on the strokes of all the masks together.
       const std::string half = R"({"strokes":)" + list_of((n + 1) / 2, "{}") + "}";
       const std::string rest = R"({"strokes":)" + list_of(n / 2, "{}") + "}";
       return R"({"manualMasks":{"masks":[)" + half + "," + rest + "]}}";
     },
     nullptr},
    {"magic-erase strokes",
     [](std::size_t n) { return R"({"aiScene":{"magicEraseStrokes":)" + list_of(n, "{}") + "}}"; },
     [](std::size_t p) {
       return split_points(p, [](const std::string& s) {
         return R"({"aiScene":{"magicEraseStrokes":)" + s + "}}";
       });
     }},
};

void expect_admitted(const std::string& text, bool admitted, const std::string& error_part) {
  auto stored = json::read_json_text<PreviewAdjustments>(text);
  auto argument = test::read_arg<PreviewAdjustments>(text);
  EXPECT_EQ(stored.has_value(), admitted);
  EXPECT_EQ(argument.has_value(), admitted);
  if (!admitted) {
    if (!stored.has_value()) {
      EXPECT_NE(stored.error().message.find(error_part), std::string::npos)
          << stored.error().message;
    }
    if (!argument.has_value()) {
      EXPECT_NE(argument.error().find(error_part), std::string::npos) << argument.error();
    }
  }
}

TEST(SectionLimits, ListsUpToTheLimitReadAndLongerOnesAreRefused) {
  for (const SectionCase& c : kSections) {
    SCOPED_TRACE(c.what);
    expect_admitted(c.entries(kMaxSectionEntries), true, "");
    expect_admitted(c.entries(kMaxSectionEntries + 1), false,
                    std::to_string(kMaxSectionEntries + 1) + " " + c.what +
                        " exceed the limit of " + std::to_string(kMaxSectionEntries));
  }
}

// Every heal spot is drawn over its box on every preview, one after the other: 10,000 spots once
// held each preview for 44 s. A stored edit or an argument beyond the spot count, or whose spots'
// boxes together cover more than 16 squares of the shorter side, is refused.
TEST(SectionLimits, HealSpotsAreCappedByCountAndByTheAreaTheyDraw) {
  const auto spots = [](std::size_t n, const std::string& spot) {
    return R"({"healClone":{"spots":)" + list_of(n, spot) + "}}";
  };
  expect_admitted(spots(kMaxHealSpots, "{}"), true, "");
  expect_admitted(spots(kMaxSectionEntries, "{}"), false,
                  "10000 heal spots exceed the limit of 2000");
  expect_admitted(spots(kMaxHealSpots + 1, "{}"), false,
                  "2001 heal spots exceed the limit of 2000");
  // The largest spots cover 0.16 squares each: a hundred fit, a hundred and one do not; radii
  // beyond the range count as the largest.
  expect_admitted(spots(100, R"({"radius":0.2})"), true, "");
  expect_admitted(spots(101, R"({"radius":5})"), false,
                  "101 heal spots covering 16.2 times the photo's shorter side squared exceed "
                  "the limit of 16 times");
}

TEST(SectionLimits, PathPointsOfAllStrokesUpToTheLimitReadAndMoreAreRefused) {
  for (const SectionCase& c : kSections) {
    if (c.points == nullptr) continue;
    SCOPED_TRACE(c.what);
    expect_admitted(c.points(kMaxSectionPoints), true, "");
    expect_admitted(c.points(kMaxSectionPoints + 1), false,
                    std::to_string(kMaxSectionPoints + 1) + " path points in all exceed the limit");
  }
}

}  // namespace
}  // namespace zavren::contracts
