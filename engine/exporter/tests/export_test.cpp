/*
 * Drives export_image with synthetic and fixture pictures, then checks the written files byte by
 * byte or by reading them back through libpng, libtiff and the project's own decoder. Tests start
 * from settings_for, change the fields they are about and export into the fixture's temporary
 * folder. Expected successes usually go through run, while expected failures call export_image
 * directly so that the error can be inspected. Later tests put the render pipeline in front: a
 * picture is developed first and then encoded, so a failed develop has to stop before a file
 * appears. One test forks a writer process and kills it, which ties this code to POSIX.
 */
#include "zavren/exporter/export.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "test_support.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/text_reader.hpp"
#include "zavren/exporter/capabilities.hpp"
#include "zavren/exporter/jpeg_metadata.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/optics_db/lens_database.hpp"
#include "zavren/optics_db/optics_profile.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_metadata.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::exporter {
namespace {

using color_mgmt::ColorManager;
using color_mgmt::DisplayColorTarget;
using color_mgmt::MonitorIccState;
using contracts::ImageRgba8;
using testing::TempDir;
namespace fs = std::filesystem;

// Fields not set here keep the defaults of ExportSettings, so a test that depends on one of them
// should set it itself. Quality 90 is the lowest value at which a JPEG keeps every pixel's colour.
ExportSettings settings_for(const std::string& path, ExportFormat format) {
  ExportSettings s;
  s.output_path = path;
  s.format = format;
  s.jpeg_quality = 90;
  s.icc_profile = DisplayColorTarget::Srgb;
  s.dpi = 300;
  return s;
}

// GoogleTest builds a new fixture object for each test, so file names can be reused between tests,
// and one colour manager serves all exports within a test.
class ExportTest : public ::testing::Test {
 protected:
  // A failed export is recorded as a non-fatal failure and an empty result comes back, so the test
  // carries on and its later checks may fail too. The error text is only evaluated when the check
  // fails. The image is taken by value: a caller that passes a named image keeps its own copy for
  // further exports.
  ExportResult run(ImageRgba8 img, const ExportSettings& s,
                   const std::optional<std::string>& source = std::nullopt) {
    auto r = export_image(std::move(img), s, colours, source);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : ExportResult{};
  }
  // Searches subfolders as well, because an export may create the folders of its target path. The
  // marker is matched anywhere in the name, so the check doesn't depend on what stands before or
  // after it.
  bool no_temporary_files() const {
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.path().filename().string().find(".zavren-tmp-") != std::string::npos) return false;
    }
    return true;
  }
  TempDir dir;
  ColorManager colours{MonitorIccState{}};
};

TEST_F(ExportTest, JpegCarriesItsProfileAndReportsWhatItWrote) {
  const std::string path = dir.file("a/b/photo.jpg");  // both folders missing
  const ExportResult r = run(testing::gradient(320, 200), settings_for(path, ExportFormat::Jpg));
  EXPECT_EQ(r.output_path, path);
  EXPECT_EQ(r.width, 320u);
  EXPECT_EQ(r.height, 200u);
  EXPECT_EQ(r.format, ExportFormat::Jpg);
  EXPECT_EQ(r.icc_profile_name, "sRGB IEC61966-2.1");
  EXPECT_TRUE(r.icc_embedded);
  const auto bytes = testing::read_bytes(path);
  EXPECT_EQ(r.file_size_bytes, bytes.size());
  ASSERT_GT(bytes.size(), 20u);
  // 0xFF 0xD8 opens a JPEG and 0xFF 0xE2 is an APP2 segment, so the profile comes straight after
  // the start marker. Two length bytes follow at offsets 4 and 5, which puts the profile's
  // signature at offset 6.
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)),
            (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE2}));
  EXPECT_EQ(std::memcmp(bytes.data() + 6, "ICC_PROFILE", 11), 0);
  EXPECT_GE(r.export_ms, 0.0);
  EXPECT_TRUE(no_temporary_files());
}

TEST_F(ExportTest, QualityIsClampedTo50To100) {
  const ImageRgba8 img = testing::gradient(64, 48);
  // The quality is part of the file name, so exports at different values don't overwrite each
  // other. Only the bytes in memory are blanked; the file on disk stays as written.
  auto bytes_at = [&](std::uint8_t q) {
    ExportSettings s = settings_for(dir.file("q" + std::to_string(q) + ".jpg"), ExportFormat::Jpg);
    s.jpeg_quality = q;
    run(img, s);
    // The embedded profile carries its creation time: blank it (and the ID over it) so that two
    // exports compare by their pixels.
    auto bytes = testing::read_bytes(s.output_path);
    // The 18 bytes are the marker (2), the segment length (2), "ICC_PROFILE" with its NUL (12) and
    // the chunk number and count (2), so the profile starts at byte 20. This holds only while no
    // other segment precedes it, which is why these exports are given no source with EXIF.
    const std::size_t profile = 2 + 18;  // SOI, then the first APP2 header
    // In the ICC header the creation time takes 12 bytes from offset 24 and the profile ID 16
    // bytes from offset 84. In the file that makes bytes 44 to 55 and 104 to 119.
    std::fill(bytes.begin() + profile + 24, bytes.begin() + profile + 36, 0);
    std::fill(bytes.begin() + profile + 84, bytes.begin() + profile + 100, 0);
    return bytes;
  };
  EXPECT_EQ(bytes_at(0), bytes_at(50));
  EXPECT_EQ(bytes_at(10), bytes_at(50));
  EXPECT_EQ(bytes_at(255), bytes_at(100));
  // Shows that quality still matters inside the range; without this, an encoder that ignored the
  // setting would pass the three checks above.
  EXPECT_NE(bytes_at(75), bytes_at(50));
}

