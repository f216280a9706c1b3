#include "zavren/layers_engine/project_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>

#include "capped_child.hpp"
#include "hostile_files.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/layers_engine/compositing.hpp"
#include "zavren/support/base64.hpp"
#include "zavren/support/gzip.hpp"

namespace zavren::layers_engine {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::EngineError;
using contracts::ImageRgba8;

class ProjectFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zavren_project_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

std::vector<std::uint8_t> read_bytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::string& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::uint8_t> gzip(const std::string& text) {
  return support::gzip_compress(text, 1).value();
}

// A document with every kind of layer, a mask, a few pixels and settings off their defaults.
LayerDocument sample_document() {
  std::vector<std::uint8_t> px(300 * 200 * 4, 0);
  px[(150 * 300 + 280) * 4] = 200;  // one pixel in tile (1, 0)
  px[3] = 255;
  LayerDocument doc =
      LayerDocument::from_image(std::move(ImageRgba8::from_raw(300, 200, std::move(px))).value());
  Layer empty = make_layer("Empty pixels", PixelLayer{});
  empty.raster = LayerDocument::empty_raster(300, 200);
  doc.push_layer(std::move(empty));
  Layer adj =
      make_layer("Warm", AdjustmentLayer{{0.5f, 10, -20, 30, 40, 50, 15, 1.2f, true, false}});
  adj.mask = std::vector<std::uint8_t>(300 * 200, 128);
  adj.mask_inverted = true;
  adj.blend_mode = BlendMode::SoftLight;
  doc.push_layer(std::move(adj));
  Layer text = make_layer("Tytuł \"ślub\"\n",
                          TextLayer{"Zoë & Łukasz\\", 0.5f, 0.9f, 1.5f, {1, 2, 3, 4}, true});
  text.transform = {0.1f, -0.2f, 1.5f, 0.75f, 12.5f, 0.1f, 0.0f, true, false};
  text.blend_if = {true, 0.1f, 0.2f, 0.8f, 0.9f};
  text.parent_group_id = "group-1";
  text.opacity = 55.5f;
  text.fill = 12.25f;
  text.locked = true;
  text.clip_to_below = true;
  text.visible = false;
  doc.push_layer(std::move(text));
  doc.push_layer(make_layer(
      "Frame",
      ShapeLayer{
          ShapeKind::Frame, 0.5f, 0.5f, 0.92f, 0.92f, {0, 0, 0, 0}, {216, 174, 99, 230}, 6.0f}));
  doc.push_layer(make_layer("Fade", GradientFillLayer{{0, 0, 0, 255}, {9, 9, 9, 0}, 45.0f, true}));
  doc.push_layer(make_layer("Group", GroupLayer{true}));
  doc.active_layer_id = doc.layers[2].id;
  return doc;
}

void expect_same(const LayerDocument& a, const LayerDocument& b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  EXPECT_EQ(a.active_layer_id, b.active_layer_id);
  ASSERT_EQ(a.layers.size(), b.layers.size());
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    EXPECT_EQ(LayerSummaryDto::from_layer(a.layers[i]), LayerSummaryDto::from_layer(b.layers[i]))
        << i;
    EXPECT_EQ(a.layers[i].mask, b.layers[i].mask) << i;
    ASSERT_EQ(a.layers[i].raster.has_value(), b.layers[i].raster.has_value()) << i;
    if (a.layers[i].raster) {
      EXPECT_EQ(a.layers[i].raster->to_rgba(), b.layers[i].raster->to_rgba());
    }
  }
}

TEST_F(ProjectFile, RoundTripsEveryLayerAndRewritesTheSameBytes) {
  const LayerDocument doc = sample_document();
  ASSERT_TRUE(write_zavren_project(doc, path("a.zavren")).has_value());
  const LayerDocument back = read_zavren_project(path("a.zavren")).value();
  expect_same(doc, back);
  EXPECT_EQ(back.layers[0].raster->tile_count(), 2u);  // exactly the tiles that hold pixels
  EXPECT_EQ(back.layers[1].raster->tile_count(), 0u);
  ASSERT_TRUE(write_zavren_project(back, path("b.zavren")).has_value());
  EXPECT_EQ(read_bytes(path("a.zavren")), read_bytes(path("b.zavren")));
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2);
}

TEST_F(ProjectFile, FileLayout) {
  const LayerDocument doc = sample_document();
  ASSERT_TRUE(write_zavren_project(doc, path("a.zavren")).has_value());
  const std::vector<std::uint8_t> bytes = read_bytes(path("a.zavren"));
  const std::vector<std::uint8_t> header = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 4, 255};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
  const std::string text = support::gzip_decompress_text(bytes, 1u << 30).value();
  // The streamed text is the compact form of the file's root record.
  auto root = json::read_json_text<SerializedZavrenProject>(text);
  ASSERT_TRUE(root.has_value()) << root.error().to_string();
  EXPECT_EQ(json::to_json_text(*root), text);
  EXPECT_EQ(root->magic, "ZAVREN_PROJECT_V2");
  // A pixel layer without tiles still carries its zero bytes; other kinds carry null.
  EXPECT_EQ(support::decode_base64(*root->layers[1].raster_b64).value(),
            std::vector<std::uint8_t>(300 * 200 * 4, 0));
  EXPECT_FALSE(root->layers[3].raster_b64.has_value());

  LayerDocument empty;
  empty.width = 2;
  empty.height = 2;
  EXPECT_EQ(
      project_json_text(empty),
      R"({"magic":"ZAVREN_PROJECT_V2","width":2,"height":2,"active_layer_id":null,"layers":[]})");
}

