/*
 * Checks the colour manager through its public calls: status texts, profile naming, conversion
 * into and out of the ACEScg working space, export, and loading of monitor profiles. Test images
 * are computed and profiles come from fixture files or are built with Little CMS, which also
 * serves as the reference for converted pixels. Most tests start from an empty monitor record, so
 * the monitor target then stands for the sRGB fallback. The failure cases check both the exact
 * error text and that the manager keeps its earlier state.
 */
#include "zavren/color_mgmt/color_manager.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::color_mgmt {
namespace {

namespace fs = std::filesystem;
using contracts::ImageRgba8;
using contracts::ImageRgbF32;

// Ends in a slash, so file names are appended to it directly.
const std::string kIccDir = std::string(ZAVREN_FIXTURES_DIR) + "/icc/";

// A file that cannot be opened gives an empty vector and no error, so a missing fixture shows up
// later as a failed expectation on its contents.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Red rises from left to right, green from top to bottom, and blue is (x + y) * 7 wrapped to a
// byte. A width of 4 gives red 0, 85, 170 and 255. The divisor is held at 1 or more, so an image
// one pixel wide or high does not divide by zero. Alpha is the same everywhere, which lets a test
// see whether it was kept or replaced.
ImageRgba8 gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      px.insert(px.end(), {static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u)),
                           static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u)),
                           static_cast<std::uint8_t>((x + y) * 7), alpha});
    }
  }
  return ImageRgba8::from_raw(w, h, std::move(px)).value();
}