// The JPEG is encoded in strips joined by restart markers, and decodes to exactly the pixels of
// the same export pixels encoded in one piece, at both colour resolutions (quality 90 and up keeps
// every pixel's colour).
TEST_F(ExportTest, JpegStripsDecodeLikeAOnePieceEncoding) {
  auto photo = raw_io::decode_image_file(std::string(ZAVREN_FIXTURES_DIR) +
                                         "/photos/forest_path_2560x1600.jpg");
  ASSERT_TRUE(photo) << photo.error().text();
  // 92 and 75 lie on either side of the threshold of 90, so one pass covers full colour resolution
  // and the other the reduced one.
  for (const std::uint8_t quality : {92, 75}) {
    SCOPED_TRACE(static_cast<int>(quality));
    ExportSettings s = settings_for(dir.file("strips.jpg"), ExportFormat::Jpg);
    s.jpeg_quality = quality;
    run(photo->image, s);
    const auto written = testing::read_bytes(s.output_path);
    bool restart_interval = false;
    // 0xFF 0xDD is the marker that defines a restart interval. In compressed data a 0xFF byte is
    // followed by 0x00 or a restart marker, so the pixels themselves cannot produce this pair.
    // Writing the bound as i + 1 avoids an unsigned underflow if the file is empty.
    for (std::size_t i = 0; i + 1 < written.size(); ++i) {
      if (written[i] == 0xFF && written[i + 1] == 0xDD) restart_interval = true;
    }
    EXPECT_TRUE(restart_interval);
    // The reference goes through the same colour conversion as the export, so any difference after
    // decoding comes from how the JPEG was encoded. The last argument of encode_jpeg_rgb has to
    // follow the same threshold of 90 as the exporter.
    auto pixels = color_mgmt::export_transform_rgb8(colours, photo->image, s.icc_profile);
    ASSERT_TRUE(pixels);
    auto one_piece = raw_io::encode_jpeg_rgb(pixels->rgb, photo->image.width(),
                                             photo->image.height(), quality, quality >= 90);
    ASSERT_TRUE(one_piece);
    auto a = raw_io::decode_image_bytes(*one_piece);
    auto b = raw_io::decode_image_bytes(written);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->image.width(), photo->image.width());
    EXPECT_EQ(b->image.height(), photo->image.height());
    EXPECT_TRUE(a->image.data() == b->image.data());
  }
}

TEST_F(ExportTest, LongEdgeLimit) {
  struct Case {
    std::uint32_t w, h;
    std::uint32_t limit;
    std::uint32_t out_w, out_h;
  };
  // The short edge is rounded to the nearest pixel: 4000 * 2048 / 6000 = 1365.33 gives 1365, and
  // 200 * 64 / 300 = 42.67 gives 43.
  const Case cases[] = {
      {6000, 4000, 2048, 2048, 1365},  // the worked example: a 2048 box
      {2048, 1365, 2048, 2048, 1365},  // already fits: not resampled
      {1000, 800, 4000, 1000, 800},    // never enlarged
      {300, 200, 10, 64, 43},          // 10 acts as 64
      {300, 200, 30000, 300, 200},     // 30000 acts as 24000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " limit " << c.limit);
    ExportSettings s = settings_for(dir.file("edge.png"), ExportFormat::Png8);
    s.max_long_edge_px = c.limit;
    // A flat grey is enough here, since only the reported dimensions are compared.
    const ExportResult r = run(testing::solid(c.w, c.h, 128), s);
    EXPECT_EQ(r.width, c.out_w);
    EXPECT_EQ(r.height, c.out_h);
  }
}

