#include "zavren/provider_onnx_local/model_signature.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "provider_test_support.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kStandIns(ZAVREN_STAND_IN_MODELS_DIR);
const fs::path kYunet = fs::path(ZAVREN_FIXTURES_DIR) / "models/face_detection_yunet_2023mar.onnx";

TEST(ModelSignature, ReadsTheDeclaredTensorsWithoutTheWeights) {
  auto lama = read_model_signature(kStandIns / "lama.onnx");
  ASSERT_TRUE(lama) << lama.error().to_string();
  // The number after each name is the ONNX element type: 1 is float32, and 6 further down is
  // int32.
  const std::vector<DeclaredTensor> inputs = {
      {"image", 1, std::vector<std::int64_t>{1, 3, 512, 512}},
      {"mask", 1, std::vector<std::int64_t>{1, 1, 512, 512}}};
  EXPECT_EQ(lama->inputs, inputs);
  ASSERT_EQ(lama->outputs.size(), 1u);
  EXPECT_EQ(lama->outputs[0].name, "output");
  // Named axes read as free; the int32 input of the pose model keeps its type.
  auto pose = read_model_signature(kStandIns / "body_pose.onnx");
  ASSERT_TRUE(pose);
  ASSERT_EQ(pose->inputs.size(), 1u);
  EXPECT_EQ(pose->inputs[0].element_type, 6);
  // A free axis is given as -1, so fixed and free axes share one list.
  EXPECT_EQ(pose->inputs[0].shape, (std::vector<std::int64_t>{1, -1, -1, 3}));
  auto yunet = read_model_signature(kYunet);
  ASSERT_TRUE(yunet) << yunet.error().to_string();
  ASSERT_EQ(yunet->inputs.size(), 1u) << "the weights are no inputs";
  EXPECT_EQ(yunet->inputs[0].name, "input");
  // Four kinds of output (cls, obj, bbox, kps) at each of the three scales 8, 16 and 32.
  EXPECT_EQ(yunet->outputs.size(), 12u);
  EXPECT_FALSE(signature_misfit("yunet_face_detector", *yunet));
}