// A matrix/TRC profile whose description is `text`, serialised.
std::vector<std::uint8_t> profile_with_description(const wchar_t* text) {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetWide(mlu, cmsNoLanguage, cmsNoCountry, text);
  // Writing the tag stores a copy of the text in the profile, so the original is freed straight
  // afterwards.
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  cmsUInt32Number size = 0;
  // The first call, with no buffer, only reports the size; the second fills a buffer of that size.
  cmsSaveProfileToMem(p, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

// A directory for one test's files, removed with its contents when the object goes out of scope,
// also after a fatal assertion. The process id keeps parallel test processes apart; two objects
// alive in one process would share the directory, and the first to go would delete it for both.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("zavren_cm_" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Reads the status for all four targets in turn. The record holds no monitor profile, so the
// monitor target has to say that it is a system fallback, while the plain sRGB target shows the
// same name without that remark.
TEST(ColorManagerStatus, StartsOnSrgbWithTheFixedTexts) {
  ColorManager manager{MonitorIccState{}};
  const ColorPipelineStatus status = color_management_status(manager);
  EXPECT_EQ(status.working_space, "ACEScg Linear f32 (AP1)");
  EXPECT_EQ(status.cms_engine, "LittleCMS2 (ICC v4 \u00b7 BPC)");
  EXPECT_EQ(status.target, DisplayColorTarget::Srgb);
  EXPECT_EQ(status.monitor_icc_name, "sRGB IEC61966-2.1");
  EXPECT_EQ(status.monitor_icc_path, std::nullopt);
  EXPECT_FALSE(status.monitor_calibrated_detected);

  manager.set_display_target(DisplayColorTarget::SystemMonitorIcc);
  EXPECT_EQ(color_management_status(manager).monitor_icc_name,
            "sRGB IEC61966-2.1 (System Fallback)");
  manager.set_display_target(DisplayColorTarget::AdobeRgb);
  EXPECT_EQ(color_management_status(manager).monitor_icc_name, "Adobe RGB (1998)");
  manager.set_display_target(DisplayColorTarget::DisplayP3);
  EXPECT_EQ(color_management_status(manager).monitor_icc_name, "Display P3 (D65)");
}

// Comparing the whole text pins the order of the keys, their spelling and the explicit null for a
// missing path, any of which could break a reader of this JSON.
TEST(ColorManagerStatus, JsonForm) {
  ColorManager manager{MonitorIccState{}};
  std::string text;
  contracts::json::write_json_text(text, color_management_status(manager));
  EXPECT_EQ(
      text,
      "{\"workingSpace\":\"ACEScg Linear f32 (AP1)\",\"cmsEngine\":\"LittleCMS2 (ICC v4 \u00b7 "
      "BPC)\",\"target\":\"srgb\",\"monitorIccName\":\"sRGB IEC61966-2.1\",\"monitorIccPath\":null,"
      "\"monitorCalibratedDetected\":false}");
}

// An exception that leaves while the guard is held poisons the lock. The target read afterwards is
// neither the initial sRGB nor the Adobe RGB asked for, which shows both that the setter did
// nothing and that the getter has its own answer for a poisoned lock.
TEST(ColorManagerStatus, PoisonedTargetLockReadsAsMonitor) {
  ColorManager manager{MonitorIccState{}};
  try {
    auto guard = manager.target_lock().lock();
    throw std::runtime_error("failed while holding the target");
  } catch (const std::runtime_error&) {
  }
  manager.set_display_target(DisplayColorTarget::AdobeRgb);  // skipped
  EXPECT_EQ(manager.display_target(), DisplayColorTarget::SystemMonitorIcc);
}

// Unlike the target lock, a poisoned monitor lock is reported as an error, and it affects
// conversions that need the monitor record.
TEST(ColorManagerStatus, PoisonedMonitorLockFailsMonitorConversions) {
  ColorManager manager{MonitorIccState{}};
  try {
    auto guard = manager.monitor_lock().lock();
    throw std::runtime_error("failed while holding the monitor record");
  } catch (const std::runtime_error&) {
  }
  auto r =
      export_transform_rgb8(manager, gradient(4, 4, 255), DisplayColorTarget::SystemMonitorIcc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Color management error: Monitor ICC lock poisoned");
  // Fixed targets need no monitor record.
  EXPECT_TRUE(export_transform_rgb8(manager, gradient(4, 4, 255), DisplayColorTarget::Srgb));
}

TEST(DescribeIccProfile, NamesFromFixturesAndFallbacks) {
  EXPECT_EQ(describe_icc_profile(read_file(kIccDir + "sRGB2014.icc")), "sRGB2014");
  EXPECT_EQ(describe_icc_profile(read_file(kIccDir + "compatibleWithAdobeRGB1998.icc")),
            "Compatible with Adobe RGB (1998)");
  EXPECT_EQ(describe_icc_profile(read_file(kIccDir + "ProPhotoRGB_v4_colord.icc")), "ProPhoto RGB");
  EXPECT_EQ(describe_icc_profile({}), std::nullopt);
  // Longer than the 128-byte ICC header, so the bytes are not refused merely for being too short
  // to hold one.
  const std::vector<std::uint8_t> junk(200, 0x42);
  EXPECT_EQ(describe_icc_profile(junk), std::nullopt);
  // A description of nothing but blanks is empty once trimmed and falls back to the generic name;
  // otherwise blanks, tabs and newlines are removed at the ends and kept between words.
  EXPECT_EQ(describe_icc_profile(profile_with_description(L"  \t ")), "Custom ICC Profile");
  EXPECT_EQ(describe_icc_profile(profile_with_description(L"  Studio Eizo \n")), "Studio Eizo");
}

// Separates three inputs: no profile, a profile that cannot be opened, and a good one. The second
// is still converted as sRGB, and the changed name is how a caller can tell.
TEST(ConvertIccToAcescg, SourceProfileNames) {
  const ImageRgba8 img = gradient(16, 8, 255);
  auto plain = convert_icc_to_acescg(img, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->profile_name, "sRGB IEC61966-2.1");
  EXPECT_EQ(plain->image.width(), 16u);
  EXPECT_EQ(plain->image.data().size(), 16u * 8 * 3);

  const std::vector<std::uint8_t> broken(300, 7);
  auto corrupt = convert_icc_to_acescg(img, std::span<const std::uint8_t>(broken));
  ASSERT_TRUE(corrupt);
  EXPECT_EQ(corrupt->profile_name, "sRGB IEC61966-2.1 (Fallback)");
  // The fallback differs in its name alone; the pixels must equal those of an untagged image.
  EXPECT_EQ(corrupt->image, plain->image);

  // An empty span is a profile that is present but useless, so it gets the fallback name, unlike
  // std::nullopt.
  const std::vector<std::uint8_t> empty;
  EXPECT_EQ(convert_icc_to_acescg(img, std::span<const std::uint8_t>(empty))->profile_name,
            "sRGB IEC61966-2.1 (Fallback)");

  const std::vector<std::uint8_t> adobe = read_file(kIccDir + "compatibleWithAdobeRGB1998.icc");
  auto tagged = convert_icc_to_acescg(img, std::span<const std::uint8_t>(adobe));
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->profile_name, "Compatible with Adobe RGB (1998)");
  EXPECT_NE(tagged->image, plain->image);
}

TEST(ConvertIccToAcescg, WhiteAndBlackAreNeutralInTheWorkingSpace) {
  // Three pixels: white, black and a middle grey. Equal channels must stay equal in the working
  // space, otherwise greys would pick up a tint.
  std::vector<std::uint8_t> px = {255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255};
  auto r = convert_icc_to_acescg(ImageRgba8::from_raw(3, 1, std::move(px)).value(), std::nullopt);
  ASSERT_TRUE(r);
  const auto& f = r->image.data();
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(f[c], 1.0f, 2e-3f);
    EXPECT_NEAR(f[3 + c], 0.0f, 1e-4f);
    // The grey works out as ((128 / 255 + 0.055) / 1.055) ^ 2.4, about 0.2159.
    EXPECT_NEAR(f[6 + c], 0.2158f, 2e-3f);  // sRGB 128 decoded
  }
}

TEST(ConvertAcescgToDisplay, RoundTripAndOutOfRangeValues) {
  ColorManager manager{MonitorIccState{}};
  const ImageRgba8 img = gradient(32, 16, 90);
  auto linear = convert_icc_to_acescg(img, std::nullopt);
  ASSERT_TRUE(linear);
  auto back = convert_acescg_to_display(manager, linear->image, DisplayColorTarget::Srgb);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->profile_name, "sRGB IEC61966-2.1");
  const auto& a = img.data();
  const auto& b = back->image.data();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) {
      // The working image has no alpha channel, so the 90 put in cannot come back and the output
      // is opaque.
      EXPECT_EQ(b[i], 255);
    } else {
      // Rounding to bytes at the end may move a value by one level.
      EXPECT_NEAR(a[i], b[i], 1) << i;
    }
  }

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first pixel mixes a negative, a NaN and a negative zero, and the second is all NaN; both
  // must come out as opaque black. The third has values inside, below and above the range, and
  // only its alpha is checked.
  std::vector<float> odd = {-1.0f, nan, -0.0f, nan, nan, nan, 0.5f, -3.0f, 2.0f};
  auto display = convert_acescg_to_display(
      manager, ImageRgbF32::from_raw(3, 1, std::move(odd)).value(), DisplayColorTarget::Srgb);
  ASSERT_TRUE(display);
  const auto& d = display->image.data();
  EXPECT_EQ((std::vector<std::uint8_t>(d.begin(), d.begin() + 8)),
            (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));
  EXPECT_EQ(d[11], 255);
}

