// The GPU path on a real Vulkan device: Mesa's software device (lavapipe), switched on through
// the engine option, runs the develop and frequency-separation shaders; their output is compared
// with the CPU develop and with a plain CPU form of the bilateral filter, over images cut into
// many small tiles so that every seam and halo is crossed.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device_passes.hpp"
#include "scoped_env.hpp"
#include "shader_uniforms.hpp"
#include "tile_plan.hpp"
#include "vulkan_device.hpp"
#include "zavren/color_mgmt/acescg_display_encoder.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/preview_tone/cpu_develop.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/skin_freq_sep/freq_sep.hpp"
#include "zavren/support/logging.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

// Mesa's software Vulkan driver keeps some memory for the life of the process (its LLVM set-up).
// The Vulkan loader unloads the driver when the engine goes, and the leak check at exit would
// then count that memory as lost. Under the address sanitizer the test program keeps the driver
// loaded, so the memory stays reachable through the driver's globals; everything else is checked
// as usual.
namespace {
// Runs during static initialisation, before any test can create an engine. The handle holds one
// reference for the whole process and RTLD_NODELETE keeps the library mapped even if its count
// reaches zero. The handle is not read afterwards, hence the attribute.
[[maybe_unused]] void* const g_keep_software_driver =
    ::dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
}  // namespace
#endif