TEST_F(ProjectFile, NonFiniteNumbersAreWrittenAsDefaults) {
  LayerDocument doc = sample_document();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  doc.layers[0].opacity = nan;
  doc.layers[0].transform.scale_x = inf;
  doc.layers[2].kind = AdjustmentLayer{{nan, 0, 0, 0, 0, 0, 0, -inf, false, false}};
  ASSERT_TRUE(write_zavren_project(doc, path("a.zavren")).has_value());
  const LayerDocument back = read_zavren_project(path("a.zavren")).value();
  EXPECT_EQ(back.layers[0].opacity, 100.0f);
  EXPECT_EQ(back.layers[0].transform.scale_x, 1.0f);
  EXPECT_EQ(std::get<AdjustmentLayer>(back.layers[2].kind).params.gamma, 1.0f);
}

// Numbers beyond the 32-bit range read as infinities; the opened document already holds what a
// save would store, so it renders the same before and after a save and reopen.
TEST_F(ProjectFile, OutOfRangeNumbersOpenAsTheyWouldReopen) {
  LayerDocument doc = LayerDocument::from_image(
      std::move(ImageRgba8::from_raw(4, 4, std::vector<std::uint8_t>(64, 200))).value());
  doc.push_layer(
      make_layer("G", GradientFillLayer{{0, 0, 0, 255}, {255, 9, 9, 255}, 45.0f, false}));
  doc.push_layer(make_layer("T", TextLayer{"HI", 0.5f, 0.5f, 2.0f, {9, 9, 9, 255}, false}));
  std::string text = project_json_text(doc);
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{R"("angle_deg":45.0)", R"("angle_deg":1e39)"},
        {R"("font_scale":2.0)", R"("font_scale":-1e39)"},
        {R"("x_norm":0.5)", R"("x_norm":1e39)"},
        {R"("shadowSoft":0.0)", R"("shadowSoft":1e39)"},
        {R"("scaleX":1.0)", R"("scaleX":-1e39)"}}) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  write_bytes(path("a.zavren"), gzip(text));
  const LayerDocument opened = read_zavren_project(path("a.zavren")).value();
  ASSERT_TRUE(write_zavren_project(opened, path("b.zavren")).has_value());
  const LayerDocument reopened = read_zavren_project(path("b.zavren")).value();
  expect_same(opened, reopened);
  EXPECT_EQ(composite_layers(opened, nullptr).value(), composite_layers(reopened, nullptr).value());
}

