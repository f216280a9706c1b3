// The decoding steps of the analysis stages and their shared routines, fed with made-up model
// outputs: sizes, thresholds, bands, percentile stretches, outlines and the refusals of outputs
// whose shape does not match what a stage reads.
#include "zavren/provider_onnx_local/analysis_stages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "zavren/provider_onnx_local/analysis_pipeline.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::provider_onnx_local {
namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

ImageRgba8 solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
  }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px))).value();
}

// The RGBA pixels of a PNG data URL.
ImageRgba8 decode_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  auto bytes = support::decode_base64(std::string_view(url).substr(prefix.size()));
  EXPECT_TRUE(bytes);
  auto decoded = raw_io::decode_image_bytes(*bytes);
  EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().text());
  return decoded ? decoded->image : ImageRgba8{};
}

TEST(StageInputSizes, FollowThePhotosShape) {
  struct Case {
    std::uint32_t w, h;
    Size depth, matte;
    GridSize mask;
  };
  const Case cases[] = {
      {6000, 4000, {518, 350}, {768, 512}, {640, 427}},
      {4000, 6000, {350, 518}, {512, 768}, {427, 640}},
      {1000, 1000, {518, 518}, {512, 512}, {640, 640}},
      {640, 480, {518, 392}, {672, 512}, {640, 480}},
      {1920, 1080, {518, 294}, {768, 448}, {640, 360}},
      {10000, 100, {518, 140}, {768, 256}, {640, 16}},
      {5, 5, {518, 518}, {512, 512}, {16, 16}},
      {300, 200, {518, 350}, {768, 512}, {300, 200}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(depth_input_size(c.w, c.h), c.depth) << c.w << "x" << c.h;
    EXPECT_EQ(matte_input_size(c.w, c.h), c.matte) << c.w << "x" << c.h;
    EXPECT_EQ(matte_grid_size(c.w, c.h), c.mask) << c.w << "x" << c.h;
  }
  struct PoseCase {
    std::uint32_t w, h, rw, rh, pw, ph;
  };
  for (const PoseCase& c :
       {PoseCase{4000, 3000, 256, 192, 256, 192}, PoseCase{1000, 100, 256, 26, 256, 32},
        PoseCase{500, 500, 256, 256, 256, 256}}) {
    const PoseInputSize s = pose_input_size(c.w, c.h);
    EXPECT_EQ(s.rw, c.rw) << c.w << "x" << c.h;
    EXPECT_EQ(s.rh, c.rh) << c.w << "x" << c.h;
    EXPECT_EQ(s.pw, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(s.ph, c.ph) << c.w << "x" << c.h;
  }
}

ModelRunOutput output_of(std::vector<std::uint64_t> shape, std::vector<float> values) {
  return ModelRunOutput{std::move(shape), std::move(values), AiExecutionProvider::Cpu};
}

TEST(DepthDecoding, StretchesBetweenPercentilesAndRampsThePreview) {
  // 100 values 0..99: low 2, high 98, range 96; 50 gives round(48 / 96 × 255) = 128.
  std::vector<float> hundred(100);
  for (int i = 0; i < 100; ++i) hundred[i] = static_cast<float>(i);
  auto d = decode_depth(output_of({1, 10, 10}, hundred));
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->width, 10u);
  EXPECT_EQ(d->height, 10u);
  EXPECT_EQ(d->bytes[50], 128);
  EXPECT_EQ(d->bytes[1], 0);
  EXPECT_EQ(d->bytes[99], 255);

  // All equal: range 0.00001, every byte 0, every preview pixel the ramp's start.
  auto flat = decode_depth(output_of({1, 1, 2, 3}, std::vector<float>(6, 4.0f)));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->bytes, std::vector<std::uint8_t>(6, 0));
  const ImageRgba8 preview = decode_url(flat->preview_url);
  ASSERT_EQ(preview.width(), 3u);
  ASSERT_EQ(preview.height(), 2u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(preview.data()[i * 4], 18);
    EXPECT_EQ(preview.data()[i * 4 + 1], 14);
    EXPECT_EQ(preview.data()[i * 4 + 2], 42);
    EXPECT_EQ(preview.data()[i * 4 + 3], 225);
  }

  // No finite value: low 0, range 1.
  const float inf = std::numeric_limits<float>::infinity();
  auto none = decode_depth(output_of({1, 1, 3}, {inf, -inf, std::nanf("")}));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->bytes, (std::vector<std::uint8_t>{255, 0, 0}));
}