namespace zavren::gpu_core {
namespace {

using testing::develop;
using testing::device_develop;
using testing::device_freq_sep;

using contracts::FreqSeparationSettings;
using contracts::PreviewAdjustments;

// The engine on the software Vulkan device, created once per test process.
GpuDevelopEngine& software_engine() {
  // The static is built on the first call, and C++ makes that safe if several threads arrive
  // together. Since the tests share this one engine, anything a test switches on in its device,
  // such as a fault, has to be switched off again before the test ends.
  static const std::unique_ptr<GpuDevelopEngine> engine = [] {
    GpuEngineOptions options;
    options.allow_software_device = true;
    return init_gpu_engine(options);
  }();
  return *engine;
}

// A macro and not a function: ASSERT_TRUE returns from the function it stands in, so the test
// itself stops here. It can be used just in functions that return void.
#define REQUIRE_GPU(engine)                                                                   \
  ASSERT_TRUE((engine).has_gpu()) << "no Vulkan device (is mesa-vulkan-drivers installed?): " \
                                  << (engine).info().driver_info

// A photo-like test image: gradients, skin tones, saturated patches, bright highlights, hard
// edges on and next to tile seams, per-pixel noise and a varying alpha.
ImageRgba8 synthetic(std::uint32_t w, std::uint32_t h) {
  // Widening w before the multiplication keeps the byte count from wrapping in 32 bits.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  // A fixed seed gives the same pixels on each run, so a reported position can be looked at again.
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // A linear congruential step that relies on unsigned wrap-around. The noise is taken from
      // the high bits because the low bits of such a generator repeat after a short period;
      // masking with 15 and subtracting 8 gives -8 to 7.
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>((state >> 27) & 15u) - 8;
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      int r, g, b;
      // Five horizontal bands, one per kind of content. With h = 200 each is 40 rows high, and
      // since y < h the result stays within 0 to 4. Very low images miss some bands: a height of 1
      // has just the gradient.
      const std::uint32_t band = (y * 5) / h;
      if (band == 0) {  // gradients
        // The lower limit of 1 avoids a division by zero for an image one pixel wide or high; the
        // gradient is then 0.
        r = static_cast<int>(x * 255 / std::max(w - 1, 1u));
        g = static_cast<int>(y * 255 / std::max(h - 1, 1u));
        b = 255 - r;
      } else if (band == 1) {  // skin tones
        r = 200 + static_cast<int>(x % 40);
        g = 150 + static_cast<int>(x % 30);
        b = 120 + static_cast<int>(y % 25);
      } else if (band == 2) {  // saturated patches with hard edges every 31 pixels
        // Adding the two indices shifts the colours by one from each row of patches to the next,
        // so neighbours differ both across and down. 31 does not divide 64, so the patch edges
        // fall at changing distances from the seams.
        const std::uint32_t patch = (x / 31 + y / 31) % 6;
        const int colours[6][3] = {{250, 20, 10}, {10, 240, 30},  {20, 30, 250},
                                   {250, 240, 5}, {240, 10, 230}, {5, 240, 240}};
        r = colours[patch][0];
        g = colours[patch][1];
        b = colours[patch][2];
      } else if (band == 3) {  // highlights and shadows, an edge on each side of a 64 seam
        // Stripes 8 pixels wide: columns 56 to 63 are dark and 64 to 71 are bright, so a hard edge
        // lies exactly between two tiles of 64. A missing or shifted halo shows up there first.
        const bool bright = (x % 64) < 63 && (x / 8) % 2 == 0;
        r = bright ? 252 : 12;
        g = bright ? 248 : 18;
        b = bright ? 240 : 9;
      } else {  // greys
        r = g = b = static_cast<int>((x + 3 * y) % 256);
      }
      // The clamp comes before the narrowing cast; without it 252 + 7 would wrap round to 3. Blue
      // gets the noise with the opposite sign, so the noise changes the colour and not just the
      // brightness.
      p[0] = static_cast<std::uint8_t>(std::clamp(r + noise, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + noise, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(b - noise, 0, 255));
      // Alpha runs from 128 to 255 along the diagonals, so a pass that resets alpha to 255 or
      // moves pixels is noticed.
      p[3] = static_cast<std::uint8_t>(128 + (x + y) % 128);
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// Largest colour difference between two images, in steps of 0 to 255, with alpha judged separately
// because the passes must hand it through exactly.
struct Difference {
  int max_rgb = 0;
  bool alpha_equal = true;
  std::uint32_t x = 0, y = 0;  // where the largest difference is
};

// Images of different size fail the test here and also come back with max_rgb = 255, so a caller's
// limit of 1 fails as well. The early return keeps the loop, which is bounded by the first image,
// from reading past the end of the second.
Difference compare(const ImageRgba8& a, const ImageRgba8& b) {
  Difference d;
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  if (a.width() != b.width() || a.height() != b.height()) {
    d.max_rgb = 255;
    return d;
  }
  const auto pa = a.data();
  const auto pb = b.data();
  for (std::size_t i = 0; i < pa.size(); ++i) {
    const int diff = std::abs(int{pa[i]} - int{pb[i]});
    // Bytes are stored as R, G, B, A, so every fourth one is alpha.
    if (i % 4 == 3) {
      d.alpha_equal = d.alpha_equal && diff == 0;
    } else if (diff > d.max_rgb) {
      d.max_rgb = diff;
      // From byte index to pixel: in an image 300 wide, byte 1213 belongs to pixel 303, which is x
      // = 3, y = 1. The strict comparison above keeps the first of several equal maxima.
      d.x = static_cast<std::uint32_t>((i / 4) % a.width());
      d.y = static_cast<std::uint32_t>((i / 4) / a.width());
    }
  }
  return d;
}

// One setting table, each row exercising one step of the develop shader (and a few together).
struct DevelopCase {
  // Shown when a row fails, and also the key by which the raw photo test picks its rows, so a
  // renamed row has to be renamed there too.
  const char* what;
  PreviewAdjustments adjustments;
};

// The order matters to other tests: the concurrency test takes rows 0, 3, 6, 9, 12 and 15, and the
// test without a driver takes the last row as the one that combines the steps. New rows are best
// added before the last one, and the table must keep at least 16.
std::vector<DevelopCase> develop_cases() {
  std::vector<DevelopCase> cases;
  // Each row starts from fresh default adjustments, so no setting leaks from one row into the
  // next. The text is kept as a bare pointer, which works because the callers pass string
  // literals.
  auto add = [&](const char* what, auto change) {
    PreviewAdjustments a;
    change(a);
    cases.push_back({what, a});
  };
  add("neutral: the shoulder only", [](PreviewAdjustments&) {});
  add("exposure +2.5 into the shoulder", [](PreviewAdjustments& a) { a.exposure = 2.5f; });
  add("exposure -4", [](PreviewAdjustments& a) { a.exposure = -4.0f; });
  add("white balance", [](PreviewAdjustments& a) {
    a.warmth = 60;
    a.tint = -45;
  });
  add("dehaze +70", [](PreviewAdjustments& a) { a.dehaze = 70; });
  add("dehaze -50", [](PreviewAdjustments& a) { a.dehaze = -50; });
  add("tonal zones", [](PreviewAdjustments& a) {
    a.highlights = -80;
    a.shadows = 70;
    a.whites = 40;
    a.blacks = -60;
  });
  add("contrast +70", [](PreviewAdjustments& a) { a.contrast = 70; });
  add("contrast -60", [](PreviewAdjustments& a) { a.contrast = -60; });
  add("clarity +90", [](PreviewAdjustments& a) { a.clarity = 90; });
  add("texture -80 with clarity -40", [](PreviewAdjustments& a) {
    a.texture = -80;
    a.clarity = -40;
  });
  add("colour wheels", [](PreviewAdjustments& a) {
    a.color_wheels.shadows = {215, 40, -30};
    a.color_wheels.midtones = {40, 25, 20};
    a.color_wheels.highlights = {60, 35, 50};
  });
  add("vibrance +80", [](PreviewAdjustments& a) { a.vibrance = 80; });
  add("saturation -60, vibrance -40", [](PreviewAdjustments& a) {
    a.saturation = -60;
    a.vibrance = -40;
  });
  add("HSL mixer", [](PreviewAdjustments& a) {
    a.hsl.red = {40, 30, -20};
    a.hsl.orange = {-20, -40, 30};
    a.hsl.yellow = {10, 60, 0};
    a.hsl.green = {-50, 20, 40};
    a.hsl.aqua = {30, -30, -40};
    a.hsl.blue = {-30, 50, 20};
    a.hsl.purple = {60, -20, 10};
    a.hsl.magenta = {-40, 40, -30};
  });
  add("black and white", [](PreviewAdjustments& a) { a.black_and_white = true; });
  // Each point is an input and an output between 0 and 1. The shared curve and the three channel
  // curves are set together, so a lookup in the wrong channel's table changes the picture; green
  // has just two points and lifts black to 0.1 while lowering white to 0.9.
  add("tone curves", [](PreviewAdjustments& a) {
    a.tone_curves.rgb = {{0, 0.05f}, {0.3f, 0.22f}, {0.7f, 0.8f}, {1, 0.95f}};
    a.tone_curves.red = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
    a.tone_curves.green = {{0, 0.1f}, {1, 0.9f}};
    a.tone_curves.blue = {{0, 0}, {0.4f, 0.3f}, {1, 1}};
  });
  // match_luminance stays at its default here, while the next row turns it off. The target
  // statistics are given as mean and spread of L, a and b.
  add("colour match with luminance", [](PreviewAdjustments& a) {
    a.color_match.enabled = true;
    a.color_match.reference_name = "sunset.jpg";
    a.color_match.strength = 85;
    a.color_match.target_mean_lab = {62, 12, 18};
    a.color_match.target_std_lab = {18, 14, 9};
  });
  add("colour match, a and b only", [](PreviewAdjustments& a) {
    a.color_match.enabled = true;
    a.color_match.reference_name = "blue hour";
    a.color_match.strength = 60;
    a.color_match.match_luminance = false;
    a.color_match.target_mean_lab = {40, -8, -20};
    a.color_match.target_std_lab = {30, 6, 25};
  });
  add("vignette -70", [](PreviewAdjustments& a) { a.vignette = -70; });
  add("vignette +60", [](PreviewAdjustments& a) { a.vignette = 60; });
  add("grain 60", [](PreviewAdjustments& a) { a.grain = 60; });
  // Several steps at moderate strength, to show a wrong order of steps that rows with a single
  // setting cannot reveal.
  add("everything at once", [](PreviewAdjustments& a) {
    a.exposure = 0.4f;
    a.warmth = 15;
    a.tint = 5;
    a.dehaze = 20;
    a.highlights = -40;
    a.shadows = 35;
    a.whites = 10;
    a.blacks = -10;
    a.contrast = 25;
    a.clarity = 30;
    a.texture = 20;
    a.color_wheels.shadows = {200, 15, 5};
    a.vibrance = 25;
    a.saturation = 10;
    a.hsl.orange = {5, -15, 10};
    a.tone_curves.rgb = {{0, 0.02f}, {0.25f, 0.23f}, {0.75f, 0.78f}, {1, 0.98f}};
    a.color_match.enabled = true;
    a.color_match.reference_name = "ref";
    a.color_match.strength = 40;
    a.vignette = -20;
    a.grain = 12;
  });
  return cases;
}

TEST(VulkanDevelop, EngineRunsOnTheSoftwareDeviceWhenAskedFor) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  const GpuEngineInfo& info = engine.info();
  EXPECT_EQ(info.backend, "Vulkan");
  // The device type tells the software device apart: it reports "Cpu" and still counts as GPU
  // accelerated, because the shaders run through Vulkan.
  EXPECT_EQ(info.device_type, "Cpu");
  EXPECT_TRUE(info.gpu_accelerated);
  EXPECT_TRUE(info.offline_verified);
  EXPECT_FALSE(info.adapter_name.empty());
  EXPECT_FALSE(info.driver_info.empty());
  // c_str() is read up to the first NUL, so text that carried padding from a fixed-size character
  // array would be longer than its copy and compare unequal.
  EXPECT_EQ(info.driver_info, std::string(info.driver_info.c_str()));  // no stray NUL
  EXPECT_NE(info.driver_info.front(), ' ');
  EXPECT_NE(info.driver_info.back(), ' ');
  // The tile size follows the device's memory.
  ASSERT_TRUE(engine.device()->memory_mb().has_value());
  EXPECT_EQ(engine.preferred_tile_size(), tile_size_for_gpu_memory(engine.device()->memory_mb()));
}

TEST(VulkanDevelop, MatchesTheCpuDevelopAcrossTileSeams) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  const ImageRgba8 src = synthetic(300, 200);  // 5 × 4 tiles of 64
  for (const DevelopCase& c : develop_cases()) {
    SCOPED_TRACE(c.what);
    auto gpu = develop(engine, src, c.adjustments, 64);
    ASSERT_TRUE(gpu) << gpu.error().to_string();
    // Needed for the comparison to mean anything: after a device failure develop() returns the CPU
    // result, which would match the CPU image below without a shader having run.
    ASSERT_TRUE(gpu->executed_on_gpu);
    EXPECT_EQ(gpu->tiles_dispatched, 20u);
    const ImageRgba8 cpu = preview_tone::develop_image_cpu(src, c.adjustments).value();
    const Difference d = compare(gpu->image, cpu);
    // One step of 255 is allowed because two separate float implementations can round a value near
    // a half to different sides. Alpha is not computed, so it gets no allowance.
    EXPECT_LE(d.max_rgb, 1) << "at (" << d.x << ", " << d.y << ")";
    EXPECT_TRUE(d.alpha_equal);
  }
}

TEST(VulkanDevelop, TiledResultEqualsTheSingleTileResult) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  // Odd sizes: the last tiles of each row and column are narrow, and the neighbourhood of
  // clarity and texture, the vignette and the grain all cross the seams.
  const ImageRgba8 src = synthetic(333, 201);
  PreviewAdjustments a;
  a.clarity = 80;
  a.texture = -60;
  a.vignette = -50;
  a.grain = 40;
  a.exposure = 0.5f;
  // A tile larger than the image gives a single tile without seams, which serves as the reference
  // for the tiled runs.
  auto whole = develop(engine, src, a, 4096);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->tiles_dispatched, 1u);
  for (std::uint32_t tile : {64u, 100u, 200u}) {
    SCOPED_TRACE(tile);
    auto tiled = develop(engine, src, a, tile);
    ASSERT_TRUE(tiled);
    // Division rounded up in both directions: tiles of 64 give 6 × 4 = 24, tiles of 100 give 4 × 3
    // = 12 and tiles of 200 give 2 × 2 = 4.
    const std::uint64_t expected = ((333 + tile - 1) / tile) * ((201 + tile - 1) / tile);
    EXPECT_EQ(tiled->tiles_dispatched, expected);
    // Exact equality, unlike the comparison with the CPU: the same shader runs on the same device,
    // so a pixel may not depend on the tile it falls in. The vignette and the grain must therefore
    // work from positions in the whole image, not in the tile.
    EXPECT_EQ(tiled->image, whole->image);
  }
  // Tile sizes below 64 count as 64.
  auto tiny = develop(engine, src, a, 5);
  ASSERT_TRUE(tiny);
  // Without the lower limit a tile size of 5 would give 67 × 41 = 2747 tiles.
  EXPECT_EQ(tiny->tiles_dispatched, 6u * 4u);
  EXPECT_EQ(tiny->image, whole->image);
}

