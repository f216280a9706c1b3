#include <gtest/gtest.h>

#include <limits>

#include "bridge_test_support.hpp"
#include "zavren/bridge_records/ai_runtime_records.hpp"
#include "zavren/bridge_records/ai_runtime_records_json.hpp"
#include "zavren/bridge_records/diagnostics_records.hpp"
#include "zavren/bridge_records/export_records.hpp"
#include "zavren/bridge_records/generative_replies.hpp"
#include "zavren/bridge_records/generative_replies_json.hpp"
#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/bridge_records/preview_frame_json.hpp"
#include "zavren/bridge_records/reply_body.hpp"
#include "zavren/bridge_records/session_records.hpp"
#include "zavren/bridge_records/session_records_json.hpp"
#include "zavren/bridge_records/timeline_records.hpp"
#include "zavren/bridge_records/timeline_records_json.hpp"

namespace zavren::bridge_records {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

DiagnosticsReport pure_math_report() {
  DiagnosticsReport r;
  r.hardware.driver_info = "no Vulkan device";
  r.active_mode = EngineMode::PureMath;
  r.active_provider_name = std::string(active_provider_name(EngineMode::PureMath));
  r.capabilities = {
      {"raw_develop", "cap.raw", "develop", false, true, true, "Apache-2.0", 0},
      {"color_icc", "cap.icc", "color", false, true, true, "MIT", 1},
      {"color_icc", "cap.icc2", "color", false, true, false, "MIT", 2},
  };
  sort_capabilities(r.capabilities);
  r.dag_schedule = {"stage1_raw_decode", "stage2_optics_crop"};
  r.detached_panels = {"histogram"};
  r.color_status.monitor_icc_name = "sRGB IEC61966-2.1 (System Fallback)";
  r.recovery_info.recovered_from_unclean_exit = true;
  r.recovery_info.last_folder_path = "/photos/wedding";
  r.recovery_info.restored_edits_count = 12;
  r.recovery_info.recovered_at_ms = 1765950000000;
  r.recent_folders = {{"/photos/wedding", "wedding"}};
  r.ai_runtime.models_dir = "/home/u/.local/share/ZavrenStudio/models";
  return r;
}

TEST(Diagnostics, GoldenPureMathReport) {
  const DiagnosticsReport r = pure_math_report();
  test::expect_golden("diagnostics_pure_math.json", to_ipc_body(r));
}

TEST(Diagnostics, CapabilitiesSortByIdKeepingTies) {
  const DiagnosticsReport r = pure_math_report();
  ASSERT_EQ(r.capabilities.size(), 3u);
  EXPECT_EQ(r.capabilities[0].name_key, "cap.icc");
  EXPECT_EQ(r.capabilities[1].name_key, "cap.icc2");
  EXPECT_EQ(r.capabilities[2].id, "raw_develop");
  EXPECT_EQ(active_provider_name(EngineMode::LocalAiOffline),
            "Zavren Local ONNX AI Engine (100% Offline)");
}

TEST(Diagnostics, OpticsReplies) {
  EXPECT_EQ(to_ipc_body(OpticsAutoMatch{}),
            R"({"matchedCamera":null,"matchedLens":null,"detectedFocalMm":null,)"
            R"("detectedApertureF":null,"confidence":0.0})");
  EXPECT_EQ(to_ipc_body(std::vector<OpticsLensEntry>{}), "[]");
  OpticsLensEntry lens{"canon-ef-50", "Canon", "EF 50mm f/1.8", "Canon EF", 1.0f, true,
                       false,         true,    50.0f,           50.0f};
  EXPECT_EQ(to_ipc_body(std::vector<OpticsLensEntry>{lens}),
            R"([{"id":"canon-ef-50","maker":"Canon","model":"EF 50mm f/1.8","mount":"Canon EF",)"
            R"("cropFactor":1.0,"hasDistortion":true,"hasTca":false,"hasVignetting":true,)"
            R"("minFocalMm":50.0,"maxFocalMm":50.0}])");
}

TEST(AiRuntime, StatusWithNoEngineLoaded) {
  AiRuntimeStatus s;
  s.models_dir = "/m";
  EXPECT_EQ(to_ipc_body(s), R"({"workerRunning":false,"workerPid":null,"isolatedProcess":false,)"
                            R"("activeProvider":"cpu","availableProviders":["cpu"],)"
                            R"("ortVersion":"ONNX Runtime 1.31","modelsDir":"/m","cacheEntries":0,)"
                            R"("cacheSizeBytes":0,"gpuDeviceName":null,"gpuVramUsedMb":null,)"
                            R"("gpuVramTotalMb":null})");
}

TEST(AiRuntime, ModuleAndReplies) {
  AiModuleInfo m;
  m.id = "yunet_face_detector";
  m.name_key = "ai.yunet";
  m.description_key = "ai.yunet.desc";
  m.category = "faces";
  m.license = "MIT";
  m.stage = 4;
  m.filename = "face_detection_yunet_2023mar.onnx";
  m.expected_size_mb = 1;
  const std::string module_text =
      R"({"id":"yunet_face_detector","nameKey":"ai.yunet","descriptionKey":"ai.yunet.desc",)"
      R"("category":"faces","license":"MIT","stage":4,)"
      R"("filename":"face_detection_yunet_2023mar.onnx","expectedSha256":null,)"
      R"("installedSha256":null,"expectedSizeMb":1,"installedSizeBytes":0,)"
      R"("status":"not_installed","enabled":false,"installedPath":null,"isBuiltinPack":false})";
  EXPECT_EQ(to_ipc_body(m), module_text);
  MaskCacheClearResult cleared{AiRuntimeStatus{}, 3};
  const std::string cleared_text = to_ipc_body(cleared);
  EXPECT_TRUE(cleared_text.starts_with(R"({"runtime":{"workerRunning":false,)")) << cleared_text;
  EXPECT_TRUE(cleared_text.ends_with(R"(},"removedEntries":3})")) << cleared_text;
  PhotoAnalysisResponse analysis;
  analysis.analysis.photo_hash = "abc";
  const std::string analysis_text = to_ipc_body(analysis);
  EXPECT_TRUE(analysis_text.starts_with(R"({"analysis":{"photoHash":"abc",)")) << analysis_text;
  EXPECT_TRUE(analysis_text.ends_with(R"(},"renderedFrame":null})")) << analysis_text;
}

TEST(AiRuntime, PromptEditResultWritesAbsentMembersAsNull) {
  PromptEditResult r;
  r.result.prompt = "warmer please";
  r.result.recognized = true;
  r.result.applied_actions = {"Warmth +12"};
  const std::string text = to_ipc_body(r);
  EXPECT_TRUE(text.starts_with(
      R"({"result":{"prompt":"warmer please","recognized":true,)"
      R"("needsAiAnalysis":false,"appliedActions":["Warmth +12"],"adjustments":{)"))
      << text;
  EXPECT_NE(
      text.find(R"("autonomousMode":null,"suggestedSceneId":null,"diagnosticNotes":[],)"
                R"("offersBackdropPicker":false},"frame":null,"analysis":null,"runtime":null})"),
      std::string::npos);
}

TEST(SessionReplies, FolderScanCountsAndNulls) {
  SessionPhotoItem ok;
  ok.path = "/s/a.cr2";
  ok.filename = "a.cr2";
  ok.format = "CR2";
  ok.is_raw = true;
  SessionPhotoItem bad;
  bad.path = "/s/b.jpg";
  bad.filename = "b.jpg";
  bad.format = "JPG";
  bad.error = "Image decode error: truncated";
  const SessionFolderScan scan = make_session_folder_scan("/s", "s", {ok, bad}, 1.5);
  EXPECT_EQ(scan.total_count, 2u);
  EXPECT_EQ(scan.raw_count, 1u);
  EXPECT_EQ(scan.error_count, 1u);
  const std::string text = to_ipc_body(scan);
  EXPECT_TRUE(text.starts_with(R"({"folderPath":"/s","folderName":"s","totalCount":2,"rawCount":1,)"
                               R"("errorCount":1,"scanMs":1.5,"items":[{"path":"/s/a.cr2",)"))
      << text;
  EXPECT_NE(text.find(R"("thumbnailDataUrl":null,"exif":{)"), std::string::npos);
  EXPECT_NE(text.find(R"("culling":{"rating":0,"flag":"none","colorLabel":"none"},)"
                      R"("hasEdits":false,"error":null})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("error":"Image decode error: truncated"}]})"), std::string::npos);
  EXPECT_EQ(to_ipc_body(make_session_folder_scan("/e", "e", {}, 0.0)),
            R"({"folderPath":"/e","folderName":"e","totalCount":0,"rawCount":0,"errorCount":0,)"
            R"("scanMs":0.0,"items":[]})");
  EXPECT_EQ(optional_frame_to_ipc_body(std::nullopt), "null");
}

TEST(SessionReplies, SmallRecords) {
  EXPECT_EQ(to_ipc_body(AppRecoveryState{false, std::nullopt, std::nullopt, 0, 5}),
            R"({"recoveredFromUncleanExit":false,"lastFolderPath":null,"lastPhotoPath":null,)"
            R"("restoredEditsCount":0,"recoveredAtMs":5})");
  EXPECT_EQ(to_ipc_body(std::vector<SmartCullVerdict>{
                {"/s/a.jpg", "a.jpg", 2, true, kNaN, false, contracts::PhotoFlag::Reject}}),
            R"([{"path":"/s/a.jpg","filename":"a.jpg","facesCount":2,"blinkDetected":true,)"
            R"("sharpnessScore":null,"isSoftFocus":false,"recommendedFlag":"reject"}])");
  EXPECT_EQ(
      to_ipc_body(SemanticSearchHit{"/s/a.jpg", "a.jpg", kNaN, {"bride", "veil"}}),
      R"({"path":"/s/a.jpg","filename":"a.jpg","score":null,"matchedTags":["bride","veil"]})");
  EXPECT_EQ(to_ipc_body(BurstGroup{7, "/s/b.jpg", "b.jpg", {"/s/a.jpg", "/s/b.jpg"}, 0.5f}),
            R"({"groupId":7,"bestPath":"/s/b.jpg","bestFilename":"b.jpg",)"
            R"("memberPaths":["/s/a.jpg","/s/b.jpg"],"bestSharpness":0.5})");
  EXPECT_EQ(to_ipc_body(ProofingGalleryResult{"/o/index.html", 24, 1024}),
            R"({"outputPath":"/o/index.html","photoCount":24,"fileSizeBytes":1024})");
  EXPECT_EQ(to_ipc_body(ClientPicksImportResult{3, 2, {"/s/a.jpg", "/s/b.jpg"}, {"/s/b.jpg"}}),
            R"({"requestedPicks":3,"matchedInSession":2,"matchedPaths":["/s/a.jpg","/s/b.jpg"],)"
            R"("failedPaths":["/s/b.jpg"]})");
  EXPECT_EQ(to_ipc_body(StyleTrainingReport{"Warm", 10, 0.5f, 0.25f, 8.0f, -2.0f, false, 900.0}),
            R"({"styleName":"Warm","photosAnalyzed":10,"avgLuma":0.5,"avgContrast":0.25,)"
            R"("warmthBias":8.0,"tintBias":-2.0,"monochromeDetected":false,"trainMs":900.0})");
}

// A recipe as it crosses the bridge: all ten members in order, texts as {en, es, pl}.
recipes_engine::OneClickRecipe sample_recipe(std::string id) {
  recipes_engine::OneClickRecipe r;
  r.id = std::move(id);
  r.category = "studio";
  r.name = {"Warm", "Cálido", "Ciepły"};
  r.description = {"d", "", ""};
  r.is_custom = true;
  return r;
}

TEST(SessionReplies, StyleTrainingResultCarriesTheSavedRecipeAndTheList) {
  const auto recipe = sample_recipe("custom-warm");
  StyleTrainingResult result{StyleTrainingReport{"Warm", 2, 0.5f, 0.25f, 1.0f, 0.0f, false, 9.0},
                             recipe,
                             {sample_recipe("wedding-editorial"), recipe}};
  const std::string body = to_ipc_body(result);
  const std::string recipe_body = to_ipc_body(recipe);
  EXPECT_EQ(recipe_body.rfind(R"({"id":"custom-warm","category":"studio","childSafe":false,)"
                              R"("requiresAi":false,"tag":"","accentGradient":"",)"
                              R"("name":{"en":"Warm","es":"Cálido","pl":"Ciepły"},)"
                              R"("description":{"en":"d","es":"","pl":""},"adjustments":{)",
                              0),
            0u);
  const std::string_view tail = R"(},"isCustom":true,"changes":null,"version":2})";
  EXPECT_EQ(recipe_body.substr(recipe_body.size() - tail.size()), tail);
  EXPECT_EQ(body, R"({"report":)" + to_ipc_body(result.report) + R"(,"recipe":)" + recipe_body +
                      R"(,"recipes":[)" + to_ipc_body(result.recipes[0]) + "," + recipe_body +
                      "]}");
  // The preset import's reply: [recipe, frame or null].
  EXPECT_EQ(pair_to_ipc_body(recipe, std::optional<PreviewFrame>()), "[" + recipe_body + ",null]");
}

TEST(ExportReplies, BatchReports) {
  EXPECT_EQ(to_ipc_body(BatchSyncReport{4, 3, 1, 12.25}),
            R"({"totalRequested":4,"syncedCount":3,"failedCount":1,"elapsedMs":12.25})");
  // Every photo failed: nothing exported, all counted as failed.
  EXPECT_EQ(to_ipc_body(make_batch_export_report("/out", 5, 0, 0, 3.0)),
            R"({"outputDir":"/out","totalRequested":5,"exportedCount":0,"failedCount":5,)"
            R"("totalBytes":0,"elapsedMs":3.0,"failures":[],"fromEmbeddedPreview":[]})");
  // Each failed photo with its reason, in the order asked.
  EXPECT_EQ(to_ipc_body(make_batch_export_report(
                "/out", 2, 1, 10, 1.0, {{"/s/b.jpg", "Export error: No space left on device"}})),
            R"({"outputDir":"/out","totalRequested":2,"exportedCount":1,"failedCount":1,)"
            R"("totalBytes":10,"elapsedMs":1.0,"failures":[{"path":"/s/b.jpg",)"
            R"("error":"Export error: No space left on device"}],"fromEmbeddedPreview":[]})");
  EXPECT_EQ(make_batch_export_report("/out", 2, 3, 0, 0).failed_count, 0u);
}

struct Step {
  std::string id, label, kind;
  bool enabled = true;
};

TEST(Timeline, RowsFollowPositionAndCursor) {
  const std::vector<Step> steps = {{"op-a", "Exposure", "develop", true},
                                   {"op-b", "Backdrop \"Cream\"", "backdrop", false},
                                   {"op-c", "Żółw \\ sky", "sky", true}};
  struct Row {
    std::uint64_t cursor;
    std::uint64_t want_cursor;
    std::vector<bool> active;
    bool can_undo, can_redo;
  };
  const Row rows[] = {
      {0, 0, {false, false, false}, false, true},
      {2, 2, {true, true, false}, true, true},
      {3, 3, {true, true, true}, true, false},
      {9, 3, {true, true, true}, true, false},  // a cursor above the steps is lowered
  };
  for (const Row& r : rows) {
    const TimelineState s = make_timeline_state(steps, r.cursor);
    EXPECT_EQ(s.cursor, r.want_cursor);
    EXPECT_EQ(s.total, 3u);
    EXPECT_EQ(s.can_undo, r.can_undo);
    EXPECT_EQ(s.can_redo, r.can_redo);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s.steps[i].index, i + 1);
      EXPECT_EQ(s.steps[i].active, r.active[i]) << r.cursor << " " << i;
    }
    // A step switched off within the cursor stays active; only enabled tells.
    EXPECT_FALSE(s.steps[1].enabled);
  }
  EXPECT_EQ(
      timeline_state_to_ipc_body(make_timeline_state(steps, 2)),
      R"({"cursor":2,"total":3,"canUndo":true,"canRedo":true,"steps":[)"
      R"({"id":"op-a","index":1,"label":"Exposure","category":"develop","enabled":true,"active":true},)"
      R"({"id":"op-b","index":2,"label":"Backdrop \"Cream\"","category":"backdrop","enabled":false,"active":true},)"
      R"({"id":"op-c","index":3,"label":"Żółw \\ sky","category":"sky","enabled":true,"active":false}],)"
      R"("renderedFrame":null})");
  EXPECT_EQ(
      timeline_state_to_ipc_body(make_timeline_state(std::vector<Step>{}, 4)),
      R"({"cursor":0,"total":0,"canUndo":false,"canRedo":false,"steps":[],"renderedFrame":null})");
}

