/*
 * Pins the ink formula, the CMYK TIFF writer and the soft proof to expected values worked out from
 * the press constants. The formula tests call the conversion directly; the TIFF tests rebuild the
 * file head byte by byte and also have libtiff and ImageMagick tools read the result; the proof
 * tests check both the picture and its report. The conversion is the common base, so a change to a
 * press constant can show up in all three groups. File tests work in temporary folders.
 */
#include "zavren/print_scopes/press_cmyk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "zavren/print_scopes/soft_proof.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::print_scopes {
namespace {

using testing::read_bytes;
using testing::run;
using testing::solid;
using testing::TempDir;
using P = CmykPressProfile;

// The order matters: the heaviest-ink test pairs these entries with its limits by index.
constexpr P kAllProfiles[] = {P::IsoCoatedV2Fogra39, P::UsWebCoatedSwopV2, P::UncoatedFineArtRag};

// Takes 8-bit values as ints and scales them to 0..1, the range the conversion works in.
PressCmykPixel ink_of(std::array<int, 3> rgb, P profile) {
  return convert_rgb_to_press_cmyk({rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f}, profile);
}

// Expected inks are bytes, while the last member of ink is the total in percent, taken before
// rounding to bytes.
struct InkCase {
  std::array<int, 3> rgb;
  P profile;
  PressCmykPixel ink;
};

TEST(PressCmyk, InksOfPrimariesBlackWhiteAndGreyFollowTheFormula) {
  // Black on the second press: K = 0.75 gives 191, and the other inks scale by (2.8 - 0.75) / 3 =
  // 0.683 to 174. Pure red is fully saturated yet in gamut, because the test also asks for strong
  // green or blue.
  const InkCase cases[] = {
      {{0, 0, 0}, P::IsoCoatedV2Fogra39, {false, 189, 189, 189, 199, 300.0f}},
      {{0, 0, 0}, P::UsWebCoatedSwopV2, {false, 174, 174, 174, 191, 280.0f}},
      {{0, 0, 0}, P::UncoatedFineArtRag, {false, 163, 163, 163, 173, 260.0f}},
      {{255, 255, 255}, P::IsoCoatedV2Fogra39, {false, 0, 0, 0, 0, 0.0f}},
      {{255, 0, 0}, P::IsoCoatedV2Fogra39, {false, 0, 255, 255, 0, 200.0f}},
      {{0, 255, 0}, P::IsoCoatedV2Fogra39, {true, 255, 0, 255, 0, 200.0f}},
      {{0, 0, 255}, P::IsoCoatedV2Fogra39, {true, 255, 255, 0, 0, 200.0f}},
  };
  for (const InkCase& c : cases) {
    const PressCmykPixel got = ink_of(c.rgb, c.profile);
    SCOPED_TRACE(::testing::Message() << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2]
                                      << " profile " << static_cast<int>(c.profile));
    EXPECT_EQ(got.out_of_gamut, c.ink.out_of_gamut);
    EXPECT_EQ((std::array{got.c, got.m, got.y, got.k}),
              (std::array{c.ink.c, c.ink.m, c.ink.y, c.ink.k}));
    // The total is a sum of floats, so it is compared with a small margin, unlike the bytes.
    EXPECT_NEAR(got.total_ink_pct, c.ink.total_ink_pct, 1e-3);
  }
}

