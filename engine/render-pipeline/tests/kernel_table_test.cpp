#include "zavren/render_pipeline/kernel_table.hpp"

#include <gtest/gtest.h>

#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/retouch_brushes/retouch_brushes.hpp"
#include "zavren/tool_common/test_images.hpp"

namespace zavren::render_pipeline {
namespace {

using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

TEST(KernelTable, DevelopRunsTheInstalledStages) {
  gpu_core::GpuDevelopEngine engine{gpu_core::GpuEngineInfo{}};
  DevelopKernels kernels;
  install_retouch_kernels(kernels);
  EXPECT_NE(kernels.apply_dodge_burn, nullptr);
  EXPECT_NE(kernels.portrait_retouch_pass, nullptr);
  EXPECT_NE(kernels.posture_clothes_pass, nullptr);
  EXPECT_NE(kernels.scene_rescue_pass, nullptr);

  const ImageRgba8 img = tool_common::testing::noisy_skin_image(64, 48);
  PreviewAdjustments a;
  contracts::DodgeBurnStroke stroke;
  stroke.points = {{0.5f, 0.5f}};
  a.dodge_burn.strokes = {stroke};
  const auto with = gpu_tiled_develop(engine, kernels, img, a, 256, nullptr, nullptr, nullptr);
  ASSERT_TRUE(with);
  const auto without =
      gpu_tiled_develop(engine, DevelopKernels{}, img, a, 256, nullptr, nullptr, nullptr);
  ASSERT_TRUE(without);
  EXPECT_NE(with->image, without->image);
  EXPECT_EQ(with->image, retouch_brushes::apply_dodge_burn(without->image, a.dodge_burn).value());
}

}  // namespace
}  // namespace zavren::render_pipeline