TEST(ConvertAcescgToDisplay, FixedTargetsMatchTheLibrarysFloatTransform) {
  // The fixed targets are converted with a matrix and per-channel curve tables; the bytes must
  // be those of Little CMS's own float transform (ACEScg built the same way), at most one level
  // away for values right at a rounding boundary, and such values must be rare.
  std::vector<float> px;
  // A fixed seed with arithmetic that wraps at 32 bits gives the same values on every run, so a
  // failing index can be reproduced.
  std::uint32_t state = 7;
  for (int i = 0; i < 64 * 64; ++i) {
    for (int c = 0; c < 3; ++c) {
      state = state * 1664525u + 1013904223u;
      // Mostly 0..1, some above 1 and some negative (out of every gamut).
      px.push_back(static_cast<float>(state >> 8) / 16777216.0f * 1.4f - 0.1f);
    }
  }
  for (int i = 0; i < 256; ++i) {  // a dark ramp, where the curves are steepest
    // Overwrites the first 256 pixels with greys from 0 to 255 / 65535, which are exactly the
    // first 256 of the 65,536 linear steps in the curve tables.
    for (std::size_t c = 0; c < 3; ++c)
      px[std::size_t(i) * 3 + c] = static_cast<float>(i) / 65535.0f;
  }
  const ImageRgbF32 image = ImageRgbF32::from_raw(64, 64, std::vector<float>(px)).value();

  // One straight curve serves all three channels. The profile keeps its own copies, so the curve
  // is freed once, right after the profile is made.
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  const cmsCIExyY white{0.3127, 0.329, 1.0};
  const cmsCIExyYTRIPLE ap1{{0.713, 0.293, 1.0}, {0.165, 0.830, 1.0}, {0.128, 0.044, 1.0}};
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE acescg = cmsCreateRGBProfile(&white, &ap1, curves);
  cmsFreeToneCurve(linear);

  ColorManager manager{MonitorIccState{}};
  for (auto target :
       {DisplayColorTarget::Srgb, DisplayColorTarget::DisplayP3, DisplayColorTarget::AdobeRgb}) {
    auto out = convert_acescg_to_display(manager, image, target);
    ASSERT_TRUE(out);
    // Exporting a single pixel is a way to get the bytes of the built-in target profile through
    // the public interface, so the reference uses the same profile as the code under test.
    auto exported = export_transform_rgb8(manager, gradient(1, 1, 255), target);
    ASSERT_TRUE(exported);
    cmsHPROFILE display = cmsOpenProfileFromMem(
        exported->icc_bytes.data(), static_cast<cmsUInt32Number>(exported->icc_bytes.size()));
    ASSERT_NE(display, nullptr);
    cmsHTRANSFORM t =
        cmsCreateTransform(acescg, TYPE_RGB_FLT, display, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
    ASSERT_NE(t, nullptr);
    std::vector<float> clamped = px;
    // The reference gets its negative values set to zero, as the conversion under test clips them;
    // values above 1 go to the library unchanged.
    for (float& v : clamped) v = v > 0.0f ? v : 0.0f;
    std::vector<std::uint8_t> want(64 * 64 * 4, 0);
    cmsDoTransform(t, clamped.data(), want.data(), 64 * 64);
    cmsDeleteTransform(t);
    cmsCloseProfile(display);
    const auto& got = out->image.data();
    int off_by_one = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // The library leaves the extra channel alone here, so the alpha in the reference stays 0
      // while the converted image holds 255.
      if (i % 4 == 3) continue;
      ASSERT_NEAR(got[i], want[i], 1) << static_cast<int>(target) << " at " << i;
      off_by_one += got[i] != want[i];
    }
    // Of the 12,288 colour components, fewer than 122 may differ, which is just under one percent.
    EXPECT_LT(off_by_one, 64 * 64 * 3 / 100) << static_cast<int>(target);
  }
  cmsCloseProfile(acescg);
}