TEST(VulkanDevelop, MatchesTheCpuDevelopOnTheCr2Fixture) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  const std::filesystem::path raw =
      std::filesystem::path(ZAVREN_FIXTURES_DIR) / "raw/canon_eos30d.cr2";
  color_mgmt::ColorManager colours{color_mgmt::MonitorIccState{}};
  color_mgmt::ColorManagerDisplayEncoder encoder(colours);
  // A preview-sized decode keeps the test quick; it is still a real photograph.
  auto loaded =
      raw_io::decode_raw_to_acescg(raw, 1200u, &encoder, std::filesystem::file_size(raw), "CR2");
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  const ImageRgba8& photo = loaded->image;
  // The tile count below rests on this size: 1200 × 800 in tiles of 512 is 3 × 2.
  ASSERT_EQ(std::max(photo.width(), photo.height()), 1200u);

  const std::vector<DevelopCase> all = develop_cases();
  for (const char* what : {"neutral: the shoulder only", "tonal zones", "clarity +90", "HSL mixer",
                           "colour match with luminance", "everything at once"}) {
    SCOPED_TRACE(what);
    // Compares the text, not the pointers, since equal literals need not share an address.
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const DevelopCase& c) { return std::string(c.what) == what; });
    // Stops on a name that is no longer in the table, before the iterator is dereferenced.
    ASSERT_NE(it, all.end());
    auto gpu = develop(engine, photo, it->adjustments, 512);
    ASSERT_TRUE(gpu) << gpu.error().to_string();
    ASSERT_TRUE(gpu->executed_on_gpu);
    EXPECT_EQ(gpu->tiles_dispatched, 6u);  // 1200 × 800 in tiles of 512
    const ImageRgba8 cpu = preview_tone::develop_image_cpu(photo, it->adjustments).value();
    const Difference d = compare(gpu->image, cpu);
    EXPECT_LE(d.max_rgb, 1) << "at (" << d.x << ", " << d.y << ")";
    EXPECT_TRUE(d.alpha_equal);
  }
}

