// The layer stack in the pictures the studio makes: the export of the open photo, the preview
// (with its scaled layers kept between renders), a crop of a layered photo, and a quarter turn.
#include "zavren/backend/layer_stack_render.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/photo_commands.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/layers_engine/compositing.hpp"
#include "zavren/layers_engine/psd.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/preview_encoding.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace le = layers_engine;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;
using Px = std::array<std::uint8_t, 4>;

ImageRgba8 filled(std::uint32_t w, std::uint32_t h, Px rgba) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) std::copy(rgba.begin(), rgba.end(), &px[i]);
  return *ImageRgba8::from_raw(w, h, std::move(px));
}

Px pixel(const ImageRgba8& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.data().data() + (std::size_t{y} * image.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// An opaque red pixel layer over the right half of a w × h canvas, transparent on the left.
le::Layer right_half_red(std::uint32_t w, std::uint32_t h) {
  ImageRgba8 img = filled(w, h, {0, 0, 0, 0});
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = w / 2; x < w; ++x) {
      std::uint8_t* p = img.pixels().data() + (std::size_t{y} * w + x) * 4;
      p[0] = 255;
      p[3] = 255;
    }
  }
  le::Layer layer = le::make_layer("Red", le::PixelLayer{});
  layer.raster = le::TiledRaster::from_rgba(img);
  return layer;
}

le::Layer solid(std::string name, Px rgba) {
  return le::make_layer(std::move(name), le::SolidFillLayer{rgba});
}

class LayeredPhoto : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-layered-XXXXXX";
    dir = ::mkdtemp(tmpl);
    state.emplace(AppEngineState::create(start_engines(nullptr), RenderGraph::develop_chain()));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  const AppEngineState& s() { return *state; }

  fs::path open_grey(std::uint32_t w, std::uint32_t h) {
    const fs::path photo = dir / "photo.jpg";
    auto bytes = raw_io::encode_jpeg_bytes(filled(w, h, {100, 100, 100, 255}), 95);
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
    auto frame = open_photo_document(s(), photo);
    EXPECT_TRUE(frame.has_value()) << (frame ? "" : frame.error());
    return photo;
  }
  le::LayerDocument& doc() { return *(*s()->document.lock())->layers; }

  ImageRgba8 export_jpeg(const PreviewAdjustments& a, const std::string& name) {
    exporter::ExportSettings settings;
    settings.output_path = (dir / name).string();
    settings.format = exporter::ExportFormat::Jpg;
    settings.jpeg_quality = 98;
    auto result = export_current_photo_blocking(s(), settings, a);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    std::ifstream in(dir / name, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto decoded = raw_io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? std::move(decoded->image) : ImageRgba8{};
  }

  fs::path dir;
  std::optional<AppEngineState> state;
};

TEST_F(LayeredPhoto, ExportCarriesStrokesAndLayersAtTheFilesFullSize) {
  // Larger than the preview: the document is at the preview's size, the export at the file's.
  open_grey(3000, 2000);
  const std::uint32_t doc_w = doc().width;
  ASSERT_LT(doc_w, 3000u);
  const ImageRgba8 plain = export_jpeg({}, "plain.jpg");
  EXPECT_NEAR(pixel(plain, 2900, 1000)[0], 100, 3);

  // One layer alone is the photo itself: nothing changes.
  const ImageRgba8 single = export_jpeg({}, "single.jpg");
  EXPECT_EQ(pixel(single, 2900, 1000), pixel(plain, 2900, 1000));

  doc().push_layer(right_half_red(doc().width, doc().height));
  brush_engine::UniversalBrushStroke stroke;
  stroke.id = "ub-1";
  stroke.effect = brush_engine::SmartBrushEffect::PaintColor;
  stroke.points = {{0.2f, 0.5f, 1.0f}, {0.25f, 0.5f, 1.0f}};
  stroke.radius = 0.05f;
  stroke.hardness = 0.9f;
  stroke.opacity = 100;
  stroke.flow = 100;
  stroke.strength = 100;
  stroke.color_rgba = {0, 0, 255, 255};
  ((*s()->document.lock())->brush_strokes).push_back(stroke);

  const ImageRgba8 out = export_jpeg({}, "layers.jpg");
  ASSERT_EQ(out.width(), 3000u);
  ASSERT_EQ(out.height(), 2000u);
  const Px right = pixel(out, 2900, 1000);
  EXPECT_GT(right[0], 240);  // the red layer, scaled up from the document
  EXPECT_LT(right[1], 20);
  const Px left = pixel(out, 100, 100);
  EXPECT_NEAR(left[0], 100, 4);  // the photo where the layer is transparent
  const Px painted = pixel(out, 675, 1000);
  EXPECT_GT(painted[2], painted[0] + 40) << "the stroke is painted under the layers";
}

