// The ONNX Runtime binding, the engine's session cache and the face detector, against the real
// runtime library (skipped when the set-up script could not fetch it) and the real YuNet model.
#include "zavren/provider_onnx_local/onnx_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "provider_test_support.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/face_detection.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The folder comes in as a macro from the build. kYunet is made from kFixtures and has to stay
// below it, since objects at namespace scope in one source file are initialised in order of
// definition.
const fs::path kFixtures = ZAVREN_FIXTURES_DIR;
const std::string kYunet = (kFixtures / "models/face_detection_yunet_2023mar.onnx").string();

// A tiny model file written out field by field: one float input "input" [1, 3, 32, 32] and,
// when `cast_output` is set, one output "cls_8" holding the input cast to 32-bit integers.
class ModelBytes {
 public:
  // Works from the inside out, because each nested protobuf message is preceded by its length:
  // dimensions, input declaration, graph, then the model around it. The field numbers and type
  // codes are those of the ONNX schema. With `cast_output` false the graph has no node and no
  // output, just its name and input.
  static std::string tiny_detector(bool cast_output) {
    const std::string dims = dim(1) + dim(3) + dim(32) + dim(32);
    const std::string input = value_info("input", 1, dims);
    std::string graph;
    if (cast_output) {
      // An integer attribute (type 2) named "to" with the value 6, the ONNX code for 32-bit
      // integers. The same 6 is declared for "cls_8" below; if the two differed, the runtime would
      // refuse the model on load and the test would never reach the reading of outputs.
      const std::string to = bytes(1, "to") + varint_field(3, 6) + varint_field(20, 2);
      graph += bytes(1, bytes(1, "input") + bytes(2, "cls_8") + bytes(4, "Cast") + bytes(5, to));
    }
    graph += bytes(2, "g") + bytes(11, input);
    if (cast_output) graph += bytes(12, value_info("cls_8", 6, dims));
    // IR version 8, operator set 13, then the graph. The operator set entry leaves out its domain,
    // which stands for the default ONNX operators, Cast among them.
    return varint_field(1, 8) + bytes(8, varint_field(2, 13)) + bytes(7, graph);
  }

 private:
  // Base-128 encoding, lowest seven bits first, with the top bit set on every byte but the last:
  // 300 becomes 0xAC 0x02. The loop tests at its end so that 0 still gives one byte.
  static std::string varint(std::uint64_t v) {
    std::string out;
    do {
      std::uint8_t b = v & 0x7F;
      v >>= 7;
      out.push_back(static_cast<char>(v ? (b | 0x80) : b));
    } while (v);
    return out;
  }
  // The key is the field number shifted left by three, with wire type 0 in the low bits. Field 20
  // gives 160, which does not fit in seven bits, so the key goes through varint as well and
  // becomes 0xA0 0x01.
  static std::string varint_field(int field, std::uint64_t v) {
    return varint(field << 3) + varint(v);
  }
  // Wire type 2 is key, length, body, and serves strings and nested messages alike: bytes(1, "to")
  // gives 0x0A 0x02 and then the two letters.
  static std::string bytes(int field, const std::string& body) {
    return varint((field << 3) | 2) + varint(body.size()) + body;
  }
  static std::string dim(std::uint64_t v) { return bytes(1, varint_field(1, v)); }
  // `dims` must hold entries already encoded by dim() and joined in axis order, since a repeated
  // field is read back in the order it was written.
  static std::string value_info(const std::string& name, int element, const std::string& dims) {
    const std::string tensor = varint_field(1, element) + bytes(2, dims);
    return bytes(1, name) + bytes(2, bytes(1, tensor));
  }
};

class RuntimeTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure in SetUp keeps the test body from running, so the tests use `engine`
  // without a null check. Each test gets its own engine, so sessions cached by one are not seen by
  // another.
  void SetUp() override {
    if (!load_onnx_runtime()) GTEST_SKIP() << "ONNX Runtime library not fetched";
    auto made = OnnxEngine::init();
    ASSERT_TRUE(made) << made.error().to_string();
    engine = std::move(made).value();
  }
  std::unique_ptr<OnnxEngine> engine;
};

