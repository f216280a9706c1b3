/*
 * Pins the JSON form of the analysis records and the packed form of the mask pack, mostly by exact
 * text, so a renamed or reordered member or a reworded error fails here. Three sample builders
 * supply one face, one pose and a whole result. The tests write them, read them back and then
 * damage the text one piece at a time to see which error comes out. Some types are read both
 * straight from text and from a parsed tree, and the two readers need not agree. The last tests
 * cover packing to gzip and base64, grid sizes and the depth stretch.
 */
#include <gtest/gtest.h>

#include <string>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace json = contracts::json;

// Leaves `eyes_closed` at its default, which the expected text below shows as false. Changing a
// value here also changes the exact strings that the record test compares with.
AiFaceDetection sample_face() {
  AiFaceDetection f;
  f.face_index = 0;
  f.label = "Person 1";
  f.bbox = {0.25f, 0.2f, 0.5f, 0.5f};
  f.confidence = 1.0f;
  f.left_eye_ear = 0.3f;
  f.right_eye_ear = 0.28f;
  f.landmarks2d = {{0.5f, 0.5f}, {0.25f, 0.75f}};
  f.left_iris = {0.4f, 0.4f};
  f.right_iris = {0.6f, 0.4f};
  return f;
}

AiBodyPose sample_pose() {
  AiBodyPose p;
  p.person_index = 0;
  p.keypoints = {{0.5f, 0.1f, 0.9f}, {0.4f, 0.3f, 0.25f}};
  p.shoulder_tilt_deg = 0.0f;
  p.head_tilt_deg = -3.5f;
  return p;
}

// Sets neither the preview URLs nor the mask pack, so the tests can see how empty optional members
// are written. The engine text is derived from the provider, so the two must change together.
AiPhotoAnalysisResult sample_result() {
  AiPhotoAnalysisResult r;
  r.photo_hash = std::string(64, 'a');
  r.width = 640;
  r.height = 480;
  r.provider_used = AiExecutionProvider::DirectMl;
  r.inference_ms = 12.5;
  r.engine_source = engine_source_for(r.provider_used);
  r.faces = {sample_face()};
  r.poses = {sample_pose()};
  r.active_modules_used = {"mediapipe_face_landmarker"};
  // The stage id is turned into a display name on the way: the round-trip test expects "BiSeNet
  // 19-Zone Parsing: " before the message.
  r.warnings = {stage_warning("bisenet_face_parsing", "Invalid parameter: no model")};
  return r;
}

TEST(FacePoseRecords, WriteInDeclarationOrderAndReadBack) {
  // Comparing the whole text fixes the member order and the number form: a whole float keeps its
  // decimal (1.0), and 0.2f is written as 0.2, not with its full binary expansion.
  const std::string face = json::to_json_text(sample_face());
  EXPECT_EQ(face,
            "{\"faceIndex\":0,\"label\":\"Person 1\",\"bbox\":[0.25,0.2,0.5,0.5],"
            "\"confidence\":1.0,\"leftEyeEar\":0.3,\"rightEyeEar\":0.28,\"eyesClosed\":false,"
            "\"landmarks2d\":[[0.5,0.5],[0.25,0.75]],\"leftIris\":[0.4,0.4],"
            "\"rightIris\":[0.6,0.4]}");
  EXPECT_EQ(json::read_json_text<AiFaceDetection>(face).value(), sample_face());
  const std::string pose = json::to_json_text(sample_pose());
  EXPECT_EQ(pose,
            "{\"personIndex\":0,\"keypoints\":[[0.5,0.1,0.9],[0.4,0.3,0.25]],"
            "\"shoulderTiltDeg\":0.0,\"headTiltDeg\":-3.5}");
  EXPECT_EQ(json::read_json_text<AiBodyPose>(pose).value(), sample_pose());
}

// One refused input and the error it must give.
struct Refusal {
  // Only the start of a face object; the loop appends the shared tail and the closing brace.
  const char* text;
  // Looked for as a part of the error message, so wording around it may differ.
  const char* message;
};

