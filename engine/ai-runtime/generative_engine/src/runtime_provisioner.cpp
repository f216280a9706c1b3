/*
 * Makes sure a diffusion program is on disk, downloading one only when the caller's search finds
 * none. The release list leads to an asset URL, the URL to a pinned digest, and only then is the
 * archive fetched, checked, unpacked and searched for again. That order matters: nothing is
 * unpacked before its digest matches. A failure ends the run and names the step that caused it.
 */
#include <system_error>

#include "zavren/generative_engine/generative_downloads.hpp"
#include "zavren/support/https_fetch.hpp"
#include "zavren/support/private_folder.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::generative_engine {

namespace fs = std::filesystem;

namespace {
Err<RuntimeFailure> failure(RuntimeStep step, std::string text = {}) {
  RuntimeFailure f;
  f.step = step;
  f.text = std::move(text);
  return Err(std::move(f));
}
}  // namespace

Result<fs::path, RuntimeFailure> provision_runtime(const RuntimeProvision& provision) {
  if (auto found = provision.locate()) return *found;
  const fs::path bin = provision.models_dir / "bin";
  std::error_code ec;
  support::create_private_folder(provision.models_dir, ec);
  // The second folder is tried only if the first succeeded, so ec still holds the first error when
  // it is tested below.
  if (!ec) support::create_private_folder(bin, ec);
  if (ec) return failure(RuntimeStep::CreateFolder, ec.message());

  support::FetchOptions list_options;
  list_options.ca_file = provision.ca_file;
  list_options.timeout_seconds = provision.timeout_seconds;
  list_options.headers = {{"User-Agent", "ZavrenStudio/1.0"},
                          {"Accept", "application/vnd.github+json"}};
  auto body = support::fetch_text(provision.release_list_url, list_options);
  if (!body) {
    return failure(body.error().stage == support::FetchStage::Request ? RuntimeStep::LookupRequest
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
  if (pinned == provision.runtime_sha256.end()) {
    RuntimeFailure f;
    f.step = RuntimeStep::NoPin;
    f.url = *url;
    return Err(std::move(f));
  }

  const fs::path archive = bin / provision.archive_name;
  auto got = provision.fetch(*url, archive);
  if (!got) return Err(std::move(got).error());
  // The pin may be written in upper case. The fetched digest is compared as it stands, so fetch
  // has to return lower-case hex.
  const std::string expected = support::to_lower_unicode(pinned->second);
  if (expected != *got) {
    // A failed removal is ignored, so the mismatch is still what gets reported.
    fs::remove(archive, ec);
    RuntimeFailure f;
    f.step = RuntimeStep::Digest;
    f.expected = expected;
    f.got = *got;
    return Err(std::move(f));
  }
  auto unpacked = unpack_archive_safely(archive, bin);
  if (!unpacked) return failure(RuntimeStep::Unpack, unpacked.error());
  fs::remove(archive, ec);
  // Unpacking without error is not enough: the archive must also have held a program that locate
  // recognises.
  if (auto found = provision.locate()) return *found;
  return failure(RuntimeStep::NotFound);
}

}  // namespace zavren::generative_engine
