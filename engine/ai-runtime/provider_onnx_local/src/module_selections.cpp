/*
 * Filters a module list down to the modules that are enabled and verified as installed, giving
 * either the models to load or the id:digest strings for a cache key.
 */
#include "zavren/provider_onnx_local/module_selections.hpp"

namespace zavren::provider_onnx_local {

namespace {
bool takes_part(const AiModuleInfo& m) {
  return m.enabled && m.status == AiModuleInstallState::InstalledVerified;
}
}  // namespace

std::vector<EnabledModel> collect_enabled_models(const std::vector<AiModuleInfo>& modules) {
  std::vector<EnabledModel> out;
  out.reserve(4);
  for (const AiModuleInfo& m : modules) {
    if (!takes_part(m) || !m.installed_path || !m.installed_sha256) continue;
    out.push_back(EnabledModel{m.id, *m.installed_path, *m.installed_sha256});
  }
  return out;
}

std::vector<std::string> cache_key_module_entries(std::vector<AiModuleInfo> modules) {
  std::vector<std::string> out;
  for (AiModuleInfo& m : modules) {
    if (!takes_part(m)) continue;
    std::string entry = std::move(m.id);
    entry.push_back(':');
    // A module without a digest still gets an entry, such as lama_inpaint:none, whereas
    // collect_enabled_models drops it.
    entry.append(m.installed_sha256 ? *m.installed_sha256 : std::string("none"));
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zavren::provider_onnx_local
