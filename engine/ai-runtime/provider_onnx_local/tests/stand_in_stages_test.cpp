// The analysis stages and the two image models on the real runtime, against the stand-in models
// the build writes (same tensor names, types and ranks as the real ones, predictable outputs)
// and their broken variants; and the same analysis, inpainting and denoising through the AI
// provider the studio holds.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "provider_test_support.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/analysis_stages.hpp"
#include "zavren/provider_onnx_local/image_models.hpp"
#include "zavren/provider_onnx_local/in_process_supervisor.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::provider_onnx_local {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Has to stay above kAllStages: that list is built during static initialisation by calls to
// entry() and model(), which read this path, and objects in one source file are initialised in the
// order they are written.
const fs::path kStandIns = ZAVREN_STAND_IN_MODELS_DIR;

std::string model(const std::string& name) {
  return (kStandIns / (name + ".onnx")).string();
}

EnabledModel entry(const std::string& id, const std::string& name) {
  return EnabledModel{id, model(name), "key-" + name};
}

// A mid-grey photo with a bright block in the middle (the "subject") and a dark border.
ImageRgba8 photo(std::uint32_t w, std::uint32_t h) {
  // Widening w before the multiplication keeps the product out of 32-bit arithmetic; the pixel
  // offset below does the same.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Both comparisons are strict: at 640 x 480 the block covers x 161 to 479 and y 121 to 359.
      const bool inner = x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4;
      // The dark band runs along the left and top edges only: at 640 x 480 it is x below 40 or y
      // below 30. Tests that look for background therefore probe near the top left corner, and a
      // probe at the right or bottom edge would meet mid grey.
      const bool border = x < w / 16 || y < h / 16;
      const std::uint8_t v = inner ? 230 : border ? 5 : 120;
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      // The alpha changes from column to column, running from 0 to 250 and starting again, so a
      // model run that drops, shifts or overwrites the alpha shows up when bytes are compared.
      p[0] = v, p[1] = v, p[2] = v, p[3] = static_cast<std::uint8_t>(x % 251);
    }
  }
  // The buffer holds exactly w * h * 4 bytes, and value() is taken without a check on that basis.
  // px is moved from here and must not be read afterwards.
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

// Gives each test an engine of its own, so sessions opened by one test are not there in the next.
// The test bodies dereference `engine` without a check: when SetUp skips or fails fatally,
// GoogleTest does not run the body, so the pointer is set whenever a body runs.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!load_onnx_runtime()) GTEST_SKIP() << "ONNX Runtime library not fetched";
    ASSERT_TRUE(fs::exists(kStandIns / "stamp")) << "stand-in models not written";
    auto made = OnnxEngine::init();
    ASSERT_TRUE(made) << made.error().to_string();
    engine = std::move(made).value();
  }
  AiPhotoAnalysisResult analyse(const ImageRgba8& image, const std::vector<EnabledModel>& models,
                                AnalysisTrace* trace = nullptr) {
    // The fixed hash "abcd" comes back as the result's photo_hash, which the full analysis test
    // compares. A caller that passes a trace also gets the detector's candidates and the stage
    // timings.
    return run_analysis_pipeline(*engine, "abcd", image, models, nullptr, trace);
  }
  std::unique_ptr<OnnxEngine> engine;
};

// The detector, the five stages that report themselves as active modules, and LaMa, which is an
// image model and takes no part in an analysis. Hence a full run times six stages for these seven
// entries.
const std::vector<EnabledModel> kAllStages = {
    entry("yunet_face_detector", "yunet_planted"),
    entry("mediapipe_face_landmarker", "landmarks"),
    entry("bisenet_face_parsing", "face_parsing"),
    entry("rtmpose_body", "body_pose"),
    entry("depth_anything_v2_small", "depth"),
    entry("birefnet_subject_matte", "matte"),
    entry("lama_inpaint", "lama"),
};

