#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zavren/color_mgmt/color_manager.hpp"

namespace zavren::color_mgmt {
namespace {

// The row form of the import conversion gives the whole-image conversion's bytes for every
// built-in target, also for values out of range, negative and NaN.
TEST(AcescgRowConverter, MatchesTheWholeImageConversion) {
  constexpr std::uint32_t w = 61, h = 29;
  std::vector<float> px(std::size_t{w} * h * 3);
  std::uint32_t state = 7;
  for (float& v : px) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 1.4f - 0.2f;
  }
  px[0] = std::numeric_limits<float>::quiet_NaN();
  px[4] = std::numeric_limits<float>::infinity();
  px[8] = -std::numeric_limits<float>::infinity();
  const auto image = contracts::ImageRgbF32::from_raw(w, h, std::vector<float>(px)).value();
  ColorManager manager{MonitorIccState{}};
  for (auto target :
       {DisplayColorTarget::Srgb, DisplayColorTarget::DisplayP3, DisplayColorTarget::AdobeRgb}) {
    SCOPED_TRACE(static_cast<int>(target));
    auto whole = convert_acescg_to_display(manager, image, target);
    ASSERT_TRUE(whole);
    auto rows = acescg_row_converter(target);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->profile_name(), whole->profile_name);
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
      rows->encode_row(px.data() + std::size_t{y} * w * 3, out.data() + std::size_t{y} * w * 4, w);
    }
    EXPECT_EQ(out, whole->image.data());
  }
  // The monitor's profile has no row form.
  EXPECT_FALSE(acescg_row_converter(DisplayColorTarget::SystemMonitorIcc));
}

}  // namespace
}  // namespace zavren::color_mgmt
