/*
 * Checks how the graphics card's name and memory are found: from the text nvidia-smi prints, from
 * running that program under a time limit, and from a tree of DRM files. Shell scripts and a
 * temporary directory stand in for the real program and system files. Each route gives an optional
 * adapter whose total is in MiB, and unusable input gives none. The cache takes a probe function
 * and must keep its answer after the first call.
 */
#include "zavren/provider_onnx_local/graphics_adapter.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "provider_test_support.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(GraphicsAdapter, NvidiaSmiOutput) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<GraphicsAdapter> expected;
  };
  // The total is required and must fit 32 bits, so 4294967296 (2^32) drops the line; the used
  // amount may be unknown.
  const Case cases[] = {
      {"largest total wins", "A, 100, 8192\nB, 200, 12288\n", GraphicsAdapter{"B", 200, 12288}},
      {"first among equals", "A, 1, 8192\r\nB, 2, 8192\r\n", GraphicsAdapter{"A", 1, 8192}},
      {"used not a number", "RTX 4090 , [N/A] , 24564",
       GraphicsAdapter{"RTX 4090", std::nullopt, 24564}},
      {"plus sign and extra fields", "A,+5,+100,x", GraphicsAdapter{"A", 5, 100}},
      {"unusable lines skipped", "junk\nA, 1\nB, 2, lots\nC, 3, 64\n", GraphicsAdapter{"C", 3, 64}},
      {"nothing usable", "A, 1\nB, 2, -5\n", std::nullopt},
      {"overflowing total", "A, 1, 4294967296\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_nvidia_smi_output(c.text), c.expected) << c.name;
  }
}

fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  testing::write_bytes(path, "#!/bin/sh\n" + body);
  // Without the execute permission the script could not be started.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(GraphicsAdapter, QueryRunsTheProgramWithinItsLimit) {
  TempDir dir;
  const auto ample = std::chrono::milliseconds(10000);
  const auto limit = std::chrono::milliseconds(400);
  EXPECT_EQ(query_nvidia_smi(ample, script(dir, "ok", "echo 'Card, 10, 4096'\n").string()),
            (GraphicsAdapter{"Card", 10, 4096}));
  // The printed line is usable, but the exit code of 3 must discard it.
  EXPECT_EQ(
      query_nvidia_smi(ample, script(dir, "fails", "echo 'Card, 10, 4096'\nexit 3\n").string()),
      std::nullopt);
  EXPECT_EQ(query_nvidia_smi(ample, (dir / "missing").string()), std::nullopt);
  // A program that never finishes is killed when the limit passes.
  const auto start = std::chrono::steady_clock::now();
  // With exec the sleep replaces the shell, so killing the started process ends the sleep itself
  // and leaves no child holding the output open.
  EXPECT_EQ(query_nvidia_smi(limit, script(dir, "hangs", "exec sleep 30\n").string()),
            std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(GraphicsAdapter, DrmMemoryAndCache) {
  TempDir dir;
  testing::write_bytes(dir / "card0/device/mem_info_vram_total", "8589934592\n");
  testing::write_bytes(dir / "card1/device/mem_info_vram_total", "17179869184\n");
  testing::write_bytes(dir / "card2/device/mem_info_vram_total", "lots\n");
  // 17179869184 bytes / 2^20 = 16384 MiB, the larger of the two readable cards; card2 is skipped,
  // and the directory gives the name.
  EXPECT_EQ(query_drm_vram(dir.path().string()), (GraphicsAdapter{"card1", std::nullopt, 16384}));
  EXPECT_EQ(query_drm_vram((dir / "none").string()), std::nullopt);

  int probes = 0;
  GraphicsAdapterCache cache([&] {
    ++probes;
    return std::optional<GraphicsAdapter>(GraphicsAdapter{"Probe", std::nullopt, 6000});
  });
  if (cache.get().name == "Probe") {  // not on a machine whose nvidia-smi answers
    cache.get();
    EXPECT_EQ(probes, 1);  // the answer is kept
  }
}

}  // namespace
}  // namespace zavren::provider_onnx_local