// Runs every analysis stage at once, then checks the result twice: directly, and through the mask
// pack decoded from its text form, which must give back the same faces, poses and maps.
TEST_F(StandInTest, FullAnalysisFillsTheResultAndTheMaskPack) {
  AnalysisTrace trace;
  const AiPhotoAnalysisResult r = analyse(photo(640, 480), kAllStages, &trace);
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  // The detector ran but is not listed, as it merely feeds candidates to the landmark stage; LaMa
  // is missing because no analysis stage uses it.
  EXPECT_EQ(
      r.active_modules_used,
      (std::vector<std::string>{"mediapipe_face_landmarker", "bisenet_face_parsing", "rtmpose_body",
                                "depth_anything_v2_small", "birefnet_subject_matte"}));
  EXPECT_EQ(r.photo_hash, "abcd");
  EXPECT_FALSE(r.from_cache);
  EXPECT_EQ(r.provider_used, AiExecutionProvider::Cpu);
  // The whole text is compared, runtime version and instruction set included, so moving to another
  // runtime version means changing this line too.
  EXPECT_EQ(r.engine_source, "ONNX Runtime 1.31 \u00b7 CPU (AVX2)");
  EXPECT_GT(r.inference_ms, 0.0);
  // The planted detector: three cells, the second overlapping the first and dropped.
  ASSERT_EQ(trace.candidates.size(), 2u);
  // Element 0 is the left edge of a candidate's box, so the order expected here is left to right.
  EXPECT_LT(trace.candidates[0][0], trace.candidates[1][0]);
  ASSERT_EQ(r.faces.size(), 2u);
  EXPECT_EQ(r.faces[1].label, "Person 2");
  EXPECT_EQ(r.faces[0].landmarks2d.size(), 478u);
  EXPECT_FALSE(r.faces[0].eyes_closed);
  // Detector score and landmark presence are blended 0.6 to 0.4. The planted score is 0.9 and the
  // presence logit 3, whose sigmoid is about 0.9526, so the confidence is 0.54 + 0.381 = 0.921.
  EXPECT_NEAR(r.faces[0].confidence, 0.6f * 0.9f + 0.4f / (1 + std::exp(-3.0f)), 1e-4);
  // The planted persons: one sure person, one too unsure, one with four keypoints.
  ASSERT_EQ(r.poses.size(), 2u);
  EXPECT_GT(r.poses[0].shoulder_tilt_deg, 0.0f);
  EXPECT_EQ(r.poses[0].head_tilt_deg, 0.0f);
  // The previews and the pack are optional values; these are fatal checks so that the pack is not
  // dereferenced below when it is absent.
  ASSERT_TRUE(r.face_parsing_preview_url && r.depth_map_preview_url && r.subject_matte_preview_url);
  ASSERT_TRUE(r.mask_pack_gz_b64);
  auto pack = AiVisionMaskPack::from_gz_b64(*r.mask_pack_gz_b64);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->faces, r.faces);
  EXPECT_EQ(pack->poses, r.poses);
  ASSERT_TRUE(pack->parsing_map() && pack->depth_map_grid() && pack->matte_map());
  // The parsing map is kept at a reduced size with the photo's proportions: 640 x 480 becomes 512
  // wide and 480 * 512 / 640 = 384 high. The matte further down keeps the photo's full size.
  EXPECT_EQ(pack->parsing_w, 512u);
  EXPECT_EQ(pack->parsing_h, 384u);
  EXPECT_EQ(pack->depth_w, 518u);  // the model's own output size
  EXPECT_EQ(pack->depth_h, 392u);
  EXPECT_EQ(pack->matte_w, 640u);
  EXPECT_EQ(pack->matte_h, 480u);
  // The stand-ins follow the photo: the bright block is subject, nearer in depth, and skin in
  // the parsing; the dark border is background in all three.
  const MapGrid matte = *pack->matte_map(), depth = *pack->depth_map_grid();
  // The centre falls at about (320, 240), inside the bright block, and 0.01 falls at about (6, 5),
  // inside the dark band.
  EXPECT_GT(matte.at_normalized(0.5f, 0.5f), 200);
  EXPECT_LT(matte.at_normalized(0.01f, 0.01f), 40);
  // The second point is about (192, 432), below the block and in the mid-grey area, so this
  // compares the block with its grey surroundings and not with the dark band.
  EXPECT_GT(depth.at_normalized(0.5f, 0.5f), depth.at_normalized(0.3f, 0.9f));
  EXPECT_EQ(pack->parsing_map()->at_normalized(0.5f, 0.5f), parsing_class::kSkin);
  // Six stages timed, each with its run time inside its total.
  ASSERT_EQ(trace.stages.size(), 6u);
  for (const StageTiming& t : trace.stages) {
    EXPECT_TRUE(t.succeeded) << t.module_id;
    EXPECT_LE(t.run_ms, t.total_ms) << t.module_id;
  }
}