// ---- frequency separation ---------------------------------------------------------------------

// The bilateral frequency separation written plainly on the CPU, pixel by pixel over the whole
// image, as the shader computes it.
ImageRgba8 freq_sep_reference(const ImageRgba8& image, const FreqSeparationSettings& settings) {
  // Limits the settings first, so the arithmetic below works on values within their allowed
  // ranges.
  const FreqSeparationSettings f = settings.clamped();
  const int w = static_cast<int>(image.width());
  const int h = static_cast<int>(image.height());
  // The scale follows from the size of the whole image. A tiled pass has to use that size too and
  // not its tile's, or the filter radius would change with the tile size.
  const float scale = detail::freq_sep_resolution_scale(image.width(), image.height());
  const auto px = image.data();
  // Reads one channel as 0 to 1. Coordinates outside the image are moved to the nearest edge
  // pixel, so the filter windows need no special case at the borders, even for a 1 × 1 image.
  auto load = [&](int x, int y, int c) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return static_cast<float>(px[(std::size_t(y) * w + x) * 4 + c]) / 255.0f;
  };
  // The usual smoothstep: 0 below e0, 1 above e1 and a soft curve between, for example 0.5 for x =
  // 0.28 between 0.25 and 0.31. The floor under the width avoids a division by zero.
  auto smooth = [](float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / std::max(e1 - e0, 1e-5f), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
  };
  // Likelihood of skin from 0 to 1: luma and the two chroma values each pass through a soft
  // window, and the windows are multiplied, so one that is closed gives 0. The two warmth terms
  // have a floor of 0.35 and just weaken the result. A neutral grey has cb = cr = 0.5; the red
  // chroma window opens at 0.505, so grey gives 0.
  auto skin_p = [&](int x, int y) {
    const float r = load(x, y, 0), g = load(x, y, 1), b = load(x, y, 2);
    const float yy = 0.299f * r + 0.587f * g + 0.114f * b;
    const float cb = 0.5f - 0.168736f * r - 0.331264f * g + 0.5f * b;
    const float cr = 0.5f + 0.5f * r - 0.418688f * g - 0.081312f * b;
    const float wcb = smooth(0.25f, 0.31f, cb) * (1 - smooth(0.49f, 0.54f, cb));
    const float wcr = smooth(0.505f, 0.535f, cr) * (1 - smooth(0.69f, 0.75f, cr));
    const float wy = smooth(0.06f, 0.15f, yy) * (1 - smooth(0.92f, 0.99f, yy));
    const float warm1 = smooth(-0.02f, 0.035f, r - g);
    const float warm2 = smooth(0.0f, 0.05f, r - b);
    return std::clamp(wcb * wcr * wy * (0.35f + 0.65f * warm1) * (0.35f + 0.65f * warm2), 0.0f,
                      1.0f);
  };
  // Half width of the first window, in whole pixels from 1 to 6. At a scale of 1, radius 6 gives
  // 3.3 and so 3, while radius 18 gives 9.9 and is held at 6. nearbyint sends exact halves to the
  // even number in the default rounding mode.
  const int rd = static_cast<int>(std::clamp(std::nearbyint(f.radius * 0.55f * scale), 1.0f, 6.0f));
  // Distance between the samples of the second window. It looks three samples to each side, so
  // with the limit of 4 the farthest read is 12 pixels away. Raising either limit brings the reads
  // closer to the edge of the tile halo.
  const int st = static_cast<int>(std::clamp(std::nearbyint(f.radius * 0.45f * scale), 1.0f, 4.0f));
  // Both factors are 1 / (2σ²) for colour differences, with σ = 0.085 for the first window and
  // 0.155 for the second. A neighbour that differs by one σ still weighs exp(-0.5), about 0.61;
  // across a hard edge the weight falls to almost nothing, which keeps the edge sharp.
  const float kd = 1.0f / std::max(2.0f * 0.085f * 0.085f, 1e-5f);
  const float kt = 1.0f / std::max(2.0f * 0.155f * 0.155f, 1e-5f);
  // Starts as a copy, so alpha and the pixels skipped below keep their bytes. The loops read from
  // px and write to out; filtering in place would feed finished pixels into their neighbours.
  std::vector<std::uint8_t> out(px.begin(), px.end());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float skin = 1.0f;
      if (f.skin_only) {
        // The centre counts twice and four neighbours two pixels away count once each, six in all.
        // This softens the border of the skin area, so the effect does not switch on from one
        // pixel to the next.
        skin = (2 * skin_p(x, y) + skin_p(x - 2, y) + skin_p(x + 2, y) + skin_p(x, y - 2) +
                skin_p(x, y + 2)) /
               6.0f;
      }
      // Leaves the original bytes exactly, without a trip through floats.
      if (skin < 0.001f) continue;
      float c[3], low[3] = {0, 0, 0}, smooth_low[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) c[k] = load(x, y, k);
      float wsum = 0;
      // First window: a bilateral mean around the pixel's own colour gives the low frequencies. At
      // the largest half width it covers 13 × 13 pixels. The centre itself has weight 1, so the
      // sum of weights cannot be zero here.
      for (int dy = -rd; dy <= rd; ++dy) {
        for (int dx = -rd; dx <= rd; ++dx) {
          float d2 = 0;
          for (int k = 0; k < 3; ++k) d2 += std::pow(load(x + dx, y + dy, k) - c[k], 2.0f);
          const float wgt =
              std::exp(-d2 * kd - float(dx * dx + dy * dy) / std::max(2.0f * float(rd * rd), 2.0f));
          for (int k = 0; k < 3; ++k) low[k] += wgt * load(x + dx, y + dy, k);
          wsum += wgt;
        }
      }
      for (float& v : low) v /= std::max(wsum, 1e-5f);
      wsum = 0;
      // Second window: 7 × 7 samples, st pixels apart, averaged from the original image but
      // weighted by their distance to the low colour found above, not to the pixel itself. Pores
      // and noise in the centre pixel thus have little say in which neighbours count.
      for (int ky = -3; ky <= 3; ++ky) {
        for (int kx = -3; kx <= 3; ++kx) {
          float d2 = 0;
          for (int k = 0; k < 3; ++k)
            d2 += std::pow(load(x + kx * st, y + ky * st, k) - low[k], 2.0f);
          // The spatial part uses the sample index and not the distance in pixels, so the weights
          // keep the same shape for each spacing.
          const float wgt = std::exp(-d2 * kt - float(kx * kx + ky * ky) / 9.0f);
          for (int k = 0; k < 3; ++k) smooth_low[k] += wgt * load(x + kx * st, y + ky * st, k);
          wsum += wgt;
        }
      }
      for (float& v : smooth_low) v /= std::max(wsum, 1e-5f);
      // Texture detail of 50 gives a boost of 1.45, and -50 gives 0.55.
      const float boost = 1.0f + (f.texture_detail / 100.0f) * 0.9f;
      // Gain on the high frequencies, fading to 1 where there is no skin. Pore preservation of 80
      // without extra texture gives 0.8 on full skin and 0.9 at a skin weight of 0.5.
      const float gain = 1.0f + ((f.pore_preserve / 100.0f) * boost - 1.0f) * skin;
      const float m = (f.low_smooth / 100.0f) * skin;
      for (int k = 0; k < 3; ++k) {
        // Puts the pixel together again from the partly smoothed base and the scaled detail. With
        // m = 0 and gain = 1 the low part cancels out and the original colour returns.
        const float base = low[k] * (1.0f - m) + smooth_low[k] * m;
        const float v = std::clamp(base + (c[k] - low[k]) * gain, 0.0f, 1.0f);
        out[(std::size_t(y) * w + x) * 4 + k] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
      }
    }
  }
  return ImageRgba8::from_raw(image.width(), image.height(), std::move(out)).value();
}