TEST_F(ProjectFile, WhatIsSavedAlwaysReopens) {
  LayerDocument doc = sample_document();
  doc.layers[2].mask = std::vector<std::uint8_t>(10, 7);  // shorter than the canvas
  doc.layers[0].raster = TiledRaster::from_rgba(
      std::move(ImageRgba8::from_raw(2, 2, std::vector<std::uint8_t>(16, 9))).value());
  ASSERT_TRUE(write_zavren_project(doc, path("a.zavren")).has_value());
  const LayerDocument back = read_zavren_project(path("a.zavren")).value();
  ASSERT_EQ(back.layers[2].mask->size(), 300u * 200u);
  EXPECT_EQ((*back.layers[2].mask)[9], 7);
  EXPECT_EQ((*back.layers[2].mask)[10], 255);  // unmasked, as compositing read the short mask
  const ImageRgba8 px = back.layers[0].raster->to_rgba();
  EXPECT_EQ(px.data()[4], 9);
  EXPECT_EQ(px.data()[300 * 4 + 4], 9);
  EXPECT_EQ(px.data()[2 * 4], 0);

  LayerDocument empty;
  auto refused = write_zavren_project(empty, path("empty.zavren"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Session storage error: Serialize .zavren failed: unsupported canvas size 0x0");
  EXPECT_FALSE(fs::exists(path("empty.zavren")));
}

// Many full-size layers can outgrow what the reader accepts; such a save fails, like the
// reopening would, and the file already saved stays as it was.
TEST_F(ProjectFile, NeverSavesWhatTheReaderWouldRefuse) {
  const LayerDocument doc = sample_document();
  ASSERT_TRUE(write_zavren_project(doc, path("a.zavren")).has_value());
  const std::vector<std::uint8_t> saved = read_bytes(path("a.zavren"));
  LayerDocument changed = doc;
  changed.layers[0].name = "Changed";
  const std::string text = project_json_text(changed);
  const std::vector<std::uint8_t> bytes = compress_project_text(text).value();
  write_bytes(path("changed.zavren"), bytes);
  const std::uint64_t t = text.size();
  const std::uint64_t f = bytes.size();
  const std::string head = "Session storage error: Serialize .zavren failed: the ";
  struct Case {
    std::uint64_t max_text, max_file;
    std::string message;  // empty: written
  };
  const Case cases[] = {
      {t, f, ""},
      {t - 1, f,
       head + "project text of " + std::to_string(t) + " bytes exceeds the limit of " +
           std::to_string(t - 1) + " bytes"},
      {t, f - 1,
       head + "file of " + std::to_string(f) + " bytes exceeds the limit of " +
           std::to_string(f - 1) + " bytes"},
  };
  for (const Case& c : cases) {
    ProjectLimits limits;
    limits.max_text_bytes = c.max_text;
    limits.max_file_bytes = c.max_file;
    const bool opens = read_zavren_project(path("changed.zavren"), limits).has_value();
    auto written = write_zavren_project(changed, path("a.zavren"), limits);
    EXPECT_EQ(written.has_value(), opens) << c.max_text << " " << c.max_file;
    if (c.message.empty()) {
      ASSERT_TRUE(written.has_value()) << written.error().to_string();
      EXPECT_EQ(read_zavren_project(path("a.zavren"), limits).value().layers[0].name, "Changed");
      ASSERT_TRUE(write_zavren_project(doc, path("a.zavren")).has_value());
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().to_string(), c.message);
      EXPECT_EQ(read_bytes(path("a.zavren")), saved);
    }
  }
}

TEST_F(ProjectFile, ReadsWhatOtherGzipWritersMake) {
  const std::string text = project_json_text(sample_document());
  // A second member after the first is ignored.
  std::vector<std::uint8_t> two = gzip(text);
  const std::vector<std::uint8_t> more = gzip("garbage");
  two.insert(two.end(), more.begin(), more.end());
  write_bytes(path("two.zavren"), two);
  EXPECT_TRUE(read_zavren_project(path("two.zavren")).has_value());

  // A header with a file name, a comment and an extra field.
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header h{};
  Bytef name[] = "anna.json";
  Bytef comment[] = "saved elsewhere";
  Bytef extra[] = {'A', 'B', 2, 0, 1, 2};
  h.name = name;
  h.comment = comment;
  h.extra = extra;
  h.extra_len = sizeof(extra);
  h.hcrc = 1;
  deflateSetHeader(&z, &h);
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(text.size())) + 256);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  write_bytes(path("named.zavren"), out);
  EXPECT_TRUE(read_zavren_project(path("named.zavren")).has_value());
}

// Reads `text` (gzip-compressed unless raw) and returns the error's display text.
std::string failure(const std::string& file, const std::vector<std::uint8_t>& bytes) {
  write_bytes(file, bytes);
  auto r = read_zavren_project(file);
  return r ? std::string("read") : r.error().to_string();
}

