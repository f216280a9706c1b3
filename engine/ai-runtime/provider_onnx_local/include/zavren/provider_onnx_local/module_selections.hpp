// Selections over the module list: the models an analysis runs with, and the per-module
// entries of the analysis cache key. A module takes part only while it is enabled and its
// status is installed_verified.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "zavren/provider_onnx_local/module_records.hpp"

namespace zavren::provider_onnx_local {

// One model of an analysis: module id, model file path, SHA key (the installed digest).
struct EnabledModel {
  std::string module_id;
  std::string model_path;
  std::string sha_key;
  bool operator==(const EnabledModel&) const = default;
};

// The enabled, verified modules that have both an installed path and digest, in list order.
std::vector<EnabledModel> collect_enabled_models(const std::vector<AiModuleInfo>& modules);

// "<id>:<installed digest>" (or "<id>:none") of every enabled, verified module, in list order.
std::vector<std::string> cache_key_module_entries(std::vector<AiModuleInfo> modules);

}  // namespace zavren::provider_onnx_local
