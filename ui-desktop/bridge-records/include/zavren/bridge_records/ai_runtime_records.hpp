// The replies of the AI module manager and of the photo analysis: the runtime status, the module
// list, a module's verification, clearing the mask cache, the analysis reply and the reply of a
// free-text edit request.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/prompt_assistant/prompt_outcome.hpp"
#include "zavren/provider_onnx_local/analysis_result.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"
#include "zavren/provider_onnx_local/module_records.hpp"

namespace zavren::bridge_records {

using provider_onnx_local::AiExecutionProvider;
using provider_onnx_local::AiPhotoAnalysisResult;

// The module and runtime records belong to the AI provider; the replies here carry them.
using provider_onnx_local::AiModuleInfo;
using provider_onnx_local::AiModuleInstallState;
using provider_onnx_local::AiRuntimeStatus;
using provider_onnx_local::default_ort_version_text;

using provider_onnx_local::FaceDetectorStatus;

struct AiModulesStatus {
  AiRuntimeStatus runtime;
  std::vector<AiModuleInfo> modules;
  // The face detector the face modules work on (absent where the reply was made without it).
  std::optional<FaceDetectorStatus> face_detector;
  bool operator==(const AiModulesStatus&) const = default;
};

struct ModuleVerifyResult {
  AiRuntimeStatus runtime;
  AiModuleInfo verified;
  std::vector<AiModuleInfo> modules;
  bool operator==(const ModuleVerifyResult&) const = default;
};

struct MaskCacheClearResult {
  AiRuntimeStatus runtime;
  std::uint64_t removed_entries = 0;
  bool operator==(const MaskCacheClearResult&) const = default;
};

struct PhotoAnalysisResponse {
  AiPhotoAnalysisResult analysis;
  AiRuntimeStatus runtime;
  std::optional<PreviewFrame> rendered_frame;
};

// What a typed edit request was understood as, with the settings it leads to.
using PromptInterpretation = prompt_assistant::PromptEditOutcome;

struct PromptEditResult {
  PromptInterpretation result;
  std::optional<PreviewFrame> frame;
  std::optional<AiPhotoAnalysisResult> analysis;
  std::optional<AiRuntimeStatus> runtime;  // none when the studio runs without an AI provider
};

}  // namespace zavren::bridge_records