TEST(Timeline, RenderedFrameIsWrittenWhole) {
  TimelineState s = make_timeline_state(std::vector<Step>{{"op-a", "A", "develop", true}}, 1);
  s.rendered_frame = PreviewFrame{};
  s.rendered_frame->history_label = "A";
  const std::string body = timeline_state_to_ipc_body(s);
  const std::string frame = preview_frame_to_ipc_body(*s.rendered_frame);
  EXPECT_TRUE(body.ends_with(R"(],"renderedFrame":)" + frame + "}"));
}

}  // namespace
}  // namespace zavren::bridge_records

namespace zavren::bridge_records {
namespace {

TEST(GenerativeReplies, RecommendedTierFollowsTheGpuMemory) {
  using generative_engine::GenerativeTier;
  const std::pair<std::optional<std::uint32_t>, GenerativeTier> cases[] = {
      {std::nullopt, GenerativeTier::CpuLocal}, {0, GenerativeTier::CpuLocal},
      {3499, GenerativeTier::CpuLocal},         {3500, GenerativeTier::Light4Gb},
      {7499, GenerativeTier::Light4Gb},         {7500, GenerativeTier::StudioPro8Gb},
      {11499, GenerativeTier::StudioPro8Gb},    {11500, GenerativeTier::Ultra12Gb},
  };
  for (const auto& [vram, tier] : cases) {
    EXPECT_EQ(recommended_tier_for_vram(vram), tier) << (vram ? *vram : -1);
  }
}

TEST(GenerativeReplies, Forms) {
  EXPECT_EQ(
      to_ipc_body(PromptClassification{generative_engine::PromptRoute::GenerativePixelSynthesis,
                                       generative_engine::GenerativeMode::HarmonizedBackdrop}),
      R"({"route":"generative_pixel_synthesis","suggestedMode":"harmonized_backdrop"})");
  GenerativeStatus status{recommended_tier_for_vram(std::nullopt), std::nullopt, false, "/m", {}};
  EXPECT_EQ(to_ipc_body(status),
            R"({"recommendedTier":"cpu_local","detectedVramMb":null,"sdRuntimeInstalled":false,)"
            R"("modelsDir":"/m","packs":[]})");
  GenerativeRunResponse run;
  run.variations.push_back({"v1", 42, "Variation 1", "cpu", "data:image/jpeg;base64,AA", 2, 1});
  run.active_variation_id = "v1";
  run.layer_id = "l1";
  const std::string body = to_ipc_body(run);
  EXPECT_EQ(body.rfind(R"({"variations":[{"id":"v1","seed":42,"label":"Variation 1",)"
                       R"("backendUsed":"cpu","previewDataUrl":"data:image/jpeg;base64,AA",)"
                       R"("width":2,"height":1}],"activeVariationId":"v1","layerId":"l1",)"
                       R"("layerState":{"width":0,)",
                       0),
            0u);
  EXPECT_EQ(body.substr(body.size() - 23), R"(},"renderedFrame":null})");
}

}  // namespace
}  // namespace zavren::bridge_records
