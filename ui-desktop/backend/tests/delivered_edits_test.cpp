// The same edit leaves the studio the same way whichever road it takes: the export of the open
// photo and Batch › Export of its stored edit meet the same AI stages, with the analysis the
// photo's edit was made with (the open photo's own, or the one the mask cache holds for it).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "studio_state.hpp"
#include "zavren/backend/app_state.hpp"
#include "zavren/backend/batch_closures.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/image_loader.hpp"
#include "zavren/backend/photo_commands.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/mask_cache.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/provider_onnx_local/synthetic_analysis.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using contracts::ImageRgba8;
using contracts::PreviewAdjustments;
using provider_onnx_local::SyntheticAnalysis;
using provider_onnx_local::SyntheticFace;

// The numbers are fractions of the picture. Read as left, top, width and height they put the
// centre at 0.32 + 0.18 = 0.5 and 0.22 + 0.25 = 0.47, the centre of the oval that portrait_picture
// paints.
SyntheticFace the_face() {
  SyntheticFace face;
  face.bbox = {0.32f, 0.22f, 0.36f, 0.5f};
  return face;
}

// A warm face-like oval with bright glints on the irises of the synthetic face (the glare the
// inpainting takes out), over a grey background with a little noise for the denoiser.
ImageRgba8 portrait_picture(std::uint32_t w, std::uint32_t h) {
  // The glints are placed from the irises of the same synthetic face that the tests use as
  // analysis, so picture and analysis agree at any size.
  const auto pack = SyntheticAnalysis(w, h).face(the_face()).pack();
  std::vector<std::array<std::uint32_t, 2>> glints;
  for (const auto& iris : {pack.faces[0].left_iris, pack.faces[0].right_iris}) {
    glints.push_back({static_cast<std::uint32_t>(iris[0] * static_cast<float>(w)),
                      static_cast<std::uint32_t>(iris[1] * static_cast<float>(h))});
  }
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  // A fixed seed gives the same pixels on every call, which the tests need when they compare
  // exports or write the picture twice.
  std::uint32_t seed = 7;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Unsigned arithmetic wraps at 32 bits by definition. The top four bits give 0 to 15, so the
      // grain runs from -8 to 7.
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 28) - 8;
      // The distance from the centre is measured in radii, 0.2 of the width and 0.28 of the
      // height. At 320 by 240 the oval reaches 64 pixels to each side and about 67 up and down.
      const float dx = (static_cast<float>(x) / static_cast<float>(w) - 0.5f) / 0.2f;
      const float dy = (static_cast<float>(y) / static_cast<float>(h) - 0.47f) / 0.28f;
      const bool face = dx * dx + dy * dy < 1.0f;
      bool lit = false;
      // A glint covers 11 columns, cx - 5 to cx + 5, and 6 rows, cy - 3 to cy + 2. The offsets are
      // added to x and y because subtracting them from an unsigned centre near the edge would
      // wrap.
      for (const auto& [cx, cy] : glints)
        lit |= y + 3 >= cy && y < cy + 3 && x + 5 >= cx && x < cx + 6;
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      const int base[3] = {face ? 200 : 90, face ? 150 : 100, face ? 125 : 110};
      for (int c = 0; c < 3; ++c) {
        // Glints get no grain. Everything else lies between 90 - 8 = 82 and 200 + 7 = 207, well
        // below the 252 of a glint.
        p[c] = lit ? 252 : static_cast<std::uint8_t>(std::clamp(base[c] + grain, 0, 255));
      }
      p[3] = 255;
    }
  }
  // The buffer holds exactly w * h * 4 bytes, which is the reason the result is dereferenced
  // without a check.
  return *ImageRgba8::from_raw(w, h, std::move(px));
}

