/*
 * Fixes the JSON forms of layer kinds, their parameter records, update patches and summaries, down
 * to the exact error text. Inputs go through the command-argument reader, and for the text length
 * limit also through the stored-text reader, and each must give an expected value or an expected
 * message. The writer is checked by reading its output back and against literal strings. The last
 * test compares slider ranges with the limits given for each record.
 */
#include "zavren/layers_engine/layer_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record_test_support.hpp"
#include "slider_test_support.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::layers_engine {
namespace {

namespace json = contracts::json;

using contracts::test::check_sliders_within;
using contracts::test::expect_arg_reads;
using contracts::test::read_arg;
template <class T>
using Case = contracts::test::ArgCase<T>;

// The kind names in the order the reader's message lists them. Both unknown-tag cases append this,
// so a change to the set of kinds is made here once.
constexpr std::string_view kKinds =
    "`pixel`, `adjustment`, `solid_fill`, `gradient_fill`, `text`, `shape`, `group`";

// A kind is read from an object with a `type` key at any position, or from an array with the tag
// first and the members after it in declaration order. Objects ignore keys the kind does not have,
// such as `rgba` on a pixel layer, but arrays refuse surplus elements.
TEST(LayerKind, Reads) {
  // Expected value of the array form, where position alone decides which member an element fills:
  // start colour, end colour, angle, radial.
  const GradientFillLayer gradient{{0, 0, 0, 255}, {255, 255, 255, 255}, 90.0f, true};
  const TextLayer text{"Anna & Tom", 0.5f, 0.88f, 1.5f, {240, 240, 240, 235}, true};
  // Each case pairs an input with the value it must give or the message it must fail with. Lengths
  // in the array messages leave out the tag: a gradient with three of its four members reports 3,
  // and one with a surplus element reports 5. Colour members must be written as integers from 0 to
  // 255, so even 255.0 is refused. In the adjustment case the omitted parameters keep their
  // defaults and only gamma changes, from 1 to 2.
  expect_arg_reads<LayerKind>({
      {R"({"type":"pixel"})", PixelLayer{}},
      {R"(["pixel"])", PixelLayer{}},
      {R"({"type":"pixel","rgba":[1,2,3,4]})", PixelLayer{}},
      {R"(["pixel",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"rgba":[255,0,0,255],"type":"solid_fill"})", SolidFillLayer{{255, 0, 0, 255}}},
      {R"({"type":"solid_fill"})", "missing field `rgba`"},
      {R"({"type":"Solid_fill"})",
       std::string("unknown variant `Solid_fill`, expected one of ").append(kKinds)},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("pixel")", "invalid type: string \"pixel\", expected internally tagged enum LayerKind"},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      // The tag is checked before any member, even when members are wrong too.
      {R"({"type":"txt","x_norm":"a"})",
       std::string("unknown variant `txt`, expected one of ").append(kKinds)},
      // Members are visited in key order: rgba sorts before x_norm.
      {R"({"type":"text","text":"t","x_norm":"a","y_norm":0,"font_scale":1,"rgba":[1,2,3],"shadow":true})",
       "invalid length 3, expected an array of length 4"},
      {R"({"type":"text","text":"t","y_norm":0,"font_scale":1,"rgba":[1,2,3,4]})",
       "missing field `x_norm`"},
      {R"({"type":"text","text":"Anna & Tom","x_norm":0.5,"y_norm":0.88,"font_scale":1.5,)"
       R"("rgba":[240,240,240,235],"shadow":true,"opacity":5})",
       text},
      {R"(["gradient_fill",[0,0,0,255],[255,255,255,255],90,true])", gradient},
      {R"(["gradient_fill",[0,0,0,255],[255,255,255,255],90])",
       "invalid length 3, expected struct variant LayerKind::GradientFill with 4 elements"},
      {R"(["gradient_fill",[0,0,0,255],[255,255,255,255],90,true,1])",
       "invalid length 5, expected 4 elements in sequence"},
      {R"(["group",true,false])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"solid_fill","rgba":[256,0,0,0]})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"solid_fill","rgba":[0.5,0,0,0]})",
       "invalid type: floating point `0.5`, expected u8"},
      {R"({"type":"solid_fill","rgba":[255.0,0,0,0]})",
       "invalid type: floating point `255.0`, expected u8"},
      // Inside a kind, a fixed array that is too long counts the held sequence.
      {R"({"type":"solid_fill","rgba":[1,2,3,4,5]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"text","text":"t","x_norm":"0.5","y_norm":0,"font_scale":1,"rgba":[1,2,3,4],"shadow":true})",
       "invalid type: string \"0.5\", expected f32"},
      {R"({"type":"adjustment","params":{"gamma":2}})",
       AdjustmentLayer{AdjustmentLayerParams{0, 0, 0, 0, 0, 0, 0, 2.0f, false, false}}},
      {R"({"type":"group","collapsed":1})", "invalid type: integer `1`, expected a boolean"},
  });
}

