// The compare and loupe previews on a state with the real engines (CPU develop, colour manager)
// and a catalogue in a temporary folder.
#include "zavren/backend/inspection_previews.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "poisoned_lock.hpp"
#include "studio_state.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;
using contracts::json::Value;

using testing::poison;

// A w × h picture in mid greys with a slight gradient, so a brighter develop shows.
ImageRgba8 grey_gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(70 + x * 60 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint8_t>(70 + y * 60 / std::max(1u, h - 1));
      p[2] = 90;
      p[3] = 255;
    }
  }
  return *ImageRgba8::from_raw(w, h, std::move(px));
}

ImageRgba8 decode_url(std::string_view url) {
  auto bytes = support::decode_base64(url.substr(url.find(',') + 1));
  EXPECT_TRUE(bytes.has_value());
  auto decoded = raw_io::decode_image_bytes(*bytes);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::move(decoded->image) : ImageRgba8{};
}

double mean(const ImageRgba8& image) {
  double sum = 0;
  for (std::size_t i = 0; i < image.data().size(); i += 4)
    sum += image.data()[i] + image.data()[i + 1];
  return sum / (image.data().size() / 2.0);
}

Value parse(const std::string& text) {
  auto v = Value::parse(text);
  EXPECT_TRUE(v.has_value()) << text.substr(0, 200);
  return v ? std::move(*v) : Value{};
}

double number(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  if (!m || !m->as_number()) return std::numeric_limits<double>::quiet_NaN();
  const auto& n = *m->as_number();
  return n.kind == contracts::json::Number::Kind::Float ? n.f : static_cast<double>(n.u);
}

std::string text(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m && m->as_string() ? *m->as_string() : std::string();
}

bool flag(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m && m->as_bool() && *m->as_bool();
}

TEST(CompareEdge, AskedEdgeIsKeptWithin400To1800) {
  struct Case {
    std::optional<std::uint32_t> asked;
    std::uint32_t edge;
  };
  for (const Case& c :
       {Case{100, 400}, Case{5000, 1800}, Case{std::nullopt, 1100}, Case{900, 900}}) {
    EXPECT_EQ(compare_preview_edge(c.asked), c.edge);
  }
}

TEST(LoupeWindow, SizeAndPositionFollowTheViewportAndCentre) {
  struct Case {
    std::uint32_t w, h;
    float cx, cy;
    std::uint32_t vw, vh;
    LoupeWindow window;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {6000, 4000, 0.5f, 0.5f, 800, 600, {2600, 1700, 800, 600}},
      {6000, 4000, 1.0f, 1.0f, 800, 600, {5200, 3400, 800, 600}},
      {6000, 4000, 0.5f, 0.5f, 5000, 3000, {2200, 1400, 1600, 1200}},
      {6000, 4000, 0.5f, 0.5f, 50, 50, {2936, 1936, 128, 128}},  // raised to 128
      {100, 4000, 0.5f, 0.0f, 800, 600, {0, 0, 100, 600}},       // no wider than the photo
      {6000, 4000, -3.0f, 7.0f, 800, 600, {0, 3400, 800, 600}},  // as (0, 1)
      {6000, 4000, nan, nan, 800, 600, {0, 0, 800, 600}},        // no number: 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loupe_window(c.w, c.h, c.cx, c.cy, c.vw, c.vh), c.window)
        << c.w << "x" << c.h << " centre " << c.cx << "," << c.cy << " viewport " << c.vw << "x"
        << c.vh;
  }
}

class Inspection : public testing::StudioStateTest {
 protected:
  void SetUp() override {
    StudioStateTest::SetUp();
    if (HasFatalFailure()) return;
    first = write_photo(grey_gradient(300, 200), "first.jpg", 92);
    second = write_photo(grey_gradient(240, 160), "second.jpg", 92);
  }

  fs::path first, second;
};