TEST_F(LayeredPhoto, CropCutsTheLayersAndKeepsTheDevelop) {
  open_grey(400, 300);
  doc().push_layer(right_half_red(400, 300));
  PreviewAdjustments brighter;
  brighter.exposure = 1.0f;
  const ImageRgba8 full = export_jpeg(brighter, "full.jpg");
  const std::uint8_t developed = pixel(full, 20, 150)[0];
  EXPECT_GT(developed, 130);

  struct Case {
    const char* name;
    float crop_x;
    bool red;
  };
  for (const Case c : {Case{"left half", 0.0f, false}, Case{"right half", 0.5f, true}}) {
    SCOPED_TRACE(c.name);
    PreviewAdjustments cropped = brighter;
    cropped.optics.crop_x = c.crop_x;
    cropped.optics.crop_w = 0.5f;
    const ImageRgba8 out = export_jpeg(cropped, "crop.jpg");
    ASSERT_EQ(out.width(), 200u);
    ASSERT_EQ(out.height(), 300u);
    const Px middle = pixel(out, 100, 150);
    if (c.red) {
      EXPECT_GT(middle[0], 240);
      EXPECT_LT(middle[1], 20);
    } else {
      EXPECT_NEAR(middle[0], developed, 4) << "the developed photo, not the flattened source";
      EXPECT_NEAR(middle[1], developed, 4);
    }
  }

  // The preview frames the layers the same way.
  PreviewAdjustments left = brighter;
  left.optics.crop_w = 0.5f;
  auto frame = refresh_preview(s(), left);
  ASSERT_TRUE(frame.has_value()) << frame.error();
}

TEST_F(LayeredPhoto, QuarterTurnTurnsEveryLayerAndMask) {
  open_grey(40, 20);
  le::Layer marked = le::make_layer("Mark", le::PixelLayer{});
  ImageRgba8 img = filled(40, 20, {0, 0, 0, 0});
  img.pixels()[3] = 255;  // the top-left pixel, opaque black
  img.pixels()[0] = 9;
  marked.raster = le::TiledRaster::from_rgba(img);
  std::vector<std::uint8_t> mask(40 * 20, 0);
  mask[39] = 255;  // the top-right pixel
  marked.mask = mask;
  doc().push_layer(std::move(marked));
  le::Layer fill = solid("Fill", {0, 255, 0, 255});
  fill.mask = std::vector<std::uint8_t>(7, 255);  // not the canvas's length: left alone
  doc().push_layer(std::move(fill));

  auto turned = rotate_current_document(s(), 90);
  ASSERT_TRUE(turned.has_value()) << turned.error();
  const le::LayerDocument& d = doc();
  EXPECT_EQ(d.width, 20u);
  EXPECT_EQ(d.height, 40u);
  ASSERT_EQ(d.layers.size(), 3u);
  const ImageRgba8 raster = d.layers[1].raster->to_rgba();
  EXPECT_EQ(raster.width(), 20u);
  EXPECT_EQ(pixel(raster, 19, 0), (Px{9, 0, 0, 255})) << "top-left turns to top-right";
  const std::vector<std::uint8_t>& m = *d.layers[1].mask;
  ASSERT_EQ(m.size(), 800u);
  EXPECT_EQ(m[39 * 20 + 19], 255) << "top-right turns to bottom-right";
  EXPECT_EQ(d.layers[2].mask->size(), 7u);
  // Turned back by the opposite angle, the document is as it was.
  ASSERT_TRUE(rotate_current_document(s(), -90).has_value());
  EXPECT_EQ(doc().width, 40u);
  EXPECT_EQ(pixel(doc().layers[1].raster->to_rgba(), 0, 0), (Px{9, 0, 0, 255}));
  EXPECT_EQ((*doc().layers[1].mask)[39], 255);
}

