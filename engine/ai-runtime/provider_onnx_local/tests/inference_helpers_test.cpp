/*
 * Checks the small calculations around model runs: square crops from face boxes, value clean-up
 * and scaling, array layout, and the reading of a GPU query. Most tests feed a table of inputs
 * through one function, with NaN, infinities and empty input among them. The last test follows one
 * session cache through a sequence of builds, failures and removals, where each step relies on
 * what the earlier ones left in the cache.
 */
#include "zavren/provider_onnx_local/inference_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace zavren::provider_onnx_local {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Order of the values: box x, y, width and height, then points as x and y pairs, then the score.
// The first eye is fixed at (0.15, 0.3) and the caller places the second.
RawFaceDetection detection(float l1x, float l1y) {
  return {0.1f, 0.2f, 0.2f, 0.4f, 0.15f, 0.3f, l1x, l1y, 0, 0, 0, 0, 0, 0, 0.9f};
}

TEST(FaceCrops, AlignedCropsFromTheEyeLine) {
  struct Case {
    const char* name;
    RawFaceDetection d;
    float roll;
  };
  // In the 1000 × 500 picture the first eye is at (150, 150). A second at (50, 150) points
  // straight left, a roll of pi. One at (150, 151) would give a quarter turn, but eyes that close
  // say nothing about the angle, so the roll must be 0.
  const Case cases[] = {{"level eyes", detection(0.25f, 0.3f), 0.0f},
                        {"eye to the left", detection(0.05f, 0.3f), std::numbers::pi_v<float>},
                        {"eyes 1 pixel apart", detection(0.15f, 0.302f), 0.0f}};
  for (const Case& c : cases) {
    const auto crops = face_aligned_crops(std::span(&c.d, 1), 1000, 500);
    ASSERT_EQ(crops.size(), 1u);
    // The box covers 200 × 200 pixels centred at (200, 200). The crop is 1.6 times as large, 320,
    // and its centre lies 4 pixels higher, 0.02 of the box side.
    EXPECT_NEAR(crops[0].cx, 200, 1e-3) << c.name;
    EXPECT_NEAR(crops[0].cy, 196, 1e-3) << c.name;
    EXPECT_NEAR(crops[0].side, 320, 1e-3) << c.name;
    EXPECT_NEAR(crops[0].roll, c.roll, 1e-5) << c.name;
    EXPECT_FLOAT_EQ(crops[0].score, 0.9f) << c.name;
  }
  EXPECT_TRUE(face_aligned_crops({}, 10, 10).empty());
}

TEST(FaceCrops, ContextCropsAndNaNSides) {
  // Comparisons with NaN are false, so a plain maximum can return NaN or the number depending on
  // argument order. NaN is therefore tried on each side.
  const FaceBox boxes[] = {
      {0.1f, 0.2f, 0.2f, 0.4f}, {0.1f, 0.2f, 0.2f, kNaN}, {0.1f, 0.2f, kNaN, 0.4f}};
  const auto crops = face_context_crops(boxes, 1000, 500);
  ASSERT_EQ(crops.size(), 3u);
  EXPECT_NEAR(crops[0].cx, 200, 1e-3);
  EXPECT_NEAR(crops[0].cy, 184, 1e-3);
  EXPECT_NEAR(crops[0].side, 480, 1e-3);
  EXPECT_NEAR(crops[1].side, 2.4f * 200, 1e-3);  // height NaN: the width decides
  EXPECT_NEAR(crops[2].side, 2.4f * 200, 1e-3);  // width NaN: the height decides
}