TEST_F(ExportTest, UpscaleBeforeTheLimit) {
  ExportSettings s = settings_for(dir.file("up.png"), ExportFormat::Png8);
  // Factor 3 acts as 2, so a width of 50 becomes 100. Factor 9 acts as 4, so a height of 40
  // becomes 160.
  s.upscale_factor = 3;
  EXPECT_EQ(run(testing::gradient(50, 40), s).width, 100u);
  s.upscale_factor = 9;
  EXPECT_EQ(run(testing::gradient(50, 40), s).height, 160u);
  // The factor is still 9, so 50x40 first grows to 200x160 and is then reduced to a long edge of
  // 64: 160 * 64 / 200 = 51.2, giving 51. Without the upscale the picture would have stayed at
  // 50x40.
  s.max_long_edge_px = 64;
  const ExportResult limited = run(testing::gradient(50, 40), s);
  EXPECT_EQ(limited.width, 64u);
  EXPECT_EQ(limited.height, 51u);
  // At the 24000 cap the aspect ratio is kept, not stretched.
  EXPECT_EQ(upscaled_size(20000, 100, 2), (std::array<std::uint32_t, 2>{24000, 120}));
  // Four times the size would be 400x80000; scaling that by 24000 / 80000 gives 120x24000.
  EXPECT_EQ(upscaled_size(100, 20000, 4), (std::array<std::uint32_t, 2>{120, 24000}));
  EXPECT_EQ(upscaled_size(8000, 6000, 4), (std::array<std::uint32_t, 2>{24000, 18000}));
  // A picture that is already beyond the cap keeps its size: upscaling never shrinks it.
  EXPECT_EQ(upscaled_size(30000, 10, 2), (std::array<std::uint32_t, 2>{30000, 10}));
  // The cap leaves a scale of barely more than 1, and the short edge still comes out as one whole
  // pixel.
  EXPECT_EQ(upscaled_size(23999, 1, 4), (std::array<std::uint32_t, 2>{24000, 1}));
  EXPECT_EQ(upscaled_size(1, 1, 4), (std::array<std::uint32_t, 2>{4, 4}));
  // Factor 0 leaves the size alone instead of producing an empty picture.
  EXPECT_EQ(upscaled_size(7, 5, 0), (std::array<std::uint32_t, 2>{7, 5}));
}

TEST_F(ExportTest, Png16StoresTheConvertedValuesMostSignificantByteFirst) {
  const ImageRgba8 img = testing::gradient(9, 7);
  const ExportSettings s = settings_for(dir.file("deep.png"), ExportFormat::Png16);
  const ExportResult r = run(img, s);
  EXPECT_TRUE(r.icc_embedded);
  // The expected samples come from the same conversion to the same target profile, so the loop
  // below tests how they are stored, not the colour arithmetic.
  auto expected = color_mgmt::export_transform_rgb16(colours, img, DisplayColorTarget::Srgb);
  ASSERT_TRUE(expected);

  std::FILE* f = std::fopen(s.output_path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng needs the stream attached and the header read before the queries below can answer; rows
  // can be read only after that.
  png_init_io(png, f);
  png_read_info(png, info);
  EXPECT_EQ(png_get_bit_depth(png, info), 16);
  EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
  EXPECT_TRUE(png_get_valid(png, info, PNG_INFO_iCCP));
  // The settings ask for 300 dpi, yet a PNG gets no physical resolution chunk.
  EXPECT_FALSE(png_get_valid(png, info, PNG_INFO_pHYs));
  // Nine pixels of three samples at two bytes each: 54 bytes per row, or 27 samples.
  std::vector<std::uint8_t> row(9 * 6);
  for (std::uint32_t y = 0; y < 7; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (std::uint32_t i = 0; i < 27; ++i) {
      const std::uint16_t v = expected->rgb[y * 27 + i];
      // No byte swap is requested from libpng, so the row arrives in file order. A sample of
      // 0x1234 must read as 0x12 followed by 0x34.
      ASSERT_EQ(row[i * 2], v >> 8);
      ASSERT_EQ(row[i * 2 + 1], v & 0xFF);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
}

TEST_F(ExportTest, Tiff16LayoutResolutionAndProfile) {
  struct Case {
    std::uint32_t dpi;
    float written;
  };
  // The resolution is clamped to 72 to 1200: 30 is raised, 5000 is lowered and 300 passes through
  // unchanged.
  for (const Case c : {Case{30, 72}, Case{300, 300}, Case{5000, 1200}}) {
    ExportSettings s = settings_for(dir.file("print.tif"), ExportFormat::Tiff16);
    s.dpi = c.dpi;
    s.icc_profile = DisplayColorTarget::AdobeRgb;
    const ExportResult r = run(testing::gradient(33, 21), s);
    EXPECT_TRUE(r.icc_embedded);
    EXPECT_EQ(r.icc_profile_name, "Adobe RGB (1998)");
    const auto bytes = testing::read_bytes(s.output_path);
    ASSERT_GE(bytes.size(), 8u);
    // "II" marks little-endian byte order and 42 is the TIFF version number, stored low byte
    // first.
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<std::uint8_t>{'I', 'I', 42, 0}));
    TIFF* t = TIFFOpen(s.output_path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // TIFFGetField takes variable arguments, so the compiler can't check these types. Each
    // variable must have the width libtiff stores for its tag: 32 bits for the dimensions, 16 for
    // the small counts and codes, float for the resolutions.
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, spp = 0, unit = 0, compression = 0;
    float xres = 0, yres = 0;
    std::uint32_t icc_count = 0;
    void* icc = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    EXPECT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_count, &icc));
    EXPECT_EQ(w, 33u);
    EXPECT_EQ(h, 21u);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_EQ(xres, c.written);
    EXPECT_EQ(yres, c.written);
    // An ICC header alone is 128 bytes, so a larger count means the profile has content behind it.
    // The profile memory belongs to the open handle, so it must not be used after TIFFClose.
    EXPECT_GT(icc_count, 128u);
    TIFFClose(t);
  }
}