TEST_F(ProjectFile, RefusesBrokenFiles) {
  const std::string good = project_json_text(sample_document());
  const std::string head =
      R"({"magic":"ZAVREN_PROJECT_V2","width":1,"height":1,"active_layer_id":null,"layers":)";
  const std::string layer_head =
      R"([{"summary":)" +
      json::to_json_text(LayerSummaryDto::from_layer(make_layer("L", PixelLayer{})));
  auto with_layer = [&](const std::string& raster, const std::string& mask) {
    return head + layer_head + R"(,"raster_b64":)" + raster + R"(,"mask_b64":)" + mask + "}]}";
  };
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Bits flipped near the start of the deflate data and in the CRC-32 of the trailer. (A flip in
  // the middle may only change a match distance inside a run of one repeated letter, which
  // decodes to the same text.)
  std::vector<std::uint8_t> flipped = gzip(good);
  flipped[14] ^= 0x10;
  std::vector<std::uint8_t> bad_crc = gzip(good);
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string message;  // display text, or its start
  };
  const Case cases[] = {
      {"plain JSON", std::vector<std::uint8_t>(good.begin(), good.end()),
       "Session storage error: Decompress .zavren failed: "},
      {"flipped bit", flipped, "Session storage error: Decompress .zavren failed: "},
      {"bad CRC", bad_crc, "Session storage error: Decompress .zavren failed: "},
      {"empty file", {}, "Session storage error: Decompress .zavren failed: "},
      {"magic 1", gzip(replace(good, "V2", "V1")),
       "Session storage error: Invalid .zavren magic header"},
      {"magic 3", gzip(replace(good, "V2", "V3")),
       "Session storage error: Invalid .zavren magic header"},
      {"magic space", gzip(replace(good, "V2\"", "V2 \"")),
       "Session storage error: Invalid .zavren magic header"},
      {"trailing text", gzip(good + "x"),
       "Session storage error: Parse .zavren failed: trailing characters"},
      {"missing tileCount", gzip(replace(good, R"("tileCount":0,)", "")),
       "Session storage error: Parse .zavren failed: missing field `tileCount`"},
      {"width 1.5", gzip(replace(good, R"("width":300)", R"("width":1.5)")),
       "Session storage error: Parse .zavren failed: invalid type: floating point `1.5`, expected "
       "u32"},
      {"zero width", gzip(replace(good, R"("width":300)", R"("width":0)")),
       "Session storage error: Unsupported .zavren canvas size 0x200"},
      {"huge canvas", gzip(replace(good, R"("width":300)", R"("width":4000000000)")),
       "Session storage error: Unsupported .zavren canvas size 4000000000x200"},
      // A few hundred bytes claiming 300 megapixels that no layer fills.
      {"large canvas without pixels",
       gzip(replace(replace(with_layer("null", "null"), R"("width":1)", R"("width":17320)"),
                    R"("height":1)", R"("height":17320)")),
       "Session storage error: Unsupported .zavren canvas size 17320x17320 with no layer pixels "
       "(at most 67108864 pixels without them)"},
      {"raster without padding", gzip(with_layer(R"("AAAAAA")", "null")),
       "Session storage error: Decode layer pixels: "},
      {"raster with a line break", gzip(with_layer(R"("AAAA\nAAAA")", "null")),
       "Session storage error: Decode layer pixels: "},
      {"raster one byte short", gzip(with_layer(R"("AAAA")", "null")),
       "Invalid parameter: Buffer size mismatch: expected 4 bytes, got 3"},
      {"mask not base64", gzip(with_layer("null", R"("A")")),
       "Session storage error: Decode mask: "},
      {"mask too long", gzip(with_layer("null", R"("AAA=")")),
       "Invalid parameter: Mask size mismatch: expected 1 bytes, got 2"},
  };
  for (const Case& c : cases) {
    const std::string got = failure(path("bad.zavren"), c.bytes);
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.name << ": " << got;
  }
  EXPECT_EQ(failure(path("missing/none.zavren"), {}).substr(0, 13), "I/O error: Re");
  // A named pipe that nobody writes to is refused at once, not waited on.
  ASSERT_EQ(::mkfifo(path("pipe.zavren").c_str(), 0600), 0);
  EXPECT_EQ(read_zavren_project(path("pipe.zavren")).error().to_string(),
            "I/O error: Read " + path("pipe.zavren") + " failed: not a regular file");
}

TEST_F(ProjectFile, AcceptsLooseButValidContent) {
  const std::string head =
      R"({"magic":"ZAVREN_PROJECT_V2","width":1,"height":1,"active_layer_id":"nobody","layers":)";
  LayerSummaryDto s = LayerSummaryDto::from_layer(make_layer("L", PixelLayer{}));
  s.has_mask = true;
  s.tile_count = 99;
  std::string summary = json::to_json_text(s);
  summary.replace(summary.find(R"("parentGroupId":null,)"), 21, "");
  write_bytes(path("a.zavren"), gzip(head + "[{\"summary\":" + summary +
                                     R"(,"raster_b64":null,"mask_b64":null}]} )" + "\n"));
  const LayerDocument doc = read_zavren_project(path("a.zavren")).value();
  EXPECT_EQ(doc.active_layer_id, "nobody");
  ASSERT_EQ(doc.layers.size(), 1u);
  EXPECT_FALSE(doc.layers[0].mask.has_value());
  EXPECT_FALSE(doc.layers[0].raster.has_value());
  EXPECT_FALSE(doc.layers[0].parent_group_id.has_value());
}

