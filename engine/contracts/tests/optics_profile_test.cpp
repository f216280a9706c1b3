/*
 * Pins down when the optics profile settings count as active, how sanitizing bounds their numbers,
 * and how they are read from and written to JSON. Most tests are tables: a record is built with
 * designated initializers, so members a row does not name keep their defaults, and the outcome is
 * compared with the row's expectation. The behaviours meet at storing, because non-finite numbers
 * are sanitized away before a record makes the round trip through text.
 */
#include "zavren/contracts/optics_profile.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/optics_profile_json.hpp"

namespace zavren::contracts {
namespace {

using test::expect_read_errors;
using test::expect_reads;
using test::expect_round_trip;

// NaN compares unequal even to itself, so it can stand only on the input side of a table; an
// expected record holding it would never match.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using P = OpticsProfileSettings;

TEST(OpticsProfileSettings, DefaultIsInactiveAndUnchangedBySanitizing) {
  const P d{};
  EXPECT_FALSE(d.enabled);
  EXPECT_TRUE(d.auto_detect_exif);
  EXPECT_EQ(d.distortion_strength, 100.0f);
  EXPECT_EQ(d.vignetting_strength, 100.0f);
  EXPECT_EQ(d.custom_lut_strength, 100.0f);
  EXPECT_EQ(d.demosaic_mode, DemosaicAlgorithm::Auto);
  EXPECT_EQ(d.camera_profile, CameraColorProfile::Standard);
  EXPECT_FALSE(d.is_active());
  // The defaults have to lie inside their own ranges, otherwise sanitizing an untouched record
  // would already change it.
  EXPECT_EQ(d.sanitized(), d);
}

// Being active takes the enabled switch plus something with an effect: a lens id with a correction
// in force, a camera profile other than Standard, or an amount above its threshold. Camera id,
// demosaic mode, the focal length and aperture overrides and a DCP path do not suffice alone.
TEST(OpticsProfileSettings, ActiveTest) {
  struct Case {
    P settings;
    bool active;
  };
  // Several rows sit on either side of 0.5, which itself still counts as off: defringe_green 0.5
  // is inactive and 0.51 is active. With a lens chosen, distortion 0.5, vignetting 0 and no TCA
  // are likewise inactive. The row with an empty lens id is active, so an empty but present id
  // counts as a lens. A LUT needs both its path and enough strength.
  const std::vector<Case> cases = {
      {{.enabled = true}, false},
      {{.enabled = false,
        .selected_lens_id = "lens",
        .camera_profile = CameraColorProfile::CameraVivid},
       false},
      {{.enabled = true, .selected_lens_id = "lens"}, true},
      {{.enabled = true, .selected_lens_id = "", .tca_enabled = false, .vignetting_strength = 0.6f},
       true},
      {{.enabled = true,
        .selected_lens_id = "lens",
        .distortion_strength = 0.5f,
        .tca_enabled = false,
        .vignetting_strength = 0.0f},
       false},
      {{.enabled = true, .selected_camera_id = "cam", .tca_enabled = true}, false},
      {{.enabled = true, .camera_profile = CameraColorProfile::CameraVivid}, true},
      {{.enabled = true, .camera_profile = CameraColorProfile::CustomDcp}, true},
      {{.enabled = true, .demosaic_mode = DemosaicAlgorithm::Amaze}, false},
      {{.enabled = true, .defringe_purple = 0.6f}, true},
      {{.enabled = true, .defringe_green = 0.5f}, false},
      {{.enabled = true, .defringe_green = 0.51f}, true},
      {{.enabled = true, .raw_highlight_recovery = 0.5f}, false},
      {{.enabled = true, .raw_highlight_recovery = 1.0f}, true},
      {{.enabled = true, .custom_lut_path = "look.cube", .custom_lut_strength = 0.5f}, false},
      {{.enabled = true, .custom_lut_path = "look.cube", .custom_lut_strength = 0.6f}, true},
      {{.enabled = true, .custom_lut_strength = 100.0f}, false},
      {{.enabled = true, .custom_dcp_path = "cam.dcp"}, false},
      {{.enabled = true, .focal_length_override_mm = 50.0f, .aperture_override_f = 2.8f}, false},
  };
  for (const Case& c : cases) {
    // The settings are traced as JSON so that a failing row can be recognised without counting
    // through the table.
    SCOPED_TRACE(json::to_json_text(c.settings));
    EXPECT_EQ(c.settings.is_active(), c.active);
  }
}

// Only numbers are bounded. Switches, ids, paths and enum values pass through untouched, including
// empty strings, which must not turn into absent ones.
TEST(OpticsProfileSettings, SanitizedClampsNumbersOnly) {
  struct Case {
    P input;
    P expected;
  };
  // Bounds differ between members: distortion 200 comes down to 150, while defringe_green 120
  // comes down to 100. The overrides have lower bounds above zero, 4 for the focal length and 0.7
  // for the aperture, yet an absent override stays absent instead of being raised to that bound.
  const std::vector<Case> cases = {
      {{.focal_length_override_mm = 1.0f}, {.focal_length_override_mm = 4.0f}},
      {{.focal_length_override_mm = 5000.0f}, {.focal_length_override_mm = 2000.0f}},
      {{.aperture_override_f = 0.5f}, {.aperture_override_f = 0.7f}},
      {{.aperture_override_f = 90.0f}, {.aperture_override_f = 64.0f}},
      {{.focal_length_override_mm = std::nullopt}, {.focal_length_override_mm = std::nullopt}},
      {{.distortion_strength = 200.0f, .vignetting_strength = -5.0f, .defringe_green = 120.0f},
       {.distortion_strength = 150.0f, .vignetting_strength = 0.0f, .defringe_green = 100.0f}},
      {{.defringe_purple = -1.0f, .raw_highlight_recovery = 101.0f, .custom_lut_strength = -3.0f},
       {.defringe_purple = 0.0f, .raw_highlight_recovery = 100.0f, .custom_lut_strength = 0.0f}},
      {{.enabled = true,
        .auto_detect_exif = false,
        .selected_camera_id = "",
        .selected_lens_id = "l",
        .tca_enabled = false,
        .auto_scale_corners = false,
        .demosaic_mode = DemosaicAlgorithm::XTransPro,
        .camera_profile = CameraColorProfile::CustomDcp,
        .custom_dcp_path = "a.dcp",
        .custom_lut_path = ""},
       {.enabled = true,
        .auto_detect_exif = false,
        .selected_camera_id = "",
        .selected_lens_id = "l",
        .tca_enabled = false,
        .auto_scale_corners = false,
        .demosaic_mode = DemosaicAlgorithm::XTransPro,
        .camera_profile = CameraColorProfile::CustomDcp,
        .custom_dcp_path = "a.dcp",
        .custom_lut_path = ""}},
      // A NaN takes the member's default (an override becomes absent); infinities the bound.
      {{.focal_length_override_mm = kNaN,
        .aperture_override_f = kInf,
        .distortion_strength = kNaN,
        .vignetting_strength = -kInf,
        .defringe_purple = kNaN,
        .defringe_green = kInf,
        .raw_highlight_recovery = kNaN,
        .custom_lut_strength = kNaN},
       {.focal_length_override_mm = std::nullopt,
        .aperture_override_f = 64.0f,
        .distortion_strength = 100.0f,
        .vignetting_strength = 0.0f,
        .defringe_purple = 0.0f,
        .defringe_green = 100.0f,
        .raw_highlight_recovery = 0.0f,
        .custom_lut_strength = 100.0f}},
      {{.focal_length_override_mm = -kInf, .aperture_override_f = kNaN},
       {.focal_length_override_mm = 4.0f, .aperture_override_f = std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_json_text(c.input));
    // Whole records are compared, so a row also fails when sanitizing alters a member it does not
    // mention.
    EXPECT_EQ(c.input.sanitized(), c.expected);
  }
}

// Keys that are not given keep their defaults, so an empty object and an empty array both read as
// the default record. The array form fills members in declared order and may stop early: the five
// elements here reach the focal length, with null leaving the lens id absent.
TEST(OpticsProfileSettingsJson, ReadsObjectAndArrayForms) {
  // An enum value may be a plain string or an object with the variant as its key and null as its
  // value. Unknown keys are skipped along with whatever they contain, even when repeated. Reading
  // does not sanitize, so a LUT strength of 250 is kept as written.
  expect_reads<P>({
      {"{}", P{}},
      {"[]", P{}},
      {R"({"focalLengthOverrideMm": null, "selectedLensId": ""})", P{.selected_lens_id = ""}},
      {R"({"demosaicMode": "amaze", "cameraProfile": {"camera_neutral": null}, "apertureOverrideF": 2})",
       P{.aperture_override_f = 2.0f,
         .demosaic_mode = DemosaicAlgorithm::Amaze,
         .camera_profile = CameraColorProfile::CameraNeutral}},
      {R"([true, false, "cam", null, 35.5])", P{.enabled = true,
                                                .auto_detect_exif = false,
                                                .selected_camera_id = "cam",
                                                .focal_length_override_mm = 35.5f}},
      {R"({"customLutStrength": 250, "unknownKey": {"deep": [[[]]]}, "unknownKey": 1})",
       P{.custom_lut_strength = 250.0f}},
  });
}

// Null is accepted only where a member is optional; for a plain float or an enum it is an error.
// An optional number of the wrong type is reported by its inner type, f32. A known key given twice
// is refused even if both values agree, unlike a repeated unknown key.
TEST(OpticsProfileSettingsJson, RefusesBadValues) {
  expect_read_errors<P>({
      {R"({"demosaicMode": "ahd"})",
       "unknown variant `ahd`, expected one of `auto`, `rcd`, `amaze`, `x_trans_pro`"},
      {R"({"cameraProfile": "vivid"})",
       "unknown variant `vivid`, expected one of `standard`, `camera_faithful`, "
       "`camera_portrait`, `camera_landscape`, `camera_neutral`, `camera_vivid`, `custom_dcp`"},
      {R"({"cameraProfile": {"camera_vivid": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"demosaicMode": null})", "invalid type: null, expected string or map"},
      {R"({"distortionStrength": null})", "invalid type: null, expected f32"},
      {R"({"focalLengthOverrideMm": "50"})", "invalid type: string \"50\", expected f32"},
      {R"({"tcaEnabled": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"selectedLensId": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"enabled": true, "enabled": true})", "duplicate field `enabled`"},
      {"null", "invalid type: null, expected struct OpticsProfileSettings"},
  });
}

// The order of keys is part of the form, since the array form is read by position. Absent
// optionals are written as null instead of being dropped, and whole floats keep their ".0".
TEST(OpticsProfileSettingsJson, WritesEighteenKeysInDeclaredOrder) {
  EXPECT_EQ(json::to_json_text(P{}),
            R"({"enabled":false,"autoDetectExif":true,"selectedCameraId":null,)"
            R"("selectedLensId":null,"focalLengthOverrideMm":null,"apertureOverrideF":null,)"
            R"("distortionStrength":100.0,"tcaEnabled":true,"vignettingStrength":100.0,)"
            R"("defringePurple":0.0,"defringeGreen":0.0,"autoScaleCorners":true,)"
            R"("demosaicMode":"auto","rawHighlightRecovery":0.0,"cameraProfile":"standard",)"
            R"("customDcpPath":null,"customLutPath":null,"customLutStrength":100.0})");
  // Each member differs from its default, so one that is lost on writing or reading shows up in
  // the comparison. One third, 0.1 and 1e-7 need enough digits to give back the same float, and
  // the empty lens id must not come back as absent.
  const P full{.enabled = true,
               .auto_detect_exif = false,
               .selected_camera_id = "Canon EOS 20D",
               .selected_lens_id = "",
               .focal_length_override_mm = 24.5f,
               .aperture_override_f = 0.7f,
               .distortion_strength = 150.0f,
               .tca_enabled = false,
               .vignetting_strength = 1.0f / 3.0f,
               .defringe_purple = 12.0f,
               .defringe_green = 0.1f,
               .auto_scale_corners = false,
               .demosaic_mode = DemosaicAlgorithm::XTransPro,
               .raw_highlight_recovery = 1e-7f,
               .camera_profile = CameraColorProfile::CustomDcp,
               .custom_dcp_path = "/profiles/ü.dcp",
               .custom_lut_path = "look.cube",
               .custom_lut_strength = 0.0f};
  expect_round_trip(full);
  // JSON has no number form for NaN or infinity, so this record is sanitized first: the NaN focal
  // length becomes absent, the NaN distortion 100 and the infinite aperture 0.7.
  expect_round_trip(P{.focal_length_override_mm = kNaN,
                      .aperture_override_f = -kInf,
                      .distortion_strength = kNaN,
                      .vignetting_strength = kInf,
                      .raw_highlight_recovery = -kInf,
                      .custom_lut_strength = kNaN}
                        .sanitized());
}

}  // namespace
}  // namespace zavren::contracts