// Sets `enabled` as well, which the tests that go through develop() need for the filter to be
// asked for. The first four arguments are all floats, so the compiler will not notice two that are
// swapped.
FreqSeparationSettings freq(float low_smooth, float pore_preserve, float texture_detail,
                            float radius, bool skin_only) {
  FreqSeparationSettings f;
  f.enabled = true;
  f.low_smooth = low_smooth;
  f.pore_preserve = pore_preserve;
  f.texture_detail = texture_detail;
  f.radius = radius;
  f.skin_only = skin_only;
  return f;
}

TEST(VulkanFreqSep, MatchesThePlainBilateralFilterAcrossTileSeams) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  const ImageRgba8 src = synthetic(260, 150);
  struct Case {
    const char* what;
    FreqSeparationSettings settings;
  };
  const Case cases[] = {
      {"skin only, defaults with smoothing", freq(60, 82, 0, 6, true)},
      {"everywhere, strong smoothing", freq(100, 100, 0, 10, false)},
      {"texture boost, small radius", freq(20, 70, 50, 2, false)},
      {"texture softening, largest radius", freq(40, 90, -50, 18, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pass = device_freq_sep(engine, src, c.settings, 64);
    ASSERT_TRUE(pass) << pass.error().to_string();
    // 260 × 150 in tiles of 64; the last column is just 4 pixels wide and the last row 22 high.
    EXPECT_EQ(pass->tiles, 5u * 3u);
    const Difference d = compare(pass->image, freq_sep_reference(src, c.settings));
    EXPECT_LE(d.max_rgb, 1) << "at (" << d.x << ", " << d.y << ")";
    EXPECT_TRUE(d.alpha_equal);
    // The 24-pixel halo covers the farthest read: tiles change nothing.
    auto whole = device_freq_sep(engine, src, c.settings, 4096);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->tiles, 1u);
    // The farthest read is 12 pixels away, so a tile's halo holds the same neighbours as the whole
    // image and the results have to agree exactly.
    EXPECT_EQ(pass->image, whole->image);
  }
}

