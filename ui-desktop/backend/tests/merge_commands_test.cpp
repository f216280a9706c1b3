// The merge commands through the dispatcher: a bracket of the raw fixture fused to HDR and opened
// as a new document, the panorama and focus stack answers, the failures, and what the merge
// leaves of the photo open before (its stored edit, and no way back to it through undo).
#include "zavren/backend/merge_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "studio_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/merge_documents.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;

const fs::path kFixtures = ZAVREN_FIXTURES_DIR;

class MergeCommands : public testing::StudioStateTest {
 protected:
  void SetUp() override {
    StudioStateTest::SetUp();
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{s(), nullptr, nullptr},
                                               CommandHandlers::builtin(), 1, 1);
  }
  void TearDown() override {
    dispatcher_.reset();
    StudioStateTest::TearDown();
  }

  json::Value call(std::string_view command, const std::string& args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one(300));
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }
  static std::string error_text(const json::Value& answer) {
    const json::Value* error = answer.find("error");
    return error && error->as_string() ? *error->as_string() : std::string("(no error)");
  }
  std::string error_of(std::string_view command, const std::string& args_text) {
    return error_text(call(command, args_text));
  }

  ImageRgba8 open_picture() { return **(*s()->document.lock())->source; }

  std::unique_ptr<Dispatcher> dispatcher_;
};

std::string paths_json(const std::vector<fs::path>& paths) {
  std::string out = "[";
  for (const fs::path& p : paths) out += (out.size() > 1 ? ",\"" : "\"") + p.string() + "\"";
  return out + "]";
}

// The share of pixels with a channel at 250 or more (clipped) and with every channel at 5 or
// less (crushed).
struct Clipping {
  double clipped = 0;
  double crushed = 0;
};

Clipping clipping_of(const ImageRgba8& img) {
  Clipping c;
  const std::vector<std::uint8_t>& px = img.data();
  for (std::size_t i = 0; i < px.size(); i += 4) {
    if (std::max({px[i], px[i + 1], px[i + 2]}) >= 250) c.clipped += 1;
    if (std::max({px[i], px[i + 1], px[i + 2]}) <= 5) c.crushed += 1;
  }
  const double n = static_cast<double>(px.size() / 4);
  return {c.clipped / n, c.crushed / n};
}

// The raw fixture developed at −2, 0 and +2 EV by the studio's own render, written as photos of
// the session; then merged to HDR over the bridge. The fused picture opens as a new document
// and holds fewer clipped pixels than the brightest frame and fewer crushed ones than the darkest.
TEST_F(MergeCommands, ABracketOfTheRawFixtureFusesWithFewerClippedAndCrushedPixels) {
  const fs::path raw = dir / "canon_eos30d.cr2";
  fs::copy_file(kFixtures / "raw" / "canon_eos30d.cr2", raw);
  ASSERT_TRUE(open_photo_document(s(), raw).has_value());
  const render_pipeline::SharedImage source = *(*s()->document.lock())->source;
  std::vector<fs::path> bracket;
  std::vector<Clipping> frames;
  for (float ev : {-2.0f, 0.0f, 2.0f}) {
    PreviewAdjustments settings;
    settings.exposure = ev;
    auto developed = render_pipeline::render(
        render_pipeline::RenderRequest::of(render_pipeline::Purpose::Develop, source, settings),
        render_engines(s()));
    ASSERT_TRUE(developed.has_value()) << developed.error().to_string();
    frames.push_back(clipping_of(developed->image));
    bracket.push_back(
        write_photo(developed->image, "bracket_" + std::to_string(int(ev)) + ".jpg", 95));
  }

  const json::Value answer =
      call("merge_hdr_files", R"({"paths":)" + paths_json(bracket) + R"(,"options":{}})");
  const json::Value* frame = answer.find("result");
  ASSERT_NE(frame, nullptr) << error_text(answer);
  EXPECT_EQ(*frame->find("meta")->find("filename")->as_string(), "Zavren_HDR_32bit.tiff");
  EXPECT_EQ(*frame->find("meta")->find("format")->as_string(), "HDR");
  const ImageRgba8 merged = open_picture();
  EXPECT_LE(std::max(merged.width(), merged.height()), 1800u);
  const Clipping fused = clipping_of(merged);
  EXPECT_LT(fused.clipped, frames[2].clipped);
  EXPECT_LT(fused.crushed, frames[0].crushed);
  EXPECT_GT(frames[2].clipped, 0.0);
}

