/*
 * Tests the import of Lightroom presets, from XMP attributes, XMP elements and the Lua tables of
 * legacy templates, into a OneClickRecipe. Besides the adjustments, the recipe carries a list of
 * the settings the preset named, and apply_recipe uses it to leave other settings of a photo
 * alone. The text cases call import_lightroom_preset directly on the sample presets or short
 * fragments; the file cases go through import_lightroom_preset_file and a temporary folder, and
 * cover naming and read errors.
 */
#include "zavren/macros_xmp/lightroom_preset.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "temp_folder.hpp"
#include "zavren/recipes_engine/recipe_settings.hpp"

namespace zavren::macros_xmp {
namespace {

using contracts::PreviewAdjustments;
using recipes_engine::OneClickRecipe;
using testing::TempFolder;

// An XMP preset as Lightroom Classic writes it: settings as `crs:` attributes of the description.
constexpr std::string_view kAttributeXmp = R"(<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 7.0-c000">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
   crs:PresetType="Normal"
   crs:Version="15.0"
   crs:Temperature="6500"
   crs:Tint="+8"
   crs:ShadowTint="-12"
   crs:Exposure2012="+0.50"
   crs:Contrast2012="+25"
   crs:Highlights2012="-60"
   crs:Shadows2012="+45"
   crs:Whites2012="+10"
   crs:Blacks2012="-15"
   crs:Texture="+5"
   crs:Clarity2012="+12"
   crs:Dehaze="+3"
   crs:Vibrance="+20"
   crs:Saturation="-5"
   crs:RedSaturation="-30"
   crs:HueAdjustmentRed="-120"
   crs:LuminanceAdjustmentBlue="+30"
   crs:GrainAmount="15"
   crs:ConvertToGrayscale="False">
   <crs:Name>
    <rdf:Alt><rdf:li xml:lang="x-default">Warm Matte</rdf:li></rdf:Alt>
   </crs:Name>
   <crs:ToneCurvePV2012>
    <rdf:Seq><rdf:li>0, 20</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>
   </crs:ToneCurvePV2012>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";

// The same kind of preset with the settings as elements.
constexpr std::string_view kElementXmp = R"(<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/">
   <crs:Exposure2012>-0.35</crs:Exposure2012>
   <crs:Contrast2012>1.5e1</crs:Contrast2012>
   <crs:Vibrance> 18 </crs:Vibrance>
   <crs:IncrementalTemperature>-20</crs:IncrementalTemperature>
   <crs:SaturationAdjustmentGreen>-40</crs:SaturationAdjustmentGreen>
   <crs:Dehaze>inf</crs:Dehaze>
   <crs:Clarity2012>nan</crs:Clarity2012>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";

// No XML declaration, signed values everywhere, old process names only.
constexpr std::string_view kSignedXmp =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description
 crs:Exposure="-1.25" crs:Contrast="+35" crs:Contrast2012="abc" crs:IncrementalTint="-7"
 crs:PostCropVignetteAmount="-22" crs:GrainAmount="-5"/></rdf:RDF></x:xmpmeta>)";

// Two numeric settings accompany the switch, so it has to be found among other attributes.
constexpr std::string_view kBlackAndWhiteXmp =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description
 crs:ConvertToGrayscale="True" crs:Contrast2012="+30" crs:Clarity2012="+20"/></rdf:RDF></x:xmpmeta>)";

// A legacy template: a Lua table, with a tone curve as a flat list of numbers.
constexpr std::string_view kTemplate = R"(s = {
	id = "5C0B2F0A-1F6E-4E3B-9C71-2B6A4B7F9D10",
	internalName = "Film Fade",
	title = ZSTR "$$$/AgImportDialog/Presets/FilmFade=Film Fade",
	type = "Develop",
	value = {
		settings = {
			ConvertToGrayscale = true,
			Exposure2012 = 0.35,
			Highlights2012 = -40,
			ParametricShadowSplit = 25,
			Saturation = -10,
			ToneCurveName2012 = "Custom",
			ToneCurvePV2012 = {
				0,
				32,
				128,
				140,
				255,
				240,
			},
			Temperature = 5000,
		},
		uuid = "0E6C1B7B-7F36-4E58-A3C2-8D2F6E1E7C55",
	},
	version = 0,
}
)";