// A text layer's line never breaks: its length is capped in the one reader of the kind, from
// command arguments and from stored text alike (a million characters once never finished).
TEST(LayerKind, TextLengthIsCapped) {
  // The text is pasted in without escaping, so callers must pass characters that JSON allows bare
  // in a string; a quote or backslash would break the document.
  auto text_kind = [](const std::string& text) {
    return R"({"type":"text","text":")" + text +
           R"(","x_norm":0.5,"y_norm":0.5,"font_scale":1,"rgba":[1,2,3,4],"shadow":false})";
  };
  std::string polish;
  for (int i = 0; i < 1000; ++i) polish += "\u017c";  // 1000 characters of 2000 bytes
  // Shared by both readers' checks. The second input is 1000 two-byte characters plus one A, 2001
  // bytes in all, so the 1001 here holds only if characters are counted and not bytes.
  const std::string too_long = "Text layer of 1001 characters exceeds the limit of 1000 characters";
  // The limit is inclusive: 1000 characters pass and 1001 fail. The refusal reports the actual
  // length, as the million-character case shows.
  expect_arg_reads<LayerKind>({
      {text_kind(std::string(1000, 'A')),
       TextLayer{std::string(1000, 'A'), 0.5f, 0.5f, 1.0f, {1, 2, 3, 4}, false}},
      {text_kind(std::string(1001, 'A')), too_long},
      {text_kind(std::string(1000000, 'A')),
       "Text layer of 1000000 characters exceeds the limit of 1000 characters"},
  });
  // Takes the stored-text route through TextReader instead of the argument reader, to show that
  // both apply the same limit.
  auto from_text = [](const std::string& stored) {
    json::TextReader reader(stored);
    return json::read_json_text<LayerKind>(reader);
  };
  auto accepted = from_text(text_kind(polish));
  // ASSERT ends the test here on failure, because the next line dereferences the result.
  ASSERT_TRUE(accepted.has_value()) << accepted.error().to_string();
  // 2000 bytes pass under a limit of 1000, and the text is kept whole instead of being cut.
  EXPECT_EQ(std::get<TextLayer>(*accepted).text.size(), 2000u);
  auto refused = from_text(text_kind(polish + "A"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, too_long);
}

TEST(LayerKind, ShapeKindForms) {
  // The value is inserted as raw JSON, so the cases can supply a string, a number or an object for
  // `shape` while the other members stay valid and cannot cause the error.
  auto shape = [](std::string_view value) {
    return std::string(R"({"type":"shape","x_norm":0.5,"y_norm":0.5,"w_norm":0.92,)"
                       R"("h_norm":0.92,"fill_rgba":[0,0,0,0],"stroke_rgba":[216,174,99,230],)"
                       R"("stroke_px":6,"shape":)")
        .append(value)
        .append("}");
  };
  // The one layer that all accepted spellings must produce; the shape is an ellipse despite the
  // variable's name.
  const ShapeLayer frame{ShapeKind::Ellipse,  0.5f, 0.5f, 0.92f, 0.92f, {0, 0, 0, 0},
                         {216, 174, 99, 230}, 6.0f};
  // An enumeration value may be a bare string or an object whose single key is the name. Inside a
  // layer kind, the content under that key may be null or an empty object.
  for (std::string_view ok : {R"("ellipse")", R"({"ellipse":null})", R"({"ellipse":{}})"}) {
    auto r = read_arg<LayerKind>(shape(ok));
    ASSERT_TRUE(r.has_value()) << ok << ": " << r.error();
    EXPECT_TRUE(*r == LayerKind(frame)) << ok;
  }
  // An object with no key and one with two keys fail with the same message, since exactly one is
  // required. With one key the name is accepted first, and then its content is refused if it is
  // neither null nor empty.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"1", "invalid type: integer `1`, expected string or map"},
      {R"({"ellipse":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"ellipse":null,"frame":null})", "invalid value: map, expected map with a single key"},
      {R"("circle")", "unknown variant `circle`, expected one of `rectangle`, `ellipse`, `frame`"},
  };
  for (const auto& [value, message] : bad) {
    auto r = read_arg<LayerKind>(shape(value));
    ASSERT_FALSE(r.has_value()) << value;
    EXPECT_EQ(r.error(), message) << value;
  }
  // Outside a layer kind an enumeration's object form holds null only.
  EXPECT_EQ(read_arg<ShapeKind>(R"({"ellipse":{}})").error(), "invalid type: map, expected unit");
}