TEST_F(RuntimeTest, BindingReadsTheDetectorsDeclaredTensors) {
  // Environment, session options, session, names, element types and shapes.
  EXPECT_GE(engine->runtime().api_version, 5u);
  EXPECT_LE(engine->runtime().api_version, 31u);
  EXPECT_EQ(engine->providers(), std::vector{AiExecutionProvider::Cpu});
  auto built = engine->build_model_session(kYunet);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->provider, AiExecutionProvider::Cpu);
  const auto& inputs = built->session.inputs();
  // The counts are asserted, not just expected, because the indexed reads that follow would go out
  // of range on a model with fewer inputs or axes.
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].name, "input");
  EXPECT_EQ(inputs[0].element, TensorElement::Float);
  ASSERT_EQ(inputs[0].shape.size(), 4u);
  EXPECT_EQ(inputs[0].shape[1], 3);
  std::vector<std::string> names;
  for (const TensorInfo& out : built->session.outputs()) {
    names.push_back(out.name);
    EXPECT_EQ(out.element, TensorElement::Float) << out.name;
  }
  for (const char* want : {"cls_8", "obj_16", "bbox_32", "kps_8", "kps_32"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  // Four kinds of output (cls, obj, bbox, kps) at each of the three strides 8, 16 and 32 make
  // twelve; the loop above samples five of them by name.
  EXPECT_EQ(names.size(), 12u);
}

TEST_F(RuntimeTest, RunChecksInputsAndReadsOutputs) {
  auto entry = engine->cached_model_session("yunet_face_detector", kYunet, "k");
  ASSERT_TRUE(entry);
  ModelSession& session = (*entry)->session;
  // The detector in the fixtures declares a fixed square input.
  const std::int64_t side = session.inputs().at(0).shape.at(2);
  // ONNX Runtime reports a free dimension as -1, which must not get as far as the buffer size
  // below. With the fixture's side of 320 the buffer holds 3 * 320 * 320 = 307200 values.
  ASSERT_GT(side, 0);
  std::vector<float> zeros(static_cast<std::size_t>(3 * side * side), 0.0f);
  // A value count that does not match the shape is refused before the runtime sees it.
  const InputTensor short_input{"input", {1, 3, side, side}, std::span(zeros).first(100)};
  auto refused = session.run(std::span(&short_input, 1));
  ASSERT_FALSE(refused);
  // `in_tensor` tells the two points of failure apart: true when the input could not be made into
  // a tensor, false when the run itself failed.
  EXPECT_TRUE(refused.error().in_tensor);
  // The buffer has its full length here and just the sign of one dimension is off, so a negative
  // size also has to be stopped ahead of the run.
  const InputTensor negative{"input", {1, -3, side, side}, zeros};
  auto negative_run = session.run(std::span(&negative, 1));
  ASSERT_FALSE(negative_run);
  EXPECT_TRUE(negative_run.error().in_tensor);
  // A name the model does not declare fails in the run.
  const InputTensor wrong_name{"picture", {1, 3, side, side}, zeros};
  auto wrong = session.run(std::span(&wrong_name, 1));
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(wrong.error().in_tensor);
  EXPECT_FALSE(wrong.error().text.empty());

  const InputTensor input{"input", {1, 3, side, side}, zeros};
  auto ran = session.run(std::span(&input, 1));
  ASSERT_TRUE(ran) << ran.error().text;
  const auto at = ran->find("cls_8");
  ASSERT_TRUE(at);
  auto values = ran->floats(*at);
  ASSERT_TRUE(values) << values.error().to_string();
  // One value per cell of the stride 8 grid: a side of 320 gives 40 * 40 = 1600.
  EXPECT_EQ(values->size(), static_cast<std::size_t>((side / 8) * (side / 8)));
  EXPECT_FALSE(ran->find("cls_9"));
  // An unloaded session is refused, not run.
  ModelSession empty;
  EXPECT_FALSE(empty.run(std::span(&input, 1)));
}

TEST_F(RuntimeTest, SessionCacheFollowsPathAndKey) {
  auto a = engine->cached_model_session("yunet_face_detector", kYunet, "key1");
  ASSERT_TRUE(a);
  // Kept to compare addresses while the entry is in the cache. The "key2" call below replaces that
  // entry, so the pointer is not to be used after it.
  OnnxEngine::Entry* first = *a;
  auto again = engine->cached_model_session("yunet_face_detector", kYunet, "key1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, first);  // a hit builds nothing
  auto other_key = engine->cached_model_session("yunet_face_detector", kYunet, "key2");
  ASSERT_TRUE(other_key);
  EXPECT_EQ(engine->cached_sessions(), 1u);  // replaced, not added
  // Same file and same key under another module id: the entry is separate, so sessions are held
  // per module and not shared per file.
  auto second_module = engine->cached_model_session("mediapipe_face_landmarker", kYunet, "key2");
  ASSERT_TRUE(second_module);
  EXPECT_EQ(engine->cached_sessions(), 2u);
  EXPECT_EQ(engine->engine_active_provider(), AiExecutionProvider::Cpu);

  // A failed build empties the whole cache and names the path.
  TempDir dir;
  const std::string missing = (dir.path() / "absent.onnx").string();
  auto failed = engine->cached_model_session("depth_anything_v2_small", missing, "k");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), EngineError::Kind::Gpu);
  EXPECT_TRUE(failed.error().text().starts_with("Failed loading ONNX model " + missing + ": "))
      << failed.error().text();
  // Both earlier entries are gone, though neither belonged to the module that failed. Entry
  // pointers obtained before a failed build must therefore not be kept.
  EXPECT_EQ(engine->cached_sessions(), 0u);

  // A CPU fallback that cannot build leaves the module without an entry.
  ASSERT_TRUE(engine->cached_model_session("yunet_face_detector", kYunet, "k"));
  auto fallback = engine->cpu_fallback_session("yunet_face_detector", missing, "k");
  ASSERT_FALSE(fallback);
  EXPECT_EQ(engine->cached_sessions(), 0u);
  auto cpu = engine->cpu_fallback_session("yunet_face_detector", kYunet, "k");
  ASSERT_TRUE(cpu);
  EXPECT_EQ((*cpu)->provider, AiExecutionProvider::Cpu);
  // Removal accepts an id that has no entry, so a caller need not look it up first.
  engine->remove_cached_session("yunet_face_detector");
  engine->remove_cached_session("never_loaded");
  EXPECT_EQ(engine->cached_sessions(), 0u);
}