// Starts real engines on a catalogue in a folder of its own and offers both export roads,
// open_export and batch_export, each returning the picture read back from the written file.
class DeliveredEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here skips the test body, but TearDown still runs, so it has to cope with members
    // that were never set.
    if (!provider_onnx_local::load_onnx_runtime()) GTEST_SKIP() << "ONNX Runtime not fetched";
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zavren-delivered-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir = made;
    auto opened = session_store::SessionStore::open_file(dir / "catalogue.db");
    ASSERT_TRUE(opened.has_value());
    store = *opened;
    auto engines = start_engines(store, dir / "data");
    ASSERT_TRUE(engines.has_value()) << engines.error();
    state.emplace(AppEngineState::create(std::move(*engines), RenderGraph::develop_chain()));
    // The module id and the file name differ, so the pairs tie them together: lama_inpaint is
    // imported from lama.onnx.
    for (const auto& [id, name] :
         {std::pair{"lama_inpaint", "lama"}, std::pair{"nafnet_denoise", "nafnet"}}) {
      auto imported = s()->ai->import_module_file(
          id, fs::path(ZAVREN_STAND_IN_MODELS_DIR) / (std::string(name) + ".onnx"));
      ASSERT_TRUE(imported) << imported.error().to_string();
    }
  }
  void TearDown() override {
    // The dispatcher was built from the state, so it goes first, and both go before the folder
    // that holds the catalogue and the engines' data.
    dispatcher.reset();
    state.reset();
    // With an error code a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  const AppEngineState& s() { return *state; }

  // The answer of `command` sent as the page sends it.
  contracts::json::Value call(std::string_view command, const std::string& args_text) {
    // Made on the first call, after SetUp has filled the state, and kept for later calls. It
    // carries the built-in handlers, so the commands really run.
    if (!dispatcher) {
      dispatcher = std::make_unique<Dispatcher>(Dispatcher::Services{s(), nullptr, nullptr},
                                                CommandHandlers::builtin(), 1, 1);
    }
    auto args = contracts::json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = contracts::json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    // An answer that does not parse has already failed the test; the empty value spares the caller
    // a bad dereference.
    return answer ? *answer : contracts::json::Value();
  }

  fs::path write_photo(const ImageRgba8& image, const std::string& name) {
    const fs::path photo = dir / name;
    // PNG is lossless, so the studio opens exactly the pixels that were painted.
    auto bytes = raw_io::encode_png_rgbx(image, 6);
    EXPECT_TRUE(bytes.has_value());
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
    return photo;
  }

  // batch_export passes an empty path here, because there the folder and batch_output_name decide
  // where the file lands.
  static exporter::ExportSettings png_to(const fs::path& path) {
    exporter::ExportSettings png;
    png.output_path = path.string();
    png.format = exporter::ExportFormat::Png8;
    return png;
  }

  // The open photo's export of `edit`.
  ImageRgba8 open_export(const PreviewAdjustments& edit, const std::string& name) {
    auto exported = export_current_photo_blocking(s(), png_to(dir / name), edit);
    EXPECT_TRUE(exported.has_value()) << (exported ? "" : exported.error());
    // Comparing decoded pixels rather than file bytes keeps the encoder's choices out of the
    // result.
    return testing::read_picture(dir / name);
  }

  // Batch › Export of `photo` with `edit` stored for it (none: the edit the studio stored).
  ImageRgba8 batch_export(const fs::path& photo, const std::optional<PreviewAdjustments>& edit,
                          const std::string& folder) {
    // A given edit is written over the photo's row first. Without one the row stays as a command
    // left it, so its stored step is what gets exported.
    if (edit) {
      EXPECT_TRUE(store->save_photo_edit(photo.string(), {}, *edit, {}, 0));
    }
    auto totals = export_photos(s(), {photo.string()}, (dir / folder).string(), png_to({}));
    EXPECT_TRUE(totals.has_value());
    // Counts the photo as exported, since export_photos could return totals even though the single
    // photo failed.
    EXPECT_EQ(totals ? totals->exported : 0u, 1u);
    return testing::read_picture(dir / folder / batch_output_name(photo, "png"));
  }

  fs::path dir;
  std::shared_ptr<session_store::SessionStore> store;
  // Optional because the state can be created only once SetUp has started the engines.
  std::optional<AppEngineState> state;
  std::unique_ptr<Dispatcher> dispatcher;
};

// One edit to send down both roads, given either as adjustments or as a command that places a
// step.
struct EditCase {
  const char* what;
  PreviewAdjustments edit;
  // A step placed on the open photo through its command (the document keeps it from then on).
  const char* command = nullptr;
  // Read only when command is set.
  const char* args = nullptr;
};