TEST_F(ExportTest, ExifIsCarriedOnlyIntoJpegFromAJpegSource) {
  // A JPEG source with Orientation 6 (made by exporting, then splicing an EXIF block in).
  const std::string plain = dir.file("plain.jpg");
  run(testing::gradient(40, 30), settings_for(plain, ExportFormat::Jpg));
  // The 32 bytes are the "Exif" prefix (6), a little-endian TIFF header pointing to offset 8 (8),
  // an entry count of one (2), the entry (12) and a zero offset for the next directory (4). The
  // entry is tag 0x0112, Orientation, type 3 (16-bit), count 1, value 6.
  std::vector<std::uint8_t> exif = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                    0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
  const auto spliced = splice_jpeg_metadata(testing::read_bytes(plain), exif, {});
  const std::string source = dir.file("source.jpg");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the export below reads it.
  std::ofstream(source, std::ios::binary)
      .write(reinterpret_cast<const char*>(spliced.data()), spliced.size());

  const std::string out = dir.file("kept.jpg");
  run(testing::gradient(40, 30), settings_for(out, ExportFormat::Jpg), source);
  const auto bytes = testing::read_bytes(out);
  // Byte 3 tells which segment comes first: 0xE1 is APP1, where EXIF lives, and 0xE2 is the APP2
  // of the colour profile. The later checks use the same byte to show that no EXIF was written.
  EXPECT_EQ(bytes[3], 0xE1);
  auto carried = find_exif_payload(bytes);
  ASSERT_TRUE(carried);
  // Skips the "Exif" prefix (6), the TIFF header (8), the entry count (2) and the entry's tag,
  // type and count (8), which lands on byte 24, where the source held 6.
  EXPECT_EQ((*carried)[6 + 8 + 2 + 8], 1);  // Orientation reset to 1

  ExportSettings off = settings_for(dir.file("dropped.jpg"), ExportFormat::Jpg);
  off.preserve_exif = false;
  run(testing::gradient(40, 30), off, source);
  EXPECT_EQ(testing::read_bytes(off.output_path)[3], 0xE2);
  // A camera raw source has no JPEG EXIF block to carry.
  const std::string raw = std::string(ZAVREN_FIXTURES_DIR) + "/raw/canon_eos30d.cr2";
  run(testing::gradient(40, 30), settings_for(dir.file("raw.jpg"), ExportFormat::Jpg), raw);
  EXPECT_EQ(testing::read_bytes(dir.file("raw.jpg"))[3], 0xE2);
  // PNG never carries EXIF.
  run(testing::gradient(40, 30), settings_for(dir.file("kept.png"), ExportFormat::Png8), source);
  const auto png = testing::read_bytes(dir.file("kept.png"));
  // Looks for the six-byte "Exif" prefix anywhere in the PNG.
  EXPECT_EQ(std::search(png.begin(), png.end(), exif.begin(), exif.begin() + 6), png.end());
}

TEST_F(ExportTest, WatermarkChoice) {
  const ImageRgba8 img = testing::solid(200, 150, 40);
  ExportSettings s = settings_for(dir.file("wm.png"), ExportFormat::Png8);
  run(img, s);
  const auto plain = testing::read_bytes(s.output_path);
  s.watermark_text = "  STUDIO  ";
  s.watermark_logo_path = "   ";  // blank: counts as no logo, so the text is drawn
  run(img, s);
  EXPECT_NE(testing::read_bytes(s.output_path), plain);
  // An undecodable logo fails before any file is written.
  s.output_path = dir.file("never.png");
  // The output path was changed to a name not used before, so its absence afterwards proves that
  // this export wrote nothing. The watermark text is still set, yet a named logo that can't be
  // loaded is an error and doesn't fall back to the text.
  s.watermark_logo_path = dir.file("missing-logo.png");
  auto r = export_image(img, s, colours, std::nullopt);
  ASSERT_FALSE(r);
  // rfind with start position 0 can match only at the beginning, so this is a "starts with" test
  // that leaves the path and cause open.
  EXPECT_EQ(r.error().to_string().rfind("Export error: Cannot load watermark logo ", 0), 0u);
  EXPECT_FALSE(fs::exists(s.output_path));
}