// A partial preset: only the vignette.
constexpr std::string_view kVignetteXmp =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description
 crs:PostCropVignetteAmount="-45" crs:PostCropVignetteMidpoint="30"
 crs:PostCropVignetteFeather="60"/></rdf:RDF></x:xmpmeta>)";

// Covers the full attribute form, including neighbours with similar names and values outside the
// accepted range.
TEST(LightroomPreset, AttributeXmpFillsEveryNamedSetting) {
  const OneClickRecipe preset = import_lightroom_preset(kAttributeXmp, "Warm Matte");
  const PreviewAdjustments& a = preset.adjustments;
  EXPECT_FLOAT_EQ(a.exposure, 0.5f);
  EXPECT_FLOAT_EQ(a.contrast, 25.0f);
  EXPECT_FLOAT_EQ(a.highlights, -60.0f);
  EXPECT_FLOAT_EQ(a.shadows, 45.0f);
  EXPECT_FLOAT_EQ(a.whites, 10.0f);
  EXPECT_FLOAT_EQ(a.blacks, -15.0f);
  EXPECT_FLOAT_EQ(a.texture, 5.0f);
  EXPECT_FLOAT_EQ(a.clarity, 12.0f);
  EXPECT_FLOAT_EQ(a.dehaze, 3.0f);
  EXPECT_FLOAT_EQ(a.vibrance, 20.0f);
  // RedSaturation and ShadowTint are other settings, not Saturation and Tint.
  EXPECT_FLOAT_EQ(a.saturation, -5.0f);
  EXPECT_FLOAT_EQ(a.tint, 8.0f);
  // The expected warmth fits (6500 - 5500) / 3500 * 100 = 28.57, with the absolute temperature
  // measured against 5500.
  EXPECT_NEAR(a.warmth, 28.571428f, 1e-4f);
  EXPECT_FLOAT_EQ(a.grain, 15.0f);
  // The preset says -120; hue is clamped to -100.
  EXPECT_FLOAT_EQ(a.hsl.red.hue, -100.0f);
  EXPECT_FLOAT_EQ(a.hsl.blue.luminance, 30.0f);
  EXPECT_FALSE(a.black_and_white);
  ASSERT_TRUE(preset.changes.has_value());
  // The count is made of fourteen basic values, the red hue, the blue luminance and the black and
  // white switch. The switch counts although it is False, because the preset names it; ShadowTint,
  // RedSaturation and the tone curve add nothing.
  EXPECT_EQ(preset.changes->size(), 17u);
}

// Numbers may have an exponent (1.5e1 is 15) or blanks around them. The words inf and nan are
// refused, because a non-finite value would survive no clamp in a meaningful way.
TEST(LightroomPreset, ElementXmpReadsNumbersAndRefusesNonFiniteOnes) {
  const OneClickRecipe preset = import_lightroom_preset(kElementXmp, "Cool");
  const PreviewAdjustments& a = preset.adjustments;
  EXPECT_FLOAT_EQ(a.exposure, -0.35f);
  EXPECT_FLOAT_EQ(a.contrast, 15.0f);
  EXPECT_FLOAT_EQ(a.vibrance, 18.0f);
  EXPECT_FLOAT_EQ(a.warmth, -20.0f);
  EXPECT_FLOAT_EQ(a.hsl.green.saturation, -40.0f);
  EXPECT_FLOAT_EQ(a.dehaze, 0.0f);
  EXPECT_FLOAT_EQ(a.clarity, 0.0f);
  // A value of 0 alone would not tell a refused setting from one set to 0, so the list of changes
  // is checked too. Listed there, it would reset the photo's own dehaze or clarity to 0.
  for (std::string_view refused : {"dehaze", "clarity"}) {
    for (std::string_view named : *preset.changes) EXPECT_NE(named, refused);
  }
}

