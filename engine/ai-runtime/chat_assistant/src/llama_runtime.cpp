#include "zavren/chat_assistant/llama_runtime.hpp"

#include <system_error>
#include <vector>

#include "zavren/generative_engine/generative_downloads.hpp"
#include "zavren/support/https_fetch.hpp"
#include "zavren/support/logging.hpp"
#include "zavren/support/private_folder.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::chat_assistant {

namespace fs = std::filesystem;

namespace {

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
  for (const fs::path& p : places) {
    if (is_regular(p)) return p;
  }
  std::error_code ec;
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
  return generative_engine::first_release_asset_url(releases, [](std::string_view lower) {
    return lower.find("bin-win-vulkan-x64") != std::string_view::npos && lower.ends_with(".zip");
  });
}

Result<fs::path, std::string> install_llama_runtime(const fs::path& models_dir,
                                                    const ChatDownloadSources& sources,
                                                    std::string_view model_id,
                                                    const LlmProgressSink& sink,
                                                    const RuntimeSearch& search) {
  if (auto found = locate_llama_server(models_dir, search)) return *found;
  const fs::path bin = models_dir / "bin";
  {
    std::error_code ec;
    support::create_private_folder(models_dir, ec);
    if (!ec) support::create_private_folder(bin, ec);
    if (ec) return Err("Cannot create chat_llm bin dir: " + ec.message());
  }

  support::FetchOptions list_options;
  list_options.ca_file = sources.ca_file;
  list_options.timeout_seconds = sources.release_timeout_seconds;
  list_options.headers = {{"User-Agent", "ZavrenStudio/1.0"},
                          {"Accept", "application/vnd.github+json"}};
  auto body = support::fetch_text(sources.release_list_url, list_options);
  if (!body) {
    if (body.error().stage == support::FetchStage::Request) {
      return Err("GitHub release lookup failed for llama.cpp: " + body.error().text);
    }
    return Err("Failed reading llama.cpp release JSON: " + body.error().text);
  }
  auto releases = contracts::json::Value::parse(*body);
  if (!releases) return Err("Malformed GitHub JSON: " + releases.error().message);
  const std::optional<std::string> url = pick_llama_runtime_asset_url(*releases);
  if (!url) {
    return Err("Could not find Windows Vulkan x64 zip in recent " + sources.release_owner +
               "/llama.cpp releases");
  }
  // The archive holds a program the studio will start: without a digest to check it against,
  // nothing is fetched at all.
  const auto pinned = sources.runtime_sha256.find(*url);
  if (pinned == sources.runtime_sha256.end()) {
    return Err("llama.cpp runtime refused: no pinned SHA-256 for " + *url +
               "; nothing was downloaded");
  }

  const fs::path archive = bin / kLlamaRuntimeArchive;
  LlmDownload download;
  download.url = *url;
  download.target = archive;
  download.model_id = model_id;
  download.stage = "runtime";
  download.fallback_total = kLlamaRuntimeFallbackBytes;
  download.ca_file = sources.ca_file;
  download.timeout_seconds = sources.release_timeout_seconds;
  download.request_error_prefix = "Failed downloading llama.cpp Vulkan zip: ";
  const LlmDownloaded got = ZAVREN_TRY(download_with_progress(download, sink));

  std::error_code ec;
  const std::string expected = support::to_lower_unicode(pinned->second);
  if (expected != got.sha256) {
    fs::remove(archive, ec);
    return Err("llama.cpp runtime failed SHA-256 verification (expected " + expected + ", got " +
               got.sha256 + "); nothing was unpacked");
  }
  auto unpacked = generative_engine::unpack_archive_safely(archive, bin);
  if (!unpacked) {
    support::logger(support::LogTarget::StudioLib)
        .warn("llama.cpp runtime archive not unpacked: {}", unpacked.error());
    return Err(std::string("Expand-Archive failed extracting llama.cpp Vulkan runtime"));
  }
  fs::remove(archive, ec);
  if (auto found = locate_llama_server(models_dir, search)) return *found;
  return Err(std::string("llama.cpp extracted, but llama-server.exe was not found inside bin/"));
}

}  // namespace zavren::chat_assistant