TEST_F(StandInTest, RealDetectorCandidatesSeedTheLandmarkCrops) {
  // The real face detector on the astronaut portrait: each candidate becomes one aligned crop,
  // and the stand-in's face (a ring around the crop's centre) lands on the detected face.
  auto decoded = raw_io::decode_image_file(fs::path(ZAVREN_FIXTURES_DIR) / "photos/astronaut.png");
  ASSERT_TRUE(decoded);
  AnalysisTrace trace;
  const AiPhotoAnalysisResult r = analyse(
      decoded->image,
      {EnabledModel{
           "yunet_face_detector",
           (fs::path(ZAVREN_FIXTURES_DIR) / "models/face_detection_yunet_2023mar.onnx").string(),
           "fixture"},
       entry("mediapipe_face_landmarker", "landmarks"),
       entry("bisenet_face_parsing", "face_parsing")},
      &trace);
  // Fatal, like the two checks after it: the loop indexes the candidates by face number, which
  // holds only if each candidate gave exactly one face.
  ASSERT_TRUE(r.warnings.empty()) << r.warnings.front();
  ASSERT_FALSE(trace.candidates.empty());
  ASSERT_EQ(r.faces.size(), trace.candidates.size());
  for (std::size_t i = 0; i < r.faces.size(); ++i) {
    // A candidate starts with left, top, width and height, in the same units as the face's bbox,
    // and has its score at index 14.
    const FaceCandidate& c = trace.candidates[i];
    const auto& b = r.faces[i].bbox;
    EXPECT_NEAR(b[0] + b[2] / 2, c[0] + c[2] / 2, c[2] / 2) << i;
    EXPECT_NEAR(b[1] + b[3] / 2, c[1] + c[3] / 2, c[3] / 2) << i;
    EXPECT_NEAR(r.faces[i].confidence, 0.6f * c[14] + 0.4f / (1 + std::exp(-3.0f)), 1e-4);
  }
}