TEST_F(ProjectFile, FailedWriteLeavesTheOldFile) {
  EXPECT_EQ(write_zavren_project(sample_document(), path("no/such/dir/a.zavren"))
                .error()
                .to_string()
                .substr(0, 22),
            "I/O error: Write " + path("no").substr(0, 5));
  EXPECT_FALSE(fs::exists(dir_ / "no"));
  // A target that cannot be replaced (a folder) keeps its contents, and no temporary file stays.
  fs::create_directories(dir_ / "taken.zavren" / "inside");
  EXPECT_FALSE(write_zavren_project(sample_document(), path("taken.zavren")).has_value());
  EXPECT_TRUE(fs::exists(dir_ / "taken.zavren" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

TEST_F(ProjectFile, DecompressionIsCapped) {
  // A 4000 x 3000 layer of transparent pixels: 64 MB of text in a few kilobytes; a low cap
  // refuses it.
  LayerDocument doc = LayerDocument::from_image(
      std::move(ImageRgba8::from_raw(4000, 3000, std::vector<std::uint8_t>(4000 * 3000 * 4, 0)))
          .value());
  write_bytes(path("bomb.zavren"), gzip(project_json_text(doc)));
  ProjectLimits limits;
  limits.max_text_bytes = 1u << 20;
  auto r = read_zavren_project(path("bomb.zavren"), limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("limit"), std::string::npos) << r.error().text();
  EXPECT_TRUE(read_zavren_project(path("bomb.zavren")).has_value());
}

}  // namespace
}  // namespace zavren::layers_engine

namespace zavren::layers_engine {
namespace {

// A text that is no project from its first byte is refused there: the file does not inflate to
// the cap first (a few megabytes of zeros once inflated to gigabytes).
TEST_F(ProjectFile, NoiseIsRefusedAtItsOpening) {
  ProjectLimits limits;
  limits.max_text_bytes = 4u << 20;
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::string head = R"({"magic":"ZAVREN_PROJECT_V2","width":1,"height":1,"layers":[)";
  const Case cases[] = {
      {"zeros", std::string(64u << 20, '\0'),
       "Session storage error: Parse .zavren failed: expected value at line 1 column 1"},
      {"a project followed by zeros", head + "]}" + std::string(64u << 20, '\0'),
       "Session storage error: Parse .zavren failed: trailing characters at line 1 column " +
           std::to_string(head.size() + 3)},
      {"a layer list of zeros", head + std::string(16u << 20, '0'),
       "Session storage error: Parse .zavren failed: invalid type: integer `0`, expected struct "
       "SerializedLayer at line 1 column " +
           std::to_string(head.size() + 2)},
  };
  for (const Case& c : cases) {
    write_bytes(path("noise.zavren"), gzip(c.text));
    auto r = read_zavren_project(path("noise.zavren"), limits);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().to_string(), c.message) << c.name;
  }
}

// What no project holds is refused while the text inflates, not after it has all been held:
// a few megabytes of gzip that inflate to gigabytes of blanks (once accepted by the opening as a
// text that had not begun yet) or of one layer's pixel text, far longer than its canvas needs.
TEST_F(ProjectFile, TextNoProjectHoldsIsRefusedAsItInflates) {
  const std::string head =
      R"({"magic":"ZAVREN_PROJECT_V2","width":4000,"height":3000,"active_layer_id":null,)"
      R"("layers":[{"summary":{"id":"l","name":"L","kind":{"type":"pixel"},"visible":true,)"
      R"("locked":false,"opacity":100,"fill":100,"blendMode":"normal","clipToBelow":false,)"
      R"("blendIf":{"enabled":false,"shadowMin":0,"shadowSoft":0,"highlightSoft":1,)"
      R"("highlightMax":1},"transform":{"offsetX":0,"offsetY":0,"scaleX":1,"scaleY":1,)"
      R"("rotationDeg":0,"skewX":0,"skewY":0,"flipH":false,"flipV":false},)"
      R"("parentGroupId":null,"hasMask":false,"maskInverted":false,"maskEnabled":true,)"
      R"("tileCount":0,"memoryKb":0},"raster_b64":")";
  constexpr std::uint64_t kFill = std::uint64_t{768} << 20;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string message;
  };
  const Case cases[] = {
      {"blanks", zavren::testing::gzip_filled("", ' ', kFill, ""),
       "Session storage error: Parse .zavren failed: more than 65536 blank characters in a row at "
       "byte 65536"},
      {"blanks after a sound opening",
       zavren::testing::gzip_filled(R"({"magic":"ZAVREN_PROJECT_V2",)", '\n', kFill, "}"),
       "Session storage error: Parse .zavren failed: more than 65536 blank characters in a row at "
       "byte 65565"},
      {"a pixel text longer than its canvas",
       zavren::testing::gzip_filled(head, 'A', kFill, "\"}]}"),
       "Session storage error: Parse .zavren failed: a text of more than 64000000 bytes at byte "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.file.size(), std::size_t{8} << 20);
    write_bytes(path("hostile.zavren"), c.file);
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = zavren::testing::in_capped_child(
        [&] {
          auto r = read_zavren_project(path("hostile.zavren"));
          return r ? std::string("opened") : r.error().to_string();
        },
        zavren::testing::kHostileFileHeadroom);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(answer.substr(0, c.message.size()), c.message) << answer;
  }
}

// The opening that is looked at first ends wherever its mebibyte ends, inside a character too:
// a valid project cut there still opens.
TEST_F(ProjectFile, AValidTextCutInsideACharacterStillOpens) {
  for (const char* lead : {"", "x"}) {
    LayerDocument doc = LayerDocument::from_image(
        std::move(ImageRgba8::from_raw(1, 1, std::vector<std::uint8_t>(4, 9))).value());
    std::string name = lead;
    for (int i = 0; i < 600000; ++i) name += "\u017c";  // two bytes each
    doc.push_layer(make_layer(name, SolidFillLayer{{1, 2, 3, 4}}));
    const std::string text = project_json_text(doc);
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    write_bytes(path("long.zavren"), gzip(text));
    auto read = read_zavren_project(path("long.zavren"));
    ASSERT_TRUE(read.has_value()) << lead << ": " << read.error().to_string();
    EXPECT_EQ(read->layers[1].name, name);
  }
}