TEST(LayerScaleCacheTest, ReusesUnchangedLayersAndDrawsWhatTheEngineDraws) {
  le::LayerDocument doc = le::LayerDocument::from_image(filled(300, 200, {50, 60, 70, 255}));
  doc.push_layer(right_half_red(300, 200));
  le::Layer masked = solid("Blue", {0, 0, 255, 128});
  masked.mask = std::vector<std::uint8_t>(300 * 200, 200);
  doc.push_layer(std::move(masked));
  const ImageRgba8 base = filled(150, 100, {90, 90, 90, 255});

  LayerScaleCache cache;
  const auto draw = [&] {
    return le::composite_layers(cache.scaled(doc, {}, 150, 100).value(), &base);
  };
  const ImageRgba8 first = draw().value();
  EXPECT_EQ(first, le::render_layer_stack(doc, base).value());
  EXPECT_EQ(cache.last_scaled(), 2u);
  EXPECT_EQ(cache.last_reused(), 0u);
  EXPECT_EQ(draw().value(), first);
  EXPECT_EQ(cache.last_reused(), 2u);

  // New pixels, a changed mask and a removed layer are noticed.
  doc.layers[1].raster = le::TiledRaster::from_rgba(filled(300, 200, {0, 255, 0, 255}));
  (*doc.layers[2].mask)[0] = 0;
  const ImageRgba8 changed = draw().value();
  EXPECT_EQ(cache.last_scaled(), 2u);
  EXPECT_EQ(changed, le::render_layer_stack(doc, base).value());
  EXPECT_NE(changed, first);
  // A setting alone (opacity) reuses the pixels.
  doc.layers[1].opacity = 50;
  EXPECT_EQ(draw().value(), le::render_layer_stack(doc, base).value());
  EXPECT_EQ(cache.last_reused(), 2u);
  ASSERT_TRUE(doc.remove_layer(doc.layers[2].id));
  EXPECT_EQ(draw().value(), le::render_layer_stack(doc, base).value());
}

// Through an active crop the layers are cut once and kept while the frame stays: at the cropped
// size itself and scaled further to a smaller preview, drawn as without the cache.
TEST(LayerScaleCacheTest, KeepsCutLayersWhileTheCropStays) {
  le::LayerDocument doc = le::LayerDocument::from_image(filled(300, 200, {50, 60, 70, 255}));
  doc.push_layer(right_half_red(300, 200));
  le::Layer masked = solid("Blue", {0, 0, 255, 128});
  masked.mask = std::vector<std::uint8_t>(300 * 200, 200);
  doc.push_layer(std::move(masked));
  contracts::OpticsCrop crop;
  crop.crop_x = 0.2f;
  crop.crop_w = 0.6f;
  crop.crop_y = 0.1f;
  crop.crop_h = 0.5f;
  for (const auto& [w, h] : {std::pair{180u, 100u}, std::pair{90u, 50u}}) {
    const ImageRgba8 base = filled(w, h, {90, 90, 90, 255});
    LayerScaleCache cache;
    const auto draw = [&](const contracts::OpticsCrop& optics) {
      return stack_layers_over(doc, base, optics, &cache).value();
    };
    const ImageRgba8 first = draw(crop);
    EXPECT_EQ(first, stack_layers_over(doc, base, crop, nullptr).value()) << w;
    EXPECT_EQ(cache.last_scaled(), 2u) << w;
    EXPECT_EQ(draw(crop), first) << w;
    EXPECT_EQ(cache.last_reused(), 2u) << w;
    EXPECT_EQ(cache.last_scaled(), 0u) << w;
    // Another frame cuts again.
    contracts::OpticsCrop moved = crop;
    moved.crop_x = 0.3f;
    EXPECT_EQ(draw(moved), stack_layers_over(doc, base, moved, nullptr).value()) << w;
    EXPECT_EQ(cache.last_scaled(), 2u) << w;
  }
}

TEST_F(LayeredPhoto, PreviewKeepsScaledLayersBetweenRenders) {
  // A document larger than the preview's picture, as a loaded project may be.
  open_grey(64, 48);
  le::LayerDocument big = le::LayerDocument::from_image(filled(128, 96, {100, 100, 100, 255}));
  big.push_layer(right_half_red(128, 96));
  doc() = std::move(big);
  PreviewAdjustments a;
  a.exposure = 0.2f;
  ASSERT_TRUE(refresh_preview(s(), a).has_value());
  EXPECT_EQ((**s()->caches.layer_scale_cache.lock()).last_scaled(), 1u);
  a.exposure = 0.4f;
  ASSERT_TRUE(refresh_preview(s(), a).has_value());
  EXPECT_EQ((**s()->caches.layer_scale_cache.lock()).last_reused(), 1u);
}

}  // namespace
}  // namespace zavren::backend

