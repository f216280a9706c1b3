#include "zavren/contracts/sanitize.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Probe {
  float amount = 40.0f;
  float offset = 3.0f;
  float zeroed = 0.0f;
  std::array<float, 2> point = {0.5f, 0.25f};
  float untouched = 1.0f;
};

}  // namespace

template <>
struct json::RecordJson<Probe> {
  using R = Probe;
  static constexpr std::string_view name = "Probe";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      json::field<&R::amount>("amount").range(0.0f, 100.0f),
      json::field<&R::offset>("offset").unbounded(),
      json::field<&R::zeroed>("zeroed").range(-1.0f, 1.0f),
      json::field<&R::point>("point").range(0.0f, 1.0f),
      json::field<&R::untouched>("untouched"),
  };
};

namespace {

// Each member's rule: in range as is, out of range to the bound, infinities to the bound (or,
// without a bound, to the default), NaN to the default; array elements fall back element by
// element; members without bounds stay.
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
