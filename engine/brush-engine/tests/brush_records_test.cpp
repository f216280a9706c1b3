/*
 * Checks how brush strokes, presets and catalogue entries are read from JSON and written back,
 * down to the exact error texts. The stroke helper produces JSON text and expected_stroke the
 * record it must yield, so the two have to be changed together. Reading tests pass tables of text
 * with either a record or an error message to expect_arg_reads, and use read_arg where members are
 * checked one by one. Writing tests compare whole strings, which fixes the order of members and
 * the form of numbers as well as the values.
 */
#include "zavren/brush_engine/brush_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record_test_support.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::brush_engine {
namespace {

namespace json = contracts::json;

using contracts::test::expect_arg_reads;
using contracts::test::read_arg;
template <class T>
using Case = contracts::test::ArgCase<T>;

// A stroke object with every member; `extra` is appended inside the braces.
std::string stroke(std::string_view extra = "", std::string_view rgba = "[255,200,180,255]") {
  // The text of extra must bring its own leading comma. Here enabled comes before colorRgba, while
  // the record declares it last, so reading an object cannot depend on the order of its members.
  return std::string(R"({"id":"s1","effect":"highlights_paint","points":[[0.5,0.5,1]],)"
                     R"("radius":1,"hardness":0.5,"opacity":80,"flow":50,"strength":-60,)"
                     R"("autoMaskEdges":true,"enabled":true,"colorRgba":)")
      .append(rgba)
      .append(extra)
      .append("}");
}

UniversalBrushStroke expected_stroke() {
  // The initialiser is positional and must follow the order of the record's members. The radius
  // stays 1, although painting treats anything above 0.35 as 0.35: reading does not clamp.
  return UniversalBrushStroke{"s1",
                              SmartBrushEffect::HighlightsPaint,
                              {{0.5f, 0.5f, 1.0f}},
                              1.0f,
                              0.5f,
                              80.0f,
                              50.0f,
                              -60.0f,
                              true,
                              {255, 200, 180, 255},
                              std::nullopt,
                              true};
}

TEST(BrushStroke, Reads) {
  UniversalBrushStroke with_offset = expected_stroke();
  with_offset.source_offset = std::array<float, 2>{0.1f, -0.2f};
  // An absent offset and a null one both read as no offset, and Radius with a capital is an
  // unknown key that leaves radius alone. Effect names are case-sensitive too. Colour entries must
  // be whole numbers from 0 to 255, so 256 and 1.5 fail with different messages. A record may also
  // be an array, but then it needs all 12 elements, even the optional offset.
  expect_arg_reads<UniversalBrushStroke>({
      {stroke(), expected_stroke()},
      {stroke(R"(,"sourceOffset":null,"Radius":"ignored")"), expected_stroke()},
      {stroke(R"(,"sourceOffset":[0.1,-0.2])"), with_offset},
      {stroke("", "[1,2,3]"), "invalid length 3, expected an array of length 4"},
      {stroke("", "[256,0,0,0]"), "invalid value: integer `256`, expected u8"},
      {stroke("", "[1.5,0,0,0]"), "invalid type: floating point `1.5`, expected u8"},
      {stroke(R"(,"sourceOffset":[1])"), "invalid length 1, expected an array of length 2"},
      {R"({"id":"s1","effect":"Clone_Stamp"})",
       "unknown variant `Clone_Stamp`, expected one of `de_shine_glare`, `shadow_lift`, "
       "`blemish_acne`, `magic_erase_inpaint`, `redness_neutralize`, `jaundice_calm`, "
       "`defringe_color`, `skin_smooth_pores`, `eye_brighten_iris`, `teeth_whiten`, "
       "`lip_enhance`, `clothes_dewrinkle`, `flyaway_hair_reduce`, `dodge_sculpt`, "
       "`burn_sculpt`, `exposure_paint`, `contrast_paint`, `highlights_paint`, "
       "`shadows_paint`, `clarity_paint`, `bokeh_blur_paint`, `sharpen_paint`, "
       "`denoise_paint`, `warmth_paint`, `saturation_paint`, `desaturate_color_pop`, "
       "`hue_shift_paint`, `sun_glow_paint`, `paint_color`, `clone_stamp`, `healing_poisson`"},
      {R"({"effect":"clone_stamp"})", "missing field `id`"},
      {R"(["s1","clone_stamp",[],1,1,1,1,1,true,[0,0,0,0],null])",
       "invalid length 11, expected struct UniversalBrushStroke with 12 elements"},
  });
  // The array form with its twelfth element, enabled, present. A stroke without points is valid to
  // read; it simply paints nothing.
  auto empty_path = read_arg<UniversalBrushStroke>(
      R"(["s1","clone_stamp",[],1,1,1,1,1,true,[0,0,0,0],null,false])");
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(empty_path.has_value()) << empty_path.error();
  EXPECT_EQ(empty_path->effect, SmartBrushEffect::CloneStamp);
  EXPECT_TRUE(empty_path->points.empty());
}

TEST(BrushStroke, WritesEveryMember) {
  UniversalBrushStroke s = expected_stroke();
  // JSON has no infinity, so the writer puts null in its place. The empty offset is also written
  // as null rather than left out.
  s.radius = std::numeric_limits<float>::infinity();
  EXPECT_EQ(json::to_json_text(s),
            R"({"id":"s1","effect":"highlights_paint","points":[[0.5,0.5,1.0]],"radius":null,)"
            R"("hardness":0.5,"opacity":80.0,"flow":50.0,"strength":-60.0,)"
            R"("autoMaskEdges":true,"colorRgba":[255,200,180,255],"sourceOffset":null,)"
            R"("enabled":true})");
}

TEST(BrushPreset, Reads) {
  // Each effect is paired with a number, and the pair is a two-element array in JSON. The table
  // below shows that one element, three elements and a bare string are refused with three
  // different messages.
  const CustomBrushPreset soft{
      "p1",
      "Soft skin",
      {{SmartBrushEffect::SkinSmoothPores, 0.7f}, {SmartBrushEffect::RednessNeutralize, 30.0f}},
      0.05f,
      0.3f,
      true};
  expect_arg_reads<CustomBrushPreset>({
      {R"({"id":"p1","name":"Soft skin","effects":[["skin_smooth_pores",0.7],)"
       R"(["redness_neutralize",30]],"radius":0.05,"hardness":0.3,"autoMaskEdges":true})",
       soft},
      {R"({"id":"p1","name":"n","effects":[["skin_smooth_pores"]],"radius":1,"hardness":1,)"
       R"("autoMaskEdges":true})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"id":"p1","name":"n","effects":[["skin_smooth_pores",1,2]],"radius":1,"hardness":1,)"
       R"("autoMaskEdges":true})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"id":"p1","name":"n","effects":["skin_smooth_pores"],"radius":1,"hardness":1,)"
       R"("autoMaskEdges":true})",
       "invalid type: string \"skin_smooth_pores\", expected a tuple of size 2"},
      {R"(["p1","n",[],1,1])",
       "invalid length 5, expected struct CustomBrushPreset with 6 elements"},
  });
  // The 30 that was read as an integer is written as 30.0, and 0.7f as 0.7, the short decimal
  // rather than the float's full expansion.
  EXPECT_EQ(json::to_json_text(soft),
            R"({"id":"p1","name":"Soft skin","effects":[["skin_smooth_pores",0.7],)"
            R"(["redness_neutralize",30.0]],"radius":0.05,"hardness":0.3,"autoMaskEdges":true})");
}

TEST(BrushCatalog, WritesEntries) {
  // The entry is made up for this check: the real catalogue has radius 0.065 and the mask on for
  // this effect, so the text tests the writer and not the defaults.
  EXPECT_EQ(json::to_json_text(BrushCatalogEntry{SmartBrushEffect::HighlightsPaint, "light_color",
                                                 -60.0f, 0.08f, false}),
            R"({"effect":"highlights_paint","category":"light_color","defaultStrength":-60.0,)"
            R"("defaultRadius":0.08,"defaultAutoMask":false})");
}

}  // namespace
}  // namespace zavren::brush_engine
