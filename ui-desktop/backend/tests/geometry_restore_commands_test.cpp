// The geometry and print rescue commands through the dispatcher: the open picture is replaced
// (or a merged scan opened), the stored edit of the photo it came from stays as it was, and
// undo never brings the replaced picture back.
#include "zavren/backend/geometry_restore_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "answer_helpers.hpp"
#include "studio_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/raw_io/file_access.hpp"

namespace zavren::backend {
namespace {

namespace json = contracts::json;
using contracts::ImageRgba8;

// A light wall with one dark post whose top leans right: from column 170 at the top to 130 at
// the bottom of a 300 × 240 photo, with soft edges.
ImageRgba8 leaning_post() {
  std::vector<std::uint8_t> px(300 * 240 * 4);
  for (std::uint32_t y = 0; y < 240; ++y) {
    // The centre moves 40 columns over the height: 170 in row 0, about 163.3 in row 40, 136.5 in
    // row 200 and 130 in row 239.
    const float centre = 170.0f - 40.0f * static_cast<float>(y) / 239.0f;
    for (std::uint32_t x = 0; x < 300; ++x) {
      // Grey follows the distance from the centre: 30 up to 4 pixels away, 220 from 7 pixels on,
      // and 125 halfway at 5.5. The ramp gives the post edges that are not jagged steps.
      const float d = std::fabs(static_cast<float>(x) - centre);
      const auto v =
          static_cast<std::uint8_t>(30.0f + 190.0f * std::clamp((d - 4.0f) / 3.0f, 0.0f, 1.0f));
      std::uint8_t* p = px.data() + (std::size_t{y} * 300 + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return *ImageRgba8::from_raw(300, 240, std::move(px));
}

// The mean column of the post's pixels (not the fill of uncovered corners) in row y.
float post_column(const ImageRgba8& img, std::uint32_t y) {
  float sum = 0, n = 0;
  for (std::uint32_t x = 0; x < img.width(); ++x) {
    const std::uint8_t v = img.data()[(std::size_t{y} * img.width() + x) * 4];
    // Accepts greys from 16 to 99: the post's 30 and the darker part of its ramp, but neither the
    // wall at 220 nor a nearly black corner fill.
    if (v > 15 && v < 100) sum += static_cast<float>(x), n += 1;
  }
  // A row without post pixels gives a value far outside the picture, which cannot be taken for a
  // real column.
  return n > 0 ? sum / n : -1000.0f;
}

// Sends commands to a dispatcher directly, without a socket, on the state the base fixture
// provides. The document is then read from that same state.
class GeometryRestoreCommands : public testing::StudioStateTest {
 protected:
  void SetUp() override {
    // The base comes first, because the dispatcher is built on the state from `s()`. TearDown goes
    // the other way and drops the dispatcher before the state.
    StudioStateTest::SetUp();
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{s(), nullptr, nullptr},
                                               CommandHandlers::builtin(), 1, 1);
  }
  void TearDown() override {
    dispatcher_.reset();
    StudioStateTest::TearDown();
  }

  // Delivers one command and waits for its answer, so calls in a test run one after another and
  // the fixed reply id "1" is enough. The sink is shared with the reply and stays alive until the
  // answer has come. EXPECT is used because ASSERT cannot leave a function that returns a value.
  json::Value call(std::string_view command, std::string_view args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }
  std::string error_of(const json::Value& answer) {
    const json::Value* e = answer.find("error");
    return e != nullptr && e->as_string() != nullptr ? *e->as_string() : std::string("<none>");
  }
  bool ok(const json::Value& answer) {
    const json::Value* r = answer.find("result");
    EXPECT_NE(r, nullptr) << error_of(answer);
    return r != nullptr;
  }
  // Hands out a shared handle, not a reference, so a picture kept by a test outlives its
  // replacement in the document. Comparing handles asks for the same object, comparing `*source()`
  // asks for equal pixels.
  SharedImage source() { return *(*s()->document.lock())->source; }

  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(GeometryRestoreCommands, UprightStraightensALeaningPostFromTheEstimateAndFromAGuide) {
  // A guide drawn along the post, bottom to top: it turns the photo the way "level" does.
  // Each on a photo of its own: a photo keeps the pictures it was replaced with.
  int photo = 0;
  // Guide points are fractions of the picture: 0.4348 * 299 is column 130 at the bottom and 0.5686
  // * 299 is column 170 at the top, which is the line the post was drawn on.
  for (const char* settings : {R"({"mode": "level", "guides": [], "autoCrop": true})",
                               R"({"mode": "guided_lines", "autoCrop": true,
            "guides": [{"start": [0.4348, 1.0], "end": [0.5686, 0.0], "vertical": true}]})"}) {
    open_photo(leaning_post(), "post-" + std::to_string(++photo) + ".png");
    const float before = post_column(*source(), 40) - post_column(*source(), 200);
    // The two rows start about 26.8 columns apart. Checking this first makes sure there is a lean
    // to remove, since the later limit is a quarter of it, about 6.7.
    ASSERT_GT(before, 20.0f);
    ASSERT_TRUE(
        ok(call("geometry_apply_guided_upright", std::string(R"({"settings": )") + settings + "}")))
        << settings;
    // The reference is good while the document holds this picture, so no further command may run
    // before the checks below.
    const ImageRgba8& after = *source();
    EXPECT_EQ(after.width(), 300u);
    EXPECT_LT(std::fabs(post_column(after, 40) - post_column(after, 200)), before / 4) << settings;
  }
}

TEST_F(GeometryRestoreCommands, AReplacedPictureIsKeptWithThePhotoAndStaysThroughUndo) {
  const std::filesystem::path photo = open_photo(leaning_post(), "post.png");
  contracts::PreviewAdjustments warm;
  warm.warmth = 20.0f;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), warm, "Temperature", std::nullopt));
  const SharedImage opened = source();