TEST_F(ProjectFile, LayerCountAndBareCanvasAreCappedBothWays) {
  LayerDocument many = LayerDocument::from_image(
      std::move(ImageRgba8::from_raw(1, 1, std::vector<std::uint8_t>(4, 9))).value());
  for (int i = 0; i < 8000; ++i) many.push_layer(make_layer("Fill", SolidFillLayer{{1, 2, 3, 4}}));
  ASSERT_EQ(many.layers.size(), 8001u);
  EXPECT_EQ(write_zavren_project(many, path("many.zavren")).error().to_string(),
            "Session storage error: Serialize .zavren failed: 8001 layers (at most 8000)");
  write_bytes(path("many.zavren"), gzip(project_json_text(many)));
  EXPECT_EQ(read_zavren_project(path("many.zavren")).error().to_string(),
            "Session storage error: Unsupported .zavren layer count 8001 (at most 8000)");
  many.layers.pop_back();
  ASSERT_TRUE(write_zavren_project(many, path("many.zavren")).has_value());
  EXPECT_EQ(read_zavren_project(path("many.zavren")).value().layers.size(), 8000u);

  // Layers without pixels over a canvas: up to 8192 x 8192.
  LayerDocument bare;
  bare.width = 8192;
  bare.height = 8192;
  bare.push_layer(make_layer("Fill", SolidFillLayer{{1, 2, 3, 4}}));
  ASSERT_TRUE(write_zavren_project(bare, path("bare.zavren")).has_value());
  EXPECT_EQ(read_zavren_project(path("bare.zavren")).value().width, 8192u);
  bare.width = 8193;
  EXPECT_EQ(write_zavren_project(bare, path("bare.zavren")).error().to_string(),
            "Session storage error: Serialize .zavren failed: unsupported canvas size 8193x8192 "
            "with no layer pixels (at most 67108864 pixels without them)");
}

