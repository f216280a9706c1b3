#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::color_mgmt {
namespace {

std::vector<float> test_floats(std::size_t count) {
  std::vector<float> px(count);
  std::uint32_t state = 7;
  for (float& v : px) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 1.4f - 0.2f;
  }
  px[0] = std::numeric_limits<float>::quiet_NaN();
  if (count > 8) {
    px[4] = std::numeric_limits<float>::infinity();
    px[8] = -std::numeric_limits<float>::infinity();
  }
  return px;
}

std::vector<std::uint8_t> encode_rows(const AcescgRowConverter& rows, const std::vector<float>& px,
                                      std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    rows.encode_row(px.data() + std::size_t{y} * w * 3, out.data() + std::size_t{y} * w * 4, w);
  }
  return out;
}

constexpr DisplayColorTarget kRowTargets[] = {
    DisplayColorTarget::Srgb, DisplayColorTarget::DisplayP3, DisplayColorTarget::AdobeRgb};

// The row form of the import conversion gives the whole-image conversion's bytes for every
// built-in target, also for values out of range, negative and NaN.
TEST(AcescgRowConverter, MatchesTheWholeImageConversion) {
  constexpr std::uint32_t w = 61, h = 29;
  const std::vector<float> px = test_floats(std::size_t{w} * h * 3);
  const auto image = contracts::ImageRgbF32::from_raw(w, h, std::vector<float>(px)).value();
  ColorManager manager{MonitorIccState{}};
  for (auto target : kRowTargets) {
    SCOPED_TRACE(static_cast<int>(target));
    auto whole = convert_acescg_to_display(manager, image, target);
    ASSERT_TRUE(whole);
    auto rows = acescg_row_converter(target);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->profile_name(), whole->profile_name);
    EXPECT_EQ(encode_rows(*rows, px, w, h), whole->image.data());
  }
  // The monitor's profile has no row form.
  EXPECT_FALSE(acescg_row_converter(DisplayColorTarget::SystemMonitorIcc));
}

// Every vector form of the row encoding gives the plain form's bytes, on rows that end inside a
// vector (a single pixel, odd widths) and a long one.
TEST(AcescgRowConverter, VectorFormsGiveThePlainBytes) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {61, 29}, {3000, 1}, {7, 5}};
  tool_common::VectorPathGuard paths;
  for (auto target : kRowTargets) {
    auto rows = acescg_row_converter(target);
    ASSERT_TRUE(rows);
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::to_string(static_cast<int>(target)) + " " + std::to_string(w) + "x" +
                   std::to_string(h));
      const std::vector<float> px = test_floats(std::size_t{w} * h * 3);
      paths.force(tool_common::VectorPath::Plain);
      const std::vector<std::uint8_t> plain = encode_rows(*rows, px, w, h);
      for (const tool_common::VectorPath path : tool_common::kVectorPaths) {
        paths.force(path);
        EXPECT_EQ(encode_rows(*rows, px, w, h), plain) << static_cast<int>(path);
      }
    }
  }
}

}  // namespace
}  // namespace zavren::color_mgmt