TEST(DepthDecoding, RefusesOutputsItCannotReadAsOneMap) {
  struct Case {
    std::vector<std::uint64_t> shape;
    std::size_t values;
    std::string text;
  };
  const Case cases[] = {
      {{350, 518}, 350 * 518, "[350, 518]"},
      {{1, 1, 1, 2, 2}, 4, "[1, 1, 1, 2, 2]"},
      {{1, 0, 518}, 0, "[1, 0, 518]"},
      // A channel axis longer than one: more values than one map holds.
      {{1, 2, 3, 4}, 24, "[1, 2, 3, 4]"},
      // Fewer values than the shape claims.
      {{1, 3, 4}, 11, "[1, 3, 4]"},
  };
  for (const Case& c : cases) {
    auto d = decode_depth(output_of(c.shape, std::vector<float>(c.values, 1.0f)));
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().to_string(), "GPU pipeline error: Unexpected DepthV2 shape: " + c.text);
    auto m = decode_matte(output_of(c.shape, std::vector<float>(c.values, 1.0f)), false, 64, 64);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().to_string(),
              "GPU pipeline error: Unexpected matting output shape: " + c.text);
  }
}

TEST(MatteDecoding, TellsLogitsFromProbabilities) {
  // A fixed-size model with logit 0 everywhere: 128 everywhere, no outline, no tint.
  auto zero = decode_matte(output_of({1, 1, 8, 8}, std::vector<float>(64, 0.0f)), true, 32, 32);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->width, 32u);
  EXPECT_EQ(zero->height, 32u);
  EXPECT_EQ(zero->bytes, std::vector<std::uint8_t>(32 * 32, 128));
  const ImageRgba8 clear = decode_url(zero->preview_url);
  for (std::size_t i = 0; i < 32 * 32; ++i) ASSERT_EQ(clear.data()[i * 4 + 3], 0);

  // Probabilities unless one of the first 4096 values leaves −0.05..1.05.
  std::vector<float> probs(100 * 100, 0.25f);
  probs[5000] = 1.06f;
  auto late = decode_matte(output_of({1, 100, 100}, probs), false, 100, 100);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->bytes[0], 64);  // 0.25 × 255 = 63.75
  probs[10] = 1.06f;
  auto early = decode_matte(output_of({1, 100, 100}, probs), false, 100, 100);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->bytes[0], 143);  // logistic(0.25) = 0.562

  // Logits saturate: 25 maps to 1, −30 like −20.
  auto high = decode_matte(output_of({1, 1, 2}, {25.0f, 25.0f}), true, 16, 16);
  ASSERT_TRUE(high);
  EXPECT_EQ(high->bytes, std::vector<std::uint8_t>(256, 255));
}

TEST(MatteDecoding, OutlinesAHardStepAndTintsTheBackground) {
  // Left half 0, right half 1 on a 16 × 16 mask (probabilities, same size as the output).
  std::vector<float> step(16 * 16, 0.0f);
  for (int y = 0; y < 16; ++y) {
    for (int x = 8; x < 16; ++x) step[y * 16 + x] = 1.0f;
  }
  auto m = decode_matte(output_of({1, 1, 16, 16}, step), false, 16, 16);
  ASSERT_TRUE(m);
  const ImageRgba8 p = decode_url(m->preview_url);
  const auto alpha = [&](int x, int y) { return p.data()[(y * 16 + x) * 4 + 3]; };
  const auto red = [&](int x, int y) { return p.data()[(y * 16 + x) * 4]; };
  // The resample spans (W_o − 1), so the step is a little soft; the two columns beside it are
  // outline, the far background is tinted at 150 and the far subject is clear.
  EXPECT_EQ(red(7, 8), 242);
  EXPECT_EQ(red(8, 8), 242);
  EXPECT_GT(alpha(7, 8), 200);
  EXPECT_EQ(red(0, 8), 165);
  EXPECT_EQ(alpha(0, 8), 150);
  EXPECT_EQ(alpha(15, 8), 0);
}

TEST(FaceParsing, ArgmaxTakesTheFirstLargestAndNeverNaN) {
  // Two pixels, three classes: a tie between 1 and 2, and NaN beside a smaller value.
  const float nan = std::nanf("");
  const std::vector<float> v = {0.0f, nan, 5.0f, 1.0f, 5.0f, 2.0f};
  EXPECT_EQ(parsing_argmax(v, 3, 1, 2), (std::vector<std::uint8_t>{1, 2}));
}