// The unusual alpha of 77 tells a copy from a conversion: it survives for the sRGB target and
// becomes 255 for Display P3.
TEST(ConvertSrgbToDisplay, SrgbTargetCopiesOthersMakeOpaque) {
  ColorManager manager{MonitorIccState{}};
  const ImageRgba8 img = gradient(20, 10, 77);
  auto same = convert_srgb_to_display(manager, img);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->image, img);
  EXPECT_EQ(same->profile_name, "sRGB IEC61966-2.1");

  manager.set_display_target(DisplayColorTarget::DisplayP3);
  auto p3 = convert_srgb_to_display(manager, img);
  ASSERT_TRUE(p3);
  EXPECT_EQ(p3->profile_name, "Display P3 (D65)");
  EXPECT_NE(p3->image, img);
  for (std::size_t i = 3; i < p3->image.data().size(); i += 4) ASSERT_EQ(p3->image.data()[i], 255);

  // No monitor profile: sRGB output under the plain sRGB name.
  manager.set_display_target(DisplayColorTarget::SystemMonitorIcc);
  auto monitor = convert_srgb_to_display(manager, img);
  ASSERT_TRUE(monitor);
  // The status text for this target adds a fallback remark, but the name that goes with converted
  // pixels does not.
  EXPECT_EQ(monitor->profile_name, "sRGB IEC61966-2.1");
  for (std::size_t i = 0; i < img.data().size(); ++i) {
    if (i % 4 != 3) {
      EXPECT_NEAR(monitor->image.data()[i], img.data()[i], 1);
    }
  }
}