// A failed export leaves no temporary file behind and does not touch what is at the target.
TEST_F(ExportTest, FailuresLeaveNothingBehind) {
  const std::string target = dir.file("taken");
  fs::create_directories(target + "/inside");  // a folder stands where the file should go
  for (ExportFormat f :
       {ExportFormat::Jpg, ExportFormat::Png8, ExportFormat::Png16, ExportFormat::Tiff16}) {
    auto r =
        export_image(testing::gradient(20, 20), settings_for(target, f), colours, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), contracts::EngineError::Kind::Export);
    EXPECT_TRUE(fs::is_directory(target + "/inside"));
  }
  EXPECT_TRUE(no_temporary_files());

  // An earlier export survives a later one that fails.
  const std::string good = dir.file("good.jpg");
  run(testing::gradient(20, 20), settings_for(good, ExportFormat::Jpg));
  const auto before = testing::read_bytes(good);
  // The missing logo forces the failure, and the larger picture makes sure that an accidental
  // overwrite would change the bytes.
  ExportSettings failing = settings_for(good, ExportFormat::Jpg);
  failing.watermark_logo_path = dir.file("nope.png");
  EXPECT_FALSE(export_image(testing::gradient(40, 40), failing, colours, std::nullopt));
  EXPECT_EQ(testing::read_bytes(good), before);

  // The output folder cannot be created under a regular file.
  std::ofstream(dir.file("file")) << "x";
  // The export would have to create "file/sub", but "file" is a regular file, so the error comes
  // from the folder step, before any encoding result could be stored.
  auto r = export_image(testing::gradient(20, 20),
                        settings_for(dir.file("file/sub/x.jpg"), ExportFormat::Jpg), colours,
                        std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("Export error: Cannot create export dir: ", 0), 0u);
}

TEST_F(ExportTest, TargetPathsThatAreLongReadOnlyOrLinks) {
  // A name near the file system's limit of 255 bytes still exports (the temporary name beside it
  // must not exceed the limit).
  const std::string long_name = dir.file(std::string(250, 'n') + ".jpg");
  // The name is 250 + 4 = 254 bytes, one below the limit. Adding even the temporary marker to the
  // whole name would go past it.
  run(testing::gradient(20, 20), settings_for(long_name, ExportFormat::Jpg));
  EXPECT_GT(fs::file_size(long_name), 0u);
  EXPECT_TRUE(no_temporary_files());

  // A file marked read-only is left as it is, for every format.
  const std::string locked = dir.file("locked.jpg");
  std::ofstream(locked) << "keep me";
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // On POSIX, replacing a file by rename depends on the permissions of the folder, not of the
  // file, so a read-only target is not protected by the rename alone. Any change to how the target
  // is replaced must keep this refusal.
  for (ExportFormat f :
       {ExportFormat::Jpg, ExportFormat::Png8, ExportFormat::Png16, ExportFormat::Tiff16}) {
    auto r =
        export_image(testing::gradient(20, 20), settings_for(locked, f), colours, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("Permission denied"), std::string::npos)
        << r.error().to_string();
  }
  EXPECT_EQ(testing::read_bytes(locked),
            (std::vector<std::uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_TRUE(no_temporary_files());

  // A NUL character in the path: the file named by the part before it is not touched.
  const std::string cut = dir.file("cut.jpg");
  std::ofstream(cut) << "first";
  for (ExportFormat f : {ExportFormat::Jpg, ExportFormat::Tiff16}) {
    // The NUL is added as a one-character string because a "\0" literal would append nothing. A C
    // call given this path would stop at the NUL and see "cut.jpg", which is why the path must be
    // refused as a whole.
    auto r =
        export_image(testing::gradient(20, 20),
                     settings_for(cut + std::string(1, '\0') + "/x.png", f), colours, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("Invalid argument"), std::string::npos);
  }
  EXPECT_EQ(testing::read_bytes(cut), (std::vector<std::uint8_t>{'f', 'i', 'r', 's', 't'}));

  // A symbolic link at the target is replaced by the new file; what it pointed to is untouched.
  const std::string pointed = dir.file("pointed.txt");
  std::ofstream(pointed) << "other";
  const std::string link = dir.file("link.jpg");
  fs::create_symlink(pointed, link);
  // The replacement acts on the directory entry; opening the link for writing would have followed
  // it and overwritten the other file.
  run(testing::gradient(20, 20), settings_for(link, ExportFormat::Jpg));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_bytes(pointed), (std::vector<std::uint8_t>{'o', 't', 'h', 'e', 'r'}));
}

TEST_F(ExportTest, OnePixelExportsAndAnEmptyImageFailsCleanly) {
  for (ExportFormat f :
       {ExportFormat::Jpg, ExportFormat::Png8, ExportFormat::Png16, ExportFormat::Tiff16}) {
    SCOPED_TRACE(static_cast<int>(f));
    // The name has no extension: the format comes from the settings, not from the path.
    ExportSettings s = settings_for(dir.file("one"), f);
    s.watermark_text = "Studio";
    // A limit and a resolution of 0 must be accepted, and neither may change the 1x1 size or block
    // the upscale to 4 further down.
    s.max_long_edge_px = 0;
    s.dpi = 0;
    const ExportResult one = run(testing::gradient(1, 1), s);
    EXPECT_EQ(one.width, 1u);
    EXPECT_EQ(one.height, 1u);
    EXPECT_EQ(one.file_size_bytes, fs::file_size(dir.file("one")));
    s.upscale_factor = 4;
    EXPECT_EQ(run(testing::gradient(1, 1), s).width, 4u);

    // Nothing to encode: an error, and neither a file nor a temporary one is left.
    for (const auto& [w, h] : {std::pair{0u, 0u}, std::pair{0u, 7u}, std::pair{7u, 0u}}) {
      const std::string empty = dir.file("empty");
      // Each pair describes zero pixels, so the empty buffer matches the dimensions and the image
      // itself is valid; the refusal has to come from the export.
      auto r = export_image(ImageRgba8::from_raw(w, h, {}).value(), settings_for(empty, f), colours,
                            std::nullopt);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), contracts::EngineError::Kind::Export);
      EXPECT_FALSE(fs::exists(empty));
    }
  }
  EXPECT_TRUE(no_temporary_files());
}