// Each case gives the pipeline a single model, so the one warning can come from no other stage.
// The cases cover missing outputs, wrong ranks, empty dimensions, files that are no model, and
// models made for another stage.
TEST_F(StandInTest, BrokenModelsBecomeOneWarningEach) {
  struct Case {
    EnabledModel model;
    // Compared as a prefix, so that details following the fixed part, such as the runtime's own
    // message, may vary.
    std::string warning;  // the beginning of the one warning
  };
  // Prefix of failures met while loading, running or reading a model. The cases where the input
  // does not fit leave it out and expect "Invalid parameter: " instead.
  const std::string gpu = "GPU pipeline error: ";
  const Case cases[] = {
      {entry("yunet_face_detector", "yunet_no_kps32"),
       "YuNet Face Detector: " + gpu + "YuNet missing kps_32"},
      {entry("bisenet_face_parsing", "face_parsing_18"),
       "BiSeNet 19-Zone Parsing: " + gpu + "Unexpected BiSeNet output shape: [1, 18, 512, 512]"},
      {entry("bisenet_face_parsing", "face_parsing_rank3"),
       "BiSeNet 19-Zone Parsing: " + gpu + "Unexpected BiSeNet output shape: [19, 512, 512]"},
      {entry("depth_anything_v2_small", "depth_rank2"),
       "Depth Anything V2: " + gpu + "Unexpected DepthV2 shape: [392, 518]"},
      {entry("depth_anything_v2_small", "depth_empty"),
       "Depth Anything V2: " + gpu + "Unexpected DepthV2 shape: [1, 0, 518]"},
      {entry("birefnet_subject_matte", "matte_rank2"),
       "BiRefNet Subject Matte: " + gpu + "Unexpected matting output shape: [512, 672]"},
      {entry("birefnet_subject_matte", "matte_empty"),
       "BiRefNet Subject Matte: " + gpu + "Unexpected matting output shape: [1, 1, 0, 672]"},
      {entry("rtmpose_body", "garbage"),
       "Body Pose (MoveNet): " + gpu + "Failed loading ONNX model"},
      // A model without outputs fails the stage instead of being read.
      {entry("depth_anything_v2_small", "no_outputs"),
       "Depth Anything V2: " + gpu + "DepthV2 inference error: model declares no outputs"},
      {entry("birefnet_subject_matte", "no_outputs"),
       "BiRefNet Subject Matte: " + gpu + "Matting inference error: model declares no outputs"},
      {entry("mediapipe_face_landmarker", "no_outputs"),
       "MediaPipe Face: " + gpu + "MediaPipe inference error: model declares no outputs"},
      {entry("bisenet_face_parsing", "no_outputs"),
       "BiSeNet 19-Zone Parsing: " + gpu + "BiSeNet inference error: model declares no outputs"},
      {entry("rtmpose_body", "no_outputs"),
       "Body Pose (MoveNet): " + gpu + "MoveNet inference error: model declares no outputs"},
      {entry("depth_anything_v2_small", "garbage"),
       "Depth Anything V2: " + gpu + "Failed loading ONNX model"},
      // A model of another stage: its input does not fit, and the warning says so (no model
      // runs, so no run error and no GPU are named).
      {entry("mediapipe_face_landmarker", "depth"),
       "MediaPipe Face: Invalid parameter: The model does not fit the module "
       "'mediapipe_face_landmarker': input 1 should be float32 [1, 256, 256, 3], the file has "
       "'pixel_values' float32 [1, 3, ?, ?]"},
      {entry("mediapipe_face_landmarker", "yunet_planted"),
       "MediaPipe Face: Invalid parameter: The model does not fit the module "
       "'mediapipe_face_landmarker': input 1 should be float32 [1, 256, 256, 3], the file has "
       "'input' float32 [1, 3, 640, 640]"},
      {entry("rtmpose_body", "depth"),
       "Body Pose (MoveNet): Invalid parameter: The model does not fit the module 'rtmpose_body': "
       "input 1 should be int32 [1, ?, ?, 3], the file has 'pixel_values' float32 [1, 3, ?, ?]"},
  };
  for (const Case& c : cases) {
    const AiPhotoAnalysisResult r = analyse(photo(640, 480), {c.model});
    // Fatal because the next line reads warnings[0].
    ASSERT_EQ(r.warnings.size(), 1u) << c.model.model_path;
    EXPECT_TRUE(r.warnings[0].starts_with(c.warning)) << r.warnings[0];
    EXPECT_TRUE(r.active_modules_used.empty());
    EXPECT_FALSE(r.face_parsing_preview_url || r.depth_map_preview_url ||
                 r.subject_matte_preview_url);
    // A failed stage does not cost the caller the pack: it still decodes, with the maps left
    // empty.
    auto pack = AiVisionMaskPack::from_gz_b64(r.mask_pack_gz_b64.value_or(""));
    ASSERT_TRUE(pack);
    EXPECT_TRUE(pack->depth_map.empty() && pack->subject_matte.empty() &&
                pack->parsing_classes.empty());
  }
}

TEST_F(StandInTest, LaterStagesRunAfterAFailedOne) {
  // The detector fails after two scales: no candidates; the landmarks run on the default crop
  // (presence 0.95 clears 0.72) and parsing on the landmark box.
  const AiPhotoAnalysisResult r =
      analyse(photo(640, 480), {entry("yunet_face_detector", "yunet_no_kps32"),
                                entry("mediapipe_face_landmarker", "landmarks"),
                                entry("bisenet_face_parsing", "face_parsing"),
                                entry("rtmpose_body", "body_pose_55")});
  // The failed detector leaves one warning, and the three stages after it add none.
  ASSERT_EQ(r.warnings.size(), 1u);
  ASSERT_EQ(r.faces.size(), 1u);
  // The default crop has a score of its own, 0.7, which takes the place of the detector's: 0.42 +
  // 0.381 = 0.801.
  EXPECT_NEAR(r.faces[0].confidence, 0.6f * 0.7f + 0.4f / (1 + std::exp(-3.0f)), 1e-4);
  EXPECT_TRUE(r.poses.empty());  // 55 values: no person, the stage still succeeds
  EXPECT_EQ(r.active_modules_used,
            (std::vector<std::string>{"mediapipe_face_landmarker", "bisenet_face_parsing",
                                      "rtmpose_body"}));
}

