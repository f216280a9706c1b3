// The face detector's input, and the decoding and selection of its outputs, fed with made-up
// outputs.
#include "zavren/provider_onnx_local/face_detection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "provider_test_support.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::provider_onnx_local {
namespace {

using contracts::EngineError;

std::filesystem::path fs_fixture(const char* name) {
  return std::filesystem::path(ZAVREN_FIXTURES_DIR) / name;
}

// Twelve outputs of full size, all cells below the score threshold.
struct FakeOutputs {
  // Keys join the kind of output and the stride, such as "cls_8" or "kps_32". Tests shorten or
  // erase entries here to imitate a model whose outputs are too short or missing.
  std::map<std::string, std::vector<float>> values;
  FakeOutputs() {
    // On the 640-pixel square the strides give grids of 80 × 80, 40 × 40 and 20 × 20, so 6400,
    // 1600 and 400 cells. A cell has one value in cls and in obj, four in bbox and ten in kps (x
    // and y of five points).
    for (int s : {8, 16, 32}) {
      const std::size_t cells = (640 / s) * (640 / s);
      const std::string k = std::to_string(s);
      values["cls_" + k].assign(cells, 0.0f);
      values["obj_" + k].assign(cells, 0.0f);
      values["bbox_" + k].assign(cells * 4, 0.0f);
      values["kps_" + k].assign(cells * 10, 0.5f);
    }
  }
  // One cell of stride s with score sqrt(cls × obj), box centre offsets and log sizes.
  void set(int s, std::size_t row, std::size_t col, float cls, float obj,
           std::array<float, 4> box) {
    // Cells are numbered row by row with 640 / s columns: at stride 8, row 5, column 79 is cell 5
    // × 80 + 79 = 479, and its box starts at value 4 × 479 = 1916.
    const std::size_t i = row * (640 / s) + col;
    const std::string k = std::to_string(s);
    values["cls_" + k][i] = cls;
    values["obj_" + k][i] = obj;
    std::copy(box.begin(), box.end(), values["bbox_" + k].begin() + 4 * i);
  }
  // The returned function holds a pointer to this object, and the spans it gives look straight
  // into `values`. The object must outlive both, and a vector must not be resized while a span of
  // it is in use.
  YunetOutputLookup lookup() {
    return [this](const std::string& name) -> Result<std::span<const float>, EngineError> {
      auto it = values.find(name);
      if (it == values.end()) return Err(EngineError::Gpu("YuNet missing " + name));
      return std::span<const float>(it->second);
    };
  }
};

TEST(YunetGeometry, ScalesIntoTheSquare) {
  struct Case {
    std::uint32_t w, h, nw, nh;
    float sw, sh;
  };
  // The longer side is brought to 640 and the other follows: 1280 × 720 is halved to 640 × 360,
  // while 320 × 240 is doubled. For 10000 × 10 the height works out at 0.64 pixels and must still
  // come out as 1, since a picture of no rows could not be resampled or divided by.
  for (const Case& c : {Case{1280, 720, 640, 360, 640, 360}, Case{320, 240, 640, 480, 640, 480},
                        Case{10000, 10, 640, 1, 640, 1}, Case{512, 512, 640, 640, 640, 640}}) {
    const YunetGeometry g = yunet_geometry(c.w, c.h);
    EXPECT_EQ(g.nw, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(g.nh, c.nh) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(g.sw, c.sw) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(g.sh, c.sh) << c.w << "x" << c.h;
  }
}

TEST(YunetInput, SideComesFromTheModelsDeclaredShape) {
  struct Case {
    std::vector<std::int64_t> shape;
    std::uint32_t side;  // 0: refused
  };
  // A side of -1 is one the model leaves open and gives the default of 640. Refused are sides that
  // differ, a side of 100, which none of the strides 8, 16 and 32 divides, a shape without four
  // dimensions, and huge sides. The low 32 bits of 2^40 are all zero, so that case would read as 0
  // if it were narrowed before being checked.
  const Case cases[] = {
      {{1, 3, -1, -1}, 640},   {{1, 3, 320, 320}, 320},
      {{1, 3, 640, 640}, 640}, {{1, 3, 320, 640}, 0},
      {{1, 3, 100, 100}, 0},   {{1, 3, 320}, 0},
      {{1, 3, 8192, 8192}, 0}, {{1, 3, std::int64_t{1} << 40, std::int64_t{1} << 40}, 0},
  };
  for (const Case& c : cases) {
    auto side = yunet_input_side(c.shape);
    if (c.side == 0) {
      ASSERT_FALSE(side) << c.shape.size();
      EXPECT_TRUE(side.error().text().starts_with("YuNet tensor error: "));
    } else {
      ASSERT_TRUE(side);
      EXPECT_EQ(*side, c.side);
    }
  }
  const YunetGeometry g = yunet_geometry(1280, 720, 320);
  EXPECT_EQ(g.nw, 320u);
  EXPECT_EQ(g.nh, 180u);
  // The tensor's size depends on the side asked for and not on the photo: 4 × 4 pixels still fill
  // three planes of 320 × 320.
  auto small = yunet_input(std::vector<std::uint8_t>(4 * 4 * 4, 9), 4, 4, 320);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), 3u * 320 * 320);
}