TEST_F(ExportTest, AKilledExportLeavesTheEarlierFileWhole) {
  // An export killed while it writes: the earlier file at the target stays as it was, and no
  // partial file takes its place.
  const std::string target = dir.file("kept.png");
  run(testing::gradient(64, 48), settings_for(target, ExportFormat::Png16));
  const auto before = testing::read_bytes(target);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // After a fork the child has only the thread that called it, so work handed to the parent's
  // worker threads would never finish. The child therefore turns parallel work off first and
  // builds its own colour manager.
  if (child == 0) {
    // A large uncompressed TIFF takes long enough to write to be caught in the middle.
    support::set_parallel_enabled(false);
    ColorManager own{MonitorIccState{}};
    // The loop has no exit, so the child never returns into GoogleTest or destroys its copy of the
    // fixture, which would delete the folder the parent still uses. It ends when the parent kills
    // it.
    for (;;) {
      (void)export_image(testing::gradient(3000, 2000), settings_for(target, ExportFormat::Tiff16),
                         own, std::nullopt);
    }
  }
  // Wait for a temporary file with data in it, then kill the writer.
  bool caught = false;
  // Up to 20000 rounds with a pause of 500 microseconds give the writer at least about ten seconds
  // to be caught.
  for (int i = 0; i < 20000 && !caught; ++i) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      std::error_code ec;
      // The file can vanish between the listing and the size query, when an export finishes.
      // file_size then returns the largest possible value, which would pass the 4096 test, so the
      // error code has to be checked as well.
      if (entry.path().filename().string().find(".zavren-tmp-") != std::string::npos &&
          fs::file_size(entry.path(), ec) > 4096 && !ec) {
        caught = true;
      }
    }
    if (!caught) ::usleep(500);
  }
  ::kill(child, SIGKILL);
  // The child is killed and reaped before the assertion below, so a miss leaves no endless writer
  // behind and nothing can change the target while it is being read.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(caught);
  // Either the earlier file or, had a whole export finished first, a complete new one.
  const auto after = testing::read_bytes(target);
  // The earlier file was a PNG, so a first byte of 'I' shows a TIFF took its place. Its pixels
  // alone need 3000 * 2000 * 6 = 36,000,000 bytes, and a smaller file would be a partial one.
  if (after != before) {
    ASSERT_GE(after.size(), 8u);
    EXPECT_EQ(after[0], 'I');
    EXPECT_EQ(after.size(), fs::file_size(target));
    EXPECT_GT(after.size(), 3000u * 2000 * 6);
  }
}

TEST(ExportRecords, SettingsReadingAndResultWriting) {
  // Covers three kinds of input at once: a null optional becomes an empty one, an unknown key is
  // ignored, and keys left out, such as the upscale factor and watermark opacity, take the
  // defaults checked below.
  const std::string text =
      R"({"outputPath":"/x/y.jpg","format":"tiff16","jpegQuality":88,"iccProfile":"display_p3","dpi":240,)"
      R"("maxLongEdgePx":null,"watermarkText":null,"unknown":1})";
  auto read = contracts::json::read_json_text<ExportSettings>(text);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->format, ExportFormat::Tiff16);
  EXPECT_EQ(read->icc_profile, DisplayColorTarget::DisplayP3);
  EXPECT_EQ(read->dpi, 240u);
  EXPECT_EQ(read->max_long_edge_px, std::nullopt);
  EXPECT_EQ(read->upscale_factor, 1);
  EXPECT_EQ(read->watermark_opacity, 0.45f);
  EXPECT_EQ(read->watermark_position, WatermarkPosition::BottomRight);
  EXPECT_EQ(read->watermark_scale, 0.16f);
  EXPECT_TRUE(read->preserve_exif);
  // The same record without "dpi", which has no default: reading fails and the message names the
  // key.
  auto missing = contracts::json::read_json_text<ExportSettings>(
      R"({"outputPath":"/x/y.jpg","format":"jpg","jpegQuality":88,"iccProfile":"srgb"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("dpi"), std::string::npos);

  // The format is left unset on purpose of the default, which is written as "jpg" below.
  ExportResult r;
  r.output_path = "/x/y.jpg";
  r.width = 10;
  r.height = 5;
  r.icc_profile_name = "sRGB IEC61966-2.1";
  r.icc_embedded = true;
  r.file_size_bytes = 1234;
  r.export_ms = 1.5;
  std::string out;
  contracts::json::write_json_text(out, r);
  // Compares the whole text, so key names, key order and the absence of spaces are all fixed;
  // renaming or reordering a field breaks this check.
  EXPECT_EQ(
      out,
      R"({"outputPath":"/x/y.jpg","width":10,"height":5,"format":"jpg","iccProfileName":"sRGB IEC61966-2.1",)"
      R"("iccEmbedded":true,"fileSizeBytes":1234,"exportMs":1.5})");
}