TEST_F(RuntimeTest, FindsTheAstronautsFace) {
  auto decoded = raw_io::decode_image_file(kFixtures / "photos/astronaut.png");
  ASSERT_TRUE(decoded) << decoded.error().text();
  const contracts::ImageRgba8& photo = decoded->image;
  // Receives the detector's own candidates through the pipeline's last argument, which other
  // callers leave out.
  std::vector<FaceCandidate> faces;
  const AiPhotoAnalysisResult result =
      run_analysis_pipeline(*engine, "fp", photo, {{"yunet_face_detector", kYunet, "sha"}}, &faces);
  // The streamed text is evaluated just when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
  // The detector ran, yet it is not counted among the modules used; with no other module in the
  // request the list stays empty.
  EXPECT_TRUE(result.active_modules_used.empty());
  EXPECT_EQ(result.provider_used, AiExecutionProvider::Cpu);
  EXPECT_TRUE(result.engine_source.ends_with("CPU (AVX2)")) << result.engine_source;
  EXPECT_FALSE(result.from_cache);
  EXPECT_EQ(result.photo_hash, "fp");
  ASSERT_EQ(faces.size(), 1u);
  // Layout of a candidate: left, top, width and height at 0 to 3, five points as x, y pairs from 4
  // to 13, and the score at 14. Positions and sizes are fractions of the picture, which is why the
  // limits below do not depend on its pixel size.
  const FaceCandidate& f = faces[0];
  // The face sits in the upper middle of the portrait, a little left of centre.
  const float cx = f[0] + f[2] / 2, cy = f[1] + f[3] / 2;
  EXPECT_GT(cx, 0.3f);
  EXPECT_LT(cx, 0.6f);
  EXPECT_GT(cy, 0.1f);
  EXPECT_LT(cy, 0.4f);
  EXPECT_GT(f[2], 0.08f);
  EXPECT_LT(f[2], 0.4f);
  EXPECT_GE(f[14], 0.55f);
  // Point j has its x at 4 + 2j and its y at 5 + 2j, so the last one, j = 4, reads 12 and 13 and
  // stops just short of the score. Each point must lie within the face box.
  for (int j = 0; j < 5; ++j) {
    EXPECT_GE(f[4 + 2 * j], f[0]) << j;
    EXPECT_LE(f[4 + 2 * j], f[0] + f[2]) << j;
    EXPECT_GE(f[5 + 2 * j], f[1]) << j;
    EXPECT_LE(f[5 + 2 * j], f[1] + f[3]) << j;
  }
  EXPECT_LT(f[4], f[6]);  // the first two points are the eyes, left then right in the image
}