// Each case breaks one thing in the head of the object while the tail stays valid.
TEST(FacePoseRecords, FaceReadingRefusals) {
  // Leaves out `rightIris` on purpose. The second case has a sound head and so fails on that
  // member alone, while the first lacks `label` too and shows that the earlier declared member is
  // the one reported.
  const std::string ok_tail =
      "\"confidence\":1,\"leftEyeEar\":0.3,\"rightEyeEar\":0.3,\"eyesClosed\":false,"
      "\"landmarks2d\":[],\"leftIris\":[0.4,0.4]";
  const Refusal cases[] = {
      {"{\"faceIndex\":0,\"bbox\":[0,0,1,1],", "missing field `label`"},
      {"{\"faceIndex\":0,\"label\":\"P\",\"bbox\":[0,0,1,1],", "missing field `rightIris`"},
      {"{\"faceIndex\":0,\"label\":\"P\",\"bbox\":[0,0,1,1],\"bbox\":[0,0,1,1],",
       "duplicate field `bbox`"},
      {"{\"faceIndex\":0,\"label\":\"P\",\"bbox\":[0.1,0.2,0.3],",
       "invalid length 3, expected an array of length 4"},
      {"{\"faceIndex\":-1,\"label\":\"P\",\"bbox\":[0,0,1,1],", "invalid value: integer `-1`"},
      {"{\"faceIndex\":2.0,\"label\":\"P\",\"bbox\":[0,0,1,1],",
       "invalid type: floating point `2.0`"},
  };
  for (const Refusal& c : cases) {
    const std::string text = std::string(c.text) + ok_tail + "}";
    auto r = json::read_json_text<AiFaceDetection>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos)
        << text << " -> " << r.error().message;
    // Errors from the text reader must say where in the text they arose.
    EXPECT_TRUE(r.error().has_position());
  }
  // An unknown member is skipped whatever it holds; an integer reads as a float.
  const std::string extra =
      "{\"note\":[1,{\"a\":2}],\"faceIndex\":0,\"label\":\"P\",\"bbox\":[0,0,1,1]," + ok_tail +
      ",\"rightIris\":[0.6,0.4]}";
  auto face = json::read_json_text<AiFaceDetection>(extra);
  ASSERT_TRUE(face) << face.error().to_string();
  EXPECT_EQ(face->confidence, 1.0f);
  EXPECT_TRUE(face->landmarks2d.empty());
  // A boolean member refuses a number.
  auto closed = json::read_json_text<AiFaceDetection>(
      "{\"faceIndex\":0,\"label\":\"P\",\"bbox\":[0,0,1,1],\"confidence\":1,\"leftEyeEar\":0.3,"
      "\"rightEyeEar\":0.3,\"eyesClosed\":0}");
  // The object also lacks later members, but the wrong type is met while reading and so is
  // reported before any check for missing ones.
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "invalid type: integer `0`, expected a boolean");
  // A five-element box is refused by both readers.
  const std::string five = "[0,\"P\",[0,0,1,1,1]," + std::string("1,0.3,0.3,false,[],[0,0],[1,1]]");
  // The outer array has the right ten elements, so the box of five is the only reason left to
  // refuse it.
  EXPECT_FALSE(json::read_json_text<AiFaceDetection>(five));
  EXPECT_FALSE(json::read_json_value<AiFaceDetection>(json::Value::parse(five).value()));
}

// Records can also be read from a plain array, where position stands for the name. The count must
// then match exactly: nine elements for a face are refused, with no default for the last.
TEST(FacePoseRecords, ArrayFormsAndPoseRefusals) {
  auto face = json::read_json_text<AiFaceDetection>(
      "[3,\"Person 4\",[0,0,1,1],0.5,0.3,0.3,true,[],[0.1,0.2],[0.3,0.4]]");
  ASSERT_TRUE(face) << face.error().to_string();
  EXPECT_EQ(face->face_index, 3u);
  EXPECT_TRUE(face->eyes_closed);
  auto short_face = json::read_json_text<AiFaceDetection>(
      "[3,\"Person 4\",[0,0,1,1],0.5,0.3,0.3,true,[],[0.1,0.2]]");
  ASSERT_FALSE(short_face);
  EXPECT_EQ(short_face.error().message,
            "invalid length 9, expected struct AiFaceDetection with 10 elements");

  // The integer 0 is accepted for the first tilt, which leaves the absent head tilt as the only
  // error.
  auto pose = json::read_json_text<AiBodyPose>(
      "{\"personIndex\":0,\"keypoints\":[],\"shoulderTiltDeg\":0}");
  ASSERT_FALSE(pose);
  EXPECT_EQ(pose.error().message, "missing field `headTiltDeg`");
  // A keypoint is a fixed triple, so a pair without the third number is refused rather than filled
  // up.
  auto pair = json::read_json_text<AiBodyPose>(
      "{\"personIndex\":0,\"keypoints\":[[0.5,0.5]],\"shoulderTiltDeg\":0,\"headTiltDeg\":0}");
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().message, "invalid length 2, expected an array of length 3");
}

