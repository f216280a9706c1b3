// Shared checks of the sliders a record's member table declares (json/tables.hpp): each starts at
// the member's initial value, and its ends are where the record's sanitizing clamps, or lie within
// what the engine that uses the member works with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::contracts::test {

// Every slider of record R starts at the member's initial value (its table names no start of its
// own) and lies in its range; its ends are where `sanitize` (R -> R) clamps, and a NaN goes back
// to its default. Returns the number of sliders checked.
template <class R, class Sanitize>
int check_sanitized_sliders(Sanitize sanitize) {
  const R start{};
  int sliders = 0;
  for (const auto& f : json::RecordJson<R>::fields) {
    if (!f.has_float_slider()) continue;
    ++sliders;
    SCOPED_TRACE(std::string(json::RecordJson<R>::name) + "." + std::string(f.key));
    EXPECT_FALSE(f.control.has_start);
    EXPECT_LE(f.bounds.lo, start.*f.number);
    EXPECT_GE(f.bounds.hi, start.*f.number);
    EXPECT_GT(f.control.step, 0.0f);
    for (const auto& [in, want] :
         {std::pair{1e9f, f.bounds.hi}, {-1e9f, f.bounds.lo}, {std::nanf(""), start.*f.number}}) {
      R r{};
      r.*f.number = in;
      const R out = sanitize(r);
      EXPECT_EQ(out.*f.number, want) << in;
    }
  }
  return sliders;
}

// For a record without a sanitizing step: every slider of R starts (at the member's initial value
// or where its table starts it) within its range, and its ends lie within what its engine uses
// unclamped (`used`: member key, lowest and highest such value); every member with a slider must
// be listed. Returns the number of sliders checked.
template <class R>
int check_sliders_within(std::initializer_list<std::tuple<std::string_view, float, float>> used) {
  const R start{};
  int sliders = 0;
  for (const auto& f : json::RecordJson<R>::fields) {
    if (!f.has_slider()) continue;
    ++sliders;
    SCOPED_TRACE(std::string(json::RecordJson<R>::name) + "." + std::string(f.key));
    if (f.number != nullptr) {
      const float begin = f.slider_start(start.*f.number);
      EXPECT_LE(f.bounds.lo, begin);
      EXPECT_GE(f.bounds.hi, begin);
    }
    EXPECT_GT(f.control.step, 0.0f);
    const auto* use = std::find_if(used.begin(), used.end(),
                                   [&](const auto& u) { return std::get<0>(u) == f.key; });
    if (use == used.end()) {
      ADD_FAILURE() << "no range of use listed";
      continue;
    }
    EXPECT_GE(f.bounds.lo, std::get<1>(*use));
    EXPECT_LE(f.bounds.hi, std::get<2>(*use));
  }
  return sliders;
}

}  // namespace zavren::contracts::test
