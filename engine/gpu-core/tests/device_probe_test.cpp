// Looking for a GPU before the Vulkan loader starts: without a GPU device node only a software
// device could be found, and unless one is asked for, no driver is loaded at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "vulkan_device.hpp"
#include "zavren/gpu_core/develop_engine.hpp"

namespace zavren::gpu_core {
namespace {

namespace fs = std::filesystem;

// The lines of this process's memory map that name a Vulkan driver library.
std::vector<std::string> loaded_vulkan_drivers() {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libvulkan_") != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST(GpuDeviceNodes, FoundOnlyForNodesOfAGpu) {
  const fs::path root =
      fs::temp_directory_path() / ("zavren-dev-probe-" + std::to_string(::getpid()));
  struct Case {
    std::vector<std::string> nodes;
    bool gpu;
  };
  const Case cases[] = {
      {{}, false},
      {{"dri/"}, false},
      {{"dri/by-path/"}, false},
      {{"dri/renderD128"}, true},
      {{"dri/card0"}, true},
      {{"nvidiactl", "nvidia-uvm"}, false},
      {{"nvidia0"}, true},
      {{"dxg"}, true},
      {{"null", "zero", "tty0"}, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    std::string names;
    for (const std::string& node : c.nodes) {
      names += node + " ";
      const fs::path path = root / node;
      if (node.back() == '/') {
        fs::create_directories(path);
      } else {
        fs::create_directories(path.parent_path());
        std::ofstream(path).put('\n');
      }
    }
    EXPECT_EQ(detail::gpu_device_nodes_present(root), c.gpu) << names;
  }
  fs::remove_all(root);
  EXPECT_FALSE(detail::gpu_device_nodes_present(root));  // a missing folder
}

// On a machine without a GPU node (this one), the studio's default start-up reports no adapter
// without loading any Vulkan driver, the software one included.
TEST(GpuDeviceNodes, WithoutANodeNoDriverIsLoaded) {
  if (detail::gpu_device_nodes_present("/dev")) GTEST_SKIP() << "this machine has a GPU node";
  if (!loaded_vulkan_drivers().empty()) GTEST_SKIP() << "a driver is already loaded";
  GpuEngineOptions options;
  options.allow_software_device = false;
  const auto engine = init_gpu_engine(options);
  EXPECT_FALSE(engine->has_gpu());
  EXPECT_EQ(engine->info().driver_info, "No primary GPU adapter detected");
  EXPECT_EQ(engine->info().backend, "CPU");
  EXPECT_TRUE(loaded_vulkan_drivers().empty());
  // Asked for, the software device is still found.
  options.allow_software_device = true;
  const auto software = init_gpu_engine(options);
  EXPECT_TRUE(software->has_gpu()) << software->info().driver_info;
}

// The studio leaves the software driver out of the loader's list unless it is asked for or the
// environment already chooses the drivers; a choice of the user's is kept as it is.
TEST(SoftwareDriver, LeftOutOfTheLoaderUnlessAskedFor) {
  struct Case {
    const char* allow;    // the software-device switch, or none
    const char* disable;  // VK_LOADER_DRIVERS_DISABLE before, or none
    const char* select;   // VK_LOADER_DRIVERS_SELECT before, or none
    const char* driver_files;
    const char* expected;  // VK_LOADER_DRIVERS_DISABLE after, or none
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "lvp_icd*"},
      {"off", nullptr, nullptr, nullptr, "lvp_icd*"},
      {"maybe", nullptr, nullptr, nullptr, "lvp_icd*"},
      {"1", nullptr, nullptr, nullptr, nullptr},
      {"on", nullptr, nullptr, nullptr, nullptr},
      {nullptr, "radeon*", nullptr, nullptr, "radeon*"},
      {nullptr, nullptr, "intel*", nullptr, nullptr},
      {nullptr, nullptr, nullptr, "/opt/icd.json", nullptr},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv allow(GpuEngineOptions::kSoftwareDeviceVariable, c.allow);
    testing::ScopedEnv disable("VK_LOADER_DRIVERS_DISABLE", c.disable);
    testing::ScopedEnv select("VK_LOADER_DRIVERS_SELECT", c.select);
    testing::ScopedEnv files("VK_DRIVER_FILES", c.driver_files);
    testing::ScopedEnv icds("VK_ICD_FILENAMES", nullptr);
    leave_out_unrequested_software_driver();
    const char* after = std::getenv("VK_LOADER_DRIVERS_DISABLE");
    if (c.expected == nullptr) {
      EXPECT_EQ(after, nullptr) << (c.allow ? c.allow : "-");
    } else {
      ASSERT_NE(after, nullptr);
      EXPECT_STREQ(after, c.expected);
    }
  }
}

// With the software driver left out, a loader that finds no other driver gives no device, and the
// engine develops on the CPU.
TEST(SoftwareDriver, LeftOutTheEngineFallsBackToTheCpu) {
  testing::ScopedEnv allow(GpuEngineOptions::kSoftwareDeviceVariable, nullptr);
  testing::ScopedEnv disable("VK_LOADER_DRIVERS_DISABLE", "lvp_icd*");
  GpuEngineOptions options;
  options.allow_software_device = true;  // asked for in code only, so the filter stands
  const auto engine = init_gpu_engine(options);
  EXPECT_FALSE(engine->has_gpu());
  EXPECT_EQ(engine->info().backend, "CPU");
}

}  // namespace
}  // namespace zavren::gpu_core