TEST(YunetInput, BlueGreenRedInTheTopLeftAndShortBuffersRefused) {
  // 2 × 1 photo, scaled up to 640 × 320: blue, green, red planes, zero below row 320.
  const std::vector<std::uint8_t> rgba = {10, 20, 30, 255, 10, 20, 30, 255};
  auto input = yunet_input(rgba, 2, 1);
  ASSERT_TRUE(input);
  ASSERT_EQ(input->size(), 3u * 640 * 640);
  const std::size_t plane = 640 * 640;
  // The pixel is red 10, green 20, blue 30, so the first plane starts with 30. Values stay on the
  // 0..255 scale and are not divided down to 0..1.
  EXPECT_EQ((*input)[0], 30.0f);
  EXPECT_EQ((*input)[plane], 20.0f);
  EXPECT_EQ((*input)[2 * plane], 10.0f);
  // Index 319 × 640 + 639 is the last pixel of the last row the photo covers; the next index, 320
  // × 640, begins the zero padding.
  EXPECT_EQ((*input)[319 * 640 + 639], 30.0f);
  EXPECT_EQ((*input)[320 * 640], 0.0f);

  // Two RGBA pixels need 8 bytes; 7 must give an error before any pixel is read.
  auto short_buffer = yunet_input(std::span(rgba).first(7), 2, 1);
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error().to_string(),
            "Invalid parameter: Invalid RGBA buffer for AI input");
  // Dimensions whose byte count would overflow are refused before anything is sized.
  EXPECT_FALSE(yunet_input(rgba, 0xFFFFFFFFu, 0xFFFFFFFFu));
  // A photo with no columns needs 0 bytes, so the empty buffer has the right length and the call
  // succeeds.
  EXPECT_TRUE(yunet_input({}, 0, 5));
}

// Every mode the reduction can run in: on the pool or on one thread, each vector form.
struct Mode {
  bool parallel;
  tool_common::VectorPath path;
};
// Pairs both thread settings with each entry of kVectorPaths, so a form added to that list is
// covered by the tests below without a change here.
std::vector<Mode> every_mode() {
  std::vector<Mode> modes;
  for (const bool parallel : {true, false}) {
    for (const tool_common::VectorPath path : tool_common::kVectorPaths) {
      modes.push_back({parallel, path});
    }
  }
  return modes;
}
// Runs in `mode` until it ends.
class ModeGuard {
 public:
  // The vector form is chosen by the member's constructor and the pool by a process-wide switch,
  // so both hold for every call made while the guard lives.
  explicit ModeGuard(const Mode& mode) : paths_(mode.path) {
    support::set_parallel_enabled(mode.parallel);
  }
  // Switches the pool on whatever it was before, so guards must not be nested: the end of an inner
  // one would turn the pool on for the rest of the outer one.
  ~ModeGuard() { support::set_parallel_enabled(true); }

 private:
  tool_common::VectorPathGuard paths_;
};
std::string describe(const Mode& m) {
  return std::string(m.parallel ? "pool" : "one thread") + ", vector form " +
         std::to_string(static_cast<int>(m.path));
}