TEST(ExportTransforms, SizesProfilesAndNames) {
  ColorManager manager{MonitorIccState{}};
  // Alpha is 0 throughout, so colours that were multiplied by alpha or dropped as transparent
  // would fail the comparison at the end.
  const ImageRgba8 img = gradient(7, 5, 0);
  struct Case {
    DisplayColorTarget target;
    const char* name;
  };
  for (const Case c : {Case{DisplayColorTarget::Srgb, "sRGB IEC61966-2.1"},
                       Case{DisplayColorTarget::DisplayP3, "Display P3 (D65)"},
                       Case{DisplayColorTarget::AdobeRgb, "Adobe RGB (1998)"},
                       Case{DisplayColorTarget::SystemMonitorIcc, "sRGB IEC61966-2.1"}}) {
    SCOPED_TRACE(c.name);
    auto rgb8 = export_transform_rgb8(manager, img, c.target);
    ASSERT_TRUE(rgb8);
    EXPECT_EQ(rgb8->rgb.size(), 7u * 5 * 3);
    EXPECT_EQ(rgb8->profile_name, c.name);
    // More than the 128 bytes of the ICC header, so there is room for tags as well.
    ASSERT_GT(rgb8->icc_bytes.size(), 128u);
    // The embedded bytes are a profile that opens again.
    EXPECT_TRUE(describe_icc_profile(rgb8->icc_bytes).has_value());
    auto rgb16 = export_transform_rgb16(manager, img, c.target);
    ASSERT_TRUE(rgb16);
    EXPECT_EQ(rgb16->rgb.size(), 7u * 5 * 3);
    // The same profile; the header's creation time (and the ID over it) may differ by a second.
    ASSERT_EQ(rgb16->icc_bytes.size(), rgb8->icc_bytes.size());
    EXPECT_TRUE(std::equal(rgb16->icc_bytes.begin() + 128, rgb16->icc_bytes.end(),
                           rgb8->icc_bytes.begin() + 128));
    for (std::size_t i = 0; i < rgb8->rgb.size(); ++i) {
      // Dividing by 257 brings 16-bit values to the 8-bit scale, since 65535 / 257 is 255. The two
      // depths are rounded separately and so may differ by up to one level.
      EXPECT_NEAR(rgb16->rgb[i] / 257.0, rgb8->rgb[i], 1.0);
    }
  }
  // sRGB to sRGB keeps the values.
  auto same = export_transform_rgb8(manager, img, DisplayColorTarget::Srgb);
  // The 7 by 5 image has 35 pixels. The export packs three bytes per pixel and the source four,
  // hence the two strides.
  for (std::size_t p = 0; p < 35; ++p) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(same->rgb[p * 3 + c], img.data()[p * 4 + c], 1);
  }
}