  // The first pin holds its place, as anchor and target are equal; the second pulls its point from
  // 0.5 to 0.56 of the width, 18 pixels to the right.
  ASSERT_TRUE(ok(call("geometry_apply_puppet_warp", R"({"settings": {"stiffness": 2.2, "pins": [
      {"id": "pin-lock", "anchor": [0.5, 0.25], "target": [0.5, 0.25], "radius": 0.22},
      {"id": "pin-move", "anchor": [0.5, 0.72], "target": [0.56, 0.72], "radius": 0.24}]}})")));
  const SharedImage warped = source();
  EXPECT_NE(*warped, *opened);
  EXPECT_EQ((*s()->document.lock())->adjustments.warmth, 20.0f);
  EXPECT_EQ((*s()->document.lock())->layers.value().layers.size(), 1u);

  // Edits after the warp, and undoing them, work on the warped picture.
  contracts::PreviewAdjustments brighter = warm;
  brighter.exposure = 1.0f;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), brighter, "Exposure", std::nullopt));
  // One edit is followed by two undos. The first takes the exposure back, and the second must stop
  // at the warp: the warmth set before it is still 20 in the stored edit.
  ASSERT_TRUE(undo_edit_blocking(s()));
  EXPECT_EQ(*source(), *warped);
  ASSERT_TRUE(timeline_undo_blocking(s()));
  EXPECT_EQ(*source(), *warped);

  // The photo's stored edit holds the warp's recipe and the settings in effect; opened again,
  // the photo is the warped picture.
  auto stored = store->load_photo_edit(raw_io::path_to_text(photo));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((**stored).adjustments.warmth, 20.0f);
  EXPECT_EQ((**stored).adjustments.exposure, 0.0f);
  ASSERT_TRUE((**stored).edit_steps);
  const json::Value* pictures = (**stored).edit_steps->find("pictures");
  ASSERT_TRUE(pictures && pictures->as_array());
  // One entry for one warp: the later edits and undos must not add to the list of replaced
  // pictures.
  ASSERT_EQ(pictures->as_array()->size(), 1u);
  EXPECT_TRUE((*pictures->as_array())[0].find("puppetWarp"));
  ASSERT_TRUE(open_photo_document(s(), photo));
  // Compared by pixels, because the photo has been opened anew; the stored recipe must lead to
  // exactly the same picture each time.
  EXPECT_EQ(*source(), *warped);
}

TEST_F(GeometryRestoreCommands, FailuresChangeNothing) {
  EXPECT_EQ(error_of(call("geometry_apply_guided_upright", R"({"settings": {}})")),
            "No image loaded");
  EXPECT_EQ(error_of(call("restore_detect_quad", "{}")), "No image loaded");
  EXPECT_EQ(error_of(call("restore_run_album_rescue", R"({"settings": {}})")), "No image loaded");
  open_photo(leaning_post(), "post.png");
  const SharedImage opened = source();
  EXPECT_FALSE(call("geometry_apply_guided_upright", R"({"settings": {"mode": "sideways"}})")
                   .find("result"));
  EXPECT_FALSE(call("geometry_apply_puppet_warp",
                    R"({"settings": {"pins": [{"id": "a", "anchor": [0, 0], "target": [1, 1]}]}})")
                   .find("result"));
  // The single path does not exist either, yet the error is about the number of photos, so the
  // count is checked before a file is opened.
  EXPECT_EQ(error_of(call("restore_merge_multishot", R"({"paths": ["/nonexistent/a.jpg"]})")),
            "Select 2 to 4 angled photos of the same print");
  const std::string missing = (dir / "missing.jpg").string();
  const std::string first = write_photo(leaning_post(), "first.png").string();
  // The first photo can be read and the second cannot, so the message has to name the one that
  // failed. Just the part up to the colon is compared, as the reason after it may differ between
  // systems.
  EXPECT_EQ(error_of(call("restore_merge_multishot",
                          R"({"paths": [")" + first + R"(", ")" + missing + R"("]})"))
                .rfind("Failed opening " + missing + ": ", 0),
            0u);
  // Compares handles, so even a replacement with an identical copy would count as a change.
  EXPECT_EQ(source(), opened);
}

