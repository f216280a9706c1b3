/*
 * Locates the llama server program on disk and, when asked, provisions it from a published release
 * archive. The search walks a fixed list of places and then the direct subfolders of "bin"; the
 * same search is handed to the provisioning step as its locate callback. The install function
 * itself fills in settings and callbacks, and afterwards turns the step that failed into a message
 * for the caller. One download record is shared by the fetch callback and the failure text, so it
 * has to outlive the provisioning call.
 */
#include "zavren/chat_assistant/llama_runtime.hpp"

#include <system_error>
#include <vector>

#include "zavren/support/logging.hpp"
#include "zavren/support/runtime_provision.hpp"

namespace zavren::chat_assistant {

namespace fs = std::filesystem;

namespace {

// symlink_status does not follow links, so a symbolic link to the program is not accepted. A
// missing path or a failed lookup gives false instead of an exception.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

}  // namespace

std::optional<fs::path> locate_llama_server(const fs::path& models_dir,
                                            const RuntimeSearch& search) {
  const fs::path bundled = fs::path("bundled_models") / "chat_llm" / "bin";
  std::vector<fs::path> places;
  if (search.program_dir) {
    places.push_back(*search.program_dir / bundled / kLlamaServerProgram);
    places.push_back(*search.program_dir / "resources" / bundled / kLlamaServerProgram);
    places.push_back(*search.program_dir / kLlamaServerProgram);
  }
  if (search.working_dir) {
    places.push_back(*search.working_dir / "ui-desktop" / "backend" / bundled /
                     kLlamaServerProgram);
    places.push_back(*search.working_dir / bundled / kLlamaServerProgram);
  }
  places.push_back(models_dir / "bin" / kLlamaServerProgram);
  places.push_back(models_dir / kLlamaServerProgram);
  // The order of the list is the priority: the first regular file wins, so a copy beside the
  // program hides one in the models folder.
  for (const fs::path& p : places) {
    if (is_regular(p)) return p;
  }
  std::error_code ec;
  // A missing or unreadable "bin" sets ec and means not found. The walk goes one level down, and
  // directory order is unspecified, so with two matching subfolders either may be returned.
  fs::directory_iterator it(models_dir / "bin", ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code dir_ec;
    if (!it->is_directory(dir_ec) || dir_ec) continue;
    const fs::path p = it->path() / kLlamaServerProgram;
    if (is_regular(p)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> pick_llama_runtime_asset_url(const contracts::json::Value& releases) {
  return support::first_release_asset_url(releases, [](std::string_view lower) {
    // The pattern is lowercase and compared as is, so the name has to arrive lowercased.
    // "x-bin-win-vulkan-x64.zip" matches, "x-bin-win-vulkan-x64.tar.gz" does not.
    return lower.find("bin-win-vulkan-x64") != std::string_view::npos && lower.ends_with(".zip");
  });
}

Result<fs::path, std::string> install_llama_runtime(const fs::path& models_dir,
                                                    const ChatDownloadSources& sources,
                                                    std::string_view model_id,
                                                    const LlmProgressSink& sink,
                                                    const RuntimeSearch& search) {
  using support::RuntimeStep;
  support::RuntimeProvision provision;
  provision.models_dir = models_dir;
  provision.archive_name = std::string(kLlamaRuntimeArchive);
  provision.release_list_url = sources.release_list_url;
  provision.runtime_sha256 = sources.runtime_sha256;
  provision.ca_file = sources.ca_file;
  provision.timeout_seconds = sources.release_timeout_seconds;
  provision.pick_asset = pick_llama_runtime_asset_url;
  // The callbacks capture locals and parameters by reference, which holds because provision does
  // not leave this function.
  provision.locate = [&] { return locate_llama_server(models_dir, search); };
  LlmDownload download;
  download.model_id = model_id;
  download.stage = "runtime";
  download.fallback_total = kLlamaRuntimeFallbackBytes;
  download.ca_file = sources.ca_file;
  download.timeout_seconds = sources.release_timeout_seconds;
  download.request_error_prefix = "Failed downloading llama.cpp Vulkan zip: ";
  provision.fetch = [&](const std::string& url, const fs::path& archive,
                        const support::InstallChecks& checks) {
    // The address and target are known once an asset is picked, so they are filled in here; the
    // other fields were set above.
    download.url = url;
    download.target = archive;
    return download_with_progress(download, checks, sink);
  };
  auto found = support::provision_runtime(provision);
  if (found) return std::move(found).value();
  const support::RuntimeFailure& f = found.error();
  switch (f.step) {
    case RuntimeStep::CreateFolder:
      return Err("Cannot create chat_llm bin dir: " + f.text);
    case RuntimeStep::LookupRequest:
      return Err("GitHub release lookup failed for llama.cpp: " + f.text);
    case RuntimeStep::LookupRead:
      return Err("Failed reading llama.cpp release JSON: " + f.text);
    case RuntimeStep::Malformed:
      return Err("Malformed GitHub JSON: " + f.text);
    case RuntimeStep::NoAsset:
      return Err("Could not find Windows Vulkan x64 zip in recent " + sources.release_owner +
                 "/llama.cpp releases");
    case RuntimeStep::NoPin:
      return Err("llama.cpp runtime refused: no pinned SHA-256 for " + f.url +
                 "; nothing was downloaded");
    case RuntimeStep::Fetch:
      return Err(download_failure_text(download, f.install));
    case RuntimeStep::Digest:
      return Err("llama.cpp runtime failed SHA-256 verification (expected " + f.expected +
                 ", got " + f.got + "); nothing was unpacked");
    case RuntimeStep::Unpack:
      // The detail goes to the log, while the caller gets a fixed sentence.
      support::logger(support::LogTarget::StudioLib)
          .warn("llama.cpp runtime archive not unpacked: {}", f.text);
      return Err(std::string("Expand-Archive failed extracting llama.cpp Vulkan runtime"));
    // Leaves the switch for the final return, which also covers a step value without a case.
    case RuntimeStep::NotFound:
      break;
  }
  return Err(std::string("llama.cpp extracted, but llama-server.exe was not found inside bin/"));
}

}  // namespace zavren::chat_assistant