TEST(PressCmyk, GreyRampPrintsNeutralWithBlackGrowingTowardsTheShadows) {
  // Mid grey 128 by hand: K = (1 - 128/255) x 0.78 = 0.388 -> 99; C = (1 - V - K) / (1 - K) = 0.179
  // -> 46.
  const PressCmykPixel mid = ink_of({128, 128, 128}, P::IsoCoatedV2Fogra39);
  EXPECT_EQ((std::array{mid.c, mid.m, mid.y, mid.k}),
            (std::array<std::uint8_t, 4>{46, 46, 46, 99}));
  for (P profile : kAllProfiles) {
    // Starts below zero so that white, which has K = 0, passes the first comparison.
    int last_k = -1;
    // Steps of 5 hit both 255 and 0, so the ramp includes pure white and pure black.
    for (int v = 255; v >= 0; v -= 5) {
      const PressCmykPixel ink = ink_of({v, v, v}, profile);
      EXPECT_EQ(ink.c, ink.m) << v;
      EXPECT_EQ(ink.m, ink.y) << v;
      EXPECT_FALSE(ink.out_of_gamut) << v;
      EXPECT_GE(ink.k, last_k) << v;
      // The limit is a factor such as 3.0 and the ink total a percentage, hence the 100; the
      // margin absorbs float rounding after the inks are scaled down.
      EXPECT_LE(ink.total_ink_pct, press_profile_constants(profile).total_ink_limit * 100 + 1e-3);
      last_k = ink.k;
    }
  }
}

TEST(PressCmyk, OutOfGamutTestDependsOnThePress) {
  for (P profile : kAllProfiles) {
    EXPECT_TRUE(ink_of({0, 255, 0}, profile).out_of_gamut);
    EXPECT_TRUE(ink_of({0, 0, 255}, profile).out_of_gamut);
    EXPECT_FALSE(ink_of({255, 0, 0}, profile).out_of_gamut);
  }
  // A green of saturation 0.82: within the FOGRA39 threshold, beyond the two others.
  EXPECT_FALSE(ink_of({40, 220, 60}, P::IsoCoatedV2Fogra39).out_of_gamut);
  EXPECT_TRUE(ink_of({40, 220, 60}, P::UsWebCoatedSwopV2).out_of_gamut);
  EXPECT_TRUE(ink_of({40, 220, 60}, P::UncoatedFineArtRag).out_of_gamut);
  // Values outside 0..1 are clamped, a NaN counts as no light.
  EXPECT_EQ(convert_rgb_to_press_cmyk({2.0f, -1.0f, std::nanf("")}, P::IsoCoatedV2Fogra39),
            ink_of({255, 0, 0}, P::IsoCoatedV2Fogra39));
}

// Low byte first, the order that the II mark at the start of a TIFF file announces.
std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The head of the file as the layout gives it, built entry by entry.
std::vector<std::uint8_t> expected_head(std::uint32_t w, std::uint32_t h, std::uint32_t dpi) {
  // The head is 8 bytes of header, a 2-byte entry count, 12 entries of 12 bytes and a 4-byte link,
  // which makes 158. Four 2-byte sample depths reach 166 and two 8-byte resolutions 182, where the
  // inks start. Adding an entry would move every one of these offsets.
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0, 12, 0};
  // Writes 12 bytes. The type fits in one byte, so its high byte is a plain 0, and a 16-bit value
  // may go through le32 because its two bytes come first in little-endian order.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t v) {
    out.push_back(tag & 0xFF);
    out.push_back(tag >> 8);
    out.push_back(type);
    out.push_back(0);
    for (std::uint8_t b : le32(count)) out.push_back(b);
    for (std::uint8_t b : le32(v)) out.push_back(b);
  };
  // TIFF wants entries in ascending tag order. Values too big for the 4-byte field are given as
  // offsets instead: 158 for the sample depths, 166 and 174 for the two resolutions.
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 4, 158);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 5);
  entry(273, 4, 1, 182);
  entry(277, 3, 1, 4);
  entry(278, 4, 1, h);
  entry(279, 4, 1, w * h * 4);
  entry(282, 5, 1, 166);
  entry(283, 5, 1, 174);
  entry(332, 3, 1, 1);
  // A zero link says that no further directory follows.
  for (std::uint8_t b : le32(0)) out.push_back(b);
  for (int i = 0; i < 4; ++i) out.insert(out.end(), {8, 0});
  // Each resolution is a fraction stored as two 32-bit numbers, here dpi over 1.
  for (int i = 0; i < 2; ++i) {
    for (std::uint8_t b : le32(dpi)) out.push_back(b);
    for (std::uint8_t b : le32(1)) out.push_back(b);
  }
  return out;
}