TEST(VulkanFreqSep, AwkwardSizesMatchThePlainBilateralFilter) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  // Single pixels, rows and columns (every neighbour read clamps to the edge), and last tiles one
  // pixel wide or high.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {1, 97},  {97, 1},
                                                           {3, 2}, {65, 63}, {129, 65}};
  // With the skin weighting off each pixel passes through both windows, whatever colours the small
  // images happen to contain.
  const FreqSeparationSettings settings = freq(80, 60, 30, 12, false);
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const ImageRgba8 src = synthetic(w, h);
    auto pass = device_freq_sep(engine, src, settings, 64);
    ASSERT_TRUE(pass) << pass.error().to_string();
    const Difference d = compare(pass->image, freq_sep_reference(src, settings));
    EXPECT_LE(d.max_rgb, 1) << "at (" << d.x << ", " << d.y << ")";
    EXPECT_TRUE(d.alpha_equal);
  }
}

TEST(VulkanFreqSep, NeutralSettingsAndNonSkinLeaveTheImage) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  const ImageRgba8 src = synthetic(130, 90);
  // Full pore preservation without smoothing or texture gives every pixel back.
  auto same = device_freq_sep(engine, src, freq(0, 100, 0, 8, false), 64);
  ASSERT_TRUE(same);
  // No smoothing and a gain of 1 leave low + (c - low), which is c apart from float rounding,
  // hence the allowance of one step.
  EXPECT_LE(compare(same->image, src).max_rgb, 1);
  // Neutral grey is not skin: with skinOnly its pixels are written unchanged.
  std::vector<std::uint8_t> grey(std::size_t{90} * 70 * 4, 0);
  // Greys from 60 to 179 with equal channels, so the skin weight is 0 for each pixel and for the
  // neighbours averaged with it.
  for (std::size_t i = 0; i < grey.size(); i += 4) {
    grey[i] = grey[i + 1] = grey[i + 2] = static_cast<std::uint8_t>(60 + (i / 4) % 120);
    grey[i + 3] = 200;
  }
  const ImageRgba8 grey_img = ImageRgba8::from_raw(90, 70, std::move(grey)).value();
  auto kept = device_freq_sep(engine, grey_img, freq(100, 20, 50, 12, true), 64);
  ASSERT_TRUE(kept);
  // Exact although the settings are strong: pixels without skin have to skip the arithmetic
  // altogether.
  EXPECT_EQ(kept->image, grey_img);
}

TEST(VulkanFreqSep, DriverRunsThePassOnTheGpu) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  const ImageRgba8 src = synthetic(200, 140);
  PreviewAdjustments a;
  a.freq_sep = freq(70, 80, 10, 6, false);
  auto out = develop(engine, src, a, 64);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->executed_on_gpu);
  // 200 × 140 in tiles of 64. The tiles of the frequency separation are not added to this count.
  EXPECT_EQ(out->tiles_dispatched, 4u * 3u);
  // The filter ran on the GPU's global develop.
  auto developed = device_develop(engine, src, a, 64);
  ASSERT_TRUE(developed);
  // The fallback for this step is a guided filter on the CPU, not this bilateral one, so the
  // pixels are checked as well as the flag.
  EXPECT_LE(compare(out->image, freq_sep_reference(developed->image, a.freq_sep)).max_rgb, 1);
}

// ---- failures and the CPU path ------------------------------------------------------------------

// Collects the log lines of the GPU engine while it lives.
class LogCapture {
 public:
  // The ring holds 64 messages and drops the oldest, so counts hold good just for short stretches
  // of work. The capture has to exist before the call whose messages are wanted.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    support::install_log_sink(sink_);
  }
  // The loggers outlive this object and share ownership of the sink, so it has to be taken out of
  // each of them, or it would go on collecting in later tests. spdlog does not lock this list: no
  // other thread may log while it changes.
  ~LogCapture() {
    for (std::size_t t = 0; t < support::kLogTargetCount; ++t) {
      auto& sinks = support::logger(static_cast<support::LogTarget>(t)).sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
  }
  // Counts lines, not occurrences: a line that holds the text twice adds one.
  int count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : sink_->last_formatted()) {
      n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST(VulkanDevelop, ReadBackFailureOnTheThirdTileGivesTheWholeCpuDevelop) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  const ImageRgba8 src = synthetic(300, 200);
  PreviewAdjustments a;
  a.contrast = 30;
  a.vignette = -40;
  a.freq_sep = freq(50, 80, 0, 6, false);
  LogCapture log;
  // Tiles are numbered from 0, so 2 is the third tile; two tiles have been read back by then.
  detail::set_device_faults(*engine.device(), {.fail_readback_on_tile = 2});
  auto out = develop(engine, src, a, 64);
  // Cleared before the first assertion. A failed ASSERT returns at once and would otherwise leave
  // the fault active in the engine that the other tests share.
  detail::set_device_faults(*engine.device(), {});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_FALSE(out->executed_on_gpu);
  // The count describes the result that was returned, one pass over the whole image on the CPU,
  // not the tiles tried before the failure.
  EXPECT_EQ(out->tiles_dispatched, 1u);
  // Not a mixture of GPU and CPU tiles: exactly the CPU develop, then the CPU filter.
  const ImageRgba8 expected = skin_freq_sep::apply_freq_sep_skin(
                                  preview_tone::develop_image_cpu(src, a).value(), a.freq_sep)
                                  .value();
  // Exact, without the allowance of one step: a single tile left over from the GPU could differ by
  // a rounding step and would be caught.
  EXPECT_EQ(out->image, expected);
  EXPECT_EQ(log.count("GPU tiled develop fell back cleanly to CPU: GPU pipeline error: GPU buffer "
                      "map failed: injected read-back fault"),
            1);
  // The fault is still set when the filter starts, so that stage fails on its own and reports its
  // own fallback, once.
  EXPECT_EQ(log.count("GPU freq-sep fell back cleanly to CPU Guided Filter: GPU pipeline error: "
                      "GPU FS buffer map failed"),
            1);
  // The device is kept: the next develop runs on it again.
  auto again = develop(engine, src, a, 64);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->executed_on_gpu);
}

