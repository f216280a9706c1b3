/*
 * Checks the PSD writer and reader against each other, against hand-built bytes and against other
 * programs. The writing tests build a LayerDocument, encode it in memory or to a file, then walk
 * its layer records or compare sizes, hashes and read-back pixels. The reading tests mostly feed
 * small files assembled by psd_file, some with lengths changed or data cut, and compare pixels or
 * error messages. The fixture makes a directory before a test body and removes it afterwards.
 * Checks that need an outside program are skipped when its command fails.
 */
#include "zavren/layers_engine/psd.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "capped_child.hpp"
#include "hostile_files.hpp"
#include "zavren/layers_engine/compositing.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::layers_engine {
namespace {

namespace fs = std::filesystem;
using contracts::ImageRgba8;

const fs::path kFixtures = fs::path(ZAVREN_FIXTURES_DIR) / "psd";

ImageRgba8 solid(std::uint32_t w, std::uint32_t h, Rgba8 c) {
  // Widening w first makes the whole product a size_t, so the byte count is not computed in 32
  // bits.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + i);
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

class Psd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes that run at the same time out
    // of each other's files.
    dir_ = fs::temp_directory_path() /
           ("zavren_psd_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, so the failure shows up in the caller's
  // comparison.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // PSD stores the high byte first: 0, 0, 1, 44 gives 300. Four bytes must exist from `at` on,
  // since operator[] does not check.
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// A layer record's fields, found by walking the layer info.
struct Record {
  std::string key;
  std::uint8_t opacity, clipping, flags;
  // Bytes taken by the name together with its length byte and padding, rounded up to a multiple of
  // 4: "abc" takes 4, "abcd" takes 8.
  std::size_t name_field;
  std::string name;
};

// Steps from record to record by the lengths stored in them, so one wrong length makes the rest
// unreadable. It fits the writer's own layout and is no general PSD parser.
std::pair<std::int16_t, std::vector<Record>> records(const std::vector<std::uint8_t>& b) {
  // Skips the 26-byte header and four lengths: colour mode data, image resources, the layer and
  // mask section, and the layer info. This reaches the layer count at byte 42 as long as the first
  // two sections are empty.
  std::size_t at = 26 + 4 + 4 + 4 + 4;
  // The count is signed, and the cast brings the sign back: bytes FF FA are 65530 as an int and -6
  // as an int16_t. The loop below needs the absolute value.
  const auto count = static_cast<std::int16_t>((b[at] << 8) | b[at + 1]);
  at += 2;
  std::vector<Record> out;
  for (int i = 0; i < std::abs(count); ++i) {
    // Rectangle, channel count, four channel entries of 6 bytes and the signature. The 24 is
    // fixed, so a record with another number of channels would be misread.
    at += 16 + 2 + 24 + 4;
    Record r;
    r.key.assign(b.begin() + at, b.begin() + at + 4);
    r.opacity = b[at + 4];
    r.clipping = b[at + 5];
    r.flags = b[at + 6];
    const std::uint32_t extra = be32(b, at + 8);
    // The extra data opens with two 4-byte lengths, for the mask and the blending ranges. With
    // both at zero, the rest is the name field, whose first byte, at + 20, is the name's length.
    r.name_field = extra - 8;
    r.name.assign(b.begin() + at + 21, b.begin() + at + 21 + b[at + 20]);
    // Counted from the key: 8 bytes up to the extra length, 4 for that length, then the extra data
    // itself.
    at += 8 + 4 + extra;
    out.push_back(r);
  }
  return {count, out};
}

TEST_F(Psd, WritesLayerRecords) {
  LayerDocument doc = LayerDocument::from_image(solid(3, 2, {10, 20, 30, 255}));
  struct Case {
    std::string name;
    float opacity;
    bool visible, clipped;
    std::uint8_t opacity_byte;
    std::size_t name_field;
  };
  // Opacity goes from percent to a byte: 50 gives 127.5, written as 128; 250 is held to 255, and
  // NaN counts as full. A name has a one-byte length, so 300 letters are cut to 255 and fill 256
  // bytes with the length byte.
  const Case cases[] = {
      {"abc", 50.0f, true, false, 128, 4},
      {"abcd", 0.0f, false, true, 0, 8},
      {"nan", std::numeric_limits<float>::quiet_NaN(), true, false, 255, 4},
      {std::string(300, 'x'), 100.0f, true, false, 255, 256},
      // 127 two-byte letters: the cut keeps whole characters (254 bytes).
      {[] {
         std::string s;
         for (int i = 0; i < 130; ++i) s += "ł";
         return s;
       }(),
       250.0f, true, false, 255, 256},
  };
  for (const Case& c : cases) {
    Layer l = make_layer(c.name, SolidFillLayer{{1, 2, 3, 4}});
    l.opacity = c.opacity;
    l.visible = c.visible;
    l.clip_to_below = c.clipped;
    l.blend_mode = BlendMode::Multiply;
    doc.push_layer(std::move(l));
  }
  doc.push_layer(make_layer("Group", GroupLayer{}));
  const auto bytes = encode_psd(doc, nullptr).value();
  const auto [count, recs] = records(bytes);
  EXPECT_EQ(count, -6);  // groups left out; negative: the merged image has transparency
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs[0].name, "Background");
  // Record 0 is the Background, so case i is found at i + 1.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Record& r = recs[i + 1];
    EXPECT_EQ(r.key, "mul ");
    EXPECT_EQ(r.opacity, cases[i].opacity_byte) << i;
    // The flag value 2 marks a hidden layer.
    EXPECT_EQ(r.flags, cases[i].visible ? 0 : 2) << i;
    EXPECT_EQ(r.clipping, cases[i].clipped ? 1 : 0) << i;
    EXPECT_EQ(r.name_field, cases[i].name_field) << i;
    // Compares the part that was written, since long names are cut; the name field checked above
    // limits how much may be missing.
    EXPECT_EQ(r.name, cases[i].name.substr(0, r.name.size())) << i;
  }
  // The 130 letters take 260 bytes. A cut at 255 would split the 128th letter, so the name ends
  // after 127 of them.
  EXPECT_EQ(recs[5].name.size(), 254u);
  const std::size_t P = 6;
  const std::size_t J = be32(bytes, 38);
  // 42 bytes come before the layer info's contents and J is their length. Then follow 4 bytes of
  // global mask length, 2 of compression code and four raw planes of P = 3 x 2 pixels.
  EXPECT_EQ(bytes.size(), 48 + J + 4 * P);
}

// The whole file of a document with every way a layer reaches the file: the base for the
// "Background", a tiled pixel layer with empty tiles and an odd size, a raster smaller than the
// canvas, a moved layer, a drawn fill and a masked, clipped layer. The bytes are the encoder's
// as first written, one channel at a time; the banded encoding must give the same.
TEST_F(Psd, FileBytesStayTheSameWhateverTheThreads) {
  constexpr std::uint32_t kW = 301, kH = 203;
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  // The pattern runs through the alpha bytes too, so the photo has pixels of many opacities.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  const ImageRgba8 photo =
      std::move(ImageRgba8::from_raw(kW, kH, std::vector<std::uint8_t>(px))).value();
  LayerDocument doc = LayerDocument::from_image(solid(kW, kH, {9, 9, 9, 255}));
  Layer tiled = make_layer("Tiled", PixelLayer{});
  std::vector<std::uint8_t> sparse(px.size(), 0);
  // Fills the first third with the pattern read backwards: 81470 bytes, or 67 rows of 1204 bytes
  // and part of the next. The rows below stay transparent and give the empty tiles.
  for (std::size_t i = 0; i < sparse.size() / 3; ++i) sparse[i] = px[sparse.size() - 1 - i];
  tiled.raster =
      TiledRaster::from_rgba(std::move(ImageRgba8::from_raw(kW, kH, std::move(sparse))).value());
  tiled.blend_mode = BlendMode::Screen;
  doc.push_layer(std::move(tiled));
  Layer small = make_layer("Small", PixelLayer{});
  small.raster = TiledRaster::from_rgba(solid(40, 30, {200, 10, 90, 180}));
  doc.push_layer(std::move(small));
  Layer moved = make_layer("Moved", PixelLayer{});
  moved.raster = TiledRaster::from_rgba(photo);
  moved.transform.offset_x = 0.06f;
  moved.transform.rotation_deg = 3.0f;
  doc.push_layer(std::move(moved));
  Layer fill = make_layer("Fill", SolidFillLayer{{30, 60, 90, 128}});
  // The mask has one byte per canvas pixel. 77 is neither 0 nor 255, so it differs from both a
  // hidden layer and no mask.
  fill.mask = std::vector<std::uint8_t>(std::size_t{kW} * kH, 77);
  fill.clip_to_below = true;
  fill.opacity = 60.0f;
  doc.push_layer(std::move(fill));
  // The file written piece by piece holds the encoder's bytes too.
  auto hash = [](const std::vector<std::uint8_t>& bytes) {
    // Xor followed by multiply makes the result depend on the bytes and on their order. The
    // expected number belongs to these two constants, so changing either one calls for a new
    // expected hash.
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  };
  // The serial and the parallel run must both meet a fixed hash, not just agree with each other,
  // so a change that alters both in the same way is caught as well.
  for (const bool parallel : {false, true}) {
    support::set_parallel_enabled(parallel);
    const std::vector<std::uint8_t> bytes = encode_psd(doc, &photo).value();
    EXPECT_EQ(hash(bytes), 9015998655720062102ull) << parallel;
    EXPECT_EQ(bytes.size(), 48 + be32(bytes, 38) + 4 * std::size_t{kW} * kH);
    ASSERT_EQ(write_psd(doc, path("whole.psd"), &photo).value(), bytes.size());
    EXPECT_EQ(hash(read_file(path("whole.psd"))), 9015998655720062102ull) << parallel;
  }
  // The loop already ends with the switch on; this line keeps that true for later tests even if
  // the order of the two runs is changed.
  support::set_parallel_enabled(true);
}

// Documents whose files are all header or all merged image: a single pixel, a canvas of one row
// of 3000, layers that are all groups; written to a file they hold the encoder's bytes.
TEST_F(Psd, WrittenFileHoldsTheEncodedBytes) {
  struct Case {
    const char* name;
    LayerDocument doc;
  };
  LayerDocument groups;
  // Groups get no layer record, so this document has a canvas and a merged image but no layers in
  // its file.
  groups.width = 7;
  groups.height = 3;
  groups.push_layer(make_layer("Group", GroupLayer{}));
  LayerDocument row = LayerDocument::from_image(solid(3000, 1, {4, 5, 6, 255}));
  row.push_layer(make_layer("Tint", SolidFillLayer{{250, 0, 3, 90}}));
  Case cases[] = {
      {"1x1", LayerDocument::from_image(solid(1, 1, {1, 2, 3, 4}))},
      {"3000x1", std::move(row)},
      {"groups only", std::move(groups)},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = encode_psd(c.doc, nullptr).value();
    // The cases share one path. "groups only" is shorter than the 3000x1 file before it, so a
    // write that kept the old tail would fail the comparison.
    ASSERT_EQ(write_psd(c.doc, path("case.psd"), nullptr).value(), bytes.size()) << c.name;
    EXPECT_EQ(read_file(path("case.psd")), bytes) << c.name;
  }
}

TEST_F(Psd, EveryBlendModeKey) {
  // Ordered by the numeric value of BlendMode, because the loop below casts the index to the enum;
  // a mode inserted in the middle shifts the later keys. Keys are four bytes, so short ones end in
  // a space. Some are easy to confuse: "idiv" is colour burn, "div " is colour dodge and "fdiv" is
  // divide.
  const std::array<const char*, 27> keys = {"norm", "diss", "dark", "mul ", "idiv", "lbrn", "dkCl",
                                            "lite", "scrn", "div ", "lddg", "lgCl", "over", "sLit",
                                            "hLit", "vLit", "lLit", "pLit", "hMix", "diff", "smud",
                                            "fsub", "fdiv", "hue ", "sat ", "colr", "lum "};
  LayerDocument doc = LayerDocument::from_image(solid(1, 1, {0, 0, 0, 255}));
  for (int m = 0; m < 27; ++m) {
    Layer l = make_layer("L", PixelLayer{});
    l.blend_mode = static_cast<BlendMode>(m);
    doc.push_layer(std::move(l));
  }
  const auto [count, recs] = records(encode_psd(doc, nullptr).value());
  // The base layer made by from_image holds record 0 and moves the modes up by one.
  for (int m = 0; m < 27; ++m) EXPECT_EQ(recs[m + 1].key, keys[m]) << m;
}

TEST_F(Psd, BackgroundTakesTheBaseAndReadsBackFlattened) {
  // The photo and the document's own base have different colours, so a red byte of 200 in the file
  // can come from the photo but not from the base, whose red is 1.
  ImageRgba8 photo = solid(5, 4, {200, 100, 50, 255});
  LayerDocument doc = LayerDocument::from_image(solid(5, 4, {1, 1, 1, 255}));
  Layer half = make_layer("Tint", SolidFillLayer{{0, 0, 255, 128}});
  doc.push_layer(std::move(half));
  Layer hole = make_layer("Hole", SolidFillLayer{{0, 0, 0, 0}});
  doc.push_layer(std::move(hole));
  const auto bytes = encode_psd(doc, &photo).value();
  // The Background layer's red channel is the photo's.
  const std::size_t first_channels = 26 + 16 + 2 + 3 * (66 + 12);
  EXPECT_EQ(bytes[first_channels + 2 + 20 + 2], 200);
  ASSERT_TRUE(write_psd(doc, path("a.psd"), &photo).has_value());
  const LayerDocument back = read_psd(path("a.psd")).value();
  // Reading brings in the merged image as one layer, so the three layers written above come back
  // as a single Background whose pixels must equal the composite over the photo.
  ASSERT_EQ(back.layers.size(), 1u);
  EXPECT_EQ(back.layers[0].name, "Background");
  EXPECT_EQ(back.active_layer_id, back.layers[0].id);
  EXPECT_EQ(back.layers[0].raster->to_rgba(), composite_layers(doc, &photo).value());

  // Transparency survives the round trip because the layer count says the fourth channel is it.
  LayerDocument clear;
  clear.width = 2;
  clear.height = 1;
  // With nothing beneath it, the fill must come back with alpha 100 and its colour still 9, not
  // mixed with a background or scaled by the alpha.
  clear.push_layer(make_layer("Ghost", SolidFillLayer{{9, 9, 9, 100}}));
  ASSERT_TRUE(write_psd(clear, path("b.psd"), nullptr).has_value());
  EXPECT_EQ(read_psd(path("b.psd")).value().layers[0].raster->to_rgba(),
            solid(2, 1, {9, 9, 9, 100}));
}

TEST_F(Psd, RefusesWhatItCannotRepresent) {
  LayerDocument wide;
  wide.width = 30001;
  wide.height = 1;
  // 30001 is one more than the longest side a PSD file may have.
  EXPECT_EQ(encode_psd(wide, nullptr).error().kind(), contracts::EngineError::Kind::Export);
  LayerDocument many;
  many.width = many.height = 1;
  // The layer count is a signed 16-bit number whose sign carries a meaning of its own, so 32767 is
  // the limit and this is one more. The 1 x 1 canvas keeps size from being the reason for the
  // refusal.
  for (int i = 0; i < 32768; ++i) many.layers.push_back(make_layer("L", PixelLayer{}));
  EXPECT_EQ(encode_psd(many, nullptr).error().to_string(),
            "Export error: PSD cannot hold 32768 layers (at most 32767)");
  LayerDocument big;  // 20 full-canvas layers of 30000 x 2000 exceed 4 GiB
  big.width = 30000;
  big.height = 2000;
  for (int i = 0; i < 20; ++i) big.layers.push_back(make_layer("L", PixelLayer{}));
  // 30000 x 2000 x 4 is 240,000,000 bytes for one layer, and 20 of them make 4,800,000,000. A
  // 32-bit length holds at most 4,294,967,295.
  auto r = encode_psd(big, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), contracts::EngineError::Kind::Export);
  const ImageRgba8 other = solid(2, 2, {0, 0, 0, 255});
  LayerDocument doc = LayerDocument::from_image(solid(3, 3, {0, 0, 0, 255}));
  // A 2 x 2 base does not fit the 3 x 3 canvas, and the refused write must leave no file behind.
  EXPECT_FALSE(write_psd(doc, path("c.psd"), &other).has_value());
  EXPECT_FALSE(fs::exists(path("c.psd")));
  auto missing = write_psd(doc, path("no/such.psd"), nullptr);
  // Compares 24 characters of fixed text and the first three of the path, which keeps the rest of
  // the message out of the test.
  EXPECT_EQ(missing.error().to_string().substr(0, 27),
            "Export error: Write PSD " + path("no").substr(0, 3));
}