TEST(CmykTiff, FileIsTheHeadThenTheInksOfEveryPixel) {
  TempDir dir;
  const std::string path = dir.file("black.tif");
  // The alpha of 17 must leave no trace in the file.
  auto size = write_cmyk_tiff(solid(1, 1, {0, 0, 0}, 17), P::IsoCoatedV2Fogra39, 300, path);
  ASSERT_TRUE(size) << size.error().to_string();
  // 182 bytes of head and one pixel of 4 ink bytes.
  EXPECT_EQ(*size, 186u);
  std::vector<std::uint8_t> want = expected_head(1, 1, 300);
  // 0xBD is 189 and 0xC7 is 199, the inks of black on this press.
  want.insert(want.end(), {0xBD, 0xBD, 0xBD, 0xC7});
  EXPECT_EQ(read_bytes(path), want);
}

TEST(CmykTiff, ResolutionIsTheAskedDpiFrom73AndOtherwise72) {
  TempDir dir;
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 72}, {1, 72}, {72, 72}, {73, 73}, {300, 300}};
  for (auto [dpi, stored] : cases) {
    // Each case writes over the same name, so the bytes are read back before the next one.
    const std::string path = dir.file("dpi.tif");
    ASSERT_TRUE(write_cmyk_tiff(solid(2, 1, {9, 9, 9}), P::UsWebCoatedSwopV2, dpi, path));
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    // Only the head is compared, up to byte 182; the inks that follow don't depend on the
    // resolution.
    const std::vector<std::uint8_t> head = expected_head(2, 1, stored);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 182), head) << dpi;
  }
}

TEST(CmykTiff, AlphaHasNoEffect) {
  TempDir dir;
  ASSERT_TRUE(write_cmyk_tiff(solid(3, 2, {30, 140, 200}, 255), P::UncoatedFineArtRag, 300,
                              dir.file("a.tif")));
  // Same colour at the other extreme of alpha; comparing whole files covers the head as well as
  // the inks.
  ASSERT_TRUE(write_cmyk_tiff(solid(3, 2, {30, 140, 200}, 0), P::UncoatedFineArtRag, 300,
                              dir.file("b.tif")));
  EXPECT_EQ(read_bytes(dir.file("a.tif")), read_bytes(dir.file("b.tif")));
}

// The vector form of the conversion against the plain one over the whole colour cube, on a
// single pixel, odd widths, one long row and 24 MP, every press.
TEST(CmykTiff, VectorFormStaysWithinTheToleranceOfThePlainForm) {
  TempDir dir;
  const auto cube = [](std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      // The multiplier is odd, so modulo 2^24 no colour repeats until all 16,777,216 have
      // appeared. The 6000 x 4000 image has 24,000,000 pixels and therefore holds every colour,
      // while the small ones get a scattered selection.
      const std::size_t c = (i * 2654435761u) % (1u << 24);
      px[i * 4] = static_cast<std::uint8_t>(c);
      px[i * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
      px[i * 4 + 2] = static_cast<std::uint8_t>(c >> 16);
      px[i * 4 + 3] = 255;
    }
    return std::move(*contracts::ImageRgba8::from_raw(w, h, std::move(px)));
  };
  struct Size {
    std::uint32_t w, h;
  };
  for (const Size s : {Size{1, 1}, Size{17, 5}, Size{3000, 1}, Size{6000, 4000}}) {
    const contracts::ImageRgba8 image = cube(s.w, s.h);
    for (P profile : kAllProfiles) {
      const std::string path = dir.file("ink.tif");
      // The lambda writes the file afresh and returns all its bytes, so each run's result stands
      // on its own.
      EXPECT_EQ(tool_common::vector_forms_within_tolerance([&] {
                  EXPECT_TRUE(write_cmyk_tiff(image, profile, 300, path));
                  return read_bytes(path);
                }),
                "")
          << s.w << "x" << s.h << " press " << static_cast<int>(profile);
    }
  }
}