// Each of the first cases switches on one kind of stage, so a mismatch names its cause. The two
// command cases come last because their steps stay with the open photo and would show in later
// cases.
std::vector<EditCase> ai_edits() {
  PreviewAdjustments portrait;
  portrait.ai_portrait.enabled = true;
  portrait.ai_portrait.skin_smooth = 70;
  portrait.ai_portrait.eye_brighten = 80;
  PreviewAdjustments glare;
  glare.ai_portrait.enabled = true;
  glare.ai_portrait.glasses_glare_remove = 60;
  PreviewAdjustments denoise;
  denoise.ai_scene.enabled = true;
  denoise.ai_scene.deblur_strength = 60;
  PreviewAdjustments look;
  look.filters_fx.filter = {"sunset_golden_hour", 85.0f};
  // Combines the edits above in one, so the two roads must also agree when the stages work on each
  // other's results.
  PreviewAdjustments all = portrait;
  all.ai_portrait.glasses_glare_remove = 60;
  all.ai_scene = denoise.ai_scene;
  all.filters_fx = look.filters_fx;
  return {{"AI portrait", portrait},
          {"glasses glare", glare},
          {"AI denoise", denoise},
          {"look", look},
          {"all of them", all},
          {"generated layer",
           {},
           "gen_run_variations",
           R"({"request":{"mode":"generative_fill","prompt":"add flowers","seed":42017,)"
           R"("creativity":70,"identityFidelity":88,"outpaintPct":[0,0,0,0],"variations":1}})"},
          {"sky",
           {},
           "sky_apply_replacement",
           R"({"settings":{"preset":"alpine_blue","horizonY":0.56,"sceneRelight":55,)"
           R"("waterReflection":40,"edgeFeather":45,"shiftX":0,"customSkyPath":null}})"}};
}

TEST_F(DeliveredEdits, TheOpenPhotoAndBatchExportGiveTheSamePixels) {
  const fs::path photo = write_photo(portrait_picture(320, 240), "portrait.png");
  // The photo has to be open before the analysis can be put into its document. Setting it by hand
  // gives the AI stages a known face without running a detector.
  auto frame = open_photo_document(s(), photo);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  (*s()->document.lock())->ai_analysis =
      std::make_shared<const provider_onnx_local::AiVisionMaskPack>(
          SyntheticAnalysis(320, 240).face(the_face()).parsing(320, 240).pack());
  // The export without any edit is the baseline that shows whether a case changed the picture at
  // all.
  const ImageRgba8 plain = open_export({}, "plain.png");
  // Numbers the output names, so one case never reads the file of another. It is raised in the
  // batch name, after the open export has used the same number.
  int n = 0;
  for (const EditCase& c : ai_edits()) {
    SCOPED_TRACE(c.what);
    std::optional<PreviewAdjustments> stored = c.edit;
    if (c.command) {
      const contracts::json::Value answer = call(c.command, c.args);
      const contracts::json::Value* ok = answer.find("ok");
      ASSERT_TRUE(ok && ok->as_bool() && *ok->as_bool()) << answer.to_compact();
      stored.reset();  // the step was stored with the photo's edit
    }
    const ImageRgba8 opened = open_export(c.edit, "open" + std::to_string(n) + ".png");
    const ImageRgba8 batched = batch_export(photo, stored, "batch" + std::to_string(n++));
    // Without this check the test would pass even if both roads skipped the stage, since two
    // untouched exports are equal too.
    EXPECT_NE(opened, plain);
    EXPECT_EQ(batched, opened);
  }
}