// The faces found in the portrait and in a 24 MP picture holding it, pinned as the detector
// gave them from the two-pass filter's input (the runtime's CPU provider on this build's
// processor kind).
TEST_F(RuntimeTest, DetectedFacesStayPinned) {
  auto decoded = raw_io::decode_image_file(kFixtures / "photos/astronaut.png");
  ASSERT_TRUE(decoded) << decoded.error().text();
  const contracts::ImageRgba8& portrait = decoded->image;
  const contracts::ImageRgba8 large = testing::portrait_in_24mp(portrait);
  // The cases hold pointers to the pictures, so `portrait` and `large` have to outlive the loop.
  struct Case {
    const char* what;
    const contracts::ImageRgba8* photo;
    std::size_t faces;
    const char* digest;
  };
  const Case cases[] = {
      {"portrait", &portrait, 1,
       "894754841e451f099c9f769c5c031c5e74fcadd4292d79f815f9cbb757cc1eab"},
      {"24 MP", &large, 1, "2f0823e76a0b61e068e2ac442c287ab1ff00ce939c62a814ecbecf54b229b18f"},
  };
  for (const Case& c : cases) {
    // Filled in by detect_faces. The test does not look at it, but the call needs somewhere to
    // write the provider it used.
    AiExecutionProvider used{};
    auto faces = detect_faces(*engine, c.photo->data(), c.photo->width(), c.photo->height(), kYunet,
                              "k", used);
    ASSERT_TRUE(faces) << c.what << ": " << faces.error().to_string();
    EXPECT_EQ(faces->size(), c.faces) << c.what;
    // The numbers of all faces are joined in the order the detector returned them, so the digest
    // covers box, points, score and the order of faces together. A change in preprocessing or
    // filtering that moves a number shows up here even when the looser range checks of the test
    // above still pass.
    std::vector<float> flat;
    for (const FaceCandidate& f : *faces) flat.insert(flat.end(), f.begin(), f.end());
    EXPECT_EQ(testing::float_digest(flat), c.digest) << c.what;
  }
}