TEST(Capabilities, TheSevenPureMathEntries) {
  const auto caps = exporter_capabilities();
  // Stops the test on a wrong count, since the checks below index the list directly.
  ASSERT_EQ(caps.size(), 7u);
  const char* ids[] = {"pure_acescg_raw",
                       "pure_freq_separation",
                       "pure_lab_skin",
                       "pure_manual_mls",
                       "pure_manual_masks",
                       "pure_dodge_burn_heal",
                       "pure_wavelet_denoise_expand"};
  // The ids are compared by position, so the order of the list counts as well as its contents.
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(caps[i].id, ids[i]);
    EXPECT_FALSE(caps[i].requires_ai);
    EXPECT_TRUE(caps[i].installed && caps[i].enabled);
    EXPECT_EQ(caps[i].license, "Native");
    EXPECT_EQ(caps[i].disk_size_mb, 0u);
  }
  EXPECT_EQ(caps[4].category, "masks");
  EXPECT_EQ(caps, exporter_capabilities());
  std::string out;
  contracts::json::write_json_text(out, caps[0]);
  EXPECT_EQ(
      out,
      R"({"id":"pure_acescg_raw","nameKey":"capabilities.acescgRaw","category":"develop","requiresAi":false,)"
      R"("installed":true,"enabled":true,"license":"Native","diskSizeMb":0})");
}

// The export's road, as the studio takes it: the render pipeline develops the photo for export,
// and only a picture it returns is encoded.
class RenderedExportTest : public ExportTest {
 protected:
  // Metadata travels as a plain pointer and may be null, meaning the photo has none. The
  // pointed-to object must live until the call returns.
  Result<render_pipeline::RenderedPicture, contracts::EngineError> render(
      const ImageRgba8& source, const contracts::PreviewAdjustments& a,
      render_pipeline::Purpose purpose, const raw_io::PhotoMetadata* metadata) {
    auto request =
        render_pipeline::RenderRequest::of(purpose, render_pipeline::borrowed(source), a);
    request.metadata = metadata;
    render_pipeline::RenderEngines engines;
    engines.gpu = &engine;
    return render_pipeline::render(request, engines);
  }
  Result<ExportResult, contracts::EngineError> render_and_export(
      const ImageRgba8& source, const contracts::PreviewAdjustments& a, const std::string& out,
      render_pipeline::Purpose purpose, const raw_io::PhotoMetadata* metadata) {
    // An error from the develop returns from here unchanged, so export_image is not reached and
    // the caller sees the error of the stage that failed.
    auto rendered = ZAVREN_TRY(render(source, a, purpose, metadata));
    return export_image(std::move(rendered.image), settings_for(out, ExportFormat::Jpg), colours,
                        std::nullopt, metadata);
  }
  gpu_core::GpuDevelopEngine engine{gpu_core::GpuEngineInfo{}};
};