// A provider can be a bare string or a map with that one key. The readers differ on `{"cpu":{}}`:
// the text reader wants null as the content, while the tree reader also takes an empty map.
TEST(ExecutionProvider, FormsInTextAndTree) {
  struct Case {
    const char* text;
    // Whether reading straight from the text succeeds.
    bool text_ok;
    // Whether reading from the parsed tree succeeds.
    bool tree_ok;
  };
  const Case cases[] = {
      {"\"cpu\"", true, true},       {"{\"cpu\":null}", true, true},
      {"{\"cpu\":{}}", false, true}, {"\"CPU\"", false, false},
      {"\"gpu\"", false, false},     {"{}", false, false},
      {"3", false, false},           {"{\"cpu\":null,\"cuda\":null}", false, false},
  };
  for (const Case& c : cases) {
    auto t = json::read_json_text<AiExecutionProvider>(c.text);
    EXPECT_EQ(static_cast<bool>(t), c.text_ok) << c.text;
    if (t) {
      EXPECT_EQ(*t, AiExecutionProvider::Cpu);
    }
    auto v = json::read_json_value<AiExecutionProvider>(json::Value::parse(c.text).value());
    EXPECT_EQ(static_cast<bool>(v), c.tree_ok) << c.text;
  }
  // The same input gives different messages: the text reader stops with a bare syntax-style error,
  // while the tree reader names the type it found.
  EXPECT_EQ(json::read_json_text<AiExecutionProvider>("3").error().message, "expected value");
  EXPECT_EQ(
      json::read_json_value<AiExecutionProvider>(json::Value::parse("3").value()).error().message,
      "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(
      json::read_json_value<AiExecutionProvider>(json::Value::parse("{}").value()).error().message,
      "invalid value: map, expected map with a single key");
  EXPECT_EQ(json::read_json_text<AiExecutionProvider>("\"gpu\"").error().message,
            "unknown variant `gpu`, expected one of `cuda`, `direct_ml`, `core_ml`, `cpu`");
  EXPECT_EQ(engine_source_for(AiExecutionProvider::DirectMl),
            "ONNX Runtime 1.31 \u00b7 DirectML GPU (DX12)");
  EXPECT_EQ(json::to_json_text(AiExecutionProvider::DirectMl), "\"direct_ml\"");
}

// Empty optional members are written in two ways: previews as null, the mask pack not at all.
TEST(AnalysisResult, RoundTripAndOptionalMembers) {
  AiPhotoAnalysisResult r = sample_result();
  const std::string text = r.write_json();
  EXPECT_EQ(text.find("maskPackGzB64"), std::string::npos);
  EXPECT_NE(text.find("\"faceParsingPreviewUrl\":null,\"subjectMattePreviewUrl\":null,"
                      "\"depthMapPreviewUrl\":null"),
            std::string::npos);
  EXPECT_NE(text.find("\"providerUsed\":\"direct_ml\",\"inferenceMs\":12.5,"
                      "\"engineSource\":\"ONNX Runtime 1.31 \u00b7 DirectML GPU (DX12)\""),
            std::string::npos);
  EXPECT_NE(text.find("\"warnings\":[\"BiSeNet 19-Zone Parsing: Invalid parameter: no model\"]"),
            std::string::npos);
  EXPECT_EQ(AiPhotoAnalysisResult::read_json(text).value(), r);

  r.mask_pack_gz_b64 = "H4sI";
  r.depth_map_preview_url = "data:image/png;base64,AAAA";
  const std::string with_pack = r.write_json();
  // The 24 characters are the length of the expected ending, closing brace included, so this also
  // proves that the mask pack is written last.
  EXPECT_EQ(with_pack.substr(with_pack.size() - 24), ",\"maskPackGzB64\":\"H4sI\"}");
  EXPECT_EQ(AiPhotoAnalysisResult::read_json(with_pack).value(), r);
  EXPECT_EQ(AiPhotoAnalysisResult::read_content(json::Value::parse(with_pack).value()).value(), r);

  // Absent previews and a null mask pack read the same as written nulls.
  std::string bare = sample_result().write_json();
  // The leading comma belongs to the cut, so the JSON around the removed members stays valid.
  const std::string nulls =
      ",\"faceParsingPreviewUrl\":null,\"subjectMattePreviewUrl\":null,\"depthMapPreviewUrl\":null";
  bare.erase(bare.find(nulls), nulls.size());
  // Inserting at size − 1 puts the member just before the closing brace.
  bare.insert(bare.size() - 1, ",\"maskPackGzB64\":null");
  EXPECT_EQ(AiPhotoAnalysisResult::read_json(bare).value(), sample_result());
}