TEST(FaceParsing, PasteKeepsBandsHairAndClothRules) {
  // A crop covering a 64 × 64 photo exactly, class map 64 × 64, parsing map 64 × 64.
  const FaceContextCrop crop{32, 32, 64};
  struct Case {
    std::uint8_t cls;
    int x, y;
    bool written;
  };
  const Case cases[] = {
      {1, 0, 0, true},                           // skin in the top band
      {17, 32, 0, false},                        // hair in the top band
      {16, 0, 32, false},                        // cloth in a side band
      {0, 32, 32, false},                        // background never
      {17, 32, 63, false},                       // hair below row 64 − 64 / 24
      {17, 32, 62, true},  {16, 32, 58, false},  // cloth in the lowest tenth
      {16, 32, 57, true},  {10, 63, 63, true},   // nose at the far corner
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> classes(64 * 64, 0);
    classes[c.y * 64 + c.x] = c.cls;
    std::vector<std::uint8_t> map(64 * 64, 99);
    paste_parsing_crop(map, 64, 64, classes, 64, 64, crop, 64, 64);
    EXPECT_EQ(map[c.y * 64 + c.x] == c.cls, c.written) << int(c.cls) << " at " << c.x << "," << c.y;
  }
  // A later crop's background leaves the earlier classes alone.
  std::vector<std::uint8_t> map(64 * 64, 0);
  paste_parsing_crop(map, 64, 64, std::vector<std::uint8_t>(64 * 64, 1), 64, 64, crop, 64, 64);
  paste_parsing_crop(map, 64, 64, std::vector<std::uint8_t>(64 * 64, 0), 64, 64, crop, 64, 64);
  EXPECT_EQ(map[32 * 64 + 32], 1);
  // A short class map is never read.
  paste_parsing_crop(map, 64, 64, std::vector<std::uint8_t>(10, 5), 64, 64, crop, 64, 64);
  EXPECT_EQ(map[32 * 64 + 32], 1);
}

TEST(FaceParsing, OverlayColoursByZone) {
  const std::vector<std::uint8_t> rgba = parsing_overlay(std::vector<std::uint8_t>{0, 1, 17, 20});
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin() + 4, rgba.begin() + 8),
            (std::vector<std::uint8_t>{216, 174, 99, 125}));
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin() + 8, rgba.begin() + 12),
            (std::vector<std::uint8_t>{166, 118, 228, 135}));
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin() + 12, rgba.end()),
            (std::vector<std::uint8_t>{180, 180, 180, 90}));
}

// One person of 56 values: every keypoint (y, x, score), then the person's score.
std::vector<float> person(float person_score, float keypoint_score, float y = 0.5f,
                          float x = 0.5f) {
  std::vector<float> p(56, 0.0f);
  for (int k = 0; k < 17; ++k) p[3 * k] = y, p[3 * k + 1] = x, p[3 * k + 2] = keypoint_score;
  p[55] = person_score;
  return p;
}