// The export's pixels are exactly what Little CMS makes of them: for sRGB into the built-in sRGB
// (converted without the library), into a monitor profile saved from the built-in one (its
// curves stored at the file's precision give other 16-bit values) and into a profile that only
// carries the sRGB name. Every 8-bit value appears in every channel, with a varying alpha.
TEST(ExportTransforms, SrgbIntoSrgbMatchesTheLibraryExactly) {
  // Red takes the low byte of p and green the high byte, so each pair of red and green occurs
  // once. Blue steps by 37, which is odd and therefore reaches all 256 values before it repeats.
  std::vector<std::uint8_t> px;
  for (std::uint32_t p = 0; p < 256 * 256; ++p) {
    px.insert(px.end(),
              {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
               static_cast<std::uint8_t>(p * 37 + 11), static_cast<std::uint8_t>(p * 13)});
  }
  const ImageRgba8 img = ImageRgba8::from_raw(256, 256, std::vector<std::uint8_t>(px)).value();
  const std::size_t n = 256 * 256;

  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Converts the test pixels with Little CMS alone to get the expected values. A fatal assertion
  // in here leaves the lambda but not the test, so a failed transform would also show up as
  // mismatching pixels.
  const auto library = [&](cmsHPROFILE dst, cmsUInt32Number format, void* out) {
    cmsHTRANSFORM t =
        cmsCreateTransform(srgb, TYPE_RGBA_8, dst, format, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
    ASSERT_NE(t, nullptr);
    cmsDoTransform(t, px.data(), out, static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(t);
  };
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(srgb, nullptr, &size);
  std::vector<std::uint8_t> saved_srgb(size);
  cmsSaveProfileToMem(srgb, saved_srgb.data(), &size);
  const std::vector<std::uint8_t> named_srgb = profile_with_description(L"sRGB IEC61966-2.1");

  struct Case {
    const char* what;
    DisplayColorTarget target;
    std::optional<std::vector<std::uint8_t>> monitor;
  };
  for (const Case& c :
       {Case{"built-in", DisplayColorTarget::Srgb, std::nullopt},
        Case{"no monitor profile", DisplayColorTarget::SystemMonitorIcc, std::nullopt},
        Case{"saved built-in", DisplayColorTarget::SystemMonitorIcc, saved_srgb},
        Case{"named only", DisplayColorTarget::SystemMonitorIcc, named_srgb}}) {
    SCOPED_TRACE(c.what);
    MonitorIccState monitor;
    // Only the bytes are set; the name and the calibrated flag keep their defaults, so the result
    // has to follow from the profile itself.
    monitor.icc_bytes = c.monitor;
    ColorManager manager{monitor};
    // Opens the destination separately from the manager, from the same bytes where there are any,
    // so the reference does not depend on the code under test.
    cmsHPROFILE dst = c.monitor
                          ? cmsOpenProfileFromMem(c.monitor->data(),
                                                  static_cast<cmsUInt32Number>(c.monitor->size()))
                          : cmsCreate_sRGBProfile();
    std::vector<std::uint8_t> want8(n * 3);
    std::vector<std::uint16_t> want16(n * 3);
    library(dst, TYPE_RGB_8, want8.data());
    library(dst, TYPE_RGB_16, want16.data());
    cmsCloseProfile(dst);
    auto rgb8 = export_transform_rgb8(manager, img, c.target);
    auto rgb16 = export_transform_rgb16(manager, img, c.target);
    ASSERT_TRUE(rgb8 && rgb16);
    EXPECT_TRUE(rgb8->rgb == want8);
    EXPECT_TRUE(rgb16->rgb == want16);
  }
  cmsCloseProfile(srgb);
  // The built-in case keeps every value (and the 16-bit one scales it by 257).
  ColorManager manager{MonitorIccState{}};
  auto rgb16 = export_transform_rgb16(manager, img, DisplayColorTarget::Srgb);
  ASSERT_TRUE(rgb16);
  for (std::size_t i = 0; i < n * 3; ++i) {
    // Maps a packed RGB index to the RGBA source: i = 7 is pixel 2, channel 1, so it reads px[9].
    // Scaling by 257 takes 255 to 65535 and 128 to 32896.
    ASSERT_EQ(rgb16->rgb[i], px[i / 3 * 4 + i % 3] * 257) << i;
  }
}

// Loading a profile does two things at once: it replaces the monitor record and makes the monitor
// the display target, with no separate call to select it.
TEST(CustomMonitorProfile, LoadsAndSelectsTheMonitorTarget) {
  ColorManager manager{MonitorIccState{}};
  const std::string path = kIccDir + "display_lenovo_t61_huey.icc";
  auto status = load_custom_monitor_profile(manager, path);
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(status->target, DisplayColorTarget::SystemMonitorIcc);
  EXPECT_EQ(status->monitor_icc_path, path);
  EXPECT_TRUE(status->monitor_calibrated_detected);
  EXPECT_EQ(status->monitor_icc_name, describe_icc_profile(read_file(path)));

  auto display = convert_srgb_to_display(manager, gradient(8, 8, 255));
  ASSERT_TRUE(display);
  // The loaded profile's name shows that the conversion used the new record; with the sRGB
  // fallback the name would differ.
  EXPECT_EQ(display->profile_name, status->monitor_icc_name);
  auto exported =
      export_transform_rgb8(manager, gradient(8, 8, 255), DisplayColorTarget::SystemMonitorIcc);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->profile_name, status->monitor_icc_name);
}

// Runs a list of unusable files through the loader. Each must give its own error text and leave
// both the target and the monitor record as they were.
TEST(CustomMonitorProfile, FailuresChangeNothing) {
  TempDir dir;
  const std::string empty = dir.file("empty.icc");
  std::ofstream(empty).close();
  const std::string junk = dir.file("junk.icc");
  std::ofstream(junk) << "definitely not an ICC profile, just some text";
  // A real display profile cut short.
  const std::vector<std::uint8_t> whole = read_file(kIccDir + "display_lenovo_t61_huey.icc");
  const std::string truncated = dir.file("truncated.icc");
  // The fixture must hold at least 1500 bytes, because that many are read from its buffer. The cut
  // leaves the header whole while data after it is missing.
  std::ofstream(truncated, std::ios::binary)
      .write(reinterpret_cast<const char*>(whole.data()), 1500);
  // A FIFO nobody writes to: the load must not wait for a writer.
  const std::string fifo = dir.file("fifo.icc");
  // Creating a FIFO fails if the name exists, so the directory must hold no leftovers from an
  // earlier run under the same process id.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A grey profile, as a scanner or a black-and-white workflow might offer.
  const std::string grey = dir.file("grey.icc");
  {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsUInt32Number size = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    std::vector<char> bytes(size);
    ASSERT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
    // The length is passed explicitly because profile bytes contain zeros, which would end a text
    // write early.
    std::ofstream(grey, std::ios::binary).write(bytes.data(), size);
  }
  // A good profile padded past the size limit (sparse: nothing is stored on disk).
  const std::string oversized = dir.file("oversized.icc");
  std::ofstream(oversized, std::ios::binary)
      .write(reinterpret_cast<const char*>(whole.data()),
             static_cast<std::streamsize>(whole.size()));
  // The size is one byte over the limit, the smallest that must be refused. The stream above is a
  // temporary that closes at the end of its statement, so the profile is on disk before the file
  // is extended.
  std::filesystem::resize_file(oversized, kMaxIccFileBytes + 1);
  // Two texts keep two failures apart: this one is for a profile that opens but cannot drive a
  // display, the next for bytes that are not accepted as a profile at all.
  const std::string not_display =
      "Color management error: Invalid ICC profile: not an RGB display profile";
  const std::string lcms_failure =
      "Color management error: Invalid ICC profile: Could not create the object.\nThe reason is "
      "not known, but it's usually caused by wrong input parameters.";

  struct Case {
    std::string path;
    std::string error;
  };
  // An empty name passed to dir.file gives the directory itself, which is refused by its kind just
  // like the FIFO and the device.
  const Case cases[] = {
      {empty,
       "Color management error: Invalid ICC profile: Requested data is empty or does not exist."},
      {junk,
       "Color management error: Invalid ICC profile: Could not create the object.\nThe reason is "
       "not "
       "known, but it's usually caused by wrong input parameters."},
      {dir.file("missing.icc"),
       "Color management error: Failed reading ICC file: No such file or directory"},
      {truncated, lcms_failure},
      {oversized, lcms_failure},
      // A printer's CMYK profile or a grey profile opens, but cannot be the display: taking it
      // would fail the display of every photo afterwards.
      {kIccDir + "FOGRA39L_coated.icc", not_display},
      {grey, not_display},
      {fifo, "Color management error: Failed reading ICC file: not a regular file"},
      {dir.file(""), "Color management error: Failed reading ICC file: not a regular file"},
      {"/dev/zero", "Color management error: Failed reading ICC file: not a regular file"},
      // The name cut at a NUL character would be a good profile: still refused.
      {kIccDir + "display_lenovo_t61_huey.icc" + std::string(1, '\0') + ".bak",
       "Color management error: Failed reading ICC file: Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh manager for each case, so a change left behind by one file cannot hide or cause a
    // failure in the next.
    ColorManager manager{MonitorIccState{}};
    auto r = load_custom_monitor_profile(manager, c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(manager.display_target(), DisplayColorTarget::Srgb);
    EXPECT_EQ(manager.monitor().value(), MonitorIccState{});
  }
}

TEST(CustomMonitorProfile, HeldProfileThatCannotBeADisplayFallsBackToSrgb) {
  // A monitor record holding a CMYK profile (as a colour daemon might publish by mistake) gives
  // sRGB output instead of failing every conversion.
  MonitorIccState held;
  // The record looks complete, with a name and the calibrated flag set, yet the bytes decide: the
  // results below carry the sRGB name and not this one.
  held.name = "FOGRA39L Coated";
  held.icc_bytes = read_file(kIccDir + "FOGRA39L_coated.icc");
  held.calibrated = true;
  ColorManager manager{held};
  manager.set_display_target(DisplayColorTarget::SystemMonitorIcc);
  auto display = convert_srgb_to_display(manager, gradient(8, 8, 255));
  ASSERT_TRUE(display) << display.error().to_string();
  EXPECT_EQ(display->profile_name, "sRGB IEC61966-2.1");
  // The 16-bit export is checked too, since the fallback has to hold for exports as well as for
  // the screen.
  auto exported =
      export_transform_rgb16(manager, gradient(8, 8, 255), DisplayColorTarget::SystemMonitorIcc);
  ASSERT_TRUE(exported) << exported.error().to_string();
  EXPECT_EQ(exported->profile_name, "sRGB IEC61966-2.1");
}

TEST(MonitorQuery, WithoutADisplayGivesTheFallbackRecord) {
  // An empty DISPLAY counts as none, as there is then no server name to connect to. With a real
  // display the result would depend on the machine, so the test is skipped.
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') GTEST_SKIP() << "a display is present";
  EXPECT_EQ(query_monitor_profile(), MonitorIccState{});
  // Start-up must also succeed without a display and begin on the sRGB target.
  auto manager = init_color_manager();
  EXPECT_EQ(color_management_status(*manager).target, DisplayColorTarget::Srgb);
}

}  // namespace
}  // namespace zavren::color_mgmt
