#include "zavren/bridge_records/preview_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge_test_support.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/bridge_records/reply_body.hpp"
#include "zavren/bridge_records/text_helpers.hpp"
#include "zavren/bridge_records/workspace_preset.hpp"

namespace zavren::bridge_records {
namespace {

using contracts::ColorLabel;
using contracts::PhotoFlag;
using test::Case;

// A 2 × 2 PNG (red top-left, blue bottom-right) as the bare source image of a frame.
constexpr std::string_view kPng2x2 =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAADUlEQVR4nGP4z4AA/"
    "wEOAAH/OF9wGgAAAABJRU5ErkJggg==";

// A photo opened for the first time: nothing to render, so the after image is the before image.
PreviewFrame first_open_frame() {
  PreviewFrame f;
  f.meta.id = "6f1c2f1e-8a4b-4c36-9d1e-2b7f0d7c9a11";
  f.meta.filename = "IMG_0001";
  f.meta.source_path = "/photos/wedding/IMG_0001";
  f.meta.width = 2;
  f.meta.height = 2;
  f.meta.format = "IMG";
  f.meta.color_space = "ACEScg Linear f32 (sRGB IEC61966-2.1)";
  f.meta.display_icc_profile = "sRGB IEC61966-2.1";
  f.meta.file_size_bytes = 75;
  f.before_data_url = kPng2x2;
  f.after_data_url = kPng2x2;
  f.histogram.bins = 4;
  f.histogram.r = {0.70710677f, 0.0f, 0.0f, 0.70710677f};
  f.histogram.g = {1.0f, 0.0f, 0.0f, 0.0f};
  f.histogram.b = {0.70710677f, 0.0f, 0.0f, 0.70710677f};
  f.histogram.luma = {0.70710677f, 0.70710677f, 0.0f, 0.0f};
  f.culling = {3, PhotoFlag::Pick, ColorLabel::Red};
  f.history_label = "Original";
  return f;
}

TEST(PreviewFrame, GoldenFirstOpenFrame) {
  const PreviewFrame f = first_open_frame();
  const std::string body = preview_frame_to_ipc_body(f);
  test::expect_golden("preview_frame_first_open.json", body);
  // Writing into a caller's buffer appends the same text, and the reply reads back whole.
  std::string appended = "x";
  write_preview_frame(appended, f);
  EXPECT_EQ(appended, "x" + body);
  auto back = json::read_json_text<PreviewFrame>(body);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, f);
}

TEST(PreviewFrame, NonFiniteFloatsAreNullAndTheRestIsWritten) {
  PreviewFrame f = first_open_frame();
  f.render_ms = std::numeric_limits<double>::quiet_NaN();
  f.histogram.luma[1] = std::numeric_limits<float>::infinity();
  f.adjustments.exposure = -std::numeric_limits<float>::infinity();
  f.meta.exif.aperture_f = std::numeric_limits<float>::quiet_NaN();
  const std::string body = preview_frame_to_ipc_body(f);
  EXPECT_NE(body.find(R"("renderMs":null,"executedOnGpu":false)"), std::string::npos);
  EXPECT_NE(body.find(R"("luma":[0.70710677,null,0.0,0.0])"), std::string::npos);
  EXPECT_NE(body.find(R"({"exposure":null,"warmth":0.0)"), std::string::npos);
  EXPECT_NE(body.find(R"("apertureF":null)"), std::string::npos);
  EXPECT_NE(body.find(R"("historyLabel":"Original","modelNotices":[],"openNotices":[]})"),
            std::string::npos);
}

TEST(PreviewFrame, OptionalAndPairReplies) {
  EXPECT_EQ(optional_frame_to_ipc_body(std::nullopt), "null");
  const PreviewFrame f = first_open_frame();
  EXPECT_EQ(optional_frame_to_ipc_body(f), preview_frame_to_ipc_body(f));

  ColorPipelineStatus status{"ACEScg Linear f32 (AP1)",
                             "LittleCMS2 (ICC v4 · BPC)",
                             DisplayColorTarget::DisplayP3,
                             "Display P3",
                             std::nullopt,
                             false};
  EXPECT_EQ(
      pair_to_ipc_body(status, std::optional<PreviewFrame>()),
      R"j([{"workingSpace":"ACEScg Linear f32 (AP1)","cmsEngine":"LittleCMS2 (ICC v4 · BPC)",)j"
      R"j("target":"display_p3","monitorIccName":"Display P3","monitorIccPath":null,)j"
      R"j("monitorCalibratedDetected":false},null])j");
  const std::string with_frame = pair_to_ipc_body(status, std::optional<PreviewFrame>(f));
  EXPECT_EQ(with_frame.substr(with_frame.size() - preview_frame_to_ipc_body(f).size() - 1),
            preview_frame_to_ipc_body(f) + "]");
}

TEST(PreviewFrame, SmallReplies) {
  EXPECT_EQ(to_ipc_body(WhiteBalancePick{12.0f, -7.0f}), R"({"warmth":12.0,"tint":-7.0})");
  EXPECT_EQ(to_ipc_body(PathKindInfo{"/a/b.jpg", false, "/a"}),
            R"({"path":"/a/b.jpg","isDirectory":false,"parentFolder":"/a"})");
  EXPECT_EQ(to_ipc_body(PathKindInfo{"b.jpg", false, std::nullopt}),
            R"({"path":"b.jpg","isDirectory":false,"parentFolder":null})");
  LoupeView loupe{"/a.cr2",
                  6000,
                  4000,
                  2500,
                  1700,
                  1000,
                  600,
                  "data:image/jpeg;base64,AA",
                  "data:image/jpeg;base64,AB",
                  12.5};
  EXPECT_EQ(to_ipc_body(loupe),
            R"({"path":"/a.cr2","fullWidth":6000,"fullHeight":4000,"cropX":2500,"cropY":1700,)"
            R"("cropWidth":1000,"cropHeight":600,"beforeDataUrl":"data:image/jpeg;base64,AA",)"
            R"("afterDataUrl":"data:image/jpeg;base64,AB","renderMs":12.5})");
  ComparePreview cmp;
  cmp.path = "/s/b.jpg";
  cmp.filename = "b.jpg";
  cmp.format = "JPG";
  cmp.width = 3;
  cmp.height = 2;
  cmp.data_url = "data:image/jpeg;base64,";
  cmp.exif.is_raw = false;
  cmp.culling = {0, PhotoFlag::None, ColorLabel::None};
  EXPECT_EQ(to_ipc_body(cmp),
            R"({"path":"/s/b.jpg","filename":"b.jpg","format":"JPG","isRaw":false,"width":3,)"
            R"("height":2,"dataUrl":"data:image/jpeg;base64,","exif":{"cameraMake":null,)"
            R"("cameraModel":null,"lensModel":null,"iso":null,"apertureF":null,)"
            R"("shutterSpeed":null,"focalLengthMm":null,"capturedAt":null,"orientation":1,)"
            R"("artist":null,"copyright":null,"isRaw":false,"bitDepth":8,"inputIccProfile":null},)"
            R"("culling":{"rating":0,"flag":"none","colorLabel":"none"},"hasEdits":false})");
}

TEST(PreviewFrame, DisplayColorTargetReads) {
  test::expect_value_reads<DisplayColorTarget>({
      {R"("display_p3")", DisplayColorTarget::DisplayP3},
      {R"({"display_p3":null})", DisplayColorTarget::DisplayP3},
      {R"("system_monitor_icc")", DisplayColorTarget::SystemMonitorIcc},
      {R"("Display_P3")",
       "unknown variant `Display_P3`, expected one of `system_monitor_icc`, `srgb`, "
       "`display_p3`, `adobe_rgb`"},
      {R"(2)", "invalid type: integer `2`, expected string or map"},
      {R"({"srgb":null,"adobe_rgb":null})", "invalid value: map, expected map with a single key"},
      {R"({"srgb":false})", "invalid type: boolean `false`, expected unit"},
  });
}

TEST(PreviewFrame, CullingReply) {
  // The members come out in record order whatever order the argument listed them in.
  auto c = test::read_value_text<PhotoCullingState>(
      R"({"colorLabel":"purple","flag":{"reject":null},"rating":255})");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(to_ipc_body(*c), R"({"rating":255,"flag":"reject","colorLabel":"purple"})");
  test::expect_value_reads<PhotoCullingState>({
      {R"([5,"pick","red"])", PhotoCullingState{5, PhotoFlag::Pick, ColorLabel::Red}},
      {R"({"rating":256,"flag":"pick","colorLabel":"red"})",
       "invalid value: integer `256`, expected u8"},
      {R"({"rating":-1,"flag":"pick","colorLabel":"red"})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"rating":5.0,"flag":"pick","colorLabel":"red"})",
       "invalid type: floating point `5.0`, expected u8"},
      {R"({"rating":5})", "missing field `flag`"},
      {R"([5,"pick"])", "invalid length 2, expected struct PhotoCullingState with 3 elements"},
      {R"([5,"pick","red",1])", "invalid length 4, expected fewer elements in array"},
  });
}

TEST(WorkspacePreset, ReadsBothFormsAndRequiresEveryMember) {
  const WorkspacePreset p{"studio", "Studio", 320, 360.5, 200, false, true, false, 0.85};
  test::expect_value_reads<WorkspacePreset>({
      {R"({"id":"studio","name":"Studio","leftWidth":320,"rightWidth":360.5,"bottomHeight":200,)"
       R"("leftCollapsed":false,"rightCollapsed":true,"bottomCollapsed":false,"glassOpacity":0.85,)"
       R"("extra":null})",
       p},
      {R"(["studio","Studio",320,360.5,200,false,true,false,0.85])", p},
      {R"(["studio","Studio",320])",
       "invalid length 3, expected struct WorkspacePreset with 9 elements"},
      {R"({"id":"studio"})", "missing field `name`"},
      {R"("studio")", "invalid type: string \"studio\", expected struct WorkspacePreset"},
      {R"({"id":1,"leftWidth":"x"})", "invalid type: integer `1`, expected a string"},
  });
  EXPECT_EQ(to_ipc_body(p),
            R"({"id":"studio","name":"Studio","leftWidth":320.0,"rightWidth":360.5,)"
            R"("bottomHeight":200.0,"leftCollapsed":false,"rightCollapsed":true,)"
            R"("bottomCollapsed":false,"glassOpacity":0.85})");
  // The workspaces file is read from its text, where a repeated key is an error.
  auto dup = json::read_json_text_list<WorkspacePreset>(R"([{"id":"a","id":"b"}])");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message, "duplicate field `id`");
}