TEST(BodyPose, KeepsSurePersonsAndMeasuresTilts) {
  const PoseInputSize square = pose_input_size(256, 256);
  std::vector<float> values;
  for (auto p : {person(0.21f, 0.9f), person(0.22f, 0.9f), person(0.9f, 0.1f)}) {
    values.insert(values.end(), p.begin(), p.end());
  }
  // Exactly four keypoints at 0.25: kept, but a shoulder at 0.25 gives no tilt.
  std::vector<float> four = person(0.5f, 0.1f);
  for (int k : {0, 1, 5}) four[3 * k + 2] = 0.25f;
  four[3 * 6 + 2] = 0.9f;
  four[3 * 5] = 0.3f;
  values.insert(values.end(), four.begin(), four.end());
  values.push_back(0.9f);  // a partial person at the end is not read
  const std::vector<AiBodyPose> poses = decode_poses(values, square, 256, 256);
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_EQ(poses[0].person_index, 0u);
  EXPECT_EQ(poses[1].person_index, 1u);  // skipped rows leave no gap
  EXPECT_EQ(poses[1].shoulder_tilt_deg, 0.0f);
  EXPECT_TRUE(decode_poses(std::vector<float>(55, 0.9f), square, 256, 256).empty());

  // A value that is not finite skips the person (its pose could not be stored and read back).
  for (std::size_t at : {std::size_t{4}, std::size_t{50}, std::size_t{55}}) {
    std::vector<float> odd = person(0.9f, 0.9f);
    odd[at] = std::nanf("");
    EXPECT_TRUE(decode_poses(odd, square, 256, 256).empty()) << at;
  }
  std::vector<float> endless = person(0.9f, 0.9f);
  endless[9] = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(decode_poses(endless, square, 256, 256).empty());

  // Shoulders: left (5) at x 0.4, y 0.4; right (6) at x 0.6, y 0.45 on a 1000 × 1000 photo.
  std::vector<float> tilted = person(0.9f, 0.9f);
  tilted[15] = 0.40f, tilted[16] = 0.40f;
  tilted[18] = 0.45f, tilted[19] = 0.60f;
  const auto t = decode_poses(tilted, square, 1000, 1000);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0].shoulder_tilt_deg, std::atan(-50.0 / -200.0) * 180 / std::numbers::pi, 1e-3);
  // Shoulders less than a pixel apart: no tilt.
  tilted[19] = 0.4005f;
  EXPECT_EQ(decode_poses(tilted, square, 1000, 1000)[0].shoulder_tilt_deg, 0.0f);

  // A 1000 × 100 photo fills 26 of 32 rows: y is stretched by 32 / 26, and clamped to 1.
  const PoseInputSize wide = pose_input_size(1000, 100);
  const auto w = decode_poses(person(0.9f, 0.9f, 0.5f, 0.5f), wide, 1000, 100);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_FLOAT_EQ(w[0].keypoints[0][1], 0.5f * 32 / 26);
  EXPECT_EQ(decode_poses(person(0.9f, 0.9f, 0.95f), wide, 1000, 100)[0].keypoints[0][1], 1.0f);
}

// Landmark values for `count` points, all at the crop's centre, with eye corners and lids.
std::vector<float> mesh(std::size_t count, float unit, float lid_gap) {
  std::vector<float> v(count * 3, 0.5f * unit);
  auto put = [&](std::size_t k, float x, float y) {
    if (k >= count) return;
    v[k * 3] = x * unit, v[k * 3 + 1] = y * unit;
  };
  put(33, 0.3f, 0.4f), put(133, 0.4f, 0.4f);
  put(362, 0.6f, 0.4f), put(263, 0.7f, 0.4f);
  for (auto [u, l] : {std::pair{160, 144}, {158, 153}, {159, 145}}) {
    put(u, 0.35f, 0.4f - lid_gap), put(l, 0.35f, 0.4f + lid_gap);
  }
  for (auto [u, l] : {std::pair{385, 380}, {387, 373}, {386, 374}}) {
    put(u, 0.65f, 0.4f - lid_gap), put(l, 0.65f, 0.4f + lid_gap);
  }
  put(0, 0.2f, 0.2f), put(1, 0.8f, 0.8f);
  put(468, 0.35f, 0.4f), put(473, 0.65f, 0.4f);
  return v;
}

TEST(FaceLandmarks, TurnsModelPointsIntoAFace) {
  const AlignedFaceCrop crop{100, 100, 100, 0, 0.9f};  // a 100-pixel crop on a 200 × 200 photo
  // 478 points in crop fractions and in crop pixels give the same face.
  auto a = face_from_landmarks(mesh(478, 1.0f, 0.03f), crop, 200, 200, 2, 0.5f);
  auto b = face_from_landmarks(mesh(478, 256.0f, 0.03f), crop, 200, 200, 2, 0.5f);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->landmarks2d, b->landmarks2d);
  EXPECT_EQ(a->label, "Person 3");
  EXPECT_FLOAT_EQ(a->confidence, 0.6f * 0.9f + 0.4f * 0.5f);
  EXPECT_NEAR(a->left_iris[0], 0.425f, 1e-5);
  EXPECT_NEAR(a->left_eye_ear, 0.6f, 1e-4);  // lids 6 px apart, corners 10 px
  EXPECT_FALSE(a->eyes_closed);
  // Box around points 0.2..0.8 of the crop: 0.35..0.65 of the photo, 5 % margin.
  EXPECT_NEAR(a->bbox[0], 0.35f - 0.015f, 1e-5);
  EXPECT_NEAR(a->bbox[2], 0.3f + 0.03f, 1e-5);

  auto closed = face_from_landmarks(mesh(478, 1.0f, 0.005f), crop, 200, 200, 0, 0.5f);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->eyes_closed);

  // 468 points: irises from the box; 1403 values: no face; more than 478 points: 478 kept.
  auto plain = face_from_landmarks(mesh(468, 1.0f, 0.03f), crop, 200, 200, 0, 0.5f);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->landmarks2d.size(), 468u);
  EXPECT_FLOAT_EQ(plain->left_iris[0], plain->bbox[0] + 0.34f * plain->bbox[2]);
  std::vector<float> short_list = mesh(468, 1.0f, 0.03f);
  short_list.pop_back();
  EXPECT_FALSE(face_from_landmarks(short_list, crop, 200, 200, 0, 0.5f));
  auto many = face_from_landmarks(mesh(500, 1.0f, 0.03f), crop, 200, 200, 0, 0.5f);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->landmarks2d.size(), 478u);

  // A point that is not a number drops the face (it could not be stored and read back).
  std::vector<float> holed = mesh(478, 1.0f, 0.03f);
  holed[100 * 3 + 1] = std::nanf("");
  EXPECT_FALSE(face_from_landmarks(holed, crop, 200, 200, 0, 0.5f));

  // Every point beyond the right edge: the box stays inside the photo.
  std::vector<float> outside(478 * 3, 3.0f * 256.0f);
  auto edge = face_from_landmarks(outside, crop, 200, 200, 0, 0.5f);
  ASSERT_TRUE(edge);
  EXPECT_LE(edge->bbox[0] + edge->bbox[2], 1.0f + 1e-6f);
}