TEST_F(RuntimeTest, DetectorOutputsOfTheWrongKindFailTheStage) {
  TempDir dir;
  const contracts::ImageRgba8 photo =
      contracts::ImageRgba8::from_raw(4, 4, std::vector<std::uint8_t>(64, 100)).value();
  struct Case {
    const char* what;
    std::string model;
    std::string warning_start;
  };
  // The first case can be pinned up to the element type: 6 is the 32-bit integer code that the
  // model declares. The second pins no more than the stage and the kind of error, leaving the rest
  // of the text open.
  const Case cases[] = {
      {"an integer output is not read as floats", ModelBytes::tiny_detector(true),
       "YuNet Face Detector: GPU pipeline error: YuNet extract cls_8: tensor element type is 6"},
      {"a model without outputs", ModelBytes::tiny_detector(false),
       "YuNet Face Detector: GPU pipeline error: "},
  };
  // Gives tiny0.onnx and tiny1.onnx. Both cases use the same module id and the same key "k" on one
  // engine, so the differing path is what keeps the second model from being taken for the first in
  // the session cache.
  int n = 0;
  for (const Case& c : cases) {
    const fs::path model = dir.path() / ("tiny" + std::to_string(n++) + ".onnx");
    testing::write_bytes(model, c.model);
    // Starts with one element on purpose: the check for an empty list below then shows that the
    // pipeline clears old candidates when the stage fails, and does not merely leave the list
    // alone.
    std::vector<FaceCandidate> faces(1);
    const AiPhotoAnalysisResult result = run_analysis_pipeline(
        *engine, "fp", photo, {{"yunet_face_detector", model.string(), "k"}}, &faces);
    ASSERT_EQ(result.warnings.size(), 1u) << c.what;
    EXPECT_TRUE(result.warnings[0].starts_with(c.warning_start)) << result.warnings[0];
    EXPECT_TRUE(faces.empty()) << c.what;
  }
}

TEST_F(RuntimeTest, PipelineTurnsStageFailuresIntoWarnings) {
  const contracts::ImageRgba8 photo =
      contracts::ImageRgba8::from_raw(4, 4, std::vector<std::uint8_t>(64, 100)).value();
  // Neither id has a stage in the analysis, so both are passed over without a warning. With
  // nothing run, the result reports the engine's active provider.
  const AiPhotoAnalysisResult none = run_analysis_pipeline(
      *engine, "fp", photo, {{"lama_inpaint", kYunet, "k"}, {"nafnet_denoise", kYunet, "k"}});
  EXPECT_TRUE(none.warnings.empty());
  EXPECT_TRUE(none.active_modules_used.empty());
  EXPECT_EQ(none.provider_used, engine->engine_active_provider());

  TempDir dir;
  const std::string missing = (dir.path() / "gone.onnx").string();
  // The first of two entries with the same id is the one used.
  const AiPhotoAnalysisResult failed = run_analysis_pipeline(
      *engine, "fp", photo,
      {{"yunet_face_detector", missing, "k"}, {"yunet_face_detector", kYunet, "k"}});
  // One warning also shows that the failure is not made good by the second entry, whose file
  // exists and would load.
  ASSERT_EQ(failed.warnings.size(), 1u);
  EXPECT_TRUE(failed.warnings[0].starts_with(
      "YuNet Face Detector: GPU pipeline error: Failed loading ONNX model " + missing))
      << failed.warnings[0];
}

// The studio's provider with its default supervisor runs models in process.
class InProcessProviderTest : public ::testing::Test {
 protected:
  // No engine is made here: the tests reach the runtime through the provider. The library is still
  // checked first, because without it the models could not be loaded and the expected messages
  // would differ.
  void SetUp() override {
    if (!load_onnx_runtime()) GTEST_SKIP() << "ONNX Runtime library not fetched";
  }
  // A provider whose face detector file is `detector` and whose landmark module is imported
  // (the detector joins an analysis only alongside the landmark or parsing module).
  std::unique_ptr<AiProvider> provider_with_detector(const std::string& detector_bytes) {
    ModuleSourceSettings settings = testing::settings_without_sources();
    const fs::path file =
        dir.path() / "models" / settings.face_detector.id / settings.face_detector.filename;
    fs::create_directories(file.parent_path());
    testing::write_bytes(file, detector_bytes);
    // The expected digest is taken from the bytes just written, so any content passes the
    // checksum, junk included. That lets a test bring a broken detector as far as loading. It has
    // to be set before create(), which is given the settings.
    settings.face_detector.expected_sha256 = sha256_file(file).value();
    auto made = AiProvider::create(dir.path(), settings);
    // ASSERT macros return without a value and cannot be used in a function that returns one. The
    // failure is recorded here and a null pointer handed back, which the callers assert on.
    EXPECT_TRUE(made);
    if (!made) return nullptr;
    // The landmark stage runs on the build's stand-in model.
    const fs::path landmarker = fs::path(ZAVREN_STAND_IN_MODELS_DIR) / "landmarks.onnx";
    auto imported = (*made)->import_module_file("mediapipe_face_landmarker", landmarker);
    EXPECT_TRUE(imported) << imported.error().to_string();
    return std::move(made).value();
  }
  // A member of the fixture, so the folder outlives the providers that the test bodies create in
  // it.
  TempDir dir;
};

