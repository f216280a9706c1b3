/*
 * Checks which entries of a module list reach the analysis and which reach the cache key. One list
 * of complete and incomplete entries goes through both collect_enabled_models and
 * cache_key_module_entries, and the results are compared whole, so their order counts too. The
 * cache key side is wider: it keeps an enabled, verified entry that lacks a path or a digest,
 * where the model side drops it.
 */
#include "zavren/provider_onnx_local/module_selections.hpp"

#include <gtest/gtest.h>

namespace zavren::provider_onnx_local {
namespace {

AiModuleInfo module(std::string id, AiModuleInstallState status, bool enabled,
                    std::optional<std::string> path, std::optional<std::string> sha) {
  AiModuleInfo m;
  m.id = std::move(id);
  m.status = status;
  m.enabled = enabled;
  m.installed_path = std::move(path);
  m.installed_sha256 = std::move(sha);
  return m;
}

TEST(ModuleSelections, OnlyEnabledVerifiedModulesTakePart) {
  using S = AiModuleInstallState;
  const std::vector<AiModuleInfo> list = {
      module("a_verified", S::InstalledVerified, true, "/m/a", "da"),
      module("b_disabled", S::InstalledVerified, false, "/m/b", "db"),
      module("c_mismatch", S::ChecksumMismatch, true, "/m/c", "dc"),
      module("d_corrupt", S::Corrupt, true, "/m/d", std::nullopt),
      module("e_no_digest", S::InstalledVerified, true, "/m/e", std::nullopt),
      module("f_no_path", S::InstalledVerified, true, std::nullopt, "df"),
      module("g_verified", S::InstalledVerified, true, "/m/g", "dg"),
  };
  EXPECT_EQ(
      collect_enabled_models(list),
      (std::vector<EnabledModel>{{"a_verified", "/m/a", "da"}, {"g_verified", "/m/g", "dg"}}));
  // A missing digest is written as the word none, so the entry still marks the key.
  EXPECT_EQ(cache_key_module_entries(list),
            (std::vector<std::string>{"a_verified:da", "e_no_digest:none", "f_no_path:df",
                                      "g_verified:dg"}));
  EXPECT_TRUE(collect_enabled_models({}).empty());
  EXPECT_TRUE(cache_key_module_entries({}).empty());
}

}  // namespace
}  // namespace zavren::provider_onnx_local
