// The steps of a stored edit: every kind of step and replaced picture comes back as it was
// stored, its pictures from the kept files; what a crafted or damaged stored edit holds (a kept
// file gone, changed or named outside its folder, a layout this studio does not know, too many
// steps or pictures, a number the JSON cannot hold) is refused or left out, never followed.
#include "zavren/backend/stored_edit.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "studio_state.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;

class StoredEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-stored-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    kept_ = kept_pictures_dir(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static TimelineStep generated_step() {
    TimelineStep step = new_step("Gen AI: flowers", "layer");
    std::vector<std::uint8_t> mask(24 * 16, 0);
    for (std::size_t i = 0; i < mask.size(); i += 3) mask[i] = 255;
    step.generated_layer = std::make_shared<const GeneratedLayer>(
        GeneratedLayer{"gen-1", "Gen AI: flowers", testing::flat_photo(24, 16, 90), mask, {}, {}});
    return step;
  }

  EditSteps every_kind() {
    EditSteps steps;
    steps.base.warmth = 12.0f;
    contracts::PreviewAdjustments exposed;
    exposed.exposure = 0.7f;
    steps.steps.push_back(
        settings_step("Exposure", "develop", exposed, contracts::DevelopSection::LightTone));
    TimelineStep turn = new_step("Rotate 90°", "develop");
    turn.rotation_deg = 90;
    steps.steps.push_back(turn);
    TimelineStep sky = new_step("Sky: AlpineBlue", "sky");
    sky.sky = bridge_records::SkyReplaceSettings{};
    sky.sky->preset = bridge_records::SkyPreset::AlpineBlue;
    steps.steps.push_back(sky);
    TimelineStep backdrop = settings_step("AI Chat Scene: beach", "backdrop", exposed);
    backdrop.backdrop = bridge_records::BackdropComposeSettings{};
    backdrop.backdrop_picture =
        std::make_shared<const contracts::ImageRgba8>(testing::flat_photo(20, 10, 200));
    steps.steps.push_back(backdrop);
    TimelineStep matte = new_step("Cutout -BG", "matte");
    matte.matte = MatteStrokeStep{"mr-1", {{0.1f, 0.2f}, {0.3f, 0.4f}}, 0.05f, 40.0f, false};
    matte.enabled = false;
    steps.steps.push_back(matte);
    steps.steps.push_back(generated_step());
    steps.cursor = 5;
    bridge_records::GuidedUprightSettings upright;
    upright.mode = bridge_records::UprightMode::Level;
    steps.pictures.push_back(PictureStep{upright, 90});
    steps.pictures.push_back(PictureStep{bridge_records::AlbumRestoreSettings{}, 0});
    return steps;
  }

  fs::path root_;
  fs::path kept_;
};

// The stored steps as a step sees them after reading: everything but the pictures' pixels.
void expect_same_step(const TimelineStep& a, const TimelineStep& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.label, b.label);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.enabled, b.enabled);
  EXPECT_EQ(a.section, b.section);
  EXPECT_EQ(a.adjustments, b.adjustments);
  EXPECT_EQ(a.rotation_deg, b.rotation_deg);
  EXPECT_EQ(a.matte, b.matte);
  EXPECT_EQ(a.brush, b.brush);
  EXPECT_EQ(a.backdrop, b.backdrop);
  EXPECT_EQ(a.sky, b.sky);
  EXPECT_EQ(bool(a.generated_layer), bool(b.generated_layer));
}

TEST_F(StoredEdit, EveryKindOfStepComesBackWithItsPictures) {
  const EditSteps steps = every_kind();
  auto stored = store_edit_steps(steps, kept_);
  ASSERT_TRUE(stored) << stored.error();
  // Through the text a sidecar holds.
  auto text = json::Value::parse(stored->to_compact());
  ASSERT_TRUE(text);
  auto back = read_edit_steps(*text, kept_);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->base, steps.base.sanitized());
  EXPECT_EQ(back->cursor, 5u);
  ASSERT_EQ(back->steps.size(), steps.steps.size());
  for (std::size_t i = 0; i < steps.steps.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same_step(back->steps[i], steps.steps[i]);
  }
  EXPECT_EQ(*back->steps[3].backdrop_picture, *steps.steps[3].backdrop_picture);
  const GeneratedLayer& layer = *back->steps[5].generated_layer;
  EXPECT_EQ(layer.layer_id, "gen-1");
  EXPECT_EQ(layer.image, steps.steps[5].generated_layer->image);
  EXPECT_EQ(layer.mask, steps.steps[5].generated_layer->mask);
  EXPECT_EQ(back->pictures, steps.pictures);
  // Kept files are private and named by their content: the same picture is kept once.
  EXPECT_EQ((fs::status(kept_).permissions() & fs::perms::all), fs::perms::owner_all);
  const auto files = std::distance(fs::directory_iterator(kept_), fs::directory_iterator());
  ASSERT_TRUE(store_edit_steps(steps, kept_));
  EXPECT_EQ(std::distance(fs::directory_iterator(kept_), fs::directory_iterator()), files);
}