TEST_F(InProcessProviderTest, ChecksModelsWithTheRuntime) {
  auto made = AiProvider::create(dir.path(), testing::settings_without_sources());
  ASSERT_TRUE(made);
  const fs::path junk = dir.path() / "junk.onnx";
  // Bytes that are no model at all: the refusal has to come from the runtime's own attempt to load
  // them, and the message names the file the user chose.
  testing::write_bytes(junk, testing::model_bytes(100, 'm'));
  auto refused = (*made)->import_module_file("lama_inpaint", junk);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with(
      "GPU pipeline error: Failed loading ONNX model " + junk.string() + ": "))
      << refused.error().to_string();
  const fs::path model = dir.path() / "model.onnx";
  fs::copy_file(fs::path(ZAVREN_STAND_IN_MODELS_DIR) / "lama.onnx", model);
  // The same provider and module accept a good file after the refusal, so a failed import does not
  // block a later one. The file's name need not match the module's.
  ASSERT_TRUE((*made)->import_module_file("lama_inpaint", model));
}

// A model that loads but belongs to another module's stage is refused with what the stage
// needs and what the file has; the module's model in place stays as it was.
TEST_F(InProcessProviderTest, ImportRefusesAModelOfAnotherStage) {
  auto made = AiProvider::create(dir.path(), testing::settings_without_sources());
  ASSERT_TRUE(made);
  AiProvider& p = **made;
  const fs::path stand_ins(ZAVREN_STAND_IN_MODELS_DIR);
  const fs::path landmarks = dir.path() / "models/mediapipe_face_landmarker";
  ASSERT_TRUE(p.import_module_file("mediapipe_face_landmarker", stand_ins / "landmarks.onnx"));
  // Read before the refused imports, so that the comparison after the loop can tell an untouched
  // file from one that was replaced.
  const std::string before = testing::read_bytes(landmarks / "mediapipe_face_landmarker.onnx");
  struct Case {
    std::string id;
    fs::path file;
    std::string error;
  };
  const std::string misfit = "Invalid parameter: The model does not fit the module ";
  // Each case departs in its own way: size and layout, axis order alone (the same 256 by 256
  // picture with channels first), number of inputs, element type, and layout again in the other
  // direction. For "lama_inpaint" the count is reported ahead of the shape, though the shape is
  // wrong too. A question mark stands for a dimension left free.
  const Case cases[] = {
      {"mediapipe_face_landmarker", kYunet,
       misfit + "'mediapipe_face_landmarker': input 1 should be float32 [1, 256, 256, 3], the "
                "file has 'input' float32 [1, 3, 320, 320]"},
      {"mediapipe_face_landmarker", stand_ins / "landmarks_channels_first.onnx",
       misfit + "'mediapipe_face_landmarker': input 1 should be float32 [1, 256, 256, 3], the "
                "file has 'input_12' float32 [1, 3, 256, 256]"},
      {"lama_inpaint", kYunet,
       misfit + "'lama_inpaint': it takes 2 inputs (float32 [1, 3, 512, 512], float32 [1, 1, "
                "512, 512]), the file has 1 input ('input' float32 [1, 3, 320, 320])"},
      {"rtmpose_body", stand_ins / "depth.onnx",
       misfit + "'rtmpose_body': input 1 should be int32 [1, ?, ?, 3], the file has "
                "'pixel_values' float32 [1, 3, ?, ?]"},
      {"bisenet_face_parsing", stand_ins / "landmarks.onnx",
       misfit + "'bisenet_face_parsing': input 1 should be float32 [1, 3, 512, 512], the file "
                "has 'input_12' float32 [1, 256, 256, 3]"},
  };
  for (const Case& c : cases) {
    auto refused = p.import_module_file(c.id, c.file);
    ASSERT_FALSE(refused) << c.id << " " << c.file;
    // Compared in full and not by its start, since the whole sentence is made from the stage's
    // needs and the file's declared inputs.
    EXPECT_EQ(refused.error().to_string(), c.error);
  }
  EXPECT_EQ(testing::read_bytes(landmarks / "mediapipe_face_landmarker.onnx"), before);
  // A refusal must leave no partial file next to the model in place, and no model file for a
  // module that had none.
  EXPECT_FALSE(fs::exists(landmarks / "mediapipe_face_landmarker.onnx.part"));
  EXPECT_FALSE(fs::exists(dir.path() / "models/lama_inpaint/lama_inpaint.onnx"));
  // The list has a fixed order with the landmark module first. It is the one module whose import
  // succeeded, so it stays verified while the others looked at here remain not installed.
  const std::vector<AiModuleInfo> list = p.list_ai_modules();
  EXPECT_EQ(list[0].status, AiModuleInstallState::InstalledVerified);
  EXPECT_EQ(list[3].status, AiModuleInstallState::NotInstalled);
  EXPECT_EQ(list[5].status, AiModuleInstallState::NotInstalled);
}

