// The GPU path at its edges: degenerate and awkward image sizes, out-of-range settings, a broken
// driver set-up and the environment switch, each on Mesa's software Vulkan device against the
// CPU develop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device_passes.hpp"
#include "scoped_env.hpp"
#include "tile_plan.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/preview_tone/cpu_develop.hpp"

namespace zavren::gpu_core {
namespace {

using testing::develop;
using testing::device_develop;
using testing::device_freq_sep;

using contracts::PreviewAdjustments;

// Builds the engine on the first call and hands the same one to each later caller, so it keeps the
// driver set-up found at that moment. A test that changes the environment must therefore build its
// own engine.
GpuDevelopEngine& edge_engine() {
  static const std::unique_ptr<GpuDevelopEngine> engine = [] {
    GpuEngineOptions options;
    options.allow_software_device = true;
    return init_gpu_engine(options);
  }();
  return *engine;
}

// Fills an image with a repeatable byte sequence in which alpha varies like the colours: pixel 0
// is 0, 37, 74, 111 and pixel 1 is 159, 196, 233, 14. Neighbouring pixels differ, so a shifted or
// swapped tile shows up in a comparison.
ImageRgba8 pattern(std::uint32_t w, std::uint32_t h) {
  // Widening w first makes the whole product size_t arithmetic instead of 32-bit.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) {
    px[i] = static_cast<std::uint8_t>((i * 37 + (i / 4) * 11) % 256);
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// Returns the largest difference of any byte, alpha included. The size expectations matter on
// their own: 1x97 and 97x1 hold equally many bytes, so the length check alone would accept them.
int max_difference(const ImageRgba8& a, const ImageRgba8& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  // EXPECT does not stop the function, so this return keeps the loop from indexing past the
  // shorter buffer.
  if (a.data().size() != b.data().size()) return 255;
  int worst = 0;
  for (std::size_t i = 0; i < a.data().size(); ++i) {
    worst = std::max(worst, std::abs(int{a.data()[i]} - int{b.data()[i]}));
  }
  return worst;
}

// Mixes positive and negative settings and leaves freq_sep at its default; a test that wants it
// switches it on itself.
PreviewAdjustments busy_adjustments() {
  PreviewAdjustments a;
  a.exposure = 0.6f;
  a.contrast = 30;
  a.clarity = 40;
  a.texture = -20;
  a.dehaze = 25;
  a.vignette = -30;
  a.grain = 10;
  return a;
}

TEST(VulkanEdgeCases, AwkwardSizesMatchTheCpuDevelop) {
  GpuDevelopEngine& engine = edge_engine();
  // Without a device the develop can run on the CPU, and the comparison below would then set the
  // CPU against itself.
  ASSERT_TRUE(engine.has_gpu()) << engine.info().driver_info;
  // Single pixels, single rows and columns, widths off the 8×8 workgroup and off the 256-byte
  // read-back row (64 pixels), and a last tile one pixel wide or high.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {1, 1}, {1, 97}, {97, 1}, {2, 3}, {7, 9}, {63, 65}, {65, 63}, {129, 1}, {1, 129}, {130, 67},
  };
  const PreviewAdjustments a = busy_adjustments();
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const ImageRgba8 src = pattern(w, h);
    // With 64-pixel tiles, a side of 65 or 129 ends in a tile of one pixel, and 130 in one of two.
    auto gpu = develop(engine, src, a, 64);
    ASSERT_TRUE(gpu) << gpu.error().to_string();
    EXPECT_TRUE(gpu->executed_on_gpu);
    EXPECT_LE(max_difference(gpu->image, preview_tone::develop_image_cpu(src, a).value()), 1);
  }
}

TEST(VulkanEdgeCases, TileLargerThanTheDeviceTextureLimitStillRunsOnTheGpu) {
  GpuDevelopEngine& engine = edge_engine();
  ASSERT_TRUE(engine.has_gpu()) << engine.info().driver_info;
  // Wider than the software device's 16384-pixel texture limit, asked for in one huge tile: the
  // pass cuts it into tiles the device can hold instead of giving up on the GPU.
  const ImageRgba8 src = pattern(40000, 3);
  const PreviewAdjustments a = busy_adjustments();
  // The second request is the largest 32-bit value, so adding anything to it in 32 bits would
  // wrap.
  for (const std::uint32_t tile : {std::uint32_t{1} << 20, 0xFFFFFFFFu}) {
    SCOPED_TRACE(tile);
    auto gpu = develop(engine, src, a, tile);
    ASSERT_TRUE(gpu) << gpu.error().to_string();
    EXPECT_TRUE(gpu->executed_on_gpu);
    // 40000 / 16384 is about 2.4, hence at least three tiles; a lower bound leaves room for
    // overlap between tiles.
    EXPECT_GE(gpu->tiles_dispatched, 3u);
    EXPECT_LE(max_difference(gpu->image, preview_tone::develop_image_cpu(src, a).value()), 1);
  }
}

TEST(VulkanEdgeCases, EmptyImageDevelopsToAnEmptyImage) {
  GpuDevelopEngine& engine = edge_engine();
  ASSERT_TRUE(engine.has_gpu()) << engine.info().driver_info;
  const ImageRgba8 src = ImageRgba8::from_raw(0, 0, {}).value();
  PreviewAdjustments a = busy_adjustments();
  // Frequency separation is enabled too, so its settings also meet an image without pixels.
  a.freq_sep.enabled = true;
  a.freq_sep.low_smooth = 60;
  auto out = develop(engine, src, a);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->image.width(), 0u);
  EXPECT_EQ(out->image.height(), 0u);
}