TEST_F(StoredEdit, AMissingOrChangedKeptPictureLeavesTheStepWithoutItsPicture) {
  EditSteps steps;
  steps.steps.push_back(generated_step());
  steps.cursor = 1;
  auto stored = store_edit_steps(steps, kept_);
  ASSERT_TRUE(stored) << stored.error();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kept_)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 2u);  // the picture and its mask
  const fs::path aside = root_ / "aside";
  fs::create_directories(aside);
  for (const fs::path& f : files) fs::copy_file(f, aside / f.filename());

  for (const char* how : {"missing", "other bytes", "truncated"}) {
    SCOPED_TRACE(how);
    for (const fs::path& f : files) {
      if (std::string(how) == "missing") {
        fs::remove(f);
      } else if (std::string(how) == "truncated") {
        fs::resize_file(f, fs::file_size(f) / 2);
      } else {
        std::ofstream(f, std::ios::binary | std::ios::trunc) << "not a kept picture";
      }
    }
    auto back = read_edit_steps(*stored, kept_);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->steps.size(), 1u);
    const GeneratedLayer& layer = *back->steps[0].generated_layer;
    EXPECT_EQ(layer.image.width(), 0u);
    EXPECT_TRUE(layer.mask.empty());
    // Stored again, the step still names its pictures, so they come back with the files.
    auto again = store_edit_steps(*back, kept_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->to_compact(), stored->to_compact());
    for (const fs::path& f : files) {
      fs::copy_file(aside / f.filename(), f, fs::copy_options::overwrite_existing);
    }
    auto restored = read_edit_steps(*again, kept_);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->steps[0].generated_layer->image, steps.steps[0].generated_layer->image);
  }
}

TEST_F(StoredEdit, CraftedStoredStepsAreRefusedOrLeftOut) {
  auto stored = store_edit_steps(every_kind(), kept_);
  ASSERT_TRUE(stored) << stored.error();
  const std::string text = stored->to_compact();
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    auto v = json::Value::parse(t);
    EXPECT_TRUE(v) << t.substr(0, 200);
    return v ? *v : json::Value();
  };
  // A kept picture named outside its folder is not opened.
  const std::string digest = *stored->find("steps")
                                  ->as_array()
                                  ->at(5)
                                  .find("generated")
                                  ->find("image")
                                  ->find("sha256")
                                  ->as_string();
  fs::create_directories(root_ / "elsewhere");
  testing::write_jpeg(root_ / "elsewhere" / "x.gz", testing::flat_photo(4, 4, 1));
  for (const std::string& name :
       {std::string("../elsewhere/x"), std::string("/etc/passwd"), std::string(64, 'A')}) {
    auto back = read_edit_steps(edited(digest, name), kept_);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->steps[5].generated_layer->image.width(), 0u) << name;
  }
  // A size that does not match the kept bytes, or beyond what a picture takes.
  auto resized = read_edit_steps(
      edited(R"("height":16,"sha256":")" + digest, R"("height":4000000,"sha256":")" + digest),
      kept_);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->steps[5].generated_layer->image.width(), 0u);

  // Layouts and counts this studio does not take.
  EXPECT_FALSE(read_edit_steps(edited(R"("version":1)", R"("version":2)"), kept_));
  EXPECT_FALSE(read_edit_steps(json::Value::parse("[]").value(), kept_));
  EXPECT_FALSE(read_edit_steps(edited(R"("steps":[)", R"("steps":7,"x":[)"), kept_));
  // A replaced picture names exactly one tool.
  EXPECT_FALSE(read_edit_steps(edited(R"("puppetWarp":null,"rescue":null,"rotationDeg":90)",
                                      R"("puppetWarp":{},"rescue":null,"rotationDeg":90)"),
                               kept_));
  EXPECT_FALSE(read_edit_steps(
      edited(R"("puppetWarp":null,"rescue":{)", R"("puppetWarp":null,"nothing":{)"), kept_));
  EditSteps many;
  for (std::size_t i = 0; i <= kMaxPictureSteps; ++i) {
    many.pictures.push_back(PictureStep{bridge_records::GuidedUprightSettings{}, 0});
  }
  auto too_many = store_edit_steps(many, kept_);
  ASSERT_TRUE(too_many);
  EXPECT_FALSE(read_edit_steps(*too_many, kept_));

  // More steps than the timeline keeps: the newest, the cursor on the step it named.
  EditSteps long_edit;
  for (std::size_t i = 0; i < kMaxTimelineSteps + 5; ++i) {
    contracts::PreviewAdjustments a;
    a.exposure = 0.01f * static_cast<float>(i);
    long_edit.steps.push_back(settings_step("Step " + std::to_string(i), "develop", a));
  }
  long_edit.cursor = kMaxTimelineSteps;
  auto long_stored = store_edit_steps(long_edit, kept_);
  ASSERT_TRUE(long_stored);
  auto trimmed = read_edit_steps(*long_stored, kept_);
  ASSERT_TRUE(trimmed) << trimmed.error();
  EXPECT_EQ(trimmed->steps.size(), kMaxTimelineSteps);
  EXPECT_EQ(trimmed->steps.front().label, "Step 5");
  EXPECT_EQ(trimmed->cursor, kMaxTimelineSteps - 5);
}

// A number beyond the 32-bit range would be written as null and make the whole stored edit
// unreadable: such a step is left out, and the cursor keeps the others.
TEST_F(StoredEdit, AStepThatCannotBeWrittenIsLeftOut) {
  EditSteps steps;
  steps.steps.push_back(settings_step("Kept", "develop", contracts::PreviewAdjustments{}));
  TimelineStep sky = new_step("Sky", "sky");
  sky.sky = bridge_records::SkyReplaceSettings{};
  sky.sky->horizon_y = std::numeric_limits<float>::infinity();
  steps.steps.push_back(sky);
  steps.steps.push_back(settings_step("Also kept", "develop", contracts::PreviewAdjustments{}));
  steps.cursor = 3;
  auto stored = store_edit_steps(steps, kept_);
  ASSERT_TRUE(stored) << stored.error();
  auto back = read_edit_steps(json::Value::parse(stored->to_compact()).value(), kept_);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->steps.size(), 2u);
  EXPECT_EQ(back->steps[1].label, "Also kept");
  EXPECT_EQ(back->cursor, 2u);
}

}  // namespace
}  // namespace zavren::backend
