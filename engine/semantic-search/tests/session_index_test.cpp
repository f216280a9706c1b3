/*
 * Tests the measuring code on synthetic flat colours and then the whole chain on real photos. The
 * second test writes shifted, recoloured and unreadable files to a temporary folder, indexes them,
 * and feeds the result to burst grouping and search. It relies on entries coming back in path
 * order, since later checks address photos by position.
 */
#include "zavren/semantic_search/session_index.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/semantic_search/search.hpp"

namespace zavren::semantic_search {
namespace {

namespace fs = std::filesystem;

// An opaque picture of one colour.
contracts::ImageRgba8 flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                           std::uint8_t b) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
  }
  return std::move(contracts::ImageRgba8::from_raw(w, h, std::move(px))).value();
}

// With all pixels equal the Laplacian is zero and no pixel is brighter than its right neighbour,
// so sharpness and hash are both 0 whatever the colour.
TEST(SessionIndex, FlatPhotosGetTheirTags) {
  struct Row {
    const char* what;
    contracts::ImageRgba8 image;
    std::vector<std::string> tags;
  };
  // The skin colour has a warmth of 90 / 255 = 0.35 and a luma near 0.61, so it also meets the
  // golden_sunset rule. White has no saturation, which adds black_and_white. The sizes cover
  // enlarging (40 × 30) as well as strong, non-square shrinking.
  const Row rows[] = {
      {"black", flat(40, 30, 0, 0, 0), {"night_dark", "black_and_white"}},
      {"white", flat(4000, 1000, 255, 255, 255), {"black_and_white", "bright_studio"}},
      {"skin", flat(64, 64, 200, 140, 110), {"portrait", "golden_sunset"}},
      {"sky blue", flat(64, 64, 90, 150, 230), {"sky_outdoor"}},
      {"foliage", flat(64, 64, 60, 140, 50), {"park_nature"}},
  };
  for (const Row& row : rows) {
    const SemanticIndexEntry e = tag_image(row.image, "/s/x.jpg");
    EXPECT_EQ(e.tags, row.tags) << row.what;
    EXPECT_NEAR(e.sharpness, 0.0f, 1e-3f) << row.what;
    EXPECT_EQ(e.dhash, 0u) << row.what;
    EXPECT_EQ(e.filename, "x.jpg");
  }
}

// Gives each test an empty folder and removes it afterwards.
class FixtureSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    folder_ = fs::temp_directory_path() / ("zavren_semantic_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The photo shifted left by `dx` pixels (its right edge repeated) and warmed by `warm` levels
  // (red up, blue down), as a JPEG of the session.
  std::string shifted_copy(const char* fixture, std::uint32_t dx, const std::string& name,
                           int warm = 0) {
    auto decoded = raw_io::decode_image_file(fs::path(ZAVREN_FIXTURES_DIR) / "photos" / fixture);
    EXPECT_TRUE(decoded.has_value());
    // Quarter size, for example 640 × 400 from 2560 × 1600.
    const contracts::ImageRgba8 src = raw_io::resize_triangle(
        decoded->image, decoded->image.width() / 4, decoded->image.height() / 4);
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < src.height(); ++y) {
      for (std::uint32_t x = 0; x < src.width(); ++x) {
        // Reading `dx` pixels further right moves the content left; the clamp repeats the last
        // column instead of running into the next row.
        const std::uint32_t sx = std::min(x + dx, src.width() - 1);
        const std::size_t i = (std::size_t{y} * src.width() + sx) * 4;
        // Without the clamp a warmed level would wrap: 200 + 70 = 270 would become 14.
        auto level = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
        rgb.insert(rgb.end(), {level(src.data()[i] + warm), src.data()[i + 1],
                               level(src.data()[i + 2] - warm)});
      }
    }
    auto jpeg = raw_io::encode_jpeg_rgb(rgb, src.width(), src.height(), 90);
    const fs::path out = folder_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anything decodes it.
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    return out.string();
  }

  fs::path folder_;
};