TEST(VulkanDevelop, GpuObjectsCarryZavrenLabels) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  std::vector<std::string> labels;
  // The device is given a pointer to this local vector, so the reset below has to come before the
  // vector goes out of scope.
  detail::set_device_faults(*engine.device(), {.labels = &labels});
  PreviewAdjustments a;
  a.freq_sep = freq(50, 80, 0, 6, false);
  // 100 × 70 in tiles of 64 is 2 × 2, the four tiles counted at the end.
  auto out = develop(engine, synthetic(100, 70), a, 64);
  detail::set_device_faults(*engine.device(), {});
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->executed_on_gpu);
  // rfind with position 0 can match just at the start, which makes it a test for the prefix.
  for (const std::string& label : labels) EXPECT_EQ(label.rfind("zavren_", 0), 0u) << label;
  for (const char* wanted :
       {"zavren_curve_lut_buf", "zavren_tile_in_tex", "zavren_tile_out_tex",
        "zavren_develop_uniform_buf", "zavren_develop_bg", "zavren_tile_readback_buf",
        "zavren_develop_encoder", "zavren_develop_pass", "zavren_fs_in_tex", "zavren_fs_out_tex",
        "zavren_fs_uniform_buf", "zavren_fs_bg", "zavren_fs_readback_buf", "zavren_fs_encoder",
        "zavren_fs_pass"}) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), wanted), labels.end()) << wanted;
  }
  // Four tiles of each pass, each with its own textures.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), std::string("zavren_tile_in_tex")), 4);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), std::string("zavren_fs_in_tex")), 4);
}