// A print turned by 8° with a white glare spot, on a dark table.
ImageRgba8 photographed_print() {
  constexpr float kTurn = 8.0f * 3.14159265f / 180.0f;
  const float c = std::cos(kTurn), sn = std::sin(kTurn);
  std::vector<std::uint8_t> px(900 * 700 * 4);
  for (std::uint32_t y = 0; y < 700; ++y) {
    for (std::uint32_t x = 0; x < 900; ++x) {
      const float dx = static_cast<float>(x) - 450, dy = static_cast<float>(y) - 350;
      // Turns the pixel's offset from the centre (450, 350) back by 8 degrees and divides by the
      // print's 540 x 360 size. Inside the print u and v run from 0 to 1, and the centre is 0.5,
      // 0.5.
      const float u = (dx * c + dy * sn) / 540 + 0.5f, v = (-dx * sn + dy * c) / 360 + 0.5f;
      std::uint8_t* p = px.data() + (std::size_t{y} * 900 + x) * 4;
      p[3] = 255;
      if (u < 0 || u > 1 || v < 0 || v > 1) {
        p[0] = 58, p[1] = 44, p[2] = 34;
        continue;
      }
      const float du = (u - 0.5f) * 540, dv = (v - 0.5f) * 360;
      // Full glare within 24 pixels of the print's centre, fading to nothing at 29. There the
      // colour is blended towards 252, while the print's own green lies between 120 and 140.
      const float spot = std::clamp((29.0f - std::sqrt(du * du + dv * dv)) / 5.0f, 0.0f, 1.0f);
      const float rgb[3] = {120 + 60 * v, 120 + 20 * u, 170 - 90 * v};
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(rgb[k] + (252 - rgb[k]) * spot);
    }
  }
  return *ImageRgba8::from_raw(900, 700, std::move(px));
}

TEST_F(GeometryRestoreCommands, APrintIsFoundAndRescuedIntoTheOpenDocument) {
  open_photo(photographed_print(), "print.png");
  contracts::PreviewAdjustments warm;
  warm.warmth = 15.0f;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), warm, "Temperature", std::nullopt));
  const json::Value found = call("restore_detect_quad", "{}");
  ASSERT_TRUE(ok(found));
  const json::Value& quad = *found.find("result");
  EXPECT_GE(quad.find("confidence")->as_number()->as_f64(), 0.45);
  // The print is wider than high and tilted by 8 degrees; the tilt is left to the corners and not
  // reported as a rotation.
  EXPECT_EQ(quad.find("suggestedRotateDeg")->as_number()->as_f64(), 0.0);
  // The detected corners go back as the JSON text they came in, so the rescue has to accept
  // exactly what detection returns.
  const std::string corners = quad.find("corners")->to_compact();
  ASSERT_TRUE(ok(call("restore_run_album_rescue",
                      R"({"settings": {"corners": )" + corners + R"(, "glareRemove": 82}})")));
  const ImageRgba8& rescued = *source();
  // The print measures 540 x 360, a ratio of 1.5, while the photo is 900 x 700, about 1.29; a
  // result that was not cropped to the print would fail.
  EXPECT_NEAR(static_cast<float>(rescued.width()) / rescued.height(), 1.5f, 0.06f);
  const std::uint8_t* middle =
      rescued.data().data() +
      (std::size_t{rescued.height() / 2} * rescued.width() + rescued.width() / 2) * 4;
  EXPECT_LT(middle[1], 200);  // the glare is gone
  // Unlike a warp, a rescue drops the settings made before it: the warmth of 15 is gone.
  EXPECT_EQ((*s()->document.lock())->adjustments, contracts::PreviewAdjustments{});
  EXPECT_EQ((*s()->document.lock())->meta.value().width, rescued.width());
}

TEST_F(GeometryRestoreCommands, AngledShotsMergeIntoANewScanDocumentAndAFifthIsNotOpened) {
  open_photo(leaning_post(), "post.png");
  std::string paths;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
    paths += "\"" + write_photo(photographed_print(), name).string() + "\", ";
  }
  // The fifth path has no file behind it. The command still succeeds, so paths past the fourth are
  // dropped before anything is opened.
  paths += "\"" + (dir / "never-opened.jpg").string() + "\"";
  ASSERT_TRUE(ok(call("restore_merge_multishot", R"({"paths": [)" + paths + "]}")));
  {
    auto doc = s()->document.lock();
    ASSERT_TRUE(doc && (*doc)->meta);
    EXPECT_EQ((*doc)->meta->filename, "Album_MultiShot_GlareFree.png");
    EXPECT_EQ((*doc)->meta->format, "SCAN");
    // The merged scan has no source path, so it is not tied to post.png, which was open before.
    EXPECT_FALSE((*doc)->meta->source_path);
    EXPECT_EQ((*doc)->adjustments, contracts::PreviewAdjustments{});
  }
  // The shots were straightened onto the print: about 1.5 times as wide as high.
  EXPECT_NEAR(static_cast<float>(source()->width()) / source()->height(), 1.5f, 0.06f);
}

}  // namespace
}  // namespace zavren::backend