// Panorama and focus stack answer with their own document name and format label.
TEST_F(MergeCommands, EachMergeOpensItsResultUnderItsOwnName) {
  std::vector<std::uint8_t> px(std::size_t{300} * 120 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37) % 251);
  const ImageRgba8 texture = *ImageRgba8::from_raw(300, 120, std::move(px));
  const fs::path a = write_photo(texture, "a.jpg");
  const fs::path b = write_photo(texture, "b.jpg");
  struct Case {
    const char* command;
    const char* filename;
    const char* format;
  };
  for (const Case& c : {Case{"merge_panorama_files", "Zavren_Panorama.png", "PANO"},
                        Case{"merge_focus_stack_files", "Zavren_FocusStack.png", "FOCUS"}}) {
    const json::Value answer =
        call(c.command, R"({"paths":)" + paths_json({a, b}) + R"(,"options":{}})");
    const json::Value* frame = answer.find("result");
    ASSERT_NE(frame, nullptr) << c.command << error_text(answer);
    EXPECT_EQ(*frame->find("meta")->find("filename")->as_string(), c.filename);
    EXPECT_EQ(*frame->find("meta")->find("format")->as_string(), c.format);
    EXPECT_TRUE(frame->find("meta")->find("sourcePath")->is_null());
  }
}

TEST_F(MergeCommands, RefusalsNameTheirCauseAndLeaveTheOpenPhoto) {
  const fs::path photo = open_photo(testing::flat_photo(64, 48, 120));
  const fs::path narrow = write_photo(testing::flat_photo(10, 48, 90), "narrow.jpg");
  const std::string missing = (dir / "missing.jpg").string();
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"merge_hdr_files", R"({"paths":[],"options":{}})",
       "Invalid parameter: HDR Merge requires at least 2 exposure-bracketed images"},
      {"merge_panorama_files", R"({"paths":)" + paths_json({photo}) + R"(,"options":{}})",
       "Invalid parameter: Panorama Stitch requires at least 2 overlapping photos"},
      {"merge_focus_stack_files", R"({"paths":)" + paths_json({photo}) + R"(,"options":{}})",
       "Invalid parameter: Focus Stacking requires at least 2 focus-bracketed images"},
      {"merge_panorama_files",
       R"({"paths":)" + paths_json({photo, photo}) + R"(,"options":{"projection":"spherical"}})",
       "Invalid parameter: The spherical projection is not available; choose cylindrical or "
       "planar"},
      {"merge_panorama_files",
       R"({"paths":)" + paths_json({photo, narrow}) + R"(,"options":{"projection":"planar"}})",
       "Invalid parameter: Panorama frame 2 is 10 pixels wide at the panorama's height; at least "
       "12 are needed to find its overlap"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.args;
  const std::string failed =
      error_of("merge_hdr_files", R"({"paths":)" + paths_json({photo, fs::path(missing), photo}) +
                                      R"(,"options":{}})");
  EXPECT_EQ(failed.rfind("Failed decoding " + missing + ": ", 0), 0u) << failed;
  EXPECT_EQ((*s()->document.lock())->meta.value().source_path, photo.string());
}