// A wrong model already in a module's place (put there before imports were checked) is shown
// corrupt by verification and switched off in the answer; the manifest stays.
TEST_F(InProcessProviderTest, VerifyShowsAModelOfAnotherStageAsCorrupt) {
  auto made = AiProvider::create(dir.path(), testing::settings_without_sources());
  ASSERT_TRUE(made);
  AiProvider& p = **made;
  ASSERT_TRUE(p.import_module_file("mediapipe_face_landmarker",
                                   fs::path(ZAVREN_STAND_IN_MODELS_DIR) / "landmarks.onnx"));
  // Swaps the file behind the provider's back, as import itself would refuse it.
  fs::copy_file(kYunet,
                dir.path() / "models/mediapipe_face_landmarker/mediapipe_face_landmarker.onnx",
                fs::copy_options::overwrite_existing);
  ModulesManifest manifest =
      ModulesManifest::read_json(testing::read_bytes(dir.path() / "models/modules_manifest.json"))
          .value();
  // Without the new digest the swapped file would fail the checksum, and the test would not reach
  // the check of the model's fit. The record exists from the import above, so the rest of it is
  // kept.
  manifest.records["mediapipe_face_landmarker"].sha256 = sha256_file(kYunet).value();
  testing::write_bytes(dir.path() / "models/modules_manifest.json", manifest.write_json());
  // Confirms the set-up: listing goes by file and digest and sees nothing wrong, so the corrupt
  // status below can come only from verify_module looking into the model.
  ASSERT_EQ(p.list_ai_modules()[0].status, AiModuleInstallState::InstalledVerified);
  auto verified = p.verify_module("mediapipe_face_landmarker");
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->status, AiModuleInstallState::Corrupt);
  EXPECT_FALSE(verified->enabled);
  EXPECT_TRUE(p.list_ai_modules()[0].enabled) << "verification writes nothing";
}

