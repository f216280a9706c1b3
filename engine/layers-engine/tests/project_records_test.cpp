// Reading the project file's records from stored text: required members, defaults, the two
// forms of a blend mode, duplicates, unknown members and the array forms.
#include <gtest/gtest.h>

#include <string>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/layers_engine/layer_document.hpp"
#include "zavren/layers_engine/project_file.hpp"

namespace zavren::layers_engine {
namespace {

namespace json = contracts::json;

// One complete summary with its 17 members, the base that the tests below edit. The edits find
// their place by exact text, so writing `100.0` as `100`, or adding a space after a colon, would
// leave some search strings without a match.
const std::string kSummary =
    R"({"id":"a","name":"L","kind":{"type":"pixel"},"visible":true,"locked":false,)"
    R"("opacity":100.0,"fill":100.0,"blendMode":"normal","clipToBelow":false,)"
    R"("blendIf":{"enabled":false,"shadowMin":0.0,"shadowSoft":0.0,"highlightSoft":1.0,)"
    R"("highlightMax":1.0},"transform":{"offsetX":0.0,"offsetY":0.0,"scaleX":1.0,"scaleY":1.0,)"
    R"("rotationDeg":0.0,"skewX":0.0,"skewY":0.0,"flipH":false,"flipV":false},)"
    R"("parentGroupId":null,"hasMask":false,"maskInverted":false,"maskEnabled":true,)"
    R"("tileCount":0,"memoryKb":0})";

std::string with(std::string text, const std::string& from, const std::string& to) {
  // Replaces the first match and leaves later ones alone. EXPECT_NE reports a missing `from` but
  // does not stop: `at` is then npos and replace throws std::out_of_range, so a case cannot go on
  // with an unedited text.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

// The message of a failed read (without its position), or "ok".
template <class T>
std::string outcome(const std::string& text, T* out = nullptr) {
  auto r = json::read_json_text<T>(text);
  if (!r) return r.error().message;
  // `out` is written on success alone; after a failed read the caller's record keeps the value it
  // had.
  if (out != nullptr) *out = *r;
  return "ok";
}

TEST(ProjectRecords, LayerSummaryMembers) {
  // Both unknown-variant cases end in this list, so a mode added, respelled or moved in the
  // reader's message has to be changed here too. The names use underscores, which is why
  // `color-burn` is refused.
  const std::string modes =
      "one of `normal`, `dissolve`, `darken`, `multiply`, `color_burn`, `linear_burn`, "
      "`darker_color`, `lighten`, `screen`, `color_dodge`, `linear_dodge`, `lighter_color`, "
      "`overlay`, `soft_light`, `hard_light`, `vivid_light`, `linear_light`, `pin_light`, "
      "`hard_mix`, `difference`, `exclusion`, `subtract`, `divide`, `hue`, `saturation`, "
      "`color`, `luminosity`";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Whole messages are compared, so the rows also fix which fault is named when there are two:
  // with id and memoryKb both gone, id is reported. A missing parentGroupId passes, a missing
  // tileCount does not. The array form needs 17 values, and the row of 16 lacks the last one,
  // memoryKb.
  const Case cases[] = {
      {"complete", kSummary, "ok"},
      {"no tileCount", with(kSummary, R"("tileCount":0,)", ""), "missing field `tileCount`"},
      {"no id, no memoryKb", with(with(kSummary, R"("id":"a",)", ""), R"(,"memoryKb":0)", ""),
       "missing field `id`"},
      {"no parentGroupId", with(kSummary, R"("parentGroupId":null,)", ""), "ok"},
      {"multiply object", with(kSummary, R"("normal")", R"({"multiply":null})"), "ok"},
      {"capital", with(kSummary, R"("normal")", R"("Multiply")"),
       "unknown variant `Multiply`, expected " + modes},
      {"hyphen", with(kSummary, R"("normal")", R"("color-burn")"),
       "unknown variant `color-burn`, expected " + modes},
      {"object with 1", with(kSummary, R"("normal")", R"({"multiply":1})"),
       "invalid type: integer `1`, expected unit"},
      {"number", with(kSummary, R"("normal")", "3"),
       "invalid type: integer `3`, expected string or map"},
      {"duplicate", with(kSummary, R"("locked":false,)", R"("locked":false,"locked":false,)"),
       "duplicate field `locked`"},
      {"unknown member", with(kSummary, R"("locked":false,)", R"("locked":false,"x":[{"y":1}],)"),
       "ok"},
      {"hasMask as 1", with(kSummary, R"("hasMask":false)", R"("hasMask":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {"16 values",
       R"(["a","L",{"type":"pixel"},true,false,100,100,"normal",false,{},{},null,false,false,true,0])",
       "invalid length 16, expected struct LayerSummaryDto with 17 elements"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and c.name tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome<LayerSummaryDto>(c.text), c.message) << c.name;
  }
}

TEST(ProjectRecords, DefaultsOfNestedRecords) {
  LayerSummaryDto s;
  // A short array fills the transform from the front: 0.25 and -0.5 become the offsets, and the
  // other seven members take their defaults.
  std::string text = with(kSummary,
                          R"("transform":{"offsetX":0.0,"offsetY":0.0,"scaleX":1.0,)"
                          R"("scaleY":1.0,"rotationDeg":0.0,"skewX":0.0,"skewY":0.0,)"
                          R"("flipH":false,"flipV":false})",
                          R"("transform":[0.25,-0.5])");
  // An integer is accepted for a float member: 55 is read as 55.0f.
  text = with(text, R"("opacity":100.0)", R"("opacity":55)");
  text = with(text,
              R"("blendIf":{"enabled":false,"shadowMin":0.0,"shadowSoft":0.0,)"
              R"("highlightSoft":1.0,"highlightMax":1.0})",
              R"("blendIf":{})");
  text = with(text, R"({"type":"pixel"})", R"({"type":"adjustment","params":{}})");
  // A failed read must end the test here, because `s` would be an untouched record and the checks
  // below would say nothing about the reader.
  ASSERT_EQ(outcome<LayerSummaryDto>(text, &s), "ok");
  // The scales of 1 tell real defaults from zero-filling, as do the two highlight values of
  // blend_if below.
  EXPECT_EQ(s.transform, (LayerTransform{0.25f, -0.5f, 1.0f, 1.0f, 0, 0, 0, false, false}));
  EXPECT_EQ(s.blend_if, (BlendIfRange{false, 0, 0, 1.0f, 1.0f}));
  EXPECT_EQ(s.opacity, 55.0f);
  // std::get throws std::bad_variant_access if the kind was read as another type, so this also
  // checks the `type` tag.
  EXPECT_EQ(std::get<AdjustmentLayer>(s.kind).params, AdjustmentLayerParams{});
}

TEST(ProjectRecords, RootMembers) {
  const std::string root =
      R"({"magic":"ZAVREN_PROJECT_V2","width":2,"height":2,"active_layer_id":null,"layers":[]})";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // The width rows separate two refusals: 1.5 has the wrong type, while -1 and 4294967296 are
  // integers outside 0 to 4294967295 and so wrong values. In the short layer array the summary is
  // complete, but it is one of two elements where three are needed. A root array is refused for
  // its length and not for being an array, whereas a root string is refused for its type.
  const Case cases[] = {
      {"complete", root, "ok"},
      {"width 1.5", with(root, R"("width":2)", R"("width":1.5)"),
       "invalid type: floating point `1.5`, expected u32"},
      {"width -1", with(root, R"("width":2)", R"("width":-1)"),
       "invalid value: integer `-1`, expected u32"},
      {"width 2^32", with(root, R"("width":2)", R"("width":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"no layers", with(root, R"(,"layers":[])", ""), "missing field `layers`"},
      {"layer without summary", with(root, R"("layers":[])", R"("layers":[{"raster_b64":null}])"),
       "missing field `summary`"},
      {"short layer array", with(root, R"("layers":[])", R"("layers":[[)" + kSummary + ",null]]"),
       "invalid length 2, expected struct SerializedLayer with 3 elements"},
      {"root array of 4", R"(["ZAVREN_PROJECT_V2",1,1,null])",
       "invalid length 4, expected struct SerializedZavrenProject with 5 elements"},
      {"root string", R"("x")",
       "invalid type: string \"x\", expected struct SerializedZavrenProject"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome<SerializedZavrenProject>(c.text), c.message) << c.name;
  }
}

}  // namespace
}  // namespace zavren::layers_engine