TEST(VulkanDevelop, ConcurrentDevelopsShareTheDevice) {
  GpuDevelopEngine& engine = software_engine();
  REQUIRE_GPU(engine);
  const ImageRgba8 src = synthetic(150, 100);
  const std::vector<DevelopCase> cases = develop_cases();
  // Sized before the threads start and not resized later. Each thread writes its own element, so
  // no lock is needed.
  std::vector<std::optional<ImageRgba8>> results(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value; by reference the threads would see it change as the loop
    // goes on.
    threads.emplace_back([&, i] {
      auto out = develop(engine, src, cases[i * 3].adjustments, 64);
      // An error or a fall back to the CPU leaves the element empty, and the main thread reports
      // it after the join. An ASSERT in here would leave just the lambda, not the test.
      if (out && out->executed_on_gpu) results[i] = std::move(out->image);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(cases[i * 3].what);
    ASSERT_TRUE(results[i].has_value());
    EXPECT_LE(
        compare(*results[i], preview_tone::develop_image_cpu(src, cases[i * 3].adjustments).value())
            .max_rgb,
        1);
  }
}

TEST(VulkanDevelop, WithoutAnyVulkanDriverTheStudioDevelopsOnTheCpu) {
  // The loader finds no driver at all.
  testing::ScopedEnv icd("VK_ICD_FILENAMES", "/nonexistent/zavren_no_driver.json");
  // Both names are set because the loader knows an older and a newer variable for the driver list,
  // and the newer one takes precedence when present.
  testing::ScopedEnv driver_files("VK_DRIVER_FILES", "/nonexistent/zavren_no_driver.json");
  GpuEngineOptions options;
  options.allow_software_device = true;
  LogCapture log;
  // A separate engine, created while the two variables are in force; the shared one may already
  // hold a device. The software device is allowed, so the empty driver list alone decides the
  // outcome.
  const auto engine = init_gpu_engine(options);
  ASSERT_FALSE(engine->has_gpu());
  const GpuEngineInfo& info = engine->info();
  EXPECT_EQ(info.adapter_name, "CPU Deterministic Fallback");
  EXPECT_EQ(info.backend, "CPU");
  EXPECT_EQ(info.device_type, "Cpu");
  EXPECT_EQ(info.vendor_id, 0u);
  EXPECT_EQ(info.driver_info, "No primary GPU adapter detected");
  EXPECT_FALSE(info.gpu_accelerated);
  std::string text;
  // The whole text is compared, so the spelling and the order of the keys are fixed here too.
  contracts::json::write_json_text(text, info);
  EXPECT_EQ(
      text,
      "{\"adapterName\":\"CPU Deterministic Fallback\",\"backend\":\"CPU\",\"deviceType\":\"Cpu\","
      "\"vendorId\":0,\"driverInfo\":\"No primary GPU adapter detected\",\"gpuAccelerated\":false,"
      "\"offlineVerified\":true}");
  EXPECT_EQ(log.count("GPU unavailable (No primary GPU adapter detected); running deterministic "
                      "CPU fallback"),
            1);
  // The same size as for a device whose memory is unknown.
  EXPECT_EQ(engine->preferred_tile_size(), 1536u);

  const ImageRgba8 src = synthetic(120, 80);
  const PreviewAdjustments a = develop_cases().back().adjustments;
  auto out = develop(*engine, src, a);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_FALSE(out->executed_on_gpu);
  EXPECT_EQ(out->tiles_dispatched, 1u);
  EXPECT_EQ(out->image, preview_tone::develop_image_cpu(src, a).value());
}

TEST(VulkanDevelop, SoftwareDeviceIsOnlyUsedWhenAskedFor) {
  // Without the option only a hardware GPU qualifies; this machine kind has none, but a machine
  // with one gets it (never the software device).
  const auto engine = init_gpu_engine(GpuEngineOptions{});
  // Both outcomes are valid, depending on the machine.
  if (engine->has_gpu()) {
    EXPECT_NE(engine->info().device_type, "Cpu");
  } else {
    EXPECT_EQ(engine->info().driver_info, "No primary GPU adapter detected");
  }
}

TEST(GpuEngineOptions, EnvironmentOverride) {
  GpuEngineOptions off;
  GpuEngineOptions on;
  on.allow_software_device = true;
  struct Case {
    const char* value;
    bool from_off, from_on;
  };
  // A value that is understood wins over the option set in code, in both directions. An unknown or
  // empty one leaves the option as it was, so the two columns differ in those rows.
  const Case cases[] = {{"1", true, true},      {"true", true, true}, {"on", true, true},
                        {"0", false, false},    {"no", false, false}, {"off", false, false},
                        {"maybe", false, true}, {"", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testing::ScopedEnv env(GpuEngineOptions::kSoftwareDeviceVariable, c.value);
    // A fresh capture per row, so messages from earlier rows are not counted.
    LogCapture log;
    EXPECT_EQ(off.with_environment().allow_software_device, c.from_off);
    EXPECT_EQ(on.with_environment().allow_software_device, c.from_on);
    // A value that is not understood is reported, not silently dropped.
    const bool understood = std::string_view(c.value) != "maybe";
    // Two messages, because with_environment() ran twice above and each call reports the value.
    EXPECT_EQ(log.count("ZAVREN_GPU_ALLOW_SOFTWARE=\"maybe\" is not one of"), understood ? 0 : 2);
  }
}

// ---- tile plan --------------------------------------------------------------------------------

TEST(TilePlan, TilesAndHalosOfALargePhoto) {
  // 4000 / 1536 rounds up to 3 columns and 3000 / 1536 to 2 rows. The expected values below imply
  // a halo of 12 pixels.
  const auto tiles = detail::plan_tiles(4000, 3000, 1536, detail::kDevelopHalo);
  ASSERT_EQ(tiles.size(), 6u);
  // Row band by row band, left to right.
  EXPECT_EQ(tiles[0], (detail::TileRect{0, 0, 1536, 1536, 0, 0, 0, 0, 1548, 1548}));
  // The first four numbers are the tile in the image, the next two its offset inside the padded
  // area, the last four that padded area. Here it starts at 1536 - 12 = 1524 and is 12 + 1536 + 12
  // = 1560 wide; at the top edge there is no halo, so the height is 1536 + 12 = 1548.
  EXPECT_EQ(tiles[1], (detail::TileRect{1536, 0, 1536, 1536, 12, 0, 1524, 0, 1560, 1548}));
  // The last column keeps the remaining 4000 - 3072 = 928 pixels and has a halo on its left side
  // but none on the right: 12 + 928 = 940.
  EXPECT_EQ(tiles[2], (detail::TileRect{3072, 0, 928, 1536, 12, 0, 3060, 0, 940, 1548}));
  EXPECT_EQ(tiles[4], (detail::TileRect{1536, 1536, 1536, 1464, 12, 12, 1524, 1524, 1560, 1476}));
  // An image smaller than the tile is one tile without a halo.
  EXPECT_EQ(detail::plan_tiles(300, 200, 1536, 24),
            (std::vector<detail::TileRect>{{0, 0, 300, 200, 0, 0, 0, 0, 300, 200}}));
  EXPECT_TRUE(detail::plan_tiles(0, 10, 64, 12).empty());
  // Rows take 4 bytes per pixel, rounded up to a multiple of 256: 64 pixels fill 256 bytes
  // exactly, while 65 need 260 and so get 512.
  EXPECT_EQ(detail::padded_row_bytes(1), 256u);
  EXPECT_EQ(detail::padded_row_bytes(64), 256u);
  EXPECT_EQ(detail::padded_row_bytes(65), 512u);
}

TEST(TilePlan, TileSizeFromGpuMemory) {
  // Unknown memory gets the smallest size. The limits 7000 and 11000 belong to the larger size,
  // which the values one below them pin down.
  EXPECT_EQ(tile_size_for_gpu_memory(std::nullopt), 1536u);
  EXPECT_EQ(tile_size_for_gpu_memory(6999), 1536u);
  EXPECT_EQ(tile_size_for_gpu_memory(7000), 2048u);
  EXPECT_EQ(tile_size_for_gpu_memory(10999), 2048u);
  EXPECT_EQ(tile_size_for_gpu_memory(11000), 3072u);
}

}  // namespace
}  // namespace zavren::gpu_core