TEST(TextHelpers, TakeChars) {
  struct Row {
    std::string_view text;
    std::size_t n;
    std::string_view want;
  };
  const Row rows[] = {
      {"héllo", 4, "héll"},
      {"short prompt", 42, "short prompt"},
      {"abc", 0, ""},
      {"", 5, ""},
      {"😀😀😀", 2, "😀😀"},
      {"e\xCC\x81x", 1, "e"},        // a combining mark is a character of its own
      {"\xFF\xFEz", 2, "\xFF\xFE"},  // stray bytes count one each and are never split further
      {"\xE2\x82", 1, "\xE2"},       // a cut-short sequence
      // Overlong forms and surrogates are no characters: each of their bytes counts alone.
      {"\xE0\x80\xAFz", 2, "\xE0\x80"},
      {"\xED\xA0\x80z", 1, "\xED"},
  };
  for (const Row& r : rows) EXPECT_EQ(take_chars(r.text, r.n), r.want) << r.text;
  std::string emoji;
  for (int i = 0; i < 28; ++i) emoji += "🎉";
  EXPECT_EQ(take_chars(emoji + "tail", 28), emoji);
}

TEST(TextHelpers, SanitizeWindowLabel) {
  EXPECT_EQ(sanitize_window_label("color-grading_2"), "color-grading_2");
  EXPECT_EQ(sanitize_window_label("Layers Panel"), "LayersPanel");
  EXPECT_EQ(sanitize_window_label("histogramá.v2"), "histogramv2");
  EXPECT_EQ(sanitize_window_label("a.b"), sanitize_window_label("ab"));
  EXPECT_EQ(sanitize_window_label("../:/ é"), "");
}

