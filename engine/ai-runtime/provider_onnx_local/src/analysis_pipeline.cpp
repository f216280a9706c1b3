/*
 * Runs the analysis models over one photo in a fixed order and gathers their outputs into one
 * result. Every stage goes through the same wrapper, which finds the model, checks its inputs,
 * times the run and turns a failure into a warning, so one failing model does not end the
 * analysis. The face detector comes first because its candidates feed the landmark and parsing
 * stages, and parsing also takes the landmark faces. At the end the outputs are packed into one
 * mask pack, and what the caller needs directly moves into the result.
 */
#include "zavren/provider_onnx_local/analysis_pipeline.hpp"

#include <chrono>

#include "zavren/provider_onnx_local/analysis_stages.hpp"
#include "zavren/provider_onnx_local/model_signature.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"

namespace zavren::provider_onnx_local {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time does not distort the figure; fractions of
// a millisecond are kept.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pointer leads into `models` and holds only while that list is unchanged. Null tells the
// stage wrapper to skip the stage.
const EnabledModel* find_model(const std::vector<EnabledModel>& models, std::string_view id) {
  for (const EnabledModel& m : models) {
    if (m.module_id == id) return &m;  // the first entry wins
  }
  return nullptr;
}

// The stages' outputs until the assembly.
struct StageOutputs {
  // A stage that is skipped or fails leaves its member as constructed, so later stages and the
  // assembly need not ask what ran.
  std::vector<FaceCandidate> candidates;
  std::vector<AiFaceDetection> faces;
  std::vector<AiBodyPose> poses;
  ParsingOutput parsing;
  MapOutput depth;
  MapOutput matte;
};

}  // namespace

// A pack that cannot be encoded gives nullopt, so the analysis keeps its other results and goes
// without the pack.
std::optional<std::string> encode_mask_pack(const AiVisionMaskPack& pack) {
  auto packed = pack.to_gz_b64();
  if (!packed) return std::nullopt;
  return std::move(packed).value();
}