// The face detector can be put in place from a local file: the official file fits and is
// taken; a file of another stage, or another detector file, is refused and the one in place
// stays.
TEST_F(InProcessProviderTest, FaceDetectorIsImportedFromAFile) {
  ModuleSourceSettings settings = testing::settings_without_sources();
  // Pins the digest of the real detector, which the last refusal in this test depends on.
  settings.face_detector.expected_sha256 = sha256_file(kYunet).value();
  auto made = AiProvider::create(dir.path(), settings);
  ASSERT_TRUE(made);
  AiProvider& p = **made;
  EXPECT_FALSE(p.face_detector_status().installed);
  // This file has the wrong digest as well, yet the message is about the fit, so the fit is
  // checked first. For the detector the input's name counts too, not just its type and shape.
  auto wrong = p.import_face_detector_file(fs::path(ZAVREN_STAND_IN_MODELS_DIR) / "depth.onnx");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().to_string().starts_with(
      "Invalid parameter: The model does not fit the module 'yunet_face_detector': input 1 "
      "should be 'input' float32 [1, 3, ?, ?], the file has 'pixel_values'"))
      << wrong.error().to_string();
  EXPECT_FALSE(p.face_detector_status().installed);
  auto taken = p.import_face_detector_file(kYunet);
  ASSERT_TRUE(taken) << taken.error().to_string();
  EXPECT_TRUE(taken->installed);
  EXPECT_TRUE(taken->verified);
  const fs::path placed =
      dir.path() / "models/yunet_face_detector/face_detection_yunet_2023mar.onnx";
  EXPECT_EQ(taken->installed_path, placed.string());
  EXPECT_EQ(testing::read_bytes(placed), testing::read_bytes(kYunet));
  // A stand-in detector fits the stage but is not the file the face modules are checked with.
  auto other =
      p.import_face_detector_file(fs::path(ZAVREN_STAND_IN_MODELS_DIR) / "yunet_planted.onnx");
  // This one passes the fit and is stopped by its digest, so the two checks are both needed: the
  // first gives the clearer message, the second settles which file it is.
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().to_string().starts_with(
      "Invalid parameter: This is not the face detector file the face modules are checked "
      "against (\"face_detection_yunet_2023mar.onnx\"): its SHA-256 is "))
      << other.error().to_string();
  // The refused file replaced nothing and left no partial copy, and the detector still verifies.
  EXPECT_EQ(testing::read_bytes(placed), testing::read_bytes(kYunet));
  EXPECT_FALSE(fs::exists(placed.string() + ".part"));
  EXPECT_TRUE(p.face_detector_status().verified);
}

TEST_F(InProcessProviderTest, AnalysisRunsTheFaceDetector) {
  auto provider = provider_with_detector(testing::read_bytes(kYunet));
  ASSERT_TRUE(provider);
  auto decoded = raw_io::decode_image_file(kFixtures / "photos/astronaut.png");
  ASSERT_TRUE(decoded);
  auto result = provider->analyze_photo(decoded->image, true);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->warnings.empty()) << result->warnings.front();
  EXPECT_EQ(result->provider_used, AiExecutionProvider::Cpu);
  EXPECT_TRUE(result->engine_source.starts_with("ONNX Runtime 1.")) << result->engine_source;
  EXPECT_EQ(result->width, 512u);
  // The detector is again absent from the list even though it found the face the landmark stage
  // worked on.
  EXPECT_EQ(result->active_modules_used, std::vector<std::string>{"mediapipe_face_landmarker"});
  EXPECT_FALSE(result->faces.empty());
}

TEST_F(InProcessProviderTest, BrokenDetectorBecomesAWarning) {
  // The 64 junk bytes match their expected digest, so the detector counts as being in place and
  // fails when its model is loaded.
  auto provider = provider_with_detector(testing::model_bytes(64, 'x'));
  ASSERT_TRUE(provider);
  const contracts::ImageRgba8 photo =
      contracts::ImageRgba8::from_raw(8, 8, std::vector<std::uint8_t>(256, 90)).value();
  auto result = provider->analyze_photo(photo, true);
  ASSERT_TRUE(result) << result.error().to_string();
  // The analysis as a whole still succeeds. Just one warning is given: the landmark stage, left
  // without a detector, adds none of its own.
  ASSERT_EQ(result->warnings.size(), 1u);
  EXPECT_TRUE(result->warnings[0].starts_with(
      "YuNet Face Detector: GPU pipeline error: Failed loading ONNX model "))
      << result->warnings[0];
}

}  // namespace
}  // namespace zavren::provider_onnx_local
