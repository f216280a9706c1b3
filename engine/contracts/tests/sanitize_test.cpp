#include "zavren/contracts/sanitize.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace zavren::contracts {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Probe {
  float amount = 40.0f;
  float offset = 3.0f;
  float zeroed = 7.0f;
  std::array<float, 2> point = {0.5f, 0.25f};
  float untouched = 1.0f;
};

}  // namespace

template <>
struct RecordRanges<Probe> {
  using R = Probe;
  static constexpr std::array floats = {
      range(&R::amount, 0.0f, 100.0f),
      unbounded(&R::offset),
      range(&R::zeroed, -1.0f, 1.0f, 0.0f),
  };
  static constexpr std::array pairs = {range(&R::point, 0.0f, 1.0f)};
};

namespace {

// Each member's rule: in range as is, out of range to the bound, infinities to the bound (or,
// without a bound, to the fallback), NaN to the fallback (the default unless the table names a
// value); array elements fall back element by element; members outside the table stay.
TEST(RangeTables, ClampEachMemberByItsRow) {
  struct Case {
    const char* what;
    Probe in;
    Probe out;
  };
  const Case cases[] = {
      {"in range", {12, -5e30f, 0.5f, {0, 1}, kNaN}, {12, -5e30f, 0.5f, {0, 1}, kNaN}},
      {"out of range", {150, 1, -3, {-2, 9}, 8}, {100, 1, -1, {0, 1}, 8}},
      {"infinities", {-kInf, kInf, kInf, {kInf, -kInf}, 1}, {0, 3, 1, {1, 0}, 1}},
      {"NaN", {kNaN, kNaN, kNaN, {kNaN, 0.75f}, 1}, {40, 3, 0, {0.5f, 0.75f}, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Probe out = c.in;
    clamp_ranges(out, c.in);
    EXPECT_EQ(out.amount, c.out.amount);
    EXPECT_EQ(out.offset, c.out.offset);
    EXPECT_EQ(out.zeroed, c.out.zeroed);
    EXPECT_EQ(out.point, c.out.point);
    EXPECT_EQ(std::isnan(out.untouched), std::isnan(c.out.untouched));
  }
}

}  // namespace
}  // namespace zavren::contracts