// Whatever the bytes, the reader answers with a model or an error and reads nothing outside
// the file: cut-short models, lengths past the end, nesting without end, no graph at all.
TEST(ModelSignature, MalformedFilesAreRefused) {
  TempDir dir;
  const std::string whole = testing::read_bytes(kYunet);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // 0x3a is read as the key and again as the length, 58, so each level claims another message
  // inside it.
  const std::string deep(4096, '\x3a');  // field 7, length-delimited, again and again
  // `key` and the length of `body` before it.
  const auto field = [](char key, const std::string& body) {
    std::string out(1, key);
    // Writes the length as a varint: seven bits at a time, lowest first, the high bit set while
    // more follow. 200,002 becomes c2 9a 0c. The loop tests at its end, so an empty body still
    // gets its one zero byte.
    for (std::size_t n = body.size();; n >>= 7) {
      out.push_back(static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      if (n <= 0x7F) break;
    }
    return out + body;
  };
  std::string empty_inputs;
  // Key 0x5a is field 11, the graph's inputs, with length 0. Two bytes make one input, so 100,001
  // of them take only 200,002 bytes.
  for (int i = 0; i < 100001; ++i) empty_inputs += std::string("\x5a\x00", 2);
  std::string empty_dims;
  for (int i = 0; i < 65; ++i) empty_dims += std::string("\x0a\x00", 2);
  // From the outside in: a graph input, its type, the tensor type, the shape, and in it 65 empty
  // dimensions.
  const std::string wide_input =
      field('\x5a', field('\x12', field('\x0a', field('\x12', empty_dims))));
  // The overlong graph claims 4,294,967,295 bytes but only three follow. 0x3b and 0x3c open and
  // close a group of field 7, and 0x02 is a key with field number 0. "No graph" is a well-formed
  // message that lacks field 7.
  const Case cases[] = {
      {"empty", ""},
      {"the first byte", whole.substr(0, 1)},
      {"a third", whole.substr(0, whole.size() / 3)},
      {"all but the last byte", whole.substr(0, whole.size() - 1)},
      {"a graph longer than the file", std::string("\x3a\xff\xff\xff\xff\x0f", 6) + "abc"},
      {"an endless varint", std::string(32, '\xff')},
      {"a group", std::string("\x3b\x3c", 2)},
      {"field zero", std::string("\x02\x00", 2)},
      {"no graph", std::string("\x08\x08", 2)},
      {"graphs in graphs", deep},
      {"garbage", testing::read_bytes(kStandIns / "garbage.onnx")},
      // Each costs the reader far more memory than its bytes in the file.
      {"more inputs than any model has", field('\x3a', empty_inputs)},
      {"more axes than any tensor has", field('\x3a', wide_input)},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / "model.onnx";
    testing::write_bytes(file, c.bytes);
    auto read = read_model_signature(file);
    ASSERT_FALSE(read) << c.what;
    // Every kind of damage gives the same message, so callers need not tell them apart.
    EXPECT_EQ(read.error().to_string(), "Invalid parameter: Not an ONNX model: " + file.string())
        << c.what;
    EXPECT_TRUE(check_model_fits("lama_inpaint", file)) << "the load check refuses " << c.what;
  }
  auto missing = read_model_signature(dir / "absent.onnx");
  ASSERT_FALSE(missing);
  // A file that is not there is an I/O error, distinct from the invalid parameter that a bad file
  // gives.
  EXPECT_EQ(missing.error().kind(), contracts::EngineError::Kind::Io);
}

TEST(ModelSignature, EveryStandInFitsItsOwnModule) {
  const std::pair<const char*, const char*> fitting[] = {
      {"yunet_face_detector", "yunet_planted"},
      {"mediapipe_face_landmarker", "landmarks"},
      {"bisenet_face_parsing", "face_parsing"},
      {"birefnet_subject_matte", "matte"},
      {"birefnet_subject_matte", "matte_fixed"},
      {"rtmpose_body", "body_pose"},
      {"depth_anything_v2_small", "depth"},
      {"lama_inpaint", "lama"},
      {"nafnet_denoise", "nafnet"},
  };
  for (const auto& [id, name] : fitting) {
    auto signature = read_model_signature(kStandIns / (std::string(name) + ".onnx"));
    ASSERT_TRUE(signature) << name;
    EXPECT_EQ(signature_misfit(id, *signature), std::nullopt) << id << " " << name;
  }
  auto no_kps = read_model_signature(kStandIns / "yunet_no_kps32.onnx");
  ASSERT_TRUE(no_kps);
  // value_or turns a wrongly accepted model into an ordinary mismatch here. The message names the
  // missing output and lists those the file has.
  EXPECT_EQ(signature_misfit("yunet_face_detector", *no_kps).value_or(""),
            "an output 'kps_32' of float32 is needed, the file's outputs are 'cls_8' float32 [1, "
            "6400, 1], 'obj_8' float32 [1, 6400, 1], 'bbox_8' float32 [1, 6400, 4], 'kps_8' "
            "float32 [1, 6400, 10], 'cls_16' float32 [1, 1600, 1], 'obj_16' float32 [1, 1600, 1], "
            "'bbox_16' float32 [1, 1600, 4], 'kps_16' float32 [1, 1600, 10], 'cls_32' float32 [1, "
            "400, 1], 'obj_32' float32 [1, 400, 1], 'bbox_32' float32 [1, 400, 4]");
  // With the third argument true, the same file without kps_32 is accepted.
  EXPECT_EQ(signature_misfit("yunet_face_detector", *no_kps, true), std::nullopt);
}

}  // namespace
}  // namespace zavren::provider_onnx_local