TEST(LightroomPreset, SignedXmpWithoutDeclarationUsesTheOldNames) {
  const OneClickRecipe preset = import_lightroom_preset(kSignedXmp, "Old");
  const PreviewAdjustments& a = preset.adjustments;
  EXPECT_FLOAT_EQ(a.exposure, -1.25f);
  EXPECT_FLOAT_EQ(a.contrast, 35.0f);  // Contrast2012 is no number, so Contrast is read
  EXPECT_FLOAT_EQ(a.tint, -7.0f);
  EXPECT_FLOAT_EQ(a.vignette, -22.0f);
  // The preset says -5; grain has no negative range and stops at 0.
  EXPECT_FLOAT_EQ(a.grain, 0.0f);
}

// The accepted words are "True" and "true" with their false counterparts; "TRUE" is ignored as if
// the setting were absent. The named column separates an explicit false, which turns a photo's
// black and white off, from no statement at all, which leaves it as it is.
TEST(LightroomPreset, BlackAndWhiteSwitchReadsTheWordsExactly) {
  struct Row {
    std::string_view text;
    bool black_and_white;
    bool named;
  };
  const Row rows[] = {
      {kBlackAndWhiteXmp, true, true},
      {R"(crs:ConvertToGrayscale="true")", true, true},
      {R"(crs:ConvertToGrayscale="False")", false, true},
      {R"(crs:ConvertToGrayscale="TRUE")", false, false},
      {"ConvertToGrayscale = false,", false, true},
      {"AutoConvertToGrayscale = true,", false, false},
      {"", false, false},
  };
  for (const Row& row : rows) {
    const OneClickRecipe preset = import_lightroom_preset(row.text, "bw");
    EXPECT_EQ(preset.adjustments.black_and_white, row.black_and_white) << row.text;
    bool named = false;
    // The comparison binds tighter than |=, so named becomes true once one entry matches and stays
    // so.
    for (std::string_view n : *preset.changes) named |= n == "blackAndWhite";
    EXPECT_EQ(named, row.named) << row.text;
  }
}

// The settings sit two tables deep, next to a curve whose entries are bare numbers. Reading must
// carry on past that list, as Temperature comes after it.
TEST(LightroomPreset, TemplateWithFlatCurveList) {
  const OneClickRecipe preset = import_lightroom_preset(kTemplate, "Film Fade");
  const PreviewAdjustments& a = preset.adjustments;
  EXPECT_TRUE(a.black_and_white);
  EXPECT_FLOAT_EQ(a.exposure, 0.35f);
  EXPECT_FLOAT_EQ(a.highlights, -40.0f);
  EXPECT_FLOAT_EQ(a.saturation, -10.0f);
  // The same scale as for XMP: (5000 - 5500) / 3500 * 100 = -14.29.
  EXPECT_NEAR(a.warmth, -14.285714f, 1e-4f);
  // The template names no contrast, so the default stays.
  EXPECT_FLOAT_EQ(a.contrast, 0.0f);
}

// Each row is a fragment rather than a full preset, which shows that settings are found without a
// complete document around them. Where a name occurs twice, the first value counts: "6" then "1"
// gives 4, the upper exposure limit, and not 1. An element that is never closed is ignored, and
// "1.2.3" is no number, so the older name supplies 0.7.
TEST(LightroomPreset, SettingNamesMatchWholeNames) {
  struct Row {
    std::string_view text;
    float exposure, tint, saturation, warmth;
  };
  // Temperature has two readings with the border at 1500. The value 1500 is taken as a relative
  // amount and clamped to 100; 1501 is taken as absolute, and (1501 - 5500) / 3500 * 100 is about
  // -114, clamped to -100.
  const Row rows[] = {
      // A name that only ends a longer one is another setting.
      {R"(ShadowTint="5")", 0, 0, 0, 0},
      {R"(crs:RedSaturation="-10")", 0, 0, 0, 0},
      {R"(crs:IncrementalTint="12" crs:IncrementalTemperature="-20")", 0, 12, 0, -20},
      {R"(crs:IncrementalTint="150")", 0, 100, 0, 0},
      // Exposure2012 and its older name are two names; neither reads the other.
      {R"(crs:Exposure2012X="2" Exposure2012 = 0.35,)", 0.35f, 0, 0, 0},
      {"Exposure=0.35", 0, 0, 0, 0},
      {R"(crs:Exposure2012="6" crs:Exposure2012="1")", 4, 0, 0, 0},
      {R"(crs:Exposure2012="-5.00")", -4, 0, 0, 0},
      {R"(crs:Temperature="1500")", 0, 0, 0, 100},
      {R"(crs:Temperature="1501")", 0, 0, 0, -100},
      {R"(<crs:Exposure2012>0.5)", 0, 0, 0, 0},
      {R"(crs:Exposure2012="1.2.3" crs:Exposure="0.7")", 0.7f, 0, 0, 0},
  };
  for (const Row& row : rows) {
    const PreviewAdjustments a = import_lightroom_preset(row.text, "n").adjustments;
    EXPECT_FLOAT_EQ(a.exposure, row.exposure) << row.text;
    EXPECT_FLOAT_EQ(a.tint, row.tint) << row.text;
    EXPECT_FLOAT_EQ(a.saturation, row.saturation) << row.text;
    EXPECT_FLOAT_EQ(a.warmth, row.warmth) << row.text;
  }
}