TEST(VulkanEdgeCases, NonFiniteAndHugeSettingsStayCloseToTheCpuDevelop) {
  GpuDevelopEngine& engine = edge_engine();
  ASSERT_TRUE(engine.has_gpu()) << engine.info().driver_info;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN fails every ordered comparison, while 1e30 is finite but overflows a float once squared.
  const float values[] = {nan, inf, -inf, 1e30f, -1e30f};
  const ImageRgba8 src = pattern(70, 50);
  for (const float v : values) {
    SCOPED_TRACE(v);
    PreviewAdjustments a;
    a.exposure = v;
    a.contrast = v;
    a.clarity = v;
    a.texture = v;
    a.dehaze = v;
    a.warmth = v;
    a.vignette = v;
    a.grain = v;
    a.hsl.red = {v, v, v};
    a.color_wheels.midtones = {v, v, v};
    // The first coordinates run 0, v, 1, which is out of ascending order for every value tried.
    a.tone_curves.rgb = {{0, v}, {v, 0.5f}, {1, 1}};
    a.freq_sep.enabled = true;
    a.freq_sep.low_smooth = v;
    a.freq_sep.texture_detail = v;
    a.freq_sep.radius = v;
    // With frequency separation on, only success is required; pixels are compared in the second
    // run below.
    auto gpu = develop(engine, src, a, 64);
    ASSERT_TRUE(gpu) << gpu.error().to_string();
    // The global develop alone (freq-sep off) must agree with the CPU develop.
    PreviewAdjustments global_only = a;
    global_only.freq_sep.enabled = false;
    auto gpu_global = develop(engine, src, global_only, 64);
    ASSERT_TRUE(gpu_global) << gpu_global.error().to_string();
    EXPECT_TRUE(gpu_global->executed_on_gpu);
    EXPECT_LE(max_difference(gpu_global->image,
                             preview_tone::develop_image_cpu(src, global_only).value()),
              1);
  }
}

// Points the Vulkan loader at an unusable driver and expects an engine that still develops, on the
// CPU.
TEST(VulkanEdgeCases, GarbageDriverManifestFallsBackToTheCpu) {
  const std::filesystem::path manifest =
      std::filesystem::temp_directory_path() /
      ("zavren_garbage_icd_" + std::to_string(::getpid()) + ".json");
  {
    std::FILE* f = std::fopen(manifest.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The JSON object is complete but names a library that does not exist, and the bytes after it
    // are not valid JSON.
    std::fputs(
        "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"/nonexistent/"
        "libzavren_no_driver.so\", \"api_version\": \"1.3.0\"}} \x01\xff garbage",
        f);
    std::fclose(f);
  }
  // Optionals let the overrides end before the test does. Both variables are set because Vulkan
  // loaders differ in which one they read.
  std::optional<testing::ScopedEnv> icd, driver_files;
  icd.emplace("VK_ICD_FILENAMES", manifest.c_str());
  driver_files.emplace("VK_DRIVER_FILES", manifest.c_str());
  GpuEngineOptions options;
  // Software devices stay allowed, so a missing GPU here cannot be put down to that option.
  options.allow_software_device = true;
  const auto engine = init_gpu_engine(options);
  // The engine had to be created while the overrides were in place; they end before the manifest
  // they name is deleted.
  icd.reset();
  driver_files.reset();
  std::filesystem::remove(manifest);
  EXPECT_FALSE(engine->has_gpu());
  EXPECT_FALSE(engine->info().driver_info.empty());
  const ImageRgba8 src = pattern(40, 30);
  auto out = develop(*engine, src, busy_adjustments());
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_FALSE(out->executed_on_gpu);
}

TEST(VulkanEdgeCases, TilePlanOfTheWidestImagesStaysInRange) {
  // Sizes whose byte count passes 32 bits: only the plan and the row sizes are computed.
  const std::uint32_t widths[] = {65536, 70001, 0xFFFFFFF0u};
  for (const std::uint32_t w : widths) {
    SCOPED_TRACE(w);
    const auto tiles = detail::plan_tiles(w, 3, 1 << 30, detail::kFreqSepHalo);
    std::uint64_t covered = 0;
    for (const auto& t : tiles) {
      // The sum is taken in 64 bits because near 0xFFFFFFF0 a 32-bit one could wrap to a small
      // number and pass.
      EXPECT_LE(std::uint64_t{t.in_x0} + t.in_width, w);
      // Keeps x0 - halo_left from going below zero in unsigned arithmetic.
      EXPECT_LE(t.halo_left, t.x0);
      covered += t.width;
    }
    // Widths add up to w only because a height of 3 gives a single row of tiles.
    EXPECT_EQ(covered, w);
    // For 70001 pixels a row needs 280004 bytes, and the smallest size passing both checks is
    // 280064.
    EXPECT_EQ(detail::padded_row_bytes(w) % 256, 0u);
    EXPECT_GE(detail::padded_row_bytes(w), std::uint64_t{w} * 4);
  }
}

}  // namespace
}  // namespace zavren::gpu_core