TEST(ValueMappings, FiniteNormalizeBytes) {
  const float in[] = {1, kNaN, kInf, -0.0f, -kInf, 2};
  const auto finite = collect_finite_values(in);
  ASSERT_EQ(finite.size(), 3u);
  EXPECT_EQ(finite[0], 1);
  // Negative zero equals 0 in a comparison, so only the sign bit shows that it passed through
  // unchanged.
  EXPECT_TRUE(std::signbit(finite[1]));
  EXPECT_EQ(finite[2], 2);
  const float nans[] = {kNaN, kNaN};
  EXPECT_TRUE(collect_finite_values(nans).empty());

  const float raw[] = {0, 4, 7, kNaN};
  // The arguments are the minimum and the range: (4 - 2) / 4 = 0.5, while 0 gives -0.5 and 7 gives
  // 1.25, which are cut to 0 and 1.
  const auto unit = normalize_to_unit_range(raw, 2, 4);
  EXPECT_EQ(unit[0], 0);
  EXPECT_EQ(unit[1], 0.5f);
  EXPECT_EQ(unit[2], 1);
  EXPECT_TRUE(std::isnan(unit[3]));

  struct Case {
    float v;
    std::uint8_t b;
  };
  // Values are scaled by 255 and rounded: 0.498 gives 126.99 and so 127. NaN needs its own answer,
  // since converting it to an integer is undefined.
  const Case cases[] = {{0.5f, 128}, {0.501f, 128}, {0.498f, 127}, {-0.1f, 0},
                        {1.2f, 255}, {kNaN, 0},     {kInf, 255},   {-kInf, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(floats_to_bytes(std::span(&c.v, 1))[0], c.b) << c.v;
  }
}

TEST(Arrays, LayoutCheckAndFlattening) {
  struct Case {
    const char* name;
    std::vector<std::size_t> shape;
    std::vector<std::ptrdiff_t> strides;
    bool contiguous;
  };
  // Strides count elements. An axis of size 1 is never stepped along, so its stride cannot matter,
  // and an array with a size-0 axis has no elements to misplace.
  const Case cases[] = {
      {"row-major", {1, 3, 2, 4}, {24, 8, 4, 1}, true},
      {"transposed", {1, 1, 4, 2}, {8, 8, 1, 4}, false},
      {"size-0 axis", {1, 0, 2, 2}, {0, 0, 0, 0}, true},
      {"size-1 axes any stride", {1, 2, 1, 3}, {99, 3, 77, 1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_row_major_contiguous(c.shape, c.strides), c.contiguous) << c.name;
  }
  // A 2 × 3 view stored column-major reads back in row-major order.
  const float data[] = {1, 4, 2, 5, 3, 6};
  const std::size_t shape[] = {2, 3};
  const std::ptrdiff_t strides[] = {1, 2};
  // Element (r, c) lies at r + 2c, so row 0 reads positions 0, 2, 4 and row 1 reads 1, 3, 5.
  EXPECT_EQ(dyn_array_to_vec(data, shape, strides), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  const std::size_t empty_shape[] = {2, 0};
  EXPECT_TRUE(dyn_array_to_vec(data, empty_shape, strides).empty());
}

TEST(GpuQuery, SplitPartsAndDeviceChoice) {
  using V = std::vector<std::string>;
  EXPECT_EQ(collect_split_parts("NVIDIA RTX 4090, 1234, 24564"),
            (V{"NVIDIA RTX 4090", "1234", "24564"}));
  EXPECT_EQ(collect_split_parts("a,,b,"), (V{"a", "", "b", ""}));
  EXPECT_EQ(collect_split_parts(""), (V{""}));
  EXPECT_EQ(collect_split_parts("\xC2\xA0x\xE3\x80\x80 ,y"), (V{"x", "y"}));

  struct Case {
    const char* name;
    std::string output;
    std::optional<GpuMemoryReading> chosen;
  };
  const Case cases[] = {
      {"largest total wins", "Small, 100, 8192\r\nBig, 200, 24564\n",
       GpuMemoryReading{"Big", 200, 24564}},
      {"unknown used", "GPU, N/A, 8192\n", GpuMemoryReading{"GPU", std::nullopt, 8192}},
      {"two parts skipped", "GPU, 100\n", std::nullopt},
      {"tie keeps the first", "A, 1, +500\nB, 2, 500\n", GpuMemoryReading{"A", 1, 500}},
      {"unreadable total skipped", "A, 1, lots\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_gpu_from_query(c.output), c.chosen) << c.name;
}

struct FakeSession {
  int id = 0;
};

TEST(ModelSessionCache, BuildsOncePerIdentityAndRecovers) {
  ModelSessionCache<FakeSession> cache;
  int builds = 0;
  int failures_left = 0;
  // Fails as often as the test asks, then numbers the sessions it builds, so an id tells which
  // build a session came from.
  auto build = [&](const std::string&) -> Result<FakeSession, contracts::EngineError> {
    if (failures_left > 0) {
      --failures_left;
      return Err(contracts::EngineError::Gpu("out of memory"));
    }
    return FakeSession{++builds};
  };
  auto a = cache.get_or_create("depth", "/m/d.onnx", "k1", build);
  auto b = cache.get_or_create("depth", "/m/d.onnx", "k1", build);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*b)->id, 1);
  EXPECT_EQ(builds, 1);
  // A new key under the same name replaces the old session: with "matte" added the cache holds two
  // entries, not three.
  auto c = cache.get_or_create("depth", "/m/d.onnx", "k2", build);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->id, 2);
  ASSERT_TRUE(cache.get_or_create("matte", "/m/m.onnx", "k", build));
  EXPECT_EQ(cache.size(), 2u);
  // One failed build releases every session, then builds once more.
  failures_left = 1;
  auto d = cache.get_or_create("pose", "/m/p.onnx", "k", build);
  ASSERT_TRUE(d);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains("pose"));
  // Two failures use up the first attempt and the retry. The error is returned, and "pose" is gone
  // as well because the release came before the retry.
  failures_left = 2;
  auto e = cache.get_or_create("face", "/m/f.onnx", "k", build);
  ASSERT_FALSE(e);
  EXPECT_EQ(cache.size(), 0u);
  // After a CPU fallback the same identity keeps the CPU session.
  auto cpu =
      cache.cpu_fallback("depth", "/m/d.onnx", "k1",
                         [](const std::string&) -> Result<FakeSession, contracts::EngineError> {
                           return FakeSession{-1};
                         });
  ASSERT_TRUE(cpu);
  auto again = cache.get_or_create("depth", "/m/d.onnx", "k1", build);
  ASSERT_TRUE(again);
  // The id -1 shows that the stored CPU session was returned; a fresh build would have a positive
  // id.
  EXPECT_EQ((*again)->id, -1);
  cache.remove("depth");
  cache.remove("absent");
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace zavren::provider_onnx_local