// The recipe's adjustments hold defaults for whatever the preset leaves out, here exposure 0.
// Applying it must not copy those defaults over the photo.
TEST(LightroomPreset, PartialPresetChangesOnlyWhatItNames) {
  const OneClickRecipe preset = import_lightroom_preset(kVignetteXmp, "Dark Vignette");
  EXPECT_FLOAT_EQ(preset.adjustments.vignette, -45.0f);
  EXPECT_EQ(preset.adjustments.exposure, 0.0f);

  // Every field set here except the vignette differs from its default and must survive, including
  // the black and white switch, which the recipe's adjustments hold as false.
  PreviewAdjustments photo;
  photo.exposure = 1.2f;
  photo.contrast = 30.0f;
  photo.black_and_white = true;
  photo.hsl.red.hue = 15.0f;
  photo.vignette = 10.0f;
  PreviewAdjustments expected = photo;
  expected.vignette = -45.0f;
  // At strength 1 the preset's vignette replaces the photo's 10 with -45; it is not added to it,
  // which would give -35. The expected side is sanitized so that both sides are in the same normal
  // form.
  EXPECT_EQ(recipes_engine::apply_recipe(preset, photo, 1.0f), expected.sanitized());
}

// Empty preset text isolates what the importer fills in itself: identity, labels, flags and the
// trimmed name.
TEST(LightroomPreset, RecipeCarriesTheImportedForm) {
  const OneClickRecipe a = import_lightroom_preset("", "  Soft Film ");
  const OneClickRecipe b = import_lightroom_preset("", "Soft Film");
  // The four characters of the "xmp-" prefix and 36 more.
  EXPECT_EQ(a.id.size(), 40u);
  EXPECT_EQ(a.id.rfind("xmp-", 0), 0u);
  // The names are equal once trimmed, yet the two recipes must stay distinguishable by id.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.category, "imported_xmp");
  EXPECT_EQ(a.tag, "LR .XMP");
  EXPECT_TRUE(a.child_safe && a.is_custom && !a.requires_ai);
  EXPECT_EQ(a.name.en, "Soft Film");
  EXPECT_EQ(a.name.pl, "Soft Film");
  EXPECT_EQ(a.description.es, "Importado desde Adobe Lightroom (.xmp / .lrtemplate)");
  EXPECT_EQ(a.adjustments, PreviewAdjustments{});
  // It names no settings, so applying it changes nothing.
  ASSERT_TRUE(a.changes.has_value());
  EXPECT_TRUE(a.changes->empty());
}