// Feeds the landmark stage outputs of differing length, scale and count. An unusable output or a
// face judged absent gives no face, but it is no error: the module still counts as used and no
// warning appears.
TEST_F(StandInTest, LandmarkModelVariants) {
  struct Case {
    std::string name;
    std::size_t faces;
    // Points come from groups of three values: 1404 values make 468 points, while 1403 fall one
    // short of that and give no face at all.
    std::size_t points;
    bool closed;
  };
  const Case cases[] = {
      {"landmarks", 1, 478, false},
      {"landmarks_pixels", 1, 478, false},
      {"landmarks_closed", 1, 478, true},
      {"landmarks_1404", 1, 468, false},
      {"landmarks_1403", 0, 0, false},
      {"landmarks_absent", 0, 0, false},
      // Without a presence output the crop's own score (0.7) is below 0.72.
      {"landmarks_one_output", 0, 0, false},
  };
  // Filled by the first case and compared in the second, so "landmarks" has to stay ahead of
  // "landmarks_pixels" in the list.
  std::vector<AiPoint> reference;
  for (const Case& c : cases) {
    const AiPhotoAnalysisResult r =
        analyse(photo(400, 400), {entry("mediapipe_face_landmarker", c.name)});
    EXPECT_TRUE(r.warnings.empty()) << c.name;
    EXPECT_EQ(r.active_modules_used, std::vector<std::string>{"mediapipe_face_landmarker"});
    ASSERT_EQ(r.faces.size(), c.faces) << c.name;
    // There is no faces[0] to look at in these cases.
    if (c.faces == 0) continue;
    EXPECT_EQ(r.faces[0].landmarks2d.size(), c.points) << c.name;
    EXPECT_EQ(r.faces[0].eyes_closed, c.closed) << c.name;
    if (c.name == "landmarks") reference = r.faces[0].landmarks2d;
    if (c.name == "landmarks_pixels") {
      // Exact equality: landmarks given in pixels must end up as the very same points as the ones
      // from the plain variant.
      EXPECT_EQ(r.faces[0].landmarks2d, reference);
    }
  }
  // With detector candidates the threshold is 0.3, so the one-output model keeps both faces.
  const AiPhotoAnalysisResult r =
      analyse(photo(640, 480), {entry("yunet_face_detector", "yunet_planted"),
                                entry("mediapipe_face_landmarker", "landmarks_one_output")});
  ASSERT_EQ(r.faces.size(), 2u);
  // Without a presence output nothing is blended in, and the confidence is the detector's score
  // itself, 0.9 instead of 0.921.
  EXPECT_FLOAT_EQ(r.faces[0].confidence, 0.9f);
}

TEST_F(StandInTest, ParsingWithMoreChannelsAndTheFixedSizeMatte) {
  const AiPhotoAnalysisResult r =
      analyse(photo(300, 200), {entry("bisenet_face_parsing", "face_parsing_24"),
                                entry("birefnet_subject_matte", "matte_fixed")});
  ASSERT_TRUE(r.warnings.empty()) << r.warnings.front();
  auto pack = AiVisionMaskPack::from_gz_b64(*r.mask_pack_gz_b64);
  ASSERT_TRUE(pack && pack->parsing_map() && pack->matte_map());
  // Class 20 lies beyond the nineteen zones, numbered 0 to 18, so the extra channels take part in
  // choosing the class. Fewer than nineteen are refused, as the "face_parsing_18" case shows.
  EXPECT_EQ(pack->parsing_map()->at_normalized(0.5f, 0.5f), 20);
  // The matte is brought back to the photo's width although this model works at a fixed size.
  EXPECT_EQ(pack->matte_w, 300u);
  // Logits: the bright block is sure subject, the dark border sure background.
  EXPECT_GT(pack->matte_map()->at_normalized(0.5f, 0.5f), 240);
  EXPECT_LT(pack->matte_map()->at_normalized(0.01f, 0.01f), 20);
}