namespace zavren::backend::testing {
namespace {

namespace fs = std::filesystem;
using contracts::ImageRgba8;

// A saved project opens as it was drawn: the layers above the background are laid over the
// developed photo once, in the preview and in the export of the opened document.
TEST(LayeredFileDocuments, ProjectOpensWithItsLayersDrawnOnceAndExports) {
  char tmpl[] = "/tmp/zavren-layered-files-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  const auto call = [&](std::string_view cmd, const std::string& args) {
    auto text = main->call(cmd, args, std::chrono::seconds(60));
    EXPECT_TRUE(text.has_value()) << cmd;
    auto v = contracts::json::Value::parse(text ? *text : std::string("{}"));
    const contracts::json::Value* ok = v ? v->find("ok") : nullptr;
    EXPECT_TRUE(ok && ok->as_bool() && *ok->as_bool()) << cmd << ": " << (text ? *text : "");
  };
  const auto path_arg = [](const fs::path& p) {
    return "{\"path\":" + contracts::json::Value(p.string()).to_compact() + "}";
  };
  const fs::path photo = dir / "grey.jpg";
  {
    std::vector<std::uint8_t> px(std::size_t{64} * 48 * 4, 100);
    auto bytes = raw_io::encode_jpeg_bytes(*ImageRgba8::from_raw(64, 48, std::move(px)), 95);
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
  }
  call("open_image_file", path_arg(photo));
  call("layers_add", R"({"name":"Red","kind":{"type":"solid_fill","rgba":[255,0,0,255]}})");
  const std::string red_id = ((*studio.state->document.lock())->layers)->layers.back().id;
  call("layers_update", R"({"layerId":")" + red_id + R"(","patch":{"opacity":50}})");
  call("brush_add_stroke",
       R"({"stroke":{"id":"ub-1","effect":"shadow_lift","points":[[0.1,0.1,1]],"radius":0.01,)"
       R"("hardness":0.5,"opacity":0,"flow":50,"strength":0,"autoMaskEdges":false,)"
       R"("colorRgba":[0,0,0,0],"sourceOffset":null,"enabled":true}})");
  (*studio.state->document.lock())->rotation = 90;  // as a turned photo would leave it
  call("layers_save_zavren", path_arg(dir / "doc.zavren"));
  call("layers_load_zavren", path_arg(dir / "doc.zavren"));

  // The working picture is the background alone.
  SharedImage source = *(*studio.state->document.lock())->source;
  ASSERT_TRUE(source);
  const std::uint8_t* centre = source->data().data() + (std::size_t{24} * 64 + 32) * 4;
  EXPECT_NEAR(centre[0], 100, 3);
  EXPECT_NEAR(centre[1], 100, 3);

  // An undo on the timeline rebuilds from the opened document, upright, not from the photo that
  // was open before it.
  EXPECT_EQ((*studio.state->document.lock())->rotation, 0);
  auto undone = main->call("timeline_undo", "{}", std::chrono::seconds(60));
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(*(*studio.state->document.lock())->source, source);

  // The export of the opened project develops that picture and lays the layer over it once.
  exporter::ExportSettings settings;
  settings.output_path = (dir / "out.jpg").string();
  settings.format = exporter::ExportFormat::Jpg;
  settings.jpeg_quality = 98;
  auto exported = export_current_photo_blocking(studio.state, settings, {});
  ASSERT_TRUE(exported.has_value()) << exported.error();
  std::ifstream in(dir / "out.jpg", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto out = raw_io::decode_image_bytes(bytes);
  ASSERT_TRUE(out.has_value());
  const std::uint8_t* p = out->image.data().data() + (std::size_t{24} * 64 + 32) * 4;
  EXPECT_NEAR(p[0], 178, 6);  // half of 255 over half of 100
  EXPECT_NEAR(p[1], 50, 6);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A crop gives the developed photo another size than the document: the PSD still has the
// document's size, its background the developed photo scaled to it.
TEST(LayeredFileDocuments, PsdOfACroppedPhotoHasTheDocumentsSize) {
  char tmpl[] = "/tmp/zavren-layered-psd-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  RunningStudio studio(CommandHandlers::builtin(), 0, start_engines(nullptr));
  auto main = studio.connect("main");
  ASSERT_TRUE(main);
  const fs::path photo = dir / "grey.jpg";
  {
    std::vector<std::uint8_t> px(std::size_t{80} * 40 * 4, 120);
    auto bytes = raw_io::encode_jpeg_bytes(*ImageRgba8::from_raw(80, 40, std::move(px)), 95);
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
  }
  const auto path_arg = [](const fs::path& p) {
    return "{\"path\":" + contracts::json::Value(p.string()).to_compact() + "}";
  };
  ASSERT_TRUE(main->call("open_image_file", path_arg(photo), std::chrono::seconds(60)));
  ((*studio.state->document.lock())->adjustments).optics.crop_w = 0.5f;
  auto text = main->call("layers_export_psd", path_arg(dir / "out.psd"), std::chrono::seconds(60));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"ok\":true"), std::string::npos) << *text;
  auto read = layers_engine::read_psd((dir / "out.psd").string());
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->width, 80u);
  EXPECT_EQ(read->height, 40u);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zavren::backend::testing