AiPhotoAnalysisResult run_analysis_pipeline(OnnxEngine& engine, std::string fingerprint,
                                            const contracts::ImageRgba8& image,
                                            const std::vector<EnabledModel>& models,
                                            std::vector<FaceCandidate>* candidates_out,
                                            AnalysisTrace* trace) {
  const auto start = Clock::now();
  AiPhotoAnalysisResult result;
  result.photo_hash = std::move(fingerprint);
  result.width = image.width();
  result.height = image.height();
  result.from_cache = false;
  // Reported as it is when no stage succeeds; otherwise the last successful stage replaces it.
  AiExecutionProvider provider = engine.engine_active_provider();
  StageOutputs out;

  // Runs one stage when its module is enabled: on success the stage keeps its output, sets the
  // provider and (but for the face detector) lists its module; on failure it adds one warning
  // and leaves everything else as it was.
  auto stage = [&](std::string_view id, auto&& body) {
    const EnabledModel* m = models.empty() ? nullptr : find_model(models, id);
    // A skipped stage leaves neither a warning nor a trace entry.
    if (m == nullptr) return;
    const auto began = Clock::now();
    RunClock clock;
    // The body writes to this copy, so a provider set by a stage that then fails does not reach
    // the result.
    AiExecutionProvider used = provider;
    // A model that cannot take what the stage feeds is named as such, not as a failed run.
    Result<void, EngineError> done = check_stage_inputs(id, m->model_path);
    if (done) done = body(*m, used, clock);
    if (done) {
      provider = used;
      if (id != "yunet_face_detector") result.active_modules_used.emplace_back(id);
    } else {
      result.warnings.push_back(stage_warning(id, done.error().to_string()));
    }
    // The first time covers the whole stage with its input check; clock.run_ms is what the body
    // counted and keeps its initial value when the check failed.
    if (trace != nullptr) {
      trace->stages.push_back({std::string(id), ms_since(began), clock.run_ms, done.has_value()});
    }
  };

  // ZAVREN_TRY leaves the body on an error, so the candidates are assigned only after a successful
  // detection.
  stage("yunet_face_detector",
        [&](const EnabledModel& m, AiExecutionProvider& used,
            RunClock& clock) -> Result<void, EngineError> {
          out.candidates =
              ZAVREN_TRY(detect_faces(engine, image.data(), image.width(), image.height(),
                                      m.model_path, m.sha_key, used, &clock));
          return {};
        });
  // The candidates may be empty because the detector was skipped, failed or found nothing; this
  // stage runs all the same.
  stage("mediapipe_face_landmarker",
        [&](const EnabledModel& m, AiExecutionProvider& used,
            RunClock& clock) -> Result<void, EngineError> {
          out.faces =
              ZAVREN_TRY(run_landmark_stage(engine, image, m, out.candidates, used, &clock));
          return {};
        });
  stage("bisenet_face_parsing",
        [&](const EnabledModel& m, AiExecutionProvider& used,
            RunClock& clock) -> Result<void, EngineError> {
          out.parsing = ZAVREN_TRY(
              run_parsing_stage(engine, image, m, out.faces, out.candidates, used, &clock));
          return {};
        });
  // This stage and the two below take only the photo. Moving them would change the order of
  // warnings and module names and perhaps the reported provider, but not their inputs.
  stage("rtmpose_body",
        [&](const EnabledModel& m, AiExecutionProvider& used,
            RunClock& clock) -> Result<void, EngineError> {
          out.poses = ZAVREN_TRY(run_pose_stage(engine, image, m, used, &clock));
          return {};
        });
  stage("depth_anything_v2_small",
        [&](const EnabledModel& m, AiExecutionProvider& used,
            RunClock& clock) -> Result<void, EngineError> {
          out.depth = ZAVREN_TRY(run_depth_stage(engine, image, m, used, &clock));
          return {};
        });
  stage("birefnet_subject_matte",
        [&](const EnabledModel& m, AiExecutionProvider& used,
            RunClock& clock) -> Result<void, EngineError> {
          out.matte = ZAVREN_TRY(run_matte_stage(engine, image, m, used, &clock));
          return {};
        });

  // Assembly: the maps move into the pack, the pack is packed and released.
  const auto assembly = Clock::now();
  {
    AiVisionMaskPack pack;
    pack.photo_hash = result.photo_hash;
    pack.width = image.width();
    pack.height = image.height();
    // Faces and poses are copied because the result still needs them below; the map bytes are
    // moved, as only the pack holds them.
    pack.faces = out.faces;
    pack.poses = out.poses;
    pack.parsing_w = out.parsing.width;
    pack.parsing_h = out.parsing.height;
    pack.parsing_classes = std::move(out.parsing.classes);
    pack.matte_w = out.matte.width;
    pack.matte_h = out.matte.height;
    pack.subject_matte = std::move(out.matte.bytes);
    pack.depth_w = out.depth.width;
    pack.depth_h = out.depth.height;
    pack.depth_map = std::move(out.depth.bytes);
    result.mask_pack_gz_b64 = encode_mask_pack(pack);
  }
  // Taken after the encoding, so the figure covers the stages and the packing, not inference
  // alone.
  result.inference_ms = ms_since(start);
  result.provider_used = provider;
  result.engine_source = engine_source_for(provider);
  result.faces = std::move(out.faces);
  result.poses = std::move(out.poses);
  // Without a preview the result's field keeps its default instead of receiving an empty text; the
  // same goes for the matte and the depth map.
  if (!out.parsing.preview_url.empty()) {
    result.face_parsing_preview_url = std::move(out.parsing.preview_url);
  }
  if (!out.matte.preview_url.empty()) {
    result.subject_matte_preview_url = std::move(out.matte.preview_url);
  }
  if (!out.depth.preview_url.empty()) {
    result.depth_map_preview_url = std::move(out.depth.preview_url);
  }
  // The trace copies the candidates, so this must come before they are moved to `candidates_out`.
  if (trace != nullptr) {
    trace->assembly_ms = ms_since(assembly);
    trace->candidates = out.candidates;
  }
  if (candidates_out != nullptr) *candidates_out = std::move(out.candidates);
  return result;
}

}  // namespace zavren::provider_onnx_local
