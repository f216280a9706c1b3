/*
 * Checks how .cube lookup tables and DCP camera profiles are parsed, sampled and cached. Text or
 * bytes built in memory go straight to load_cube_lut and parse_dcp_profile, which pins exact error
 * messages and defaults. Files on disk go through cached_cube_lut and cached_dcp_profile, which
 * add file errors and, for tables, reuse of an unchanged file. A parsed table is judged by
 * sampling it, a profile by its rendering matrix followed by apply.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "zavren/optics_db/cube_lut.hpp"
#include "zavren/optics_db/dcp_profile.hpp"

namespace zavren::optics_db {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

// Binary mode keeps line endings as given, so "\r\n" and odd bytes reach the reader unchanged. The
// stream is a temporary that closes at the end of its statement, so the bytes are on disk before
// the path is returned. A second call with the same name replaces the content, which the cache
// test relies on.
fs::path write_temp(const std::string& name, std::string_view bytes) {
  const fs::path dir = fs::temp_directory_path() / "zavren_optics_db_tests";
  fs::create_directories(dir);
  const fs::path p = dir / name;
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// Red runs fastest: the entry for (r, g, b) is at r + 2g + 4b, so the second row is pure red and
// the fifth pure blue. Each row equals its own grid position, so interpolation must return its
// input.
const char* kIdentity2 = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

TEST(CubeLut, IdentityTableKeepsColours) {
  auto lut = load_cube_lut(kIdentity2);
  ASSERT_TRUE(lut);
  // The text has no TITLE line, so the default title appears.
  EXPECT_EQ(lut->title, "Custom 3D LUT");
  for (auto c : {std::array<float, 3>{0.1f, 0.5f, 0.9f},
                 {0.9f, 0.2f, 0.4f},
                 {0.3f, 0.3f, 0.3f},
                 {1, 1, 1}}) {
    auto out = lut->sample(c[0], c[1], c[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c[i], 1e-6);
  }
}

TEST(CubeLut, HeaderErrors) {
  struct Case {
    std::string text, message;
  };
  // The size must be a plain whole number: "17.0", a minus sign and letters fail as digits, while
  // an overlong number has its own message. A 1D keyword is refused even after a complete 3D
  // table. Rows without any size line are counted against size 0.
  const Case cases[] = {
      {"LUT_3D_SIZE 1\n", "Unsupported LUT_3D_SIZE 1 (expected 2..=65)"},
      {"LUT_3D_SIZE 66\n", "Unsupported LUT_3D_SIZE 66 (expected 2..=65)"},
      {"LUT_3D_SIZE -4\n", "Invalid LUT_3D_SIZE: invalid digit found in string"},
      {"LUT_3D_SIZE x\n", "Invalid LUT_3D_SIZE: invalid digit found in string"},
      {"LUT_3D_SIZE 17.0\n", "Invalid LUT_3D_SIZE: invalid digit found in string"},
      {"LUT_3D_SIZE    \n", "Invalid LUT_3D_SIZE: cannot parse integer from empty string"},
      {"LUT_3D_SIZE 99999999999999999999999\n",
       "Invalid LUT_3D_SIZE: number too large to fit in target type"},
      {std::string(kIdentity2) + "LUT_1D_SIZE 4\n",
       "1D .cube LUTs are not supported; please provide a 3D .cube LUT"},
      {"0 0 0\n", "Malformed .cube 3D LUT: size=0, expected 0 entries, got 1"},
  };
  for (const Case& c : cases) {
    auto r = load_cube_lut(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), "Invalid parameter: " + c.message) << c.text;
  }
  // 17³ is 4913, so 4912 rows leave the table exactly one short.
  std::string missing_one = "LUT_3D_SIZE 17\n";
  for (int i = 0; i < 4912; ++i) missing_one += "0 0 0\n";
  EXPECT_EQ(load_cube_lut(missing_one).error().text(),
            "Malformed .cube 3D LUT: size=17, expected 4913 entries, got 4912");
}

TEST(CubeLut, LinesCommentsAndDomain) {
  // Ten lines follow the size line's place in spirit of rows, yet eight entries must result:
  // trailing comments and a fourth number are ignored, and only one of "0 1" and "0 abc 1 0" may
  // supply the 0 1 0 row. The carriage return must not end up in the title.
  const std::string text =
      "TITLE \"Warm\"\r\n# comment\nDOMAIN_MIN 0 0\nDOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n"
      "0 0 0 # black\n1 0 0 9\n0 1\n0 abc 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  auto lut = load_cube_lut(text);
  ASSERT_TRUE(lut) << lut.error().to_string();
  EXPECT_EQ(lut->title, "Warm");
  EXPECT_EQ(lut->domain_min, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(lut->domain_max, (std::array<float, 3>{2, 2, 2}));
  auto out = lut->sample(1.0f, 0.5f, 2.0f);  // halved before the lookup
  EXPECT_NEAR(out[0], 0.5f, 1e-6);
  EXPECT_NEAR(out[1], 0.25f, 1e-6);
  EXPECT_NEAR(out[2], 1.0f, 1e-6);
  out = lut->sample(-3.0f, 9.0f, 0.0f);  // outside the domain: the grid's edge
  EXPECT_NEAR(out[0], 0.0f, 1e-6);
  EXPECT_NEAR(out[1], 1.0f, 1e-6);
}

TEST(CubeLut, RealFixturesLoadAndChangeColours) {
  struct Case {
    const char* file;
    std::uint32_t size;
  };
  for (const Case& c :
       {Case{"kdenlive_cinematic_16.cube", 16}, Case{"kdenlive_blue_tint_33.cube", 33},
        Case{"obs_grayscale_32.cube", 32}}) {
    auto lut = cached_cube_lut((kFixtures / "cube" / c.file).string());
    ASSERT_TRUE(lut) << lut.error().to_string();
    EXPECT_EQ((*lut)->size, c.size);
    // A table holds size³ colours, 4096 for the 16-point one.
    EXPECT_EQ((*lut)->entries.size(), std::size_t{c.size} * c.size * c.size);
  }
  auto grey = cached_cube_lut((kFixtures / "cube/obs_grayscale_32.cube").string());
  auto out = (*grey)->sample(0.9f, 0.2f, 0.1f);
  EXPECT_NEAR(out[0], out[1], 1e-5);
  EXPECT_NEAR(out[1], out[2], 1e-5);
  // A grey made as a weighted mean lies strictly between the smallest and largest input channel.
  EXPECT_GT(out[0], 0.1f);
  EXPECT_LT(out[0], 0.9f);
}

TEST(CubeLut, CacheReadsOnceAndSeesEdits) {
  const fs::path p = write_temp("cached.cube", kIdentity2);
  auto a = cached_cube_lut(p.string());
  auto b = cached_cube_lut(p.string());
  ASSERT_TRUE(a && b);
  // Both results must point to the same table object; equal contents would not prove that the
  // cache was used.
  EXPECT_EQ(a->get(), b->get());
  // Rewritten a second later, however fast the test runs.
  const fs::file_time_type first_written = fs::last_write_time(p);
  write_temp("cached.cube", std::string("TITLE changed\n") + kIdentity2);
  fs::last_write_time(p, first_written + std::chrono::seconds(1));
  auto c = cached_cube_lut(p.string());
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->title, "changed");
  auto missing = cached_cube_lut("/nonexistent/x.cube");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), EngineError::Kind::Io);
  // rfind with position 0 tests for a prefix. The rest of the message is left open because the
  // system's wording varies.
  EXPECT_EQ(missing.error().text().rfind("Failed reading .cube LUT /nonexistent/x.cube: ", 0), 0u);
  // A lone 0xE9 followed by a newline is not valid UTF-8.
  EXPECT_FALSE(cached_cube_lut(write_temp("latin1.cube", "TITLE \xE9\n").string()));
  EXPECT_FALSE(cached_cube_lut("/dev/zero"));  // not a regular file: refused, never read
}

// Little-endian header: "II", magic at byte 2, directory offset at byte 4, zeros after that. With
// the directory at 8, its entry count therefore reads as 0. The total must be at least 8, since
// the writes are unchecked.
std::vector<std::uint8_t> dcp_header(std::uint16_t magic, std::uint32_t ifd, std::size_t total) {
  std::vector<std::uint8_t> d(total, 0);
  d[0] = d[1] = 'I';
  d[2] = static_cast<std::uint8_t>(magic);
  d[3] = static_cast<std::uint8_t>(magic >> 8);
  for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<std::uint8_t>(ifd >> (8 * i));
  return d;
}

TEST(DcpProfile, StructuralErrors) {
  EXPECT_EQ(parse_dcp_profile(std::vector<std::uint8_t>(15, 0)).error().text(),
            "DCP file too small");
  auto im = dcp_header(0x4352, 8, 16);
  // "IM" matches neither byte order mark.
  im[1] = 'M';
  EXPECT_EQ(parse_dcp_profile(im).error().text(),
            "Invalid DCP header (expected TIFF II or MM byte order)");
  EXPECT_EQ(parse_dcp_profile(dcp_header(0x2B, 8, 16)).error().text(),
            "Unrecognized DCP magic 0x2B");
  // In a 16-byte file offset 16 is already the end, 15 leaves one byte for the two-byte entry
  // count, and 0xFFFFFFFF would wrap if 32-bit arithmetic added to it.
  EXPECT_EQ(parse_dcp_profile(dcp_header(0x4352, 16, 16)).error().text(), "Invalid DCP IFD offset");
  EXPECT_EQ(parse_dcp_profile(dcp_header(0x4352, 15, 16)).error().text(), "Invalid DCP IFD offset");
  EXPECT_EQ(parse_dcp_profile(dcp_header(0x4352, 0xFFFFFFFF, 16)).error().text(),
            "Invalid DCP IFD offset");
  // The ordinary TIFF magic 42 is accepted too, and a directory without entries is a valid profile
  // made of defaults.
  auto empty = parse_dcp_profile(dcp_header(42, 8, 16));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->name, "Custom DCP Profile");
  EXPECT_FALSE(empty->has_tone_curve);
  // With an identity matrix and no curve, apply is left with only the sRGB encoding of its linear
  // input.
  auto out = empty->apply(kIdentityMatrix3, 0.2f, 0.5f, 1.0f);
  EXPECT_NEAR(out[0], srgb_encode(0.2f), 1e-6);
}

TEST(DcpProfile, RealProfilesLoadAndRender) {
  auto canon20d = cached_dcp_profile((kFixtures / "dcp/canon_eos_20d.dcp").string());
  ASSERT_TRUE(canon20d) << canon20d.error().to_string();
  EXPECT_EQ((*canon20d)->name, "Canon EOS 20D");
  EXPECT_TRUE((*canon20d)->has_tone_curve);
  ASSERT_TRUE((*canon20d)->color_matrix.has_value());
  // Rendered for a photo of another camera, white stays white.
  const Matrix3 other = {0.6257f, -0.0303f, -0.1000f, -0.7880f, 1.5621f,
                         0.2396f, -0.1714f, 0.1904f,  0.7046f};
  const Matrix3 m = (*canon20d)->rendering_matrix(other);
  EXPECT_NE(m, kIdentityMatrix3);
  // Rows that sum to 1 map equal red, green and blue to equal values, which is what keeps white
  // and greys neutral.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i * 3] + m[i * 3 + 1] + m[i * 3 + 2], 1.0f, 1e-5);
  // Without the decoder's matrix there is nothing to render relative to.
  EXPECT_EQ((*canon20d)->rendering_matrix(std::nullopt), kIdentityMatrix3);
  auto grey = (*canon20d)->apply(kIdentityMatrix3, 0.18f, 0.18f, 0.18f);
  EXPECT_NE(grey[0], srgb_encode(0.18f));  // the tone curve changes a mid grey
  auto nikon = cached_dcp_profile((kFixtures / "dcp/nikon_d850.dcp").string());
  ASSERT_TRUE(nikon);
  EXPECT_TRUE((*nikon)->has_tone_curve);  // two points: the identity curve
  auto c = (*nikon)->apply((*nikon)->rendering_matrix(other), 0.5f, 0.5f, 0.5f);
  EXPECT_NEAR(c[0], c[1], 0.01f);
  auto canon5d = cached_dcp_profile((kFixtures / "dcp/canon_eos_5d.dcp").string());
  ASSERT_TRUE(canon5d);
  EXPECT_FALSE((*canon5d)->has_tone_curve);
  EXPECT_TRUE((*canon5d)->color_matrix || (*canon5d)->forward_matrix);
  EXPECT_EQ(cached_dcp_profile("/nonexistent.dcp")
                .error()
                .text()
                .rfind("Failed reading .dcp profile /nonexistent.dcp: ", 0),
            0u);
}

}  // namespace
}  // namespace zavren::optics_db