TEST(CmykTiff, FilePastFourGibibytesIsRefusedAsAnExportError) {
  // The largest case that fits: 32768 x 32767 x 4 + 182 = 4,294,836,406, just under 2^32. The ull
  // suffix keeps the product from wrapping in 32 bits.
  EXPECT_EQ(*cmyk_tiff_size(32768, 32767), 182u + 32768ull * 32767 * 4);
  // 32768 x 32768 x 4 is exactly 2^32, so even the pixels alone are one byte past the highest
  // 32-bit value.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{32768, 32768}, {40000, 30000}}) {
    auto size = cmyk_tiff_size(w, h);
    ASSERT_FALSE(size) << w << "x" << h;
    EXPECT_EQ(size.error().kind(), contracts::EngineError::Kind::Export);
  }
}

TEST(CmykTiff, FailedWriteIsReportedAndKeepsTheEarlierFile) {
  TempDir dir;
  auto missing = write_cmyk_tiff(solid(1, 1, {0, 0, 0}), P::IsoCoatedV2Fogra39, 300,
                                 dir.file("no-such-folder/out.tif"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Export error: Write CMYK TIFF failed: No such file or directory");

  // A folder standing at the name: nothing replaces it, the error says so.
  std::filesystem::create_directory(dir.file("taken.tif"));
  EXPECT_FALSE(
      write_cmyk_tiff(solid(1, 1, {0, 0, 0}), P::IsoCoatedV2Fogra39, 300, dir.file("taken.tif")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.tif")));
  // Nothing of the attempts is left in the folder.
  std::size_t entries = 0;
  // Only the taken.tif folder may remain; a temporary file left by either attempt would raise the
  // count to 2.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(CmykTiff, OpensInOtherReadersAsSeparatedFourByEightBitAtItsDpi) {
  TempDir dir;
  // Pure primaries, a grey ramp and an out-of-gamut green.
  const std::array<std::array<std::uint8_t, 3>, 8> colours = {{{255, 0, 0},
                                                               {0, 255, 0},
                                                               {0, 0, 255},
                                                               {0, 0, 0},
                                                               {85, 85, 85},
                                                               {170, 170, 170},
                                                               {255, 255, 255},
                                                               {40, 220, 60}}};
  // The black start values are all replaced, one colour per column.
  contracts::ImageRgba8 image = solid(8, 1, {0, 0, 0});
  for (std::uint32_t x = 0; x < 8; ++x) testing::set_pixel(image, x, 0, colours[x]);
  const std::string path = dir.file("press.tif");
  ASSERT_TRUE(write_cmyk_tiff(image, P::UsWebCoatedSwopV2, 300, path));

  // Error output is merged in, so a complaint from the reader shows up in the failure message.
  const std::string info = run("tiffinfo '" + path + "' 2>&1");
  EXPECT_NE(info.find("Image Width: 8 Image Length: 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Resolution: 300, 300"), std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 4"), std::string::npos) << info;
  EXPECT_NE(info.find("Photometric Interpretation: separated"), std::string::npos) << info;
  EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
  EXPECT_EQ(info.find("ICC Profile"), std::string::npos) << info;

  EXPECT_EQ(run("identify -format '%[colorspace] %z %x' '" + path + "' 2>&1"), "CMYK 8 300");
  // ImageMagick reads back the very inks of the formula.
  const std::string inks = run("convert '" + path + "' -depth 8 cmyk:- 2>/dev/null");
  std::string want;
  for (const auto& c : colours) {
    const PressCmykPixel ink = convert_rgb_to_press_cmyk(
        {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f}, P::UsWebCoatedSwopV2);
    // Inks of 0 put zero bytes into the string, so it is appended by length and compared in full,
    // 32 bytes for 8 pixels.
    want += {static_cast<char>(ink.c), static_cast<char>(ink.m), static_cast<char>(ink.y),
             static_cast<char>(ink.k)};
  }
  EXPECT_EQ(inks, want);
}

// proof is the expected RGB on screen, which depends on warn only for out-of-gamut colours.
struct ProofCase {
  std::array<std::uint8_t, 3> rgb;
  P profile;
  bool warn;
  std::array<std::uint8_t, 3> proof;
};

TEST(SoftProof, PaperWhiteInkBlackAndTheWarningColour) {
  // Unwarned green has full cyan and yellow, so red and blue fall to the black point, 0.035 x 255
  // = 8.9, cut to 8. Its green is bare paper: (0.965 x 0.965 + 0.035) x 255 = 246.4, cut to 246.
  const ProofCase cases[] = {
      {{255, 255, 255}, P::IsoCoatedV2Fogra39, true, {247, 246, 242}},
      {{255, 255, 255}, P::UsWebCoatedSwopV2, true, {242, 241, 236}},
      {{255, 255, 255}, P::UncoatedFineArtRag, true, {241, 236, 227}},
      {{0, 0, 0}, P::IsoCoatedV2Fogra39, true, {22, 22, 22}},
      {{0, 0, 0}, P::UsWebCoatedSwopV2, true, {32, 32, 31}},
      {{0, 0, 0}, P::UncoatedFineArtRag, true, {47, 46, 45}},
      {{0, 255, 0}, P::IsoCoatedV2Fogra39, true, {220, 60, 190}},
      {{0, 255, 0}, P::IsoCoatedV2Fogra39, false, {8, 246, 8}},
  };
  for (const ProofCase& c : cases) {
    auto [proof, report] = render_soft_proof(solid(3, 2, c.rgb, 40), c.profile, c.warn);
    SCOPED_TRACE(::testing::Message() << int(c.rgb[0]) << "," << int(c.rgb[1]) << ","
                                      << int(c.rgb[2]) << " profile " << int(c.profile));
    ASSERT_EQ(proof.width(), 3u);
    ASSERT_EQ(proof.height(), 2u);
    // The last pixel of the image, so a loop that stopped early would be noticed.
    EXPECT_EQ(testing::pixel(proof, 2, 1), c.proof);
    // The source alpha is 40, but the proof must be opaque.
    EXPECT_EQ(proof.data()[3], 255);
    EXPECT_EQ(report.profile, c.profile);
  }
}

TEST(SoftProof, ReportCountsOutOfGamutPixelsAndTheHeaviestInk) {
  // The report must be the same whether or not flagged pixels are painted over.
  for (bool warn : {true, false}) {
    auto [proof, report] = render_soft_proof(solid(4, 4, {0, 255, 0}), P::IsoCoatedV2Fogra39, warn);
    EXPECT_FLOAT_EQ(report.out_of_gamut_pct, 100.0f);
    EXPECT_FLOAT_EQ(report.max_tac_ink_pct, 200.0f);
  }
  const float limits[] = {300, 280, 260};
  // Black is the heaviest ink load and gets scaled back, so each press reports its own limit.
  for (int i = 0; i < 3; ++i) {
    auto [proof, report] = render_soft_proof(solid(2, 2, {0, 0, 0}), kAllProfiles[i], true);
    EXPECT_NEAR(report.max_tac_ink_pct, limits[i], 1e-3);
    EXPECT_EQ(report.out_of_gamut_pct, 0.0f);
  }
  // The grey has no saturation and stays in gamut; one blue pixel out of four makes 25 percent.
  contracts::ImageRgba8 quarter = solid(2, 2, {128, 128, 128});
  testing::set_pixel(quarter, 1, 1, {0, 0, 255});
  EXPECT_FLOAT_EQ(render_soft_proof(quarter, P::UncoatedFineArtRag, true).second.out_of_gamut_pct,
                  25.0f);
  // With no pixels the share is divided by 1 instead of 0, so it comes out as 0 and not NaN.
  auto [empty, none] = render_soft_proof(contracts::ImageRgba8{}, P::IsoCoatedV2Fogra39, true);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(none.out_of_gamut_pct, 0.0f);
  EXPECT_EQ(none.max_tac_ink_pct, 0.0f);
}

}  // namespace
}  // namespace zavren::print_scopes