TEST_F(StandInTest, AnEmptyListAndImageModelsGiveAnEmptyAnalysis) {
  const AiPhotoAnalysisResult r =
      analyse(photo(64, 48), {entry("lama_inpaint", "lama"), entry("nafnet_denoise", "nafnet")});
  EXPECT_TRUE(r.faces.empty() && r.poses.empty() && r.warnings.empty() &&
              r.active_modules_used.empty());
  // With no stage run, the result still names a provider, the one the engine reports as active.
  EXPECT_EQ(r.provider_used, engine->engine_active_provider());
  // Neither image model was even opened: the analysis passes over them before any session is made.
  EXPECT_EQ(engine->cached_sessions(), 0u);
}

// ---- LaMa -------------------------------------------------------------------------------------

std::vector<std::uint8_t> rect_mask(std::uint32_t w, std::uint32_t h, std::uint32_t x0,
                                    std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                                    std::uint8_t value = 255) {
  // Both ends of each range are included: 100 to 149 marks 50 columns. The arguments go x0, x1,
  // y0, y1, unlike the left, top, right, bottom of a LamaRegion. Nothing checks the bounds, so x1
  // must stay below w and y1 below h.
  std::vector<std::uint8_t> m(std::size_t{w} * h, 0);
  for (std::uint32_t y = y0; y <= y1; ++y) {
    for (std::uint32_t x = x0; x <= x1; ++x) m[std::size_t{y} * w + x] = value;
  }
  return m;
}

// The window is 192 wide around the middle of the mask: columns 100 to 149 have their middle at
// 124, so it runs from 124 - 96 = 28 to 220, the end not included. A start below zero is moved to
// 0 and the full width kept, but an end past the image is cut: columns 990 to 999 give 898 to
// 1000, just 102 wide.
TEST(LamaRegion, CutsAroundTheMask) {
  struct Case {
    std::uint32_t w, h;
    std::vector<std::uint8_t> mask;
    std::optional<LamaRegion> region;
  };
  // One byte of 19 is enough to count as masked, while a whole mask of 18 is not: these two masks
  // pin the threshold from both sides.
  std::vector<std::uint8_t> corner(1000 * 800, 0);
  corner[0] = 19;
  std::vector<std::uint8_t> faint(1000 * 800, 18);
  const Case cases[] = {
      {1000, 800, rect_mask(1000, 800, 100, 149, 200, 259), LamaRegion{28, 133, 220, 325}},
      {1000, 800, corner, LamaRegion{0, 0, 192, 192}},
      {1000, 800, rect_mask(1000, 800, 990, 999, 500, 509), LamaRegion{898, 408, 1000, 600}},
      {100, 80, rect_mask(100, 80, 40, 60, 30, 50), LamaRegion{0, 0, 100, 80}},
      {1000, 800, faint, std::nullopt},
      {1000, 800, std::vector<std::uint8_t>(10, 255), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lama_region(c.mask, c.w, c.h), c.region);
  }
}

TEST(NafnetTiles, SideAndPositions) {
  // The side is rounded down to a multiple of 32 and kept within 256 to 1024: 1000 becomes 31 * 32
  // = 992, 100 is raised to 256 and 5000 is lowered to 1024.
  EXPECT_EQ(nafnet_tile_side(768), 768u);
  EXPECT_EQ(nafnet_tile_side(1000), 992u);
  EXPECT_EQ(nafnet_tile_side(100), 256u);
  EXPECT_EQ(nafnet_tile_side(5000), 1024u);
  // Tiles advance by 768 - 32 = 736. The tile at 2208 ends at 2976, short of 3000, so a last one
  // is set flush with the edge at 3000 - 768 = 2232 and overlaps its neighbour far more than the
  // others do. A length that fits into one tile gives the single position 0.
  EXPECT_EQ(nafnet_tile_positions(3000, 768),
            (std::vector<std::uint32_t>{0, 736, 1472, 2208, 2232}));
  EXPECT_EQ(nafnet_tile_positions(2000, 768), (std::vector<std::uint32_t>{0, 736, 1232}));
  EXPECT_EQ(nafnet_tile_positions(300, 512), (std::vector<std::uint32_t>{0}));
}