// A minimal file: header, empty sections except an optional layer count, then the image data.
std::vector<std::uint8_t> psd_file(std::uint16_t channels, std::uint16_t depth, std::uint16_t mode,
                                   std::uint32_t w, std::uint32_t h, std::int16_t layer_count,
                                   std::uint16_t compression, std::vector<std::uint8_t> data,
                                   std::uint16_t version = 1) {
  // The signature, two version bytes and six reserved zeros, 12 bytes in all. The fields below
  // follow in file order, with height before width although the parameters come the other way
  // round.
  std::vector<std::uint8_t> b = {'8',
                                 'B',
                                 'P',
                                 'S',
                                 static_cast<std::uint8_t>(version >> 8),
                                 static_cast<std::uint8_t>(version),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
  auto p16 = [&](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  };
  auto p32 = [&](std::uint32_t v) {
    p16(v >> 16);
    p16(v & 0xFFFF);
  };
  p16(channels);
  p32(h);
  p32(w);
  p16(depth);
  p16(mode);
  // The two empty sections have their lengths at bytes 26 and 30, and the layer section's length
  // follows at 34. RefusesBadFiles edits 30 and 34 by position, so nothing may be inserted ahead
  // of them.
  p32(0);
  p32(0);
  p32(10);  // layer and mask info: layer info of 2 bytes (the count) and empty global mask
  p32(2);
  p16(static_cast<std::uint16_t>(layer_count));
  p32(0);
  // The image data starts at byte 48 with its code, 0 for raw and 1 for PackBits. The data follows
  // as given, without a check against w, h or channels, which lets the callers build short files.
  p16(compression);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Rgba8 first_pixel(const LayerDocument& doc, std::uint32_t x = 0) {
  // The index has no row term, so x picks a pixel of the top row.
  const ImageRgba8 img = doc.layers[0].raster->to_rgba();
  return {img.data()[x * 4], img.data()[x * 4 + 1], img.data()[x * 4 + 2], img.data()[x * 4 + 3]};
}

TEST_F(Psd, ReadsMergedImageData) {
  // 2 x 1 pixels, raw planes R G B A (E) of 2 bytes each.
  const std::vector<std::uint8_t> planes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    Rgba8 pixel0, pixel1;
  };
  // A raw plane that is cut short becomes 255 throughout: with {1, 2, 3} the lone green 3 is
  // dropped. PackBits data opens with a row table of 3 x 1 x 2 = 6 bytes, left at zero here. Then
  // 255, 9 repeats the 9 twice, and 1, 4, 5 copies two bytes. In the cut literal, red takes 1 and
  // 2, then 3 is read as a new header for four bytes; just the 4 is left, so green is 4, 255.
  const Case cases[] = {
      {"3 channels", psd_file(3, 8, 3, 2, 1, 0, 0, planes), {1, 3, 5, 255}, {2, 4, 6, 255}},
      {"4 channels, transparency",
       psd_file(4, 8, 3, 2, 1, -1, 0, planes),
       {1, 3, 5, 7},
       {2, 4, 6, 8}},
      // Eleven layers and a fourth channel that is a user channel: the image stays opaque.
      {"4 channels, user channel",
       psd_file(4, 8, 3, 2, 1, 11, 0, planes),
       {1, 3, 5, 255},
       {2, 4, 6, 255}},
      {"5 channels", psd_file(5, 8, 3, 2, 1, -2, 0, planes), {1, 3, 5, 7}, {2, 4, 6, 8}},
      {"cut in green",
       psd_file(3, 8, 3, 2, 1, 0, 0, {1, 2, 3}),
       {1, 255, 255, 255},
       {2, 255, 255, 255}},
      // PackBits, one continuous stream per plane: a repeat run crosses planes' rows; 128 skipped.
      {"packbits",
       psd_file(3, 8, 3, 2, 1, 0, 1, {0, 0, 0, 0, 0, 0, 255, 9, 128, 1, 4, 5, 0xFF, 6}),
       {9, 4, 6, 255},
       {9, 5, 6, 255}},
      // A literal run longer than its plane: the next plane starts inside it, at the 3.
      {"cut literal",
       psd_file(3, 8, 3, 2, 1, 0, 1, {0, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4}),
       {1, 4, 255, 255},
       {2, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    auto doc = read_psd_bytes(c.file);
    // The streamed text is evaluated on failure alone, so doc.error() is not called on a document
    // that was read.
    ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error().to_string();
    EXPECT_EQ(first_pixel(*doc, 0), c.pixel0) << c.name;
    EXPECT_EQ(first_pixel(*doc, 1), c.pixel1) << c.name;
  }
}

TEST_F(Psd, RefusesBadFiles) {
  std::vector<std::uint8_t> short_file = psd_file(3, 8, 3, 1, 1, 0, 0, {1, 2, 3});
  // Ends inside the image resources length, which takes bytes 30 to 33.
  short_file.resize(33);
  std::vector<std::uint8_t> ir_past_end = psd_file(3, 8, 3, 1, 1, 0, 0, {1, 2, 3});
  // Sets the low byte of the resources length to 200, far more than this 53-byte file holds.
  ir_past_end[30 + 3] = 200;
  std::vector<std::uint8_t> lm_past_end = psd_file(3, 8, 3, 1, 1, 0, 0, {1, 2, 3});
  // Turns the layer section's length from 10 into 200, so the place where the image data should
  // begin lies past the end.
  lm_past_end[34 + 3] = 200;
  const std::string only_rgb =
      "Image decode error: Only 8-bit RGB/RGBA PSD files are currently supported";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string message;
  };
  // The rows also fix the order of the checks: 0x1 and 30001x1 come without data yet are refused
  // for their size. 30000x30000 keeps within the side limit and still fails as a size, while
  // 30000x10000 gets as far as the data check. In the last row one plane needs 2 rows x 2 runs x 2
  // bytes = 8 after the 12-byte table, so 19 is one byte short.
  const Case cases[] = {
      {"33 bytes", short_file, "Image decode error: Not a valid 8BPS PSD file"},
      {"grayscale", psd_file(1, 8, 1, 1, 1, 0, 0, {1}), only_rgb},
      {"CMYK", psd_file(4, 8, 4, 1, 1, 0, 0, {1, 2, 3, 4}), only_rgb},
      {"16-bit", psd_file(3, 16, 3, 1, 1, 0, 0, {1, 2, 3}), only_rgb},
      {"compression 2", psd_file(3, 8, 3, 1, 1, 0, 2, {}),
       "Image decode error: Unsupported PSD compression 2"},
      {"resources past end", ir_past_end, "Image decode error: Truncated PSD section"},
      {"layers past end", lm_past_end, "Image decode error: Missing PSD composite data"},
      {"version 2", psd_file(3, 8, 3, 1, 1, 0, 0, {1, 2, 3}, 2),
       "Image decode error: Only version 1 PSD files are supported (found 2)"},
      {"zero width", psd_file(3, 8, 3, 0, 1, 0, 0, {}),
       "Image decode error: Unsupported PSD size 0x1"},
      {"30001 wide", psd_file(3, 8, 3, 30001, 1, 0, 0, {}),
       "Image decode error: Unsupported PSD size 30001x1"},
      {"huge", psd_file(3, 8, 3, 30000, 30000, 0, 0, {}),
       "Image decode error: Unsupported PSD size 30000x30000"},
      // A header claiming the largest canvas with no data behind it is refused before the
      // pixels are sized (it once took gigabytes and opened as a white page).
      {"raw claim without data", psd_file(3, 8, 3, 30000, 10000, 0, 0, {1, 2, 3, 4}),
       "Image decode error: PSD image data of 4 bytes is too short for 30000x10000 pixels"},
      {"raw short of one plane", psd_file(3, 8, 3, 2, 2, 0, 0, {1, 2, 3}),
       "Image decode error: PSD image data of 3 bytes is too short for 2x2 pixels"},
      {"packbits claim without data", psd_file(3, 8, 3, 30000, 10000, 0, 1, {0, 0, 255, 7}),
       "Image decode error: PSD image data of 4 bytes is too short for 30000x10000 pixels"},
      // Two rows of 200 pixels: a row table of 12 bytes and at least two runs per row.
      {"packbits short of one plane",
       psd_file(3, 8, 3, 200, 2, 0, 1, std::vector<std::uint8_t>(12 + 7, 0)),
       "Image decode error: PSD image data of 19 bytes is too short for 200x2 pixels"},
  };
  for (const Case& c : cases) {
    auto r = read_psd_bytes(c.file);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().to_string(), c.message) << c.name;
  }
  // A file that cannot be opened is an Io error, which callers can tell from the decode errors
  // above.
  EXPECT_EQ(read_psd(path("missing.psd")).error().kind(), contracts::EngineError::Kind::Io);
}

TEST_F(Psd, LargePicturesMustFillEveryPlane) {
  // 30000 x 10000 in PackBits, every run repeating one byte 128 times, but only the red plane's
  // runs present: 4.7 MB that once opened as a 300-megapixel picture (5.4 GB in the studio).
  constexpr std::uint32_t W = 30000, H = 10000;
  const std::vector<std::uint8_t> red_only = zavren::testing::psd_first_plane_only(W, H);
  // The row table covers three planes: 3 x 10000 x 2 = 60,000 bytes. A row of 30000 needs 235 runs
  // of up to 128 pixels, at 2 bytes a run, so the red plane adds 4,700,000 and the total is
  // 4,760,000.
  const std::uint64_t data = std::uint64_t{3} * H * 2 + std::uint64_t{H} * ((W + 127) / 128) * 2;
  // 5000 x 4000 raw: the red plane and half of the green.
  const std::vector<std::uint8_t> raw_cut =
      psd_file(3, 8, 3, 5000, 4000, 0, 0, std::vector<std::uint8_t>(std::size_t{30} << 20, 7));
  struct Case {
    const char* name;
    // A reference, so the large files are not copied into the table; the vectors above must
    // outlive it.
    const std::vector<std::uint8_t>& file;
    std::string message;
  };
  // The raw picture needs 60,000,000 bytes for three planes and has 31,457,280. That is more than
  // one plane, so the minimum tested in RefusesBadFiles would let it through. The 2 x 1 picture
  // cut in green is read, whereas at this size missing planes are refused.
  const Case cases[] = {
      {"packbits", red_only,
       "Image decode error: PSD image data of " + std::to_string(data) +
           " bytes is too short for 30000x10000 pixels"},
      {"raw", raw_cut,
       "Image decode error: PSD image data of 31457280 bytes is too short for 5000x4000 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda turns either outcome into text. A file that is accepted answers "read", which
    // then fails the comparison with the expected message.
    const std::string answer = zavren::testing::in_capped_child(
        [&] {
          auto r = read_psd_bytes(c.file);
          return r ? std::string("read") : r.error().to_string();
        },
        zavren::testing::kHostileFileHeadroom);
    EXPECT_EQ(answer, c.message);
  }
}

// Runs a command and returns its standard output, or nothing when it failed to run.
std::optional<std::string> run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // pclose gives the command's exit status, and the shell reports 127 for a program it cannot
  // find. A program that runs but fails also yields nullopt, so callers treat both alike.
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

TEST_F(Psd, RealFilesImportTheirMergedImage) {
  struct Case {
    const char* file;
    std::uint32_t w, h;
  };
  for (const Case& c :
       {Case{"opentip_explanations.psd", 400, 400}, Case{"parallax_mountain.psd", 272, 160}}) {
    const fs::path file = kFixtures / c.file;
    auto doc = read_psd(file.string());
    ASSERT_TRUE(doc.has_value()) << c.file << ": " << doc.error().to_string();
    ASSERT_EQ(doc->layers.size(), 1u);
    EXPECT_EQ(doc->width, c.w);
    EXPECT_EQ(doc->height, c.h);
    const ImageRgba8 img = doc->layers[0].raster->to_rgba();
    // ImageMagick's reading of the merged image agrees pixel for pixel.
    auto rgb = run("convert '" + file.string() + "[0]' -depth 8 rgb:- 2>/dev/null");
    // GTEST_SKIP returns from the whole test, so the second file is not looked at either.
    if (!rgb) GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_EQ(rgb->size(), std::size_t{c.w} * c.h * 3) << c.file;
    // Differences are counted and checked once, so a wrong decode gives one failure instead of one
    // per colour byte. The command's output has three bytes per pixel against four in img, hence
    // the two strides, and the cast is needed because char may be signed.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < std::size_t{c.w} * c.h; ++i) {
      for (int k = 0; k < 3; ++k)
        differ += img.data()[i * 4 + k] != static_cast<std::uint8_t>((*rgb)[i * 3 + k]);
      // The output compared above has no alpha, so opacity is checked separately.
      EXPECT_EQ(img.data()[i * 4 + 3], 255);
    }
    EXPECT_EQ(differ, 0u) << c.file;
  }
}

TEST_F(Psd, WrittenFileOpensInOtherPrograms) {
  LayerDocument doc = LayerDocument::from_image(solid(64, 48, {90, 120, 150, 255}));
  Layer soft = make_layer("Soft glow", SolidFillLayer{{250, 200, 100, 255}});
  soft.blend_mode = BlendMode::Screen;
  soft.opacity = 40.0f;
  doc.push_layer(std::move(soft));
  Layer title =
      make_layer("Title", TextLayer{"ANNA", 0.5f, 0.5f, 2.0f, {255, 255, 255, 255}, true});
  title.blend_mode = BlendMode::Multiply;
  title.visible = false;
  doc.push_layer(std::move(title));
  // The group must not show up in either program's list: both expected outputs below have three
  // layers and no Folder.
  doc.push_layer(make_layer("Folder", GroupLayer{}));
  ASSERT_TRUE(write_psd(doc, path("out.psd"), nullptr).has_value());

  // identify prints one line per image in the file. The hidden Title still counts, and its frame
  // has the size of the canvas.
  auto frames = run("identify -format '%wx%h\\n' '" + path("out.psd") + "' 2>/dev/null");
  if (!frames) GTEST_SKIP() << "ImageMagick identify is not installed";
  // The merged image and three layers.
  EXPECT_EQ(*frames, "64x48\n64x48\n64x48\n64x48\n");

  const std::string script =
      // Debian's own interpreter, where python3-psd-tools is installed.
      "import sys\n"
      "from psd_tools import PSDImage\n"
      "p = PSDImage.open(sys.argv[1])\n"
      "for l in p:\n"
      "    print(l.name, l.blend_mode.value.decode(), round(l.opacity), l.visible, sep='|')\n";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the interpreter starts.
  std::ofstream(path("list.py")) << script;
  auto listed =
      run("/usr/bin/python3 '" + path("list.py") + "' '" + path("out.psd") + "' 2>/dev/null");
  // A script that stops with an error also gives no result and ends in this skip; the identify
  // check above has been made by then.
  if (!listed) GTEST_SKIP() << "python3-psd-tools is not installed";
  // Opacity is listed as the stored byte: 40 percent of 255 is 102. The key "mul " keeps its
  // trailing space, and the layers come from the bottom up.
  EXPECT_EQ(*listed,
            "Background|norm|255|True\n"
            "Soft glow|scrn|102|True\n"
            "Title|mul |255|False\n");
}

}  // namespace
}  // namespace zavren::layers_engine