// The input tensors of the portrait and of a 24 MP picture, pinned as the plain two-pass filter
// gave them.
TEST(YunetInput, TensorBytesStayPinned) {
  auto decoded = raw_io::decode_image_file(fs_fixture("photos/astronaut.png"));
  ASSERT_TRUE(decoded) << decoded.error().text();
  const contracts::ImageRgba8& portrait = decoded->image;
  const contracts::ImageRgba8 large = testing::portrait_in_24mp(portrait);
  struct Case {
    const char* what;
    const contracts::ImageRgba8* photo;
    std::uint32_t side;
    const char* digest;
  };
  const Case cases[] = {
      {"portrait, 640", &portrait, 640,
       "8b54cfd1588de899db8b2a3bc19fa90e264f8226eab9220013eca72ffdc9e4f7"},
      {"portrait, 320", &portrait, 320,
       "55a2aeea12408a916d7ef2aad4b96a2cf1557c25911790965b4703faf64a91af"},
      {"24 MP, 640", &large, 640,
       "241fa8ad1a9fd3222808cebe933d116fb511e80d043953b64a0a275ead9ab887"},
      {"24 MP, 320", &large, 320,
       "4e258d0ee7390825cb0fe4ab81eac2e4c5eaa24ad3ac32f3c73b2a1a788e9783"},
  };
  // One digest serves all modes, because neither the split over threads nor the vector form may
  // change a single bit of the tensor. A mismatch in one mode points at that form; a mismatch in
  // all of them means the filter itself changed.
  for (const Mode& mode : every_mode()) {
    const ModeGuard guard(mode);
    for (const Case& c : cases) {
      auto input = yunet_input(c.photo->data(), c.photo->width(), c.photo->height(), c.side);
      ASSERT_TRUE(input) << c.what;
      EXPECT_EQ(testing::float_digest(*input), c.digest) << c.what << ", " << describe(mode);
    }
  }
}

TEST(YunetDecode, AppliesTheCellTests) {
  const YunetGeometry g = yunet_geometry(1280, 720);  // 640 × 360 in the input
  struct Case {
    const char* what;
    int stride;
    std::size_t row, col;
    float cls, obj;
    std::array<float, 4> box;
    bool kept;
  };
  const float eight = std::log(1.0f);  // e^0 × 8 = 8 pixels at stride 8
  // The score is the root of cls × obj: 0.5 × 0.55 gives 0.524 and fails, and a cls of 7 must
  // count as 1. Sides are e^size × stride, so -0.1 at stride 8 gives 7.2 pixels, under the limit
  // of 8. The centre is (row + offset) × stride: row 46 with 0.5 gives 372, 12 pixels below the
  // 360 rows of photo, and with 0.6 it gives 372.8, which is too far.
  const Case cases[] = {
      {"score exactly 0.55 passes", 8, 10, 10, 0.55f, 0.55f, {0, 0, 1, 1}, true},
      {"score below 0.55 is skipped", 8, 10, 10, 0.5f, 0.55f, {0, 0, 1, 1}, false},
      {"a box 8 pixels a side passes", 8, 10, 10, 1, 1, {0, 0, eight, eight}, true},
      {"a box under 8 pixels is skipped", 8, 10, 10, 1, 1, {0, 0, -0.1f, 0}, false},
      {"centre 12 pixels past the photo passes", 8, 46, 10, 1, 1, {0, 0.5f, 1, 1}, true},
      {"centre further in the margin is skipped", 8, 46, 10, 1, 1, {0, 0.6f, 1, 1}, false},
      {"probabilities above 1 are clamped", 32, 2, 2, 7, 1, {0, 0, 1, 1}, true},
  };
  for (const Case& c : cases) {
    // Each case starts from silent outputs, so its single cell alone decides whether one face or
    // none is found.
    FakeOutputs out;
    out.set(c.stride, c.row, c.col, c.cls, c.obj, c.box);
    auto found = decode_yunet_outputs(out.lookup(), g);
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->size(), c.kept ? 1u : 0u) << c.what;
    // A candidate holds its box in 0 to 3, five points in 4 to 13 and the score in 14, with
    // positions as fractions of the photo. The points must lie in 0..1 even for the kept cell
    // whose centre is below the photo.
    if (!found->empty()) {
      const FaceCandidate& f = (*found)[0];
      EXPECT_LE(f[14], 1.0f) << c.what;
      EXPECT_GE(f[2], 0.01f) << c.what;
      for (int j = 4; j < 14; ++j) EXPECT_TRUE(f[j] >= 0 && f[j] <= 1) << c.what;
    }
  }
}

TEST(YunetDecode, BoxAtTheBorderKeepsItsMinimumSize) {
  FakeOutputs out;
  out.set(8, 5, 79, 1, 1, {1.5f, 0, 0.5f, 0.5f});  // centre 12 pixels past the right edge
  auto found = decode_yunet_outputs(out.lookup(), yunet_geometry(640, 640));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_LE((*found)[0][0], 1.0f);
  // The centre is (79 + 1.5) × 8 = 644 and the width e^0.5 × 8 = 13.2, so the box starts near
  // 637.4. Only about 2.6 of 640 pixels, or 0.004, lie inside the photo, and the width is raised
  // to the minimum of 0.01.
  EXPECT_FLOAT_EQ((*found)[0][2], 0.01f);
}

