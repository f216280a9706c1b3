/*
 * Checks the camera and lens database from loading to lookup. Small JSON documents are compressed
 * and loaded to pin the rules for defaults, duplicates, sorting and malformed input. The embedded
 * database, built once and shared, serves the tests of search, automatic matching and statistics,
 * so those depend on its real content.
 */
#include "zavren/optics_db/lens_database.hpp"

#include <gtest/gtest.h>

#include "zavren/support/gzip.hpp"

namespace zavren::optics_db {
namespace {

// The loader takes gzip data, so the JSON is compressed first and passes through the same
// decompression and parsing as real content.
OpticsDb load_text(std::string_view json) {
  auto gz = support::gzip_compress(json);
  return load_optics_db_from(*gz);
}

TEST(LensDatabase, EmbeddedContentLoads) {
  const OpticsDb& db = optics_db_instance();
  EXPECT_GT(db.cameras.size(), 800u);
  EXPECT_GT(db.lenses.size(), 1000u);
  const CameraRecord& first = db.cameras.front();
  EXPECT_EQ(first.id, "Mamiya|Mamiya 645");
  EXPECT_EQ(first.search_key, "mamiya mamiya 645 mamiya 645");
  // Factors below 1 are valid: they belong to sensors larger than full frame.
  EXPECT_FLOAT_EQ(first.crop_factor, 0.577f);
  EXPECT_TRUE(std::is_sorted(db.camera_makers.begin(), db.camera_makers.end()));
  for (const LensRecord& l : db.lenses) {
    // This is a property of the embedded data, not a rule of the loader, which keeps lenses
    // without any calibration, as "B|L4 [M1]" in the next test shows.
    ASSERT_FALSE(l.distortion.empty() && l.tca.empty() && l.vignetting.empty()) << l.id;
    ASSERT_LE(l.focal_min_mm, l.focal_max_mm) << l.id;
  }
  EXPECT_EQ(&db, &optics_db_instance());
  ASSERT_NE(db.camera_by_id("Canon|Canon EOS 30D"), nullptr);
  // Lookup by id is case-sensitive, unlike text search.
  EXPECT_EQ(db.camera_by_id("canon|canon eos 30d"), nullptr);
}

TEST(LensDatabase, RecordRules) {
  const OpticsDb db = load_text(R"({"cameras":[
      {"m":"  ","n":"Blank"},{"m":"A","n":"Cam","c":0},{"m":"A","n":"Cam","c":2},{"m":"A","n":"C2","c":0.1},
      {"m":"A","n":"C3","c":0.11,"x":1}],
    "lenses":[
      {"m":" ","n":"L1","d":[["xx",35,0.1,0,0],["p3",24],["pt",28,0.02],["p5",6.1,-0.03,0.004,9]]},
      {"m":"B","n":"L2","t":[["ln",24,1.0004,0,0,1.0002,0,0],["p3",35]],"v":[[35,0.5,-0.1,0.2,-0.05],[35,2.8,-0.1,0.2],[35,2.8,-0.1,0.2,-0.05,7]]},
      {"m":"B","n":"L3","t":[["p3"]]},
      {"m":"B","n":"L4","d":[["p3",50,1],["p3",24,2],["p3",35,3]],"v":[[50,8,0,0,0],[50,2.8,0,0,0]]},
      {"m":"B","n":"L4","mt":"M1"},{"m":"B","n":"L4","mt":"M1"},{"m":"B","n":"L4"}]})");
  // Five cameras go in and four come out, because a repeated id keeps its first record. A blank
  // maker stays empty for a camera, whereas a lens gets "Generic".
  ASSERT_EQ(db.cameras.size(), 4u);
  EXPECT_EQ(db.cameras[0].id, "|Blank");
  EXPECT_EQ(db.camera_makers.front(), "");
  EXPECT_EQ(db.cameras[1].crop_factor, 1.0f);  // c = 0; the later "A|Cam" is dropped
  EXPECT_EQ(db.cameras[2].crop_factor, 1.0f);  // 0.1 itself falls back
  EXPECT_FLOAT_EQ(db.cameras[3].crop_factor, 0.11f);
  ASSERT_EQ(db.lenses.size(), 5u);
  const LensRecord& l1 = db.lenses[0];
  EXPECT_EQ(l1.id, "Generic|L1");
  EXPECT_EQ(l1.maker, "Generic");
  ASSERT_EQ(l1.distortion.size(), 3u);
  // Entries are sorted by focal length whatever their order in the document: 6.1, 24, 28. Missing
  // coefficients become 0 and surplus values are ignored.
  EXPECT_EQ(l1.distortion[0].focal_mm, 6.1f);
  EXPECT_FLOAT_EQ(std::get<Poly5>(l1.distortion[0].model).k2, 0.004f);
  EXPECT_EQ(std::get<Poly3>(l1.distortion[1].model).k1, 0.0f);
  EXPECT_FLOAT_EQ(std::get<PtLens>(l1.distortion[2].model).a, 0.02f);
  EXPECT_EQ(l1.focal_max_mm, 35.0f);  // the dropped "xx" entry still widens the range
  const LensRecord& l2 = db.lenses[1];
  EXPECT_FLOAT_EQ(l2.tca[0].vr, 1.0004f);
  // A missing scale defaults to 1, which leaves the channel's size unchanged; 0 would collapse it.
  EXPECT_EQ(l2.tca[1].vr, 1.0f);
  // Three rows go in, but only one of the two f/2.8 rows remains.
  ASSERT_EQ(l2.vignetting.size(), 2u);
  // The document says 0.5; apertures are raised to at least 0.7.
  EXPECT_EQ(l2.vignetting[0].aperture_f, 0.7f);
  // The lone entry names no focal length, so 50 mm stands in for both ends of the range.
  EXPECT_EQ(db.lenses[2].focal_min_mm, 50.0f);
  EXPECT_EQ(db.lenses[2].focal_max_mm, 50.0f);
  const LensRecord& l4 = db.lenses[3];
  EXPECT_EQ(l4.distortion[0].focal_mm, 24.0f);
  EXPECT_EQ(l4.distortion[2].focal_mm, 50.0f);
  // Rows with the same focal length are ordered by aperture, so f/2.8 comes before f/8.
  EXPECT_EQ(l4.vignetting[0].aperture_f, 2.8f);
  // The plain id is already taken, so the mount is appended. The second M1 record and the last
  // plain L4 then repeat existing ids and are dropped.
  EXPECT_EQ(db.lenses[4].id, "B|L4 [M1]");
  EXPECT_TRUE(db.lens_makers == (std::vector<std::string>{"B", "Generic"}));
}

