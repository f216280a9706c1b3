// The sky command through the dispatcher: a sky painted over a cropped photo lines up with it,
// its "sky" step is undone, redone and reset, a second sky renames the one layer, and a failure
// leaves no step behind.
#include "zavren/backend/sky_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answer_helpers.hpp"
#include "one_photo_studio.hpp"
#include "poisoned_lock.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/scene_layers.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {
namespace {

namespace json = contracts::json;
using contracts::ImageRgba8;

constexpr std::uint32_t kW = 200;
constexpr std::uint32_t kH = 160;

// A pale blue sky over green fields; the horizon at half the height.
ImageRgba8 landscape() {
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * kW + x) * 4];
      const bool sky = y < kH / 2;
      p[0] = sky ? 150 : 40;
      p[1] = sky ? 200 : 120;
      p[2] = sky ? 250 : 30;
      p[3] = 255;
    }
  }
  return std::move(*ImageRgba8::from_raw(kW, kH, std::move(px)));
}

class SkyCommands : public testing::OnePhotoStudio {
 protected:
  void SetUp() override {
    OnePhotoStudio::SetUp();
    open_photo(landscape(), "landscape");
  }

  std::optional<ImageRgba8> sky_layer() {
    auto l = s()->document.lock();
    if (!(*l)->layers) return std::nullopt;
    const layers_engine::Layer* layer = ((*l)->layers)->find_layer(kSkyLayerId);
    if (layer == nullptr || !layer->raster) return std::nullopt;
    return layer->raster->to_rgba();
  }
  std::size_t sky_layers() {
    auto l = s()->document.lock();
    if (!(*l)->layers) return 0;
    std::size_t n = 0;
    for (const auto& layer : ((*l)->layers)->layers) n += layer.id == kSkyLayerId;
    return n;
  }
  std::vector<TimelineStep> steps() { return (*s()->document.lock())->timeline; }
};

constexpr std::string_view kStorm =
    R"({"settings":{"preset":"dramatic_storm","horizonY":0.56,"sceneRelight":0,)"
    R"("waterReflection":0,"edgeFeather":0,"shiftX":0,"customSkyPath":null}})";

const std::uint8_t* pixel(const ImageRgba8& img, std::uint32_t x, std::uint32_t y) {
  return img.data().data() + (std::size_t{y} * img.width() + x) * 4;
}

TEST_F(SkyCommands, SkyOfACroppedPhotoLinesUpAndFollowsTheTimeline) {
  // The photo is shown without its top fifth; the sky is painted on the whole frame all the same.
  contracts::PreviewAdjustments a;
  a.optics.crop_y = 0.2f;
  a.optics.crop_h = 0.8f;
  (*s()->document.lock())->adjustments = a;
  (*s()->document.lock())->timeline_base = a;
  const json::Value applied = call("sky_apply_replacement", kStorm);
  ASSERT_TRUE(ok(applied)) << error_of(applied);
  std::optional<ImageRgba8> layer = sky_layer();
  ASSERT_TRUE(layer);
  ASSERT_EQ(layer->width(), kW);
  ASSERT_EQ(layer->height(), kH);
  // Just above the horizon the storm sky (dark, not blue); the fields keep their green.
  const std::uint8_t* above = pixel(*layer, 100, kH * 45 / 100);
  EXPECT_LT(above[2], 200);
  EXPECT_GT(above[2], 60);
  for (std::uint32_t y : {kH * 70 / 100, kH - 1}) {
    const std::uint8_t* ground = pixel(*layer, 100, y);
    EXPECT_NEAR(ground[0], 40, 6) << y;
    EXPECT_NEAR(ground[1], 120, 6) << y;
    EXPECT_NEAR(ground[2], 30, 6) << y;
  }
  ASSERT_EQ(steps().size(), 1u);
  EXPECT_EQ(steps()[0].kind, "sky");
  EXPECT_EQ(steps()[0].label, "Sky: DramaticStorm");
  ASSERT_TRUE(steps()[0].sky);
  EXPECT_EQ(steps()[0].sky->horizon_y, 0.56f);

  ASSERT_TRUE(ok(call("timeline_undo", "{}")));
  EXPECT_FALSE(sky_layer());
  ASSERT_TRUE(ok(call("timeline_redo", "{}")));
  ASSERT_TRUE(sky_layer());
  EXPECT_EQ(*sky_layer(), *layer);

  // A second sky renames and repaints the one layer, shown again though the user hid it.
  {
    auto l = s()->document.lock();
    ((*l)->layers)->find_layer(kSkyLayerId)->visible = false;
  }
  ASSERT_TRUE(ok(call("sky_apply_replacement", R"({"settings":{"preset":"nordic_mist"}})")));
  EXPECT_EQ(sky_layers(), 1u);
  {
    auto l = s()->document.lock();
    const layers_engine::Layer* sky = ((*l)->layers)->find_layer(kSkyLayerId);
    EXPECT_EQ(sky->name, "Sky: NordicMist");
    EXPECT_TRUE(sky->visible);
  }
  EXPECT_EQ(steps().size(), 2u);

  ASSERT_TRUE(ok(call("reset_to_original_photo", "{}")));
  EXPECT_FALSE(sky_layer());
}

TEST_F(SkyCommands, FailuresLeaveNoStep) {
  EXPECT_TRUE(error_of(call("sky_apply_replacement", R"({"settings":{"preset":"aurora"}})"))
                  .starts_with("invalid args `settings` for command `sky_apply_replacement`"));
  // A lock the commit writes is poisoned: the command fails and records nothing to replay.
  testing::poison(s()->caches.before_cache);
  EXPECT_EQ(error_of(call("sky_apply_replacement", kStorm)), "Lock");
  EXPECT_TRUE(steps().empty());
}

// Opens another photo, once, from inside the develop the sky is painted on.
const AppEngineState* g_opening_state = nullptr;

Result<void, contracts::EngineError> open_another_photo_meanwhile(
    const render_pipeline::RenderRequest&, contracts::Rgba8View) {
  if (const AppEngineState* state = std::exchange(g_opening_state, nullptr)) {
    std::vector<std::uint8_t> grey(std::size_t{64} * 48 * 4, 90);
    OpenDocument other;
    other.source =
        std::make_shared<const ImageRgba8>(*ImageRgba8::from_raw(64, 48, std::move(grey)));
    EXPECT_TRUE(replace_open_document(*state, std::move(other)));
  }
  return {};
}

TEST_F(SkyCommands, PhotoOpenedDuringThePaintGetsNothing) {
  g_opening_state = &s();
  const render_pipeline::ScopedExtraStage opening("open_another_photo",
                                                  &open_another_photo_meanwhile);
  const json::Value applied = call("sky_apply_replacement", kStorm);
  g_opening_state = nullptr;
  EXPECT_TRUE(error_of(applied).starts_with("Another photo was opened")) << error_of(applied);
  EXPECT_FALSE((*s()->document.lock())->layers);
  EXPECT_TRUE(steps().empty());
}

TEST_F(SkyCommands, NoPhotoOpen) {
  (*s()->document.lock())->source = std::nullopt;
  (*s()->document.lock())->original = std::nullopt;
  EXPECT_EQ(error_of(call("sky_apply_replacement", R"({"settings":{}})")), "No image loaded");
  EXPECT_TRUE(steps().empty());
}

}  // namespace
}  // namespace zavren::backend