TEST(AnalysisResult, ReadingRefusals) {
  const std::string full = sample_result().write_json();
  // Cuts from the key up to and including the comma of the next `,"`, so the following key moves
  // into its place. A value that itself contains `,"` is cut only that far.
  auto without = [&](const std::string& member_prefix) {
    std::string t = full;
    const auto at = t.find(member_prefix);
    auto end = t.find(",\"", at + 1);
    t.erase(at, end - at + 1);
    return t;
  };
  // Gives "read" on success, so one string comparison covers both outcomes.
  auto message = [](const std::string& text) {
    auto r = AiPhotoAnalysisResult::read_json(text);
    return r ? std::string("read") : r.error().message;
  };
  EXPECT_EQ(message(without("\"poses\"")), "missing field `poses`");
  {
    // With both the first member and `warnings` gone, the error must name `photoHash`, the earlier
    // one in declaration order.
    std::string t = without("\"photoHash\"");
    const auto w = t.find(",\"warnings\"");
    t.erase(w, t.find(']', w) - w + 1);
    EXPECT_EQ(message(t), "missing field `photoHash`");
  }
  {
    std::string t = full;
    // The inserted empty list is read first and is valid; the sample's own `faces` then becomes
    // the duplicate.
    t.insert(1, "\"faces\":[],");
    EXPECT_EQ(message(t), "duplicate field `faces`");
  }
  {
    std::string t = full;
    t.insert(1, "\"note\":{\"a\":[1,2]},");
    EXPECT_EQ(message(t), "read");
  }
  // Swaps one value in the text. The 3 added to the key length covers two quotes and the colon:
  // `"width":` is 5 + 3 = 8 characters. The old value ends at the next comma, so it must contain
  // none and must not belong to the last member.
  auto with_member = [&](const std::string& key, const std::string& value) {
    std::string t = full;
    const auto at = t.find("\"" + key + "\":") + key.size() + 3;
    t.replace(at, t.find(',', at) - at, value);
    return t;
  };
  // Integers are strict: 640.0 is refused although it is whole, and 4294967296 is one past the
  // largest 32-bit value. The reverse is allowed, as the integer 12 reads as 12.0 for
  // `inferenceMs`.
  EXPECT_EQ(message(with_member("width", "640.0")),
            "invalid type: floating point `640.0`, expected u32");
  EXPECT_EQ(message(with_member("width", "-1")), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(message(with_member("width", "4294967296")),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_NE(message(with_member("inferenceMs", "null")).find("invalid type: null"),
            std::string::npos);
  auto twelve = AiPhotoAnalysisResult::read_json(with_member("inferenceMs", "12"));
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->inference_ms, 12.0);
  EXPECT_EQ(message("\"text\""),
            "invalid type: string \"text\", expected struct AiPhotoAnalysisResult");

  // The array form lacks only its last element, the mask pack. An object may omit that member, but
  // an array may not; adding a null in its place makes the same text readable.
  const std::string fourteen = "[\"h\",1,1,false,\"cpu\",1.0,\"e\",[],[],null,null,null,[],[]]";
  EXPECT_EQ(message(fourteen),
            "invalid length 14, expected struct AiPhotoAnalysisResult with 15 elements");
  EXPECT_EQ(message(fourteen.substr(0, fourteen.size() - 1) + ",null]"), "read");
  EXPECT_EQ(message(full + " x"), std::string("trailing characters"));
}

// Sizes are checked when a map is asked for, not when the pack is stored: the 3 × 3 parsing grid
// with two bytes survives the round trip, yet gives no map because nine are needed.
TEST(MaskPack, PackUnpackAndCheckedMaps) {
  AiVisionMaskPack pack;
  pack.photo_hash = std::string(64, 'b');
  pack.width = 4000;
  pack.height = 3000;
  pack.faces = {sample_face()};
  pack.poses = {sample_pose()};
  pack.matte_w = 2;
  pack.matte_h = 1;
  pack.subject_matte = {0, 255};
  pack.parsing_w = 3;
  pack.parsing_h = 3;
  pack.parsing_classes = {0, 1};  // byte count does not fit the size
  const std::string text = pack.write_json();
  EXPECT_NE(text.find("\"subject_matte\":[0,255]"), std::string::npos);
  EXPECT_NE(text.find("\"depth_w\":0,\"depth_h\":0,\"depth_map\":[]"), std::string::npos);
  const std::string packed = pack.to_gz_b64().value();
  EXPECT_EQ(AiVisionMaskPack::from_gz_b64(packed), pack);
  EXPECT_TRUE(pack.matte_map().has_value());
  // On a row of two, 0.9 falls on the second byte, 255.
  EXPECT_EQ(pack.matte_map()->at_normalized(0.9f, 0.5f), 255);
  EXPECT_FALSE(pack.parsing_map().has_value());
  // A grid of size zero counts as absent.
  EXPECT_FALSE(pack.depth_map_grid().has_value());

  // Every unpacking failure gives none.
  std::string broken = packed;
  // The base64 must be unbroken: a line break inside it is refused, not skipped.
  broken.insert(10, "\n");
  EXPECT_FALSE(AiVisionMaskPack::from_gz_b64(broken));
  broken = packed;
  // `-` belongs to the URL form of base64, not to the standard alphabet used here.
  broken[5] = '-';
  EXPECT_FALSE(AiVisionMaskPack::from_gz_b64(broken));
  EXPECT_FALSE(AiVisionMaskPack::from_gz_b64(""));
  EXPECT_FALSE(AiVisionMaskPack::from_gz_b64("aGVsbG8gd29ybGQ="));  // not gzip
  // Padding appears only when the compressed length is not a multiple of three, so the check for
  // missing padding runs only if there is some to remove.
  if (packed.back() == '=') {
    EXPECT_FALSE(AiVisionMaskPack::from_gz_b64(packed.substr(0, packed.size() - 1)));
  }
}

TEST(MaskPack, ReadingRefusalsAndUnknownMembers) {
  AiVisionMaskPack pack;
  const std::string text = pack.write_json();
  EXPECT_EQ(AiVisionMaskPack::read_json(text).value(), pack);
  std::string extra = text;
  extra.insert(1, "\"note\":1,");
  EXPECT_TRUE(AiVisionMaskPack::read_json(extra));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return AiVisionMaskPack::read_json(t);
  };
  // The comma before the member is removed with it, so the object stays well formed and the absent
  // list is the sole error; it does not default to empty.
  EXPECT_EQ(replaced(",\"depth_map\":[]", "").error().message, "missing field `depth_map`");
  // Class values must fit a byte and be written as integers: 256 is one too many, and 1.0 is
  // refused although whole.
  EXPECT_EQ(replaced("\"parsing_classes\":[]", "\"parsing_classes\":[0,256]").error().message,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(replaced("\"parsing_classes\":[]", "\"parsing_classes\":[1.0]").error().message,
            "invalid type: floating point `1.0`, expected u8");
}

// The longer side is capped at 512 for parsing and 640 for the matte, and the other follows: 3000
// × 512 / 4000 = 384. Small photos are not enlarged, except that no side goes below 16: for 3000 ×
// 20 the short side would be about 3 and becomes 16. A photo of size zero also gives 16 × 16.
TEST(MaskPack, GridSizesAndDepthStretch) {
  struct Case {
    std::uint32_t w, h;
    GridSize parsing, matte;
  };
  const Case cases[] = {
      {4000, 3000, {512, 384}, {640, 480}}, {100, 50, {100, 50}, {100, 50}},
      {3000, 20, {512, 16}, {640, 16}},     {10, 5, {16, 16}, {16, 16}},
      {0, 0, {16, 16}, {16, 16}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsing_grid_size(c.w, c.h), c.parsing) << c.w << "x" << c.h;
    EXPECT_EQ(matte_grid_size(c.w, c.h), c.matte) << c.w << "x" << c.h;
  }
  // Equal values leave no range to stretch over, and the result is 0 throughout.
  const float flat[] = {3.0f, 3.0f, 3.0f};
  EXPECT_EQ(stretch_depth(flat), (std::vector<std::uint8_t>{0, 0, 0}));
  // NaN becomes 0 and does not disturb the range, which stays 0 to 2. The middle value gives 1 / 2
  // × 255 = 127.5, rounded up to 128.
  const float ramp[] = {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f};
  EXPECT_EQ(stretch_depth(ramp), (std::vector<std::uint8_t>{0, 128, 0, 255}));
  EXPECT_TRUE(stretch_depth({}).empty());
}

}  // namespace
}  // namespace zavren::provider_onnx_local
