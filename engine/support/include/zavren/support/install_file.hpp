// Putting a file the studio will load or run in place (a model, a checkpoint, a runtime
// archive), from the network or from a file the user chose: fetch or copy, verify, commit. The
// bytes go to the partial file "<target>.part" beside the target, are checked (size, leading
// signature, the caller's own inspection, SHA-256 digest) and only then renamed over the target,
// so the target's name is only ever on the old file or on a whole, checked new one.
//
// The partial file is the studio's own: a link, a file with a second name, another user's file
// or anything but a regular file at its name is removed first, never written through; it is
// created owner-only; and it is locked while an install writes it, so a second install of the
// same target (another studio on the same data folder) fails at once instead of mixing its
// bytes in, and the sweep (remove_abandoned_partial) never takes a file that is being written.
//
// Which failures leave the partial file: an interrupted download or a failed disk write after
// the body began (the next attempt replaces it) and a failed rename. Every other failure
// removes it.
//
// Failures come back with the step they happened in; each caller words its own message.
//
// Thread safety: each call works on its own descriptors; installs of one target exclude each
// other through the partial file's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/support/https_fetch.hpp"

namespace zavren::support {

// "<target>.part"
std::filesystem::path partial_path_for(const std::filesystem::path& target);

// What the file must be before it takes the target's name. Unset checks are skipped.
struct InstallChecks {
  std::optional<std::string> sha256;  // the expected digest, 64 hexadecimal digits in either case
  std::uint64_t min_bytes = 0;        // a smaller file is refused
  std::string signature;              // the bytes the file must begin with
  // A further check of the whole partial file (a model's inputs and outputs): the reason it is
  // refused, if it is. Runs after size and signature, before the digest.
  std::function<Result<void, contracts::EngineError>(const std::filesystem::path& partial)> inspect;
  // Copies only: the digest of the copy is wanted even when none is expected (downloads always
  // report it).
  bool report_digest = false;
};

enum class InstallStep {
  Partial,      // the partial file could not be made ready (text: why)
  Busy,         // another install of the same target is writing the partial file
  Source,       // a copy's source cannot be opened or is not a regular file (text: why)
  Request,      // a download's request failed before the body (text: the client's)
  Interrupted,  // a download's body ended early, stalled or broke off (text: the client's)
  Write,        // reading the source or writing the partial file failed (text: the system's)
  TooSmall,     // fewer bytes than asked (bytes)
  Signature,    // it does not begin with the signature
  Refused,      // the caller's inspection refused it (text: the inspection's)
  Digest,       // another digest (expected, got)
  Commit,       // the rename over the target failed (text: the system's)
};

struct InstallFailure {
  InstallStep step = InstallStep::Partial;
  std::string text;
  std::string expected;  // Digest: lower case
  std::string got;       // Digest
  std::uint64_t bytes = 0;
  // `text`, or for a step that carries none its own short description ("another install of it is
  // running", "it holds 12 bytes", ...).
  std::string reason() const;
};

struct InstalledFile {
  std::string sha256;  // lower-case hexadecimal; empty for a copy that was not asked for it
  std::uint64_t bytes = 0;
};

// Downloads `url` through `options` (its progress included) into the partial file and commits
// it over `target` once it passes `checks`.
Result<InstalledFile, InstallFailure> fetch_and_install(const std::string& url,
                                                        const std::filesystem::path& target,
                                                        const InstallChecks& checks,
                                                        const FetchOptions& options);

// Copies the regular file `source` (a pipe or a device is refused without waiting on it) into
// the partial file and commits it over `target` once the copy passes `checks`: what is checked
// is what stays, whatever happens to the source meanwhile.
Result<InstalledFile, InstallFailure> copy_and_install(const std::filesystem::path& source,
                                                       const std::filesystem::path& target,
                                                       const InstallChecks& checks);

// Removes the partial file of `target` when an install was cut short and left it: a regular
// file of this user with no second name, that no install holds and nothing has written to for
// kLeftoverQuietTime before `now`. Whether it was removed.
bool remove_abandoned_partial(const std::filesystem::path& target,
                              std::chrono::system_clock::time_point now);

}  // namespace zavren::support