// Every fill, gradient, text, shape or adjustment layer is worked out over the whole canvas on
// each render: a project of a few kilobytes asking for minutes of drawing is refused both ways,
// hidden layers counted (they can be shown).
TEST_F(ProjectFile, DrawnAreaIsCappedBothWays) {
  LayerDocument doc;
  doc.width = 4096;
  doc.height = 4096;
  for (int i = 0; i < 256; ++i) {
    Layer l = i < 200
                  ? make_layer("G", GradientFillLayer{{0, 0, 0, 10}, {9, 9, 9, 20}, 0.0f, false})
                  : make_layer("A", AdjustmentLayer{});
    l.visible = i % 2 == 0;
    doc.push_layer(std::move(l));
  }
  doc.push_layer(make_layer("Group", GroupLayer{}));  // a group draws nothing of its own
  // A pixel layer in place counts nothing; moved, it is drawn too.
  Layer moved = make_layer("P", PixelLayer{});
  moved.raster = LayerDocument::empty_raster(4096, 4096);
  doc.push_layer(moved);
  ASSERT_TRUE(write_zavren_project(doc, path("drawn.zavren")).has_value());
  ASSERT_TRUE(read_zavren_project(path("drawn.zavren")).has_value());
  moved.transform.offset_x = 0.1f;
  doc.push_layer(moved);
  const std::string drawn =
      "257 drawn layers over 4096x4096 are 4311744512 pixels to draw on every render (at most "
      "4294967296)";
  EXPECT_EQ(write_zavren_project(doc, path("drawn.zavren")).error().to_string(),
            "Session storage error: Serialize .zavren failed: " + drawn);
  write_bytes(path("drawn.zavren"), gzip(project_json_text(doc)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_zavren_project(path("drawn.zavren")).error().to_string(),
            "Session storage error: Unsupported .zavren drawing: " + drawn);
  // Within seconds even on a loaded machine: the text holds two 4096 x 4096 rasters.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zavren::layers_engine

namespace zavren::layers_engine {
namespace {

// The opening of a project over a w × h canvas up to its layer list, and one pixel layer up to
// its pixel text.
std::string project_head(std::uint32_t w, std::uint32_t h) {
  return R"({"magic":"ZAVREN_PROJECT_V2","width":)" + std::to_string(w) + R"(,"height":)" +
         std::to_string(h) + R"(,"active_layer_id":null,"layers":[)";
}
std::string pixel_layer_head(const std::string& name = "L") {
  return R"({"summary":)" +
         json::to_json_text(LayerSummaryDto::from_layer(make_layer(name, PixelLayer{}))) +
         R"(,"raster_b64":")";
}

// What the reader makes of `file` in a child that may take no more than 500 MB, and how long
// it took.
std::string read_capped(const std::string& file, std::chrono::steady_clock::duration& took) {
  const auto start = std::chrono::steady_clock::now();
  std::string answer = zavren::testing::in_capped_child(
      [&] {
        auto r = read_zavren_project(file);
        return r ? "opened " + std::to_string(r->layers.size()) + " layers" : r.error().to_string();
      },
      zavren::testing::kHostileFileHeadroom, 60);
  took = std::chrono::steady_clock::now() - start;
  return answer;
}

// The layers are read one by one as the text inflates, their pixel texts decoded as they come:
// a few megabytes of file that inflate to gigabytes of full-canvas pixel texts, of junk after the
// first megabyte or of settings are answered without holding the text, refused as soon as it
// passes what the limits allow.
TEST_F(ProjectFile, ALargeTextIsReadLayerByLayerWithoutHoldingIt) {
  // Full 8192 x 8192 pixel texts of one colour: 358 MB of text each, its last group padded.
  const std::uint64_t b64 = (std::uint64_t{8192} * 8192 * 4 + 2) / 3 * 4;
  const std::string layer_tail = R"(","mask_b64":null})";
  auto full_layers = [&](std::uint64_t count, char fill, const std::string& last_group) {
    return zavren::testing::GzipPieces()
        .add(project_head(8192, 8192) + pixel_layer_head(), fill, b64 - 4, last_group + layer_tail)
        .add("," + pixel_layer_head(), fill, b64 - 4, last_group + layer_tail, count - 1)
        .add("]}", 'A', 0, "")
        .finish();
  };
  // One layer of 1000 x 700 pixels of a colour (more than the first mebibyte of text).
  const std::string filled_layer =
      pixel_layer_head() + support::encode_base64(std::vector<std::uint8_t>(1000 * 700 * 4, 0x41)) +
      layer_tail;
  const std::string summary =
      json::to_json_text(LayerSummaryDto::from_layer(make_layer("Fill", SolidFillLayer{})));
  const std::string named =
      json::to_json_text(LayerSummaryDto::from_layer(make_layer("N", SolidFillLayer{})));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string answer;  // or its start
  };
  const Case cases[] = {
      {"eleven transparent full-canvas layers", full_layers(11, 'A', "AA=="), "opened 11 layers"},
      // Tiles of one colour share their bytes: 4 GB of pixels held as 15 tiles.
      {"fifteen white full-canvas layers", full_layers(15, '/', "/w=="), "opened 15 layers"},
      {"eighteen of them, past the text's limit", full_layers(18, 'A', "AA=="),
       "Session storage error: Decompress .zavren failed: decompressed data is larger than the "
       "limit of 6442450944 bytes"},
      {"junk after the first megabyte",
       zavren::testing::GzipPieces()
           .add(project_head(1000, 700) + filled_layer + ",", '0', std::uint64_t{3} << 30, "]}")
           .finish(),
       "Session storage error: Parse .zavren failed: invalid type: integer `0`, expected struct "
       "SerializedLayer at line 1 column " +
           std::to_string(project_head(1000, 700).size() + filled_layer.size() + 3)},
      {"a setting of gigabytes",
       zavren::testing::GzipPieces()
           .add(project_head(1000, 700) + filled_layer + "," +
                    summary.substr(0, summary.find(R"("opacity":)") + 10) + "1",
                '0', std::uint64_t{3} << 30, "}]}")
           .finish(),
       "Session storage error: Parse .zavren failed: more than 67108864 bytes of layer settings "
       "besides their pixels"},
      {"names of many megabytes",
       zavren::testing::GzipPieces()
           .add(project_head(1000, 700) + filled_layer, 'A', 0, "")
           .add(",{\"summary\":" + named.substr(0, named.find(R"("name":")") + 8), 'x',
                std::uint64_t{15} << 20,
                named.substr(named.find(R"("name":")") + 9) +
                    R"(,"raster_b64":null,"mask_b64":null})",
                400)
           .add("]}", 'A', 0, "")
           .finish(),
       "Session storage error: Parse .zavren failed: more than 67108864 bytes of layer settings "
       "besides their pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.file.size(), std::size_t{32} << 20);
    write_bytes(path("large.zavren"), c.file);
    std::chrono::steady_clock::duration took{};
    const std::string answer = read_capped(path("large.zavren"), took);
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
    std::cout << c.name << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    RecordProperty(
        std::string(c.name) + " ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
}

// A mask holds one byte per canvas pixel and its text compresses some hundred times over: a few
// megabytes of file holding dozens of full-canvas masks is refused at the first mask its bytes
// do not back, before that mask is held.
TEST_F(ProjectFile, AMaskFloodIsRefusedBeforeItsMasksAreHeld) {
  // Full 8192 x 8192 masks of 255 over layers without pixels: 89 MB of text each.
  const std::uint64_t b64 = (std::uint64_t{8192} * 8192 + 2) / 3 * 4;
  const std::string mask_head =
      R"({"summary":)" +
      json::to_json_text(LayerSummaryDto::from_layer(make_layer("M", PixelLayer{}))) +
      R"(,"raster_b64":null,"mask_b64":")";
  auto masked_layers = [&](std::uint64_t count) {
    return zavren::testing::GzipPieces()
        .add(project_head(8192, 8192) + mask_head, '/', b64 - 4, "/w==\"}")
        .add("," + mask_head, '/', b64 - 4, "/w==\"}", count - 1)
        .add("]}", 'A', 0, "")
        .finish();
  };
  struct Case {
    const char* name;
    std::uint64_t masks;
    std::string answer;  // or its start
  };
  const Case cases[] = {
      {"two masks, within what any file may hold", 2, "opened 2 layers"},
      {"sixty masks", 60,
       "Session storage error: Unsupported .zavren masks: 5 masks over 8192x8192 hold 335544320 "
       "bytes, more than a file of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> file = masked_layers(c.masks);
    EXPECT_LT(file.size(), std::size_t{32} << 20);
    write_bytes(path("masks.zavren"), file);
    std::chrono::steady_clock::duration took{};
    const std::string answer = read_capped(path("masks.zavren"), took);
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
    std::cout << c.name << ": " << file.size() << " bytes, "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  }
}

// Beyond what any file may hold, masks are backed by the file's bytes (a project's photo): a
// masked document that its pixels back is saved and reopens byte for byte; one whose masks they
// do not back is refused both ways, and the file it would replace is kept.
TEST_F(ProjectFile, MasksBeyondWhatAnyFileHoldsAreBackedByItsBytes) {
  ProjectLimits limits;
  limits.mask_bytes_without_backing = 3 * 64 * 64;
  limits.mask_bytes_per_file_byte = 4;
  std::vector<std::uint8_t> noise(64 * 64 * 4);
  std::uint32_t seed = 7;
  for (std::uint8_t& b : noise)
    b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  LayerDocument doc = LayerDocument::from_image(
      std::move(ImageRgba8::from_raw(64, 64, std::vector<std::uint8_t>(noise))).value());
  for (int i = 0; i < 5; ++i) {
    Layer fill = make_layer("Fill", SolidFillLayer{{1, 2, 3, 4}});
    fill.mask = std::vector<std::uint8_t>(64 * 64, static_cast<std::uint8_t>(40 * i));
    doc.push_layer(std::move(fill));
  }
  ASSERT_TRUE(write_zavren_project(doc, path("a.zavren"), limits).has_value());
  const LayerDocument back = read_zavren_project(path("a.zavren"), limits).value();
  expect_same(doc, back);
  ASSERT_TRUE(write_zavren_project(back, path("b.zavren"), limits).has_value());
  EXPECT_EQ(read_bytes(path("a.zavren")), read_bytes(path("b.zavren")));

  // Without the photo's pixels behind them, the same masks are more than the file backs.
  doc.layers[0].raster = LayerDocument::empty_raster(64, 64);
  const std::vector<std::uint8_t> bare = compress_project_text(project_json_text(doc)).value();
  auto backs = [&](std::uint64_t masks) {
    return std::to_string(masks) + " masks over 64x64 hold " + std::to_string(masks * 64 * 64) +
           " bytes, more than a file of " + std::to_string(bare.size()) +
           " bytes backs (at most 12288 bytes, and 4 more for each byte of the file)";
  };
  EXPECT_EQ(write_zavren_project(doc, path("a.zavren"), limits).error().to_string(),
            "Session storage error: Serialize .zavren failed: " + backs(5));
  EXPECT_EQ(read_zavren_project(path("a.zavren"), limits).value().layers.size(), 6u);
  // The reader stops at the first mask past what the file backs.
  write_bytes(path("bare.zavren"), bare);
  const std::uint64_t first = (12288 + 4 * bare.size()) / (64 * 64) + 1;
  ASSERT_LE(first, 5u);
  EXPECT_EQ(read_zavren_project(path("bare.zavren"), limits).error().to_string(),
            "Session storage error: Unsupported .zavren masks: " + backs(first));
}

// The settings are capped both ways: a document whose names alone pass the limit is not saved.
TEST_F(ProjectFile, SettingsAreCappedBothWays) {
  LayerDocument doc = LayerDocument::from_image(
      std::move(ImageRgba8::from_raw(64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 7))).value());
  doc.layers[0].mask = std::vector<std::uint8_t>(64 * 64, 200);
  doc.push_layer(make_layer(std::string(3000, 'n'), SolidFillLayer{{1, 2, 3, 4}}));
  ProjectLimits limits;
  limits.max_settings_bytes = 4500;
  auto saved = write_zavren_project(doc, path("a.zavren"), limits);
  ASSERT_TRUE(saved.has_value()) << saved.error().to_string();
  EXPECT_EQ(read_zavren_project(path("a.zavren"), limits).value().layers[1].name.size(), 3000u);
  doc.push_layer(make_layer(std::string(1000, 'm'), SolidFillLayer{{1, 2, 3, 4}}));
  const std::string written =
      write_zavren_project(doc, path("a.zavren"), limits).error().to_string();
  EXPECT_EQ(written,
            "Session storage error: Serialize .zavren failed: 5875 bytes of layer settings besides "
            "their pixels exceed the limit of 4500 bytes");
  write_bytes(path("b.zavren"), gzip(project_json_text(doc)));
  EXPECT_EQ(read_zavren_project(path("b.zavren"), limits).error().to_string(),
            "Session storage error: Parse .zavren failed: more than 4500 bytes of layer settings "
            "besides their pixels");
}

}  // namespace
}  // namespace zavren::layers_engine