// The mask is the first one of the region test, so the model sees x 28 to 220 and y 133 to 325.
// The variants then check an output in either value range, a mask too faint to count, and three
// ways a model can fail.
TEST_F(StandInTest, LamaFillsTheHoleAndLeavesTheRestAlone) {
  const ImageRgba8 image = photo(1000, 800);
  const std::vector<std::uint8_t> mask = rect_mask(1000, 800, 100, 149, 200, 259);
  for (const std::string name : {"lama", "lama_255"}) {
    auto done = run_lama_inpaint(*engine, model(name), "k", image, mask);
    ASSERT_TRUE(done) << done.error().to_string();
    const auto& in = image.data();
    const auto& out = done->image.data();
    // Index of a pixel's red byte; the 1000 is this photo's width and has to change with it.
    const auto at = [](std::uint32_t x, std::uint32_t y) {
      return (std::size_t{y} * 1000 + x) * 4;
    };
    // The stand-in fills the hole with mid grey, in 0..1 or in 0..255.
    EXPECT_NEAR(out[at(125, 230)], 128, 3) << name;
    // This point and the next lie outside the region cut for the model, so they must match to the
    // byte, with no tolerance for resampling.
    EXPECT_EQ(out[at(10, 10)], in[at(10, 10)]);
    EXPECT_EQ(out[at(500, 500)], in[at(500, 500)]);
    // Starts at the fourth byte and steps by pixel, so it covers every alpha value, inside the
    // hole as well. The fatal form stops at the first difference instead of reporting hundreds of
    // thousands.
    for (std::size_t i = 3; i < in.size(); i += 4) ASSERT_EQ(out[i], in[i]) << "alpha";
  }
  // No byte reaches 19: the photo comes back unchanged without a model run.
  auto untouched = run_lama_inpaint(*engine, model("garbage"), "k", image,
                                    std::vector<std::uint8_t>(1000 * 800, 18));
  // The garbage file proves that no model was opened: with a mask that counts, the same file fails
  // to load at the end of this test.
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->image, image);

  auto short_output = run_lama_inpaint(*engine, model("lama_short"), "k", image, mask);
  ASSERT_FALSE(short_output);
  // One value short of 3 * 512 * 512 = 786432, so the length check is exact.
  EXPECT_EQ(short_output.error().to_string(),
            "GPU pipeline error: Unexpected LaMa output length: 786431");
  auto silent = run_lama_inpaint(*engine, model("no_outputs"), "k", image, mask);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().to_string(),
            "GPU pipeline error: LaMa inference error: model declares no outputs");
  auto broken = run_lama_inpaint(*engine, model("garbage"), "k", image, mask);
  ASSERT_FALSE(broken);
  // text() holds the message without the "GPU pipeline error: " that to_string() puts in front.
  EXPECT_TRUE(broken.error().text().starts_with("Failed loading ONNX model"))
      << broken.error().text();
}

TEST_F(StandInTest, NafnetBlendsTilesSeamlesslyAndByStrength) {
  // The stand-in maps v to 0.5 v + 0.25; feathered tiles of an affine model agree everywhere.
  const ImageRgba8 image = photo(1000, 700);
  // At a tile side of 512 the photo needs several overlapping tiles in both directions, so the
  // blended seams are part of what is compared below.
  auto done = run_nafnet_denoise(*engine, model("nafnet"), "k", image, 1.0f, 512);
  ASSERT_TRUE(done) << done.error().to_string();
  const auto& in = image.data();
  const auto& out = done->image.data();
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The 0.25 of the model is 63.75 on the byte scale: mid grey 120 becomes 123.75, rounded to
    // 124, and the block's 230 becomes 179. Every fourth byte is alpha and must come through as it
    // was.
    const float expected = i % 4 == 3 ? in[i] : std::round(in[i] * 0.5f + 63.75f);
    ASSERT_NEAR(out[i], expected, 1.0f) << "byte " << i;
  }
  auto half = run_nafnet_denoise(*engine, model("nafnet"), "k", image, 0.5f, 512);
  ASSERT_TRUE(half);
  // Half strength is the mean of the photo and the full result. Byte 0 is in the dark band: (5 +
  // 66.25) / 2 = 35.6.
  EXPECT_NEAR(half->image.data()[0], (in[0] + (in[0] * 0.5f + 63.75f)) / 2, 1.0f);
  // Strength 0.005: unchanged without a run; outputs far outside 0..1 pass the tile through.
  auto weak = run_nafnet_denoise(*engine, model("garbage"), "k", image, 0.005f, 512);
  // As with the faint LaMa mask, success with a garbage file shows that the model was not loaded.
  ASSERT_TRUE(weak);
  EXPECT_EQ(weak->image, image);
  auto implausible = run_nafnet_denoise(*engine, model("nafnet_255"), "k", image, 1.0f, 512);
  ASSERT_TRUE(implausible);
  EXPECT_EQ(implausible->image, image);
  auto short_output =
      run_nafnet_denoise(*engine, model("nafnet_short"), "k", photo(300, 200), 1.0f, 512);
  ASSERT_FALSE(short_output);
  // The message reports the number of values received, here 441216, which is one line short of
  // three channels of 384 x 384.
  EXPECT_EQ(short_output.error().to_string(),
            "GPU pipeline error: Unexpected NAFNet output size: " + std::to_string(3 * 384 * 383));
}