// Batch > Export holds room for the layers a stored edit lays (a sky: one more develop to paint
// it on, its picture and the copy laid), beside the export itself.
TEST_F(DeliveredEdits, BatchExportHoldsRoomForTheLayersOfTheStoredEdit) {
  const fs::path photo = write_photo(portrait_picture(320, 240), "portrait.png");
  // The same picture under a second name, with no stored layers, so the layers alone can account
  // for the difference in room.
  const fs::path plain = write_photo(portrait_picture(320, 240), "plain.png");
  ASSERT_TRUE(open_photo_document(s(), photo).has_value());
  const contracts::json::Value answer =
      call("sky_apply_replacement",
           R"({"settings":{"preset":"alpine_blue","horizonY":0.56,"sceneRelight":55,)"
           R"("waterReflection":40,"edgeFeather":45,"shiftX":0,"customSkyPath":null}})");
  const contracts::json::Value* ok = answer.find("ok");
  ASSERT_TRUE(ok && ok->as_bool() && *ok->as_bool()) << answer.to_compact();
  // Serves as the share of both files, as they hold the same picture.
  const std::uint64_t share = estimated_export_bytes(photo);
  // 320 * 240 * 12 comes to 921,600 bytes on top of the plain share.
  const std::uint64_t sky = std::uint64_t{320} * 240 * (4 + 8);
  const std::vector<std::pair<fs::path, std::uint64_t>> cases = {{plain, share},
                                                                 {photo, share + sky}};
  for (const auto& [file, wanted] : cases) {
    SCOPED_TRACE(file.filename().string());
    // A new budget of 1 GiB per file, because peak keeps the highest amount held and would carry
    // over from the previous round.
    MemoryBudget budget(std::uint64_t{1} << 30);
    // One photo per run, so the peak is the room of a single export and not of several side by
    // side.
    const std::vector<std::string> one = {file.string()};
    auto totals = export_photos(s(), one, (dir / "budget").string(), png_to({}), &budget);
    ASSERT_TRUE(totals.has_value());
    EXPECT_EQ(totals->exported, 1u);
    // Equality checks both directions: holding too little for the layers fails, and so does
    // holding extra room for the plain photo.
    EXPECT_EQ(budget.peak(), wanted);
  }
}

// A photo that is not open takes the analysis the mask cache holds for its working picture, the
// one an analysis of the open photo looked at; without one its AI portrait runs without it.
TEST_F(DeliveredEdits, APhotoNotOpenTakesItsCachedAnalysis) {
  const fs::path photo = write_photo(portrait_picture(320, 240), "portrait.png");
  // Opened later in place of the portrait, which is how the portrait becomes a photo that is not
  // open.
  const fs::path other = write_photo(portrait_picture(64, 48), "other.png");
  const provider_onnx_local::AiVisionMaskPack pack =
      SyntheticAnalysis(320, 240).face(the_face()).parsing(320, 240).pack();
  PreviewAdjustments portrait;
  portrait.ai_portrait.enabled = true;
  portrait.ai_portrait.skin_smooth = 70;
  portrait.ai_portrait.eye_brighten = 80;

  auto frame = open_photo_document(s(), photo);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  // Exported before the analysis is set, this is the result expected when no analysis can be
  // found.
  const ImageRgba8 without = open_export(portrait, "without.png");
  (*s()->document.lock())->ai_analysis =
      std::make_shared<const provider_onnx_local::AiVisionMaskPack>(pack);
  const ImageRgba8 with = open_export(portrait, "with.png");
  // The two references must differ, or the comparisons below could not tell whether the analysis
  // was used; hence ASSERT, which stops the test here.
  ASSERT_NE(with, without);

  ASSERT_TRUE(open_photo_document(s(), other).has_value());
  // The analysis set above belonged to the open document and was never written to the mask cache,
  // so the batch works without it.
  EXPECT_EQ(batch_export(photo, portrait, "uncached"), without);

  // The analysis stored for the working picture, as analysing the open photo stores it.
  auto working = load_image_file(photo.string(), true, kOpenPhotoMaxEdge, *s()->color);
  ASSERT_TRUE(working.has_value());
  // The key is made from the size, the pixels and the modules' cache key. The picture must
  // therefore be loaded just as the studio loads an open photo, since another edge length would
  // give another key and the batch would miss the entry.
  const std::string fingerprint = provider_onnx_local::photo_fingerprint(
      working->image.width(), working->image.height(), working->image.data(),
      s()->ai->modules().analysis_cache_key());
  auto result = SyntheticAnalysis(320, 240).face(the_face()).parsing(320, 240).result();
  // The entry carries its own key, so it must match the fingerprint it is written under.
  result.photo_hash = fingerprint;
  ASSERT_TRUE(s()->ai->mask_cache().write(fingerprint, result));
  // Same photo and same edit as in the uncached run. The cache entry is the one thing that
  // changed, and it brings the result to that of the open photo.
  EXPECT_EQ(batch_export(photo, portrait, "cached"), with);
}

}  // namespace
}  // namespace zavren::backend