TEST(TextHelpers, StringReply) {
  EXPECT_EQ(string_to_ipc_body("say \"hi\"\nnow\\ \x01 ż/"),
            "\"say \\\"hi\\\"\\nnow\\\\ \\u0001 ż/\"");
  EXPECT_EQ(json_error_text("boom"), "JSON error: boom");
}

}  // namespace
}  // namespace zavren::bridge_records

namespace zavren::bridge_records {
namespace {

// Long clean runs are skipped a word at a time: a byte that needs escaping or checking is found
// at every position of the word, and at the end of the text.
TEST(TextHelpers, EscapesFoundAtEveryPosition) {
  const std::pair<std::string_view, std::string_view> specials[] = {
      {"\"", "\\\""},   {"\\", "\\\\"}, {"\n", "\\n"}, {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"}, {"é", "é"},     {" ", " "}};
  for (const auto& [raw, escaped] : specials) {
    for (std::size_t at = 0; at <= 19; ++at) {
      std::string text(19, 'A');
      text.insert(at, raw);
      std::string want = "\"" + std::string(19, 'A') + "\"";
      want.insert(1 + at, escaped);
      EXPECT_EQ(string_to_ipc_body(text), want) << "at " << at;
    }
  }
  // Bytes that are no UTF-8 still turn into the display form, wherever they stand.
  std::string latin1(17, 'B');
  latin1[9] = '\xE9';
  const std::string body = string_to_ipc_body(latin1);
  EXPECT_EQ(body, "\"" + std::string(9, 'B') + "\xEF\xBF\xBD" + std::string(7, 'B') + "\"");
}

}  // namespace
}  // namespace zavren::bridge_records