// ---- through the provider ---------------------------------------------------------------------

TEST_F(StandInTest, TheStudiosProviderRunsTheStagesAndTheImageModels) {
  // Declared before the provider and so destroyed after it: the folder is removed once the
  // provider that works in it is gone.
  TempDir dir;
  auto made = AiProvider::create(dir.path(), testing::settings_without_sources());
  ASSERT_TRUE(made) << made.error().to_string();
  AiProvider& provider = **made;
  // No detector is among these, so the landmark stage works from the default crop, and the
  // analysis below counts five active modules.
  const std::pair<const char*, const char*> modules[] = {{"mediapipe_face_landmarker", "landmarks"},
                                                         {"bisenet_face_parsing", "face_parsing"},
                                                         {"rtmpose_body", "body_pose"},
                                                         {"depth_anything_v2_small", "depth"},
                                                         {"birefnet_subject_matte", "matte"},
                                                         {"lama_inpaint", "lama"},
                                                         {"nafnet_denoise", "nafnet"}};
  for (const auto& [id, name] : modules) {
    auto imported = provider.import_module_file(id, model(name));
    ASSERT_TRUE(imported) << id << ": " << imported.error().to_string();
  }
  // A file that is no model is refused before anything is imported.
  auto refused = provider.import_module_file("rtmpose_body", model("garbage"));
  ASSERT_FALSE(refused);

  const ImageRgba8 image = photo(320, 240);
  auto analysed = provider.analyze_photo(image, false);
  ASSERT_TRUE(analysed) << analysed.error().to_string();
  // Body pose is among the five, so the refused import just above did not disturb the model
  // installed for it earlier.
  EXPECT_EQ(analysed->active_modules_used.size(), 5u);
  EXPECT_TRUE(analysed->warnings.empty());
  auto again = provider.analyze_photo(image, false);
  ASSERT_TRUE(again);
  // The same photo with the same flag is answered from the cache, and the mask pack must come back
  // identical.
  EXPECT_TRUE(again->from_cache);
  EXPECT_EQ(again->mask_pack_gz_b64, analysed->mask_pack_gz_b64);

  auto filled = provider.inpaint_with_lama(image, rect_mask(320, 240, 10, 20, 10, 20));
  ASSERT_TRUE(filled) << filled.error().to_string();
  // Two layers are checked: the outer value fails on an error, the inner one is empty when there
  // is no picture to return. Both must hold before the double dereference.
  ASSERT_TRUE(filled->has_value());
  // The hole, columns and rows 10 to 20, lies mostly in the dark band of this photo (x below 20 or
  // y below 15), so a mid-grey fill is bound to change it.
  EXPECT_NE(**filled, image);
  auto denoised = provider.denoise_with_nafnet(image, 1.0f);
  ASSERT_TRUE(denoised) << denoised.error().to_string();
  ASSERT_TRUE(denoised->has_value());
  EXPECT_NE(**denoised, image);
}

}  // namespace
}  // namespace zavren::provider_onnx_local