TEST(LayerKind, WritesAndReadsBack) {
  // One value for each of the seven kinds. The quotes inside the text check that the writer
  // escapes them, and fractions such as 0.88 must come back as the same float.
  const std::vector<LayerKind> kinds = {
      PixelLayer{},
      AdjustmentLayer{},
      SolidFillLayer{{1, 2, 3, 4}},
      GradientFillLayer{{216, 174, 99, 120}, {10, 10, 10, 0}, 45.0f, false},
      TextLayer{"Text \"quoted\"", 0.5f, 0.88f, 1.5f, {240, 240, 240, 235}, true},
      ShapeLayer{
          ShapeKind::Frame, 0.5f, 0.5f, 0.92f, 0.92f, {0, 0, 0, 0}, {216, 174, 99, 230}, 6.0f},
      GroupLayer{true},
  };
  for (const LayerKind& k : kinds) {
    const std::string text = json::to_json_text(k);
    auto back = read_arg<LayerKind>(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
    EXPECT_TRUE(*back == k) << text;
  }
  // Reading back cannot catch a wrong key that writer and reader share, so two outputs are also
  // compared literally. Whole floats keep a decimal point (45.0), while colour bytes are plain
  // integers.
  EXPECT_EQ(json::to_json_text(kinds[0]), R"({"type":"pixel"})");
  EXPECT_EQ(json::to_json_text(kinds[3]),
            R"({"type":"gradient_fill","start_rgba":[216,174,99,120],"end_rgba":[10,10,10,0],)"
            R"("angle_deg":45.0,"radial":false})");
}

TEST(LayerFields, DefaultsAndForms) {
  // These records fill what is missing with defaults in either form: `[0.5]` sets the first member
  // and leaves the other nine alone. That differs from the layer kinds, where a short array is an
  // error. Null does not stand for a default here, and an eleventh element is refused.
  expect_arg_reads<AdjustmentLayerParams>({
      {"{}", AdjustmentLayerParams{}},
      {"[0.5]", AdjustmentLayerParams{0.5f, 0, 0, 0, 0, 0, 0, 1.0f, false, false}},
      {R"({"gamma":null})", "invalid type: null, expected f32"},
      {"[0,0,0,0,0,0,0,1,false,false,0]", "invalid length 11, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct AdjustmentLayerParams"},
  });
  // An empty object and an empty array both mean the default transform, with scales of 1 and
  // everything else zero or false.
  expect_arg_reads<LayerTransform>({{"{}", LayerTransform{}}, {"[]", LayerTransform{}}});
  expect_arg_reads<BlendIfRange>({{"{}", BlendIfRange{false, 0, 0, 1, 1}}});
}

TEST(LayerUpdatePatch, Reads) {
  LayerUpdatePatch transform_only;
  // Only `offsetX` is sent, yet the expected scales are 1: a transform inside a patch is completed
  // from defaults. After reading, an omitted scale cannot be told from one sent as 1.
  transform_only.transform = LayerTransform{0.25f, 0, 1, 1, 0, 0, 0, false, false};
  LayerUpdatePatch multiply;
  multiply.blend_mode = BlendMode::Multiply;
  multiply.opacity = 250.0f;  // kept as sent; the engine clamps
  // A null member reads the same as an absent one, so neither sets anything in the patch. Unknown
  // keys are skipped, and blend mode names must match in case. The array form needs all twelve
  // positions, even if every one is null; eleven are refused, unlike the short arrays of the
  // parameter records.
  expect_arg_reads<LayerUpdatePatch>({
      {"{}", LayerUpdatePatch{}},
      {R"({"opacity":null,"blendMode":null})", LayerUpdatePatch{}},
      {R"({"transform":{"offsetX":0.25}})", transform_only},
      {R"({"blendMode":"multiply","opacity":250,"unknown":[1]})", multiply},
      {R"({"blendMode":"Multiply"})",
       "unknown variant `Multiply`, expected one of `normal`, `dissolve`, `darken`, `multiply`, "
       "`color_burn`, `linear_burn`, `darker_color`, `lighten`, `screen`, `color_dodge`, "
       "`linear_dodge`, `lighter_color`, `overlay`, `soft_light`, `hard_light`, `vivid_light`, "
       "`linear_light`, `pin_light`, `hard_mix`, `difference`, `exclusion`, `subtract`, "
       "`divide`, `hue`, `saturation`, `color`, `luminosity`"},
      {R"({"blendMode":3})", "invalid type: integer `3`, expected string or map"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null]", LayerUpdatePatch{}},
      {"[null,null,null,null,null,null,null,null,null,null,null]",
       "invalid length 11, expected struct LayerUpdatePatch with 12 elements"},
      {"5", "invalid type: integer `5`, expected struct LayerUpdatePatch"},
  });
}

TEST(LayerSummary, WritesEveryMember) {
  LayerSummaryDto s;
  s.id = "layer-1";
  s.name = "Background";
  s.tile_count = 3;
  // Memory is the tile count times the size of a tile: 3 tiles of 256 KB give the 768 expected
  // below.
  s.memory_kb = 3 * kTileKb;
  // The whole string is compared, so key names, their order and the defaults of all members not
  // set above are fixed together. An unset parent group is written as null instead of being left
  // out, and the kind is nested with its own `type` tag.
  EXPECT_EQ(json::to_json_text(s),
            R"({"id":"layer-1","name":"Background","kind":{"type":"pixel"},"visible":true,)"
            R"("locked":false,"opacity":100.0,"fill":100.0,"blendMode":"normal",)"
            R"("clipToBelow":false,"blendIf":{"enabled":false,"shadowMin":0.0,"shadowSoft":0.0,)"
            R"("highlightSoft":1.0,"highlightMax":1.0},"transform":{"offsetX":0.0,"offsetY":0.0,)"
            R"("scaleX":1.0,"scaleY":1.0,"rotationDeg":0.0,"skewX":0.0,"skewY":0.0,)"
            R"("flipH":false,"flipV":false},"parentGroupId":null,"hasMask":false,)"
            R"("maskInverted":false,"maskEnabled":true,"tileCount":3,"memoryKb":768})");
}

TEST(LayerRecords, SlidersStayWithinWhatCompositingUses) {
  // An infinite bound places no limit on that side, for members such as the rotation that may take
  // any value.
  constexpr float kAny = std::numeric_limits<float>::infinity();
  // Each list gives a member's JSON name with its lowest and highest value, and the expected
  // result equals the number of entries: 1, 2 and 6 in the three calls. Adding an entry therefore
  // means raising the number too.
  EXPECT_EQ(check_sliders_within<LayerSummaryDto>({{"opacity", 0, 100}}), 1);
  EXPECT_EQ(
      check_sliders_within<LayerTransform>({{"scaleX", 0.05f, 10}, {"rotationDeg", -kAny, kAny}}),
      2);
  // Exposure is the one member here with finite limits, -4 to 4; the other five are listed with
  // open ranges and still count towards the 6.
  EXPECT_EQ(check_sliders_within<AdjustmentLayerParams>({{"exposure", -4, 4},
                                                         {"contrast", -kAny, kAny},
                                                         {"highlights", -kAny, kAny},
                                                         {"shadows", -kAny, kAny},
                                                         {"warmth", -kAny, kAny},
                                                         {"saturation", -kAny, kAny}}),
            6);
}

}  // namespace
}  // namespace zavren::layers_engine