// Hundreds of photos are counted against the merge's memory as they load: the merge stops at the
// first that does not fit, naming the limit, instead of loading them all (300 focus frames once
// took 7.2 GB) and leaves the open photo.
TEST_F(MergeCommands, MergesOfMorePhotosThanTheirMemoryAllowsStopAsTheyLoad) {
  const fs::path photo = open_photo(testing::flat_photo(64, 48, 120));
  const fs::path frame = write_photo(testing::flat_photo(1800, 1200, 100), "frame.jpg");
  const std::vector<fs::path> many(300, frame);
  struct Case {
    const char* command;
    const char* refusal;
  };
  const Case cases[] = {
      {"merge_focus_stack_files", "Invalid parameter: Focus Stacking of these photos would hold "},
      {"merge_hdr_files", "Invalid parameter: HDR Merge of these photos would hold "},
      {"merge_panorama_files", "Invalid parameter: Panorama Stitch of these photos would hold "},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::string error =
        error_of(c.command, R"({"paths":)" + paths_json(many) + R"(,"options":{}})");
    EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << error;
    EXPECT_NE(error.find("more than its limit of 1536 MB; merge fewer photos at a time"),
              std::string::npos)
        << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
  EXPECT_EQ((*s()->document.lock())->meta.value().source_path, photo.string());
}

// The merged document starts a history of its own: its edits undo back to the merged picture and
// no further, and the photo open before keeps its stored edit.
TEST_F(MergeCommands, TheSourcePhotoKeepsItsEditAndUndoStaysInTheMergedDocument) {
  const fs::path photo = open_photo(testing::flat_photo(64, 48, 120));
  PreviewAdjustments warm;
  warm.warmth = 30;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), warm, "Warmth", std::nullopt));
  const auto stored_before = store->load_photo_edit(photo.string());
  ASSERT_TRUE(stored_before.has_value() && stored_before->has_value());

  const fs::path a = write_photo(testing::flat_photo(80, 60, 100), "a.jpg");
  const fs::path b = write_photo(testing::flat_photo(80, 60, 160), "b.jpg");
  ASSERT_NE(call("merge_hdr_files", R"({"paths":)" + paths_json({a, b}) + R"(,"options":{}})")
                .find("result"),
            nullptr);
  PreviewAdjustments bright;
  bright.exposure = 1;
  ASSERT_TRUE(apply_preview_adjustments_blocking(s(), bright, "Exposure", std::nullopt));
  auto undone = undo_edit_blocking(s());
  ASSERT_TRUE(undone.has_value() && undone->has_value());
  EXPECT_EQ((*undone)->history_label, "Original");
  EXPECT_EQ(open_picture().width(), 80u);
  auto further = undo_edit_blocking(s());
  ASSERT_TRUE(further.has_value());
  EXPECT_FALSE(further->has_value());
  EXPECT_EQ(open_picture().width(), 80u);

  const auto stored_after = store->load_photo_edit(photo.string());
  ASSERT_TRUE(stored_after.has_value() && stored_after->has_value());
  EXPECT_EQ((**stored_after).adjustments, (**stored_before).adjustments);
  EXPECT_EQ((**stored_after).history, (**stored_before).history);
}

// A commit of the photo open before, still on its way when the merge replaces the document, does
// not land in the merged document's history.
TEST_F(MergeCommands, ACommitBegunBeforeTheMergeDoesNotLandOnTheMergedDocument) {
  open_photo(testing::flat_photo(64, 48, 120));
  const std::uint64_t begun = document_generation(s());
  ASSERT_TRUE(open_merge_result_as_document(s(), testing::flat_photo(40, 30, 90),
                                            "Zavren_HDR_32bit.tiff", "HDR"));
  PreviewAdjustments late;
  late.exposure = 2;
  EXPECT_FALSE(take_save_snapshot(
      s(), [&](EditHistory& h) { h.push("Exposure", late); }, begun));
  EXPECT_EQ((*s()->document.lock())->history.entries().size(), 1u);
}

}  // namespace
}  // namespace zavren::backend