TEST(FaceLandmarks, EyeRatioNeedsDistinctCorners) {
  std::vector<AiPoint> pts(400, AiPoint{0.5f, 0.5f});
  EXPECT_FLOAT_EQ(eye_aspect_ratio(pts, 100, 100, 33, 133, {{{160, 144}, {158, 153}, {159, 145}}}),
                  0.28f);
  EXPECT_FLOAT_EQ(eye_aspect_ratio(pts, 100, 100, 33, 500, {{{160, 144}, {158, 153}, {159, 145}}}),
                  0.28f);
  // The default crop sits at (0.5 W, 0.45 H) with side 0.85 × the shorter side.
  const auto crops = landmark_crops({}, 400, 200);
  ASSERT_EQ(crops.size(), 1u);
  EXPECT_FLOAT_EQ(crops[0].cy, 90.0f);
  EXPECT_FLOAT_EQ(crops[0].side, 170.0f);
  EXPECT_FLOAT_EQ(crops[0].score, 0.7f);
}

TEST(StageRoutines, ImagenetTensorAndPngPreview) {
  auto t = prepare_imagenet_tensor(solid(1, 1, 255, 255, 255), 2, 2);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 12u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ((*t)[i], (1 - 0.485f) / 0.229f);
    EXPECT_FLOAT_EQ((*t)[4 + i], (1 - 0.456f) / 0.224f);
    EXPECT_FLOAT_EQ((*t)[8 + i], (1 - 0.406f) / 0.225f);
  }
  EXPECT_FALSE(rgba_buffer_fits(2 * 2 * 4 - 1, 2, 2));
  EXPECT_TRUE(rgba_buffer_fits(2 * 2 * 4 + 1, 2, 2));
  EXPECT_FALSE(rgba_buffer_fits(100, 0xFFFFFFFFu, 0xFFFFFFFFu));

  const std::vector<std::uint8_t> two = {10, 20, 30, 40, 250, 240, 230, 0};
  auto url = encode_png_data_url(two, 2, 1);
  ASSERT_TRUE(url);
  const ImageRgba8 back = decode_url(*url);
  ASSERT_EQ(back.width(), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(back.data().begin(), back.data().end()), two);
  auto wrong = encode_png_data_url(two, 3, 1);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().to_string().starts_with("I/O error: PNG overlay encode error: "));
}

TEST(MaskPackText, EmptyAnalysisPacksToTheKnownJson) {
  AiVisionMaskPack pack;
  pack.photo_hash = "0f3a";
  pack.width = 4;
  pack.height = 3;
  const std::optional<std::string> text = encode_mask_pack(pack);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("H4sIAAAAAAAE/"));
  auto back = AiVisionMaskPack::from_gz_b64(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->write_json(),
            R"({"photo_hash":"0f3a","width":4,"height":3,"faces":[],"poses":[],"parsing_w":0,)"
            R"("parsing_h":0,"parsing_classes":[],"matte_w":0,"matte_h":0,"subject_matte":[],)"
            R"("depth_w":0,"depth_h":0,"depth_map":[]})");
}

}  // namespace
}  // namespace zavren::provider_onnx_local
