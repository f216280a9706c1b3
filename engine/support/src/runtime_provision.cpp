/*
 * Finds a runtime program or installs it on demand. An existing one ends the work before any
 * folder or network is touched. Otherwise control runs in a fixed order: make the folders, fetch
 * and parse the release list, pick an asset URL, look up its pinned digest, download, unpack, and
 * look again. The first step that fails ends the run with a RuntimeFailure naming that step, so a
 * caller can tell a lookup problem from a digest mismatch.
 */
#include "zavren/support/runtime_provision.hpp"

#include <system_error>

#include "zavren/support/https_fetch.hpp"
#include "zavren/support/private_folder.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::support {

namespace fs = std::filesystem;

namespace {
Err<RuntimeFailure> failure(RuntimeStep step, std::string text = {}) {
  RuntimeFailure f;
  f.step = step;
  f.text = std::move(text);
  return Err(std::move(f));
}
}  // namespace

RuntimeSearch RuntimeSearch::for_this_process() {
  RuntimeSearch s;
  std::error_code ec;
  // The kernel's link names the running binary whatever the working directory or argv[0]; if it
  // cannot be read, program_dir keeps its default.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) s.program_dir = exe.parent_path();
#ifdef ZAVREN_DEVELOPMENT_BUILD
  const fs::path cwd = fs::current_path(ec);
  if (!ec) s.working_dir = cwd;
#endif
  return s;
}

std::optional<std::string> first_release_asset_url(
    const contracts::json::Value& releases, const std::function<bool(std::string_view)>& wanted) {
  const auto* list = releases.as_array();
  if (list == nullptr) return std::nullopt;
  for (const auto& release : *list) {
    const auto* assets_value = release.find("assets");
    const auto* assets = assets_value ? assets_value->as_array() : nullptr;
    if (assets == nullptr) continue;
    for (const auto& asset : *assets) {
      const auto* name_value = asset.find("name");
      const std::string* name = name_value ? name_value->as_string() : nullptr;
      // The predicate sees the lower-cased name, so it must compare in lower case:
      // "Tool-Linux.ZIP" arrives as "tool-linux.zip".
      if (name == nullptr || !wanted(to_lower_unicode(*name))) continue;
      const auto* url_value = asset.find("browser_download_url");
      // A wanted asset without a text URL does not end the search; later assets and releases are
      // still tried.
      if (const std::string* url = url_value ? url_value->as_string() : nullptr) return *url;
    }
  }
  return std::nullopt;
}

Result<fs::path, RuntimeFailure> provision_runtime(const RuntimeProvision& provision) {
  if (auto found = provision.locate()) return *found;
  const fs::path bin = provision.models_dir / "bin";
  std::error_code ec;
  create_private_folder(provision.models_dir, ec);
  if (!ec) create_private_folder(bin, ec);
  if (ec) return failure(RuntimeStep::CreateFolder, ec.message());

  FetchOptions list_options;
  list_options.ca_file = provision.ca_file;
  list_options.timeout_seconds = provision.timeout_seconds;
  list_options.headers = {{"User-Agent", "ZavrenStudio/1.0"},
                          {"Accept", "application/vnd.github+json"}};
  auto body = fetch_text(provision.release_list_url, list_options);
  if (!body) {
    return failure(body.error().stage == FetchStage::Request ? RuntimeStep::LookupRequest
                                                             : RuntimeStep::LookupRead,
                   body.error().text);
  }
  auto releases = contracts::json::Value::parse(*body);
  if (!releases) return failure(RuntimeStep::Malformed, releases.error().message);
  const std::optional<std::string> url = provision.pick_asset(*releases);
  if (!url) return failure(RuntimeStep::NoAsset);
  // The archive holds a program the studio will start: without a digest to check it against,
  // nothing is fetched at all.
  const auto pinned = provision.runtime_sha256.find(*url);
  // Pins are keyed by the exact URL, so a release published under a new URL stops here until its
  // digest is added.
  if (pinned == provision.runtime_sha256.end()) {
    RuntimeFailure f;
    f.step = RuntimeStep::NoPin;
    f.url = *url;
    return Err(std::move(f));
  }

  const fs::path archive = bin / provision.archive_name;
  InstallChecks checks;
  checks.sha256 = pinned->second;
  auto got = provision.fetch(*url, archive, checks);
  if (!got) {
    RuntimeFailure f;
    f.install = std::move(got).error();
    // The error has been moved into f.install, so the step and both digests are read from there.
    f.step = f.install.step == InstallStep::Digest ? RuntimeStep::Digest : RuntimeStep::Fetch;
    f.expected = f.install.expected;
    f.got = f.install.got;
    return Err(std::move(f));
  }
  auto unpacked = unpack_archive_safely(archive, bin);
  if (!unpacked) return failure(RuntimeStep::Unpack, unpacked.error().text());
  fs::remove(archive, ec);
  // A clean unpack does not prove that the archive held the runtime where locate looks.
  if (auto found = provision.locate()) return *found;
  return failure(RuntimeStep::NotFound);
}

}  // namespace zavren::support