TEST_F(FixtureSession, IndexSearchAndBursts) {
  std::vector<std::string> paths;
  const char* fixtures[] = {"evening_glow_lake_sky_2560x1600.jpg", "forest_path_2560x1600.jpg",
                            "storm_road_sky_1920x1280.jpg"};
  const char* stems[] = {"glow", "forest", "storm"};
  for (int f = 0; f < 3; ++f) {
    for (std::uint32_t dx : {0u, 2u, 5u}) {
      paths.push_back(
          shifted_copy(fixtures[f], dx, std::string(stems[f]) + "_" + std::to_string(dx) + ".jpg"));
    }
  }
  // The first photo again with red up and blue down by 70, adding at most 140 / 255 = 0.55 to its
  // warmth.
  paths.push_back(shifted_copy(fixtures[0], 0, "golden.jpg", 70));
  // Files the index cannot read keep their place out of it.
  fs::copy_file(fs::path(ZAVREN_FIXTURES_DIR) / "raw" / "canon_eos30d.cr2",
                folder_ / "IMG_0001.CR2");
  // Placed second so that a skipped file sits between two good ones; the positions checked below
  // hold only if the index closes the gap.
  paths.insert(paths.begin() + 1, (folder_ / "IMG_0001.CR2").string());
  // Has no extension, so it is turned away before decoding, whereas cut.jpg below has an accepted
  // one and fails in the decoder.
  std::ofstream(folder_ / "notes") << "no photo";
  paths.push_back((folder_ / "notes").string());
  std::ofstream(folder_ / "cut.jpg") << "\xFF\xD8\xFF\xE0 truncated";
  paths.push_back((folder_ / "cut.jpg").string());

  std::size_t reported = 0;
  const auto index = build_semantic_index(paths, [&](std::size_t done, std::size_t total) {
    EXPECT_EQ(total, paths.size());
    // Takes the maximum because the numbers may arrive out of order. A plain variable is enough,
    // as the callbacks never overlap.
    reported = std::max(reported, done);
  });
  // All 13 paths are reported, including the three that yield no entry.
  EXPECT_EQ(reported, paths.size());
  ASSERT_EQ(index.size(), 10u);
  EXPECT_EQ(index[0].filename, "glow_0.jpg");
  EXPECT_EQ(index[3].filename, "forest_0.jpg");
  EXPECT_EQ(index[3].tags, (std::vector<std::string>{"park_nature", "night_dark"}));
  EXPECT_EQ(index[6].tags, std::vector<std::string>{"sky_outdoor"});

  // The three shifted copies of each photo are one burst.
  const auto groups = group_bursts(index);
  // At least three, because golden.jpg may join the first burst or form a fourth. It is last in
  // the index, so it cannot displace the first three members.
  ASSERT_GE(groups.size(), 3u);
  for (std::size_t g = 0; g < 3; ++g) {
    ASSERT_GE(groups[g].member_paths.size(), 3u);
    for (std::size_t m = 0; m < 3; ++m) EXPECT_EQ(groups[g].member_paths[m], index[g * 3 + m].path);
  }

  struct Row {
    const char* query;
    std::string first;
  };
  // Full scores tie and keep index order, so storm_0.jpg leads its shifted copies. The glow photos
  // come earlier in the index, so they must score below 1 for the sky words.
  const Row rows[] = {
      {"beach", "storm_0.jpg"}, {"playa", "storm_0.jpg"},    {"plaża", "storm_0.jpg"},
      {"sunset", "golden.jpg"}, {"atardecer", "golden.jpg"}, {"zachód", "golden.jpg"},
  };
  for (const Row& row : rows) {
    const auto hits = search_semantic_index(index, row.query);
    ASSERT_FALSE(hits.empty()) << row.query;
    EXPECT_EQ(hits.front().filename, row.first) << row.query;
    EXPECT_FLOAT_EQ(hits.front().score, 1.0f) << row.query;
  }
  const auto sunset = search_semantic_index(index, "sunset");
  // Only the warmed copy passes: the others need 5 × warmth below 0.3, that is a mean warmth under
  // 0.06.
  EXPECT_EQ(sunset.size(), 1u);
  for (const char* q : {"dark", "oscuro", "ciemny"}) {
    // Every photo of this session is fairly dark; the night-dark forest is among the full hits.
    bool forest = false;
    // The exact comparison works because capped scores are exactly 1.
    for (const auto& h : search_semantic_index(index, q)) {
      forest |= h.filename == "forest_2.jpg" && h.score == 1.0f;
    }
    EXPECT_TRUE(forest) << q;
  }
}

}  // namespace
}  // namespace zavren::semantic_search