TEST(LensDatabase, BrokenDocumentsGiveTheEmptyDatabase) {
  // One fault discards the whole document rather than one record: a string where a number belongs,
  // a repeated key, a missing name, a missing lens list, or text after the end.
  for (const char* text : {R"({"cameras":[],"lenses":[{"m":"A","n":"L","v":[[35,"2.8",0,0,0]]}]})",
                           R"({"cameras":[{"m":"A","n":"B","n":"C"}],"lenses":[]})",
                           R"({"cameras":[{"m":"A"}],"lenses":[]})", R"({"cameras":[]})",
                           R"({"cameras":[],"lenses":[]} x)"}) {
    const OpticsDb db = load_text(text);
    EXPECT_TRUE(db.cameras.empty() && db.lenses.empty()) << text;
    EXPECT_EQ(db.camera_by_id("A|B"), nullptr);
  }
  const std::uint8_t not_gzip[] = {1, 2, 3, 4};
  EXPECT_TRUE(load_optics_db_from(not_gzip).lenses.empty());
  // The array form of a record is accepted.
  EXPECT_EQ(load_text(R"({"cameras":[["A","B"]],"lenses":[]})").cameras.size(), 1u);
}

// Dots and slashes survive because apertures need them. Other punctuation and non-ASCII letters
// turn into spaces, runs shrink to one space, and the ends are trimmed.
TEST(NormalizeText, Examples) {
  EXPECT_EQ(normalize_optics_text("Canon EF-S 18-55mm f/3.5-5.6 IS"),
            "canon ef s 18 55mm f/3.5 5.6 is");
  EXPECT_EQ(normalize_optics_text("Sigma 28mm F1.4 DG HSM | A"), "sigma 28mm f1.4 dg hsm a");
  EXPECT_EQ(normalize_optics_text("Görlitz"), "g rlitz");
  EXPECT_EQ(normalize_optics_text("  --  "), "");
}

TEST(LensSearch, EmptyQueryLimitsAndMakerFilter) {
  const OpticsDb& db = optics_db_instance();
  auto all = db.search_lenses("", std::nullopt, 80);
  ASSERT_EQ(all.size(), 80u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.id < b.id; }));
  // The limit is clamped to 1..200, so 0 still returns one result and 1000 returns 200.
  EXPECT_EQ(db.search_lenses("", std::nullopt, 0).size(), 1u);
  EXPECT_EQ(db.search_lenses("", std::nullopt, 1000).size(), 200u);
  // The maker filter ignores surrounding blanks and letter case; a filter of blanks alone filters
  // nothing.
  for (const auto& c : db.search_cameras("", std::string_view("  Canon "), 200)) {
    EXPECT_TRUE(c.maker == "Canon" || c.maker == "CANON") << c.maker;
  }
  EXPECT_EQ(db.search_cameras("", std::string_view("   "), 60).size(), 60u);
  auto sigma = db.search_lenses("sigma 18-35", std::nullopt, 10);
  ASSERT_FALSE(sigma.empty());
  EXPECT_NE(sigma.front().model.find("18-35"), std::string::npos) << sigma.front().model;
}

TEST(AutoMatch, NikonD750BeatsD7500AndLensFocalBonus) {
  const OpticsDb& db = optics_db_instance();
  raw_io::PhotoMetadata m;
  m.camera_make = "NIKON CORPORATION";
  m.camera_model = "NIKON D750";
  auto match = db.auto_match(m);
  ASSERT_TRUE(match.matched_camera);
  // "d750" is also the start of "d7500", so a plain prefix or substring match could pick the wrong
  // body.
  EXPECT_EQ(match.matched_camera->model, "Nikon D750");
  // Confidence stays 0 when only a camera is found; it rises once a lens matches.
  EXPECT_EQ(match.confidence, 0.0f);
  EXPECT_FALSE(db.auto_match(raw_io::PhotoMetadata{}).matched_camera);
  m.lens_model = "AF-S Nikkor 50mm f/1.8G";
  m.focal_length_mm = 50.0f;
  match = db.auto_match(m);
  ASSERT_TRUE(match.matched_lens);
  EXPECT_GT(match.confidence, 0.48f);
  EXPECT_EQ(match.detected_focal_mm, 50.0f);
}

TEST(Stats, SourceText) {
  const OpticsDbStats s = optics_db_instance().stats();
  // Pins the length of the source text, so a change in its size shows up here.
  EXPECT_EQ(s.db_source.size(), 59u);
  EXPECT_EQ(s.camera_count, optics_db_instance().cameras.size());
  EXPECT_EQ(OpticsDb::empty().stats().lens_count, 0u);
}

}  // namespace
}  // namespace zavren::optics_db