TEST(YunetDecode, MissingOutputFailsAfterEarlierScalesAndShortOutputsOnlyLoseCells) {
  FakeOutputs out;
  out.set(8, 1, 1, 1, 1, {0, 0, 1, 1});
  // The cell set at stride 8 is a good face, yet a missing output at another stride must fail the
  // whole call instead of returning a partial list.
  out.values.erase("kps_32");
  auto failed = decode_yunet_outputs(out.lookup(), yunet_geometry(640, 640));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "GPU pipeline error: YuNet missing kps_32");

  // Outputs shorter than the grid: cells past their ends are skipped, never read.
  FakeOutputs short_out;
  short_out.set(8, 1, 1, 1, 1, {0, 0, 1, 1});
  short_out.set(8, 50, 50, 1, 1, {0, 0, 1, 1});
  // Ten values a cell leave points for the first 100 cells. Cell (1, 1) has index 81 and survives;
  // cell (50, 50) has index 4050 and is lost although its score and box are present.
  short_out.values["kps_8"].resize(10 * 100);
  short_out.values["cls_16"].resize(3);
  auto found = decode_yunet_outputs(short_out.lookup(), yunet_geometry(640, 640));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
}

// The ten point values stay 0; the selection tests look at box and score alone.
FaceCandidate box(float x, float y, float w, float h, float score) {
  FaceCandidate f{};
  f[0] = x;
  f[1] = y;
  f[2] = w;
  f[3] = h;
  f[14] = score;
  return f;
}

TEST(FaceSelection, SuppressesOverlapsKeepsEightOrdersByLeftEdge) {
  // Overlap exactly 0.3 drops the lower score: two 1 × 1 boxes offset so inter/union = 0.3.
  const float shift = 1.0f - 0.6f / 1.3f;  // inter = 1 - shift; union = 2 - inter
  const FaceCandidate a = box(0, 0, 1, 1, 0.9f);
  const FaceCandidate b = box(shift, 0, 1, 1, 0.8f);
  // The boxes share 0.6 / 1.3 = 0.4615 and together cover 2 - 0.4615 = 1.5385, which gives 0.3.
  // The shift is rounded to float, hence the tolerance.
  EXPECT_NEAR(candidate_overlap(a, b), 0.3f, 1e-6f);
  const FaceCandidate c = box(0, 0, 1, 1, 0.7f);
  // Both boxes are the same, so the overlap is 1. The weaker one comes first in the list, which
  // shows that the score decides and not the input order.
  EXPECT_EQ(select_faces({c, a}).size(), 1u);
  EXPECT_EQ(select_faces({c, a})[0][14], 0.9f);

  std::vector<FaceCandidate> many;
  // Boxes 0.05 wide stand 0.07 apart, so none overlaps and only the limit of eight removes any.
  // Scores rise from 0.60 to 0.71 as the boxes move left, so entries 4 to 11 remain.
  for (int i = 0; i < 12; ++i)
    many.push_back(box(0.9f - 0.07f * i, 0, 0.05f, 0.05f, 0.6f + 0.01f * i));
  const std::vector<FaceCandidate> kept = select_faces(many);
  ASSERT_EQ(kept.size(), 8u);
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_LT(kept[i - 1][0], kept[i][0]);
  for (const FaceCandidate& f : kept) EXPECT_GE(f[14], 0.64f);  // the eight best
}

TEST(Resample, TriangleFilterKeepsFlatColourAndExactSize) {
  // The weights of each output pixel must add up to 1, at the borders too, or the flat 77 would
  // drift. The sizes cover a reduction, an enlargement and no change.
  const std::vector<std::uint8_t> flat(7 * 5 * 4, 77);
  for (auto [w, h] : {std::pair{3u, 2u}, std::pair{20u, 13u}, std::pair{7u, 5u}}) {
    const auto out = resample_rgba_triangle(flat, 7, 5, w, h);
    ASSERT_EQ(out.size(), std::size_t{w} * h * 4);
    for (std::uint8_t v : out) ASSERT_EQ(v, 77);
  }
}