TEST_F(Inspection, ComparePreviewShowsTheStoredEditAndLeavesTheOpenPhotoAlone) {
  // The second photo gets a stored edit (+1 EV), then the first is opened.
  ASSERT_TRUE(open_photo_document(s(), second));
  PreviewAdjustments brighter;
  brighter.exposure = 1;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), brighter, "Exposure", std::nullopt));
  ASSERT_TRUE(open_photo_document(s(), first));
  const std::string open_id = ((*s()->document.lock())->meta)->id;

  auto edited = load_compare_preview_blocking(s(), second.string(), 100);
  ASSERT_TRUE(edited.has_value()) << edited.error();
  const Value e = parse(*edited);
  EXPECT_EQ(text(e, "path"), second.string());
  EXPECT_EQ(text(e, "filename"), "second.jpg");
  EXPECT_EQ(number(e, "width"), 240);
  EXPECT_TRUE(flag(e, "hasEdits"));
  EXPECT_FALSE(flag(e, "isRaw"));
  ASSERT_NE(e.find("exif"), nullptr);
  ASSERT_NE(e.find("culling"), nullptr);

  auto plain = load_compare_preview_blocking(s(), first.string(), std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  const Value p = parse(*plain);
  EXPECT_FALSE(flag(p, "hasEdits"));
  EXPECT_GT(mean(decode_url(text(e, "dataUrl"))), mean(decode_url(text(p, "dataUrl"))) + 20);

  // The open document is still the first photo, unedited.
  EXPECT_EQ(((*s()->document.lock())->meta)->id, open_id);
  EXPECT_EQ(((*s()->document.lock())->adjustments).exposure, 0.0f);
}

TEST_F(Inspection, ComparePreviewOfAMissingFileFailsWithTheLoaderText) {
  auto r = load_compare_preview_blocking(s(), (dir / "gone.jpg").string(), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("I/O error"), std::string::npos) << r.error();
}

TEST_F(Inspection, LoupeDevelopsTheWindowWithTheOpenSettingsAndKeepsTheDecode) {
  ASSERT_TRUE(open_photo_document(s(), first));
  PreviewAdjustments edit;
  edit.exposure = 1;
  // Whole-frame settings must not shrink or move the window.
  edit.optics.crop_w = 0.4f;
  edit.optics.crop_h = 0.4f;
  edit.optics.rotation_deg = 10;
  edit.edge_expand.enabled = true;
  edit.edge_expand.top_pct = 20;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), edit, "Exposure", std::nullopt));

  auto r = load_loupe_blocking(s(), first.string(), 0.5f, 0.5f, 128, 128);
  ASSERT_TRUE(r.has_value()) << r.error();
  const Value v = parse(*r);
  EXPECT_EQ(number(v, "fullWidth"), 300);
  EXPECT_EQ(number(v, "fullHeight"), 200);
  EXPECT_EQ(number(v, "cropX"), 86);
  EXPECT_EQ(number(v, "cropY"), 36);
  const ImageRgba8 before = decode_url(text(v, "beforeDataUrl"));
  const ImageRgba8 after = decode_url(text(v, "afterDataUrl"));
  EXPECT_EQ(before.width(), 128u);
  EXPECT_EQ(after.width(), 128u);
  EXPECT_EQ(after.height(), 128u);
  EXPECT_GT(mean(after), mean(before) + 20);
  EXPECT_GE(number(v, "renderMs"), 0);

  // The same photo again: the cached decode is used, not a new one.
  SharedImage cached = (**s()->caches.loupe_cache.lock())->image;
  ASSERT_TRUE(load_loupe_blocking(s(), first.string(), 0.1f, 0.9f, 800, 600));
  EXPECT_EQ((**s()->caches.loupe_cache.lock())->image.get(), cached.get());
  // Another photo replaces it.
  ASSERT_TRUE(load_loupe_blocking(s(), second.string(), 0.5f, 0.5f, 800, 600));
  EXPECT_EQ((**s()->caches.loupe_cache.lock())->path, second.string());
  // Opening a photo empties it.
  ASSERT_TRUE(open_photo_document(s(), first));
  EXPECT_FALSE((**s()->caches.loupe_cache.lock()).has_value());
}

TEST_F(Inspection, LoupeReportsItsPoisonedLocks) {
  ASSERT_TRUE(open_photo_document(s(), first));
  poison(s()->document);
  EXPECT_EQ(load_loupe_blocking(s(), first.string(), 0.5f, 0.5f, 128, 128).error(),
            "Adjustments lock");
  poison(s()->caches.loupe_cache);
  EXPECT_EQ(load_loupe_blocking(s(), first.string(), 0.5f, 0.5f, 128, 128).error(), "Cache lock");
}

}  // namespace
}  // namespace zavren::backend