TEST_F(RenderedExportTest, ADevelopedPictureIsWrittenAndAFailedDevelopWritesNothing) {
  contracts::PreviewAdjustments a;
  a.exposure = 0.5f;
  const ImageRgba8 source = testing::gradient(64, 48);
  const std::string out = dir.file("developed.jpg");
  auto r = render_and_export(source, a, out, render_pipeline::Purpose::Export, nullptr);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->width, 64u);
  EXPECT_EQ(r->file_size_bytes, fs::file_size(out));
  // The exposure reached the file: it is brighter than the same photo undeveloped.
  const std::string plain = dir.file("plain.jpg");
  ASSERT_TRUE(export_image(testing::gradient(64, 48), settings_for(plain, ExportFormat::Jpg),
                           colours, std::nullopt));
  // Averages the green channel: four bytes per pixel, the second one taken. Both files are decoded
  // from disk, so the comparison covers the encoded result, not just the picture in memory.
  const auto mean = [](const std::string& path) {
    const auto decoded = raw_io::decode_image_bytes(testing::read_bytes(path)).value();
    const auto& px = decoded.image.data();
    double sum = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) sum += px[i + 1];
    return sum / static_cast<double>(px.size() / 4);
  };
  // The margin of 5 levels out of 255 keeps small JPEG rounding differences from counting as a
  // brighter picture.
  EXPECT_GT(mean(out), mean(plain) + 5);

  // A stage that fails ends the export before anything is written, with its own error.
  const render_pipeline::ScopedExtraStage broken(
      "broken", [](const render_pipeline::RenderRequest&, contracts::Rgba8View) {
        // Stands in for a tool that fails during the render. It is installed only after the
        // successful export above, because renders that follow will fail.
        return Result<void, contracts::EngineError>(
            Err(contracts::EngineError::ToolIsolatedFailure("denoise", "kernel failed")));
      });
  for (const auto purpose :
       {render_pipeline::Purpose::Export, render_pipeline::Purpose::BatchExport}) {
    const std::string never = dir.file("never.jpg");
    auto failed = render_and_export(source, a, never, purpose, nullptr);
    ASSERT_FALSE(failed);
    // The text is built from the tool name and message inside the error; the stage's own name,
    // "broken", does not appear.
    EXPECT_EQ(failed.error().to_string(), "Tool 'denoise' isolated failure: kernel failed");
    EXPECT_FALSE(fs::exists(never));
  }
  EXPECT_TRUE(no_temporary_files());
}

// The photo's capture metadata reaches the lens and camera profile stage of the export's develop,
// as it does the preview's: the lens is corrected at the photo's own focal length.
TEST_F(RenderedExportTest, ThePhotosMetadataReachesTheLensStage) {
  // A zoom of the embedded database, shot at its widest: without the photo's focal length the
  // stage corrects the middle of the zoom's range, whose distortion is another.
  const optics_db::OpticsDb& db = optics_db::optics_db_instance();
  // Needs at least two distortion points, the first below half of the middle focal length and the
  // last above the middle. A 24-120 mm zoom has its middle at 72, so points at 24 and 120 qualify
  // (24 < 36, 120 > 72). A 24-70 mm zoom has its middle at 47, and 24 is not below 23.5.
  const auto zoom = std::find_if(db.lenses.begin(), db.lenses.end(), [](const auto& lens) {
    const float middle = (lens.focal_min_mm + lens.focal_max_mm) / 2.0f;
    return lens.distortion.size() >= 2 && lens.distortion.front().focal_mm < middle / 2.0f &&
           lens.distortion.back().focal_mm > middle;
  });
  ASSERT_NE(zoom, db.lenses.end());
  contracts::PreviewAdjustments a;
  a.optics_profile.enabled = true;
  a.optics_profile.selected_lens_id = zoom->id;
  a.optics_profile.distortion_strength = 100;
  raw_io::PhotoMetadata meta;
  // Uses the focal length of the first distortion point, so the correction differs clearly from
  // the one for the middle of the range.
  meta.focal_length_mm = zoom->distortion.front().focal_mm;
  const ImageRgba8 source = testing::gradient(160, 120);
  // The lens stage alone, then the rest of the develop.
  const auto lens_then_develop = [&](const raw_io::PhotoMetadata* metadata) {
    const ImageRgba8 corrected =
        optics_db::apply_optics_profile(
            source, a.optics_profile,
            metadata != nullptr ? std::optional<raw_io::PhotoMetadata>(*metadata) : std::nullopt)
            .value();
    // The lens is already corrected at this point, so the profile is switched off to keep the
    // develop from correcting it a second time.
    contracts::PreviewAdjustments rest = a;
    rest.optics_profile.enabled = false;
    return render(corrected, rest, render_pipeline::Purpose::Develop, nullptr).value().image;
  };
  // Guards the test itself: if both corrections gave the same picture, the comparisons below could
  // not tell whether the metadata had arrived.
  EXPECT_NE(lens_then_develop(&meta), lens_then_develop(nullptr)) << zoom->id;
  struct Case {
    render_pipeline::Purpose purpose;
    const raw_io::PhotoMetadata* metadata;
  };
  for (const Case& c : {Case{render_pipeline::Purpose::Export, &meta},
                        Case{render_pipeline::Purpose::Export, nullptr},
                        Case{render_pipeline::Purpose::BatchExport, &meta}}) {
    SCOPED_TRACE(render_pipeline::purpose_name(c.purpose));
    auto rendered = render(source, a, c.purpose, c.metadata);
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    // Exact equality also fixes the order of the stages: the lens is corrected on the source
    // before the other adjustments, and an export develops to the same pixels as Purpose::Develop.
    EXPECT_EQ(rendered->image, lens_then_develop(c.metadata));
    // Only success is checked here; the pixels were compared before encoding, and each case
    // overwrites the same file.
    ASSERT_TRUE(render_and_export(source, a, dir.file("lens.jpg"), c.purpose, c.metadata));
  }
}

}  // namespace
}  // namespace zavren::exporter