// The filter written out plainly: per output, the triangle's taps normalised to float and
// summed in order, rows first and then columns, in float.
std::vector<std::uint8_t> plain_triangle(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                         std::uint32_t h, std::uint32_t ow, std::uint32_t oh) {
  // Gives, for each output position, the first source index and the weights from there on.
  // Reducing 4 to 2 has scale and support 2: output 0 is centred at 1.0, its raw weights are 0.75,
  // 0.75, 0.25 and 0, and dividing by their sum of 1.75 gives 0.429, 0.429, 0.143 and 0.
  const auto weights = [](std::uint32_t in, std::uint32_t out) {
    std::vector<std::pair<std::uint32_t, std::vector<float>>> all;
    const double scale = static_cast<double>(in) / out;
    // When enlarging, the scale is below 1 and the triangle keeps a half-width of 1 source pixel;
    // a narrower one could miss every pixel centre and leave a sum of 0.
    const double support = std::max(1.0, scale);
    for (std::uint32_t o = 0; o < out; ++o) {
      const double centre = (o + 0.5) * scale;
      const auto lo =
          std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0);
      const auto hi =
          std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)), in - 1);
      std::vector<double> v;
      double sum = 0;
      for (std::int64_t i = lo; i <= hi; ++i) {
        const double d = std::abs((i + 0.5 - centre) / support);
        v.push_back(d < 1.0 ? 1.0 - d : 0.0);
        sum += v.back();
      }
      std::vector<float> f;
      // The weight is rounded to float, divided by the double sum and rounded again. The bytes are
      // compared exactly, so these rounding steps belong to the expected result.
      for (double x : v) f.push_back(static_cast<float>(static_cast<float>(x) / sum));
      all.push_back({static_cast<std::uint32_t>(lo), f});
    }
    return all;
  };
  const auto wx = weights(w, ow), wy = weights(h, oh);
  // The row pass keeps its results as floats; rounding to bytes here would add a second error
  // before the column pass.
  std::vector<float> mid(std::size_t{ow} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < ow; ++x)
      for (int c = 0; c < 4; ++c) {
        // Float addition depends on order, so the taps are added one by one from the lowest index.
        float acc = 0;
        for (std::size_t i = 0; i < wx[x].second.size(); ++i)
          acc += wx[x].second[i] * rgba[(std::size_t{y} * w + wx[x].first + i) * 4 + c];
        mid[(std::size_t{y} * ow + x) * 4 + c] = acc;
      }
  std::vector<std::uint8_t> out(std::size_t{ow} * oh * 4);
  for (std::uint32_t y = 0; y < oh; ++y)
    for (std::size_t k = 0; k < std::size_t{ow} * 4; ++k) {
      float acc = 0;
      for (std::size_t i = 0; i < wy[y].second.size(); ++i)
        acc += wy[y].second[i] * mid[(wy[y].first + i) * ow * 4 + k];
      out[std::size_t{y} * ow * 4 + k] =
          static_cast<std::uint8_t>(std::clamp(std::round(acc), 0.0f, 255.0f));
    }
  return out;
}

TEST(Resample, TriangleFilterGivesThePlainFiltersBytes) {
  // Reductions with a few outputs, a row that leaves fewer than four outputs at its end, an
  // enlargement, and one-pixel rows and columns (fewer source rows than one vector form takes
  // at a time), sources of two rows or columns 65535 long (many chunks across, group rows
  // repeated), and a single pixel kept and enlarged.
  const std::pair<std::uint32_t, std::uint32_t> sizes[][2] = {
      {{613, 411}, {320, 214}}, {{1001, 37}, {7, 3}},   {{33, 21}, {50, 30}},
      {{9, 1}, {4, 1}},         {{1, 9}, {1, 4}},       {{3, 2}, {5, 3}},
      {{65535, 2}, {640, 1}},   {{2, 65535}, {1, 640}}, {{1, 1}, {1, 1}},
      {{1, 1}, {13, 9}},        {{37, 5}, {19, 3}}};
  for (const Mode& mode : every_mode()) {
    const ModeGuard guard(mode);
    for (const auto& [in, out] : sizes) {
      std::vector<std::uint8_t> rgba(std::size_t{in.first} * in.second * 4);
      // The product with 31 alone would repeat every 256 bytes; adding i / 97 shifts the pattern
      // along, so a tap taken from the wrong row or column is likely to show.
      for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 31 + i / 97);
      EXPECT_EQ(resample_rgba_triangle(rgba, in.first, in.second, out.first, out.second),
                plain_triangle(rgba, in.first, in.second, out.first, out.second))
          << in.first << " x " << in.second << ", " << describe(mode);
    }
  }
}

}  // namespace
}  // namespace zavren::provider_onnx_local