// A preset is called by the title it gives itself; the file's name only when it gives none.
TEST(LightroomPreset, PresetsAreCalledByTheirOwnTitle) {
  struct Row {
    std::string_view text;
    std::string_view name;
  };
  // An x-default title wins over an earlier one in another language, and a sole en-US title is
  // accepted. In templates, title wins over internalName even when it comes second, and a ZSTR
  // value loses its key up to the equals sign. XML character references and Lua's escaped quotes
  // are decoded, so decimal 8211 becomes U+2013.
  const Row rows[] = {
      {kAttributeXmp, "Warm Matte"},
      {R"(<rdf:Description crs:PostCropVignetteAmount="-45"><crs:Name><rdf:Alt>
       <rdf:li xml:lang="de">Dunkle Vignette</rdf:li>
       <rdf:li xml:lang="x-default">Dark Vignette 2</rdf:li></rdf:Alt></crs:Name>)",
       "Dark Vignette 2"},
      {R"(<crs:Name><rdf:Alt><rdf:li xml:lang="en-US">B&amp;W &#8211; Punch &#x263A;</rdf:li>)"
       R"(</rdf:Alt></crs:Name>)",
       "B&W \u2013 Punch \u263A"},
      {R"(<rdf:Description crs:Name="Kodak - Tri-X 400" crs:NameX="no"/>)", "Kodak - Tri-X 400"},
      {"s = {\n\tinternalName = \"Tri-X\",\n\ttitle = \"Kodak - Tri-X 400\",\n}",
       "Kodak - Tri-X 400"},
      {kTemplate, "Film Fade"},  // ZSTR "$$$/key=Film Fade"
      {"s = {\n\tinternalName = \"Say \\\"Cheese\\\"\",\n}", "Say \"Cheese\""},
      // Blank, broken or missing titles: the file's name.
      {R"(<crs:Name><rdf:Alt><rdf:li xml:lang="x-default">   </rdf:li></rdf:Alt></crs:Name>)",
       "file"},
      {R"(<crs:Name><rdf:Alt><rdf:li xml:lang="x-default">Unclosed)", "file"},
      {"title = \"no end,\n", "file"},
      {"subtitle = \"Not the title\",", "file"},
      {kVignetteXmp, "file"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(import_lightroom_preset(row.text, "file").name.en, row.name) << row.text;
  }
}

// The sample preset has no title, so the file name is used. Just the last extension is removed,
// which keeps the dot in "look.final", and a stem of blanks is trimmed to an empty name.
TEST(LightroomPresetFile, NamesThePresetAfterTheFileStem) {
  TempFolder folder;
  struct Row {
    std::string_view file;
    std::string_view name;
  };
  const Row rows[] = {
      {"Soft Film.xmp", "Soft Film"}, {"look.final.lrtemplate", "look.final"}, {"   .xmp", ""}};
  for (const Row& row : rows) {
    auto preset = import_lightroom_preset_file(folder.write(row.file, kVignetteXmp));
    ASSERT_TRUE(preset.has_value()) << row.file;
    EXPECT_EQ(preset->name.en, row.name);
    EXPECT_FLOAT_EQ(preset->adjustments.vignette, -45.0f);
  }
}

// Each failure must come back as an error that names the path and the cause. The FIFO and device
// rows also guard against a hang: if the reader opened and read them like ordinary files, this
// test would not finish.
TEST(LightroomPresetFile, UnreadableFilesFailWithTheReason) {
  TempFolder folder;
  // The explicit length is needed because the text contains zero bytes, at which a plain C string
  // would end. FF FE is the UTF-16 little-endian byte-order mark, and neither byte can occur in
  // UTF-8.
  const std::string utf16("\xFF\xFE<\0x\0", 6);
  // A FIFO with no writer would hold a plain open forever; a device streams without end.
  const std::filesystem::path fifo = folder.path() / "pipe.xmp";
  // Stops the test if the FIFO cannot be made; otherwise its row would report a missing file
  // instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::filesystem::path path;
    std::string_view reason;
  };
  const Row rows[] = {{folder.path() / "missing.xmp", "No such file or directory"},
                      {folder.path(), "not a regular file"},
                      {fifo, "not a regular file"},
                      {"/dev/zero", "not a regular file"},
                      {folder.write("utf16.xmp", utf16), "valid UTF-8"}};
  for (const Row& row : rows) {
    auto preset = import_lightroom_preset_file(row.path);
    ASSERT_FALSE(preset.has_value());
    const std::string text = preset.error().to_string();
    // The prefix is fixed and includes the path; the reason after it is searched for as a part,
    // since its wording may hold more.
    EXPECT_EQ(text.rfind("I/O error: Failed reading preset " + row.path.string() + ": ", 0), 0u)
        << text;
    EXPECT_NE(text.find(row.reason), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zavren::macros_xmp
