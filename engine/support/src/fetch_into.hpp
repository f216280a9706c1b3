// The download half of fetch_and_install (install_file.hpp): one HTTPS GET whose body is written
// to a descriptor the caller opened, hashed as it arrives.
//
// Thread safety: each call uses its own transfer.
#pragma once

#include <cstdint>
#include <string>

#include "zavren/contracts/result.hpp"
#include "zavren/support/https_fetch.hpp"

namespace zavren::support {

struct FetchedBody {
  std::string sha256;  // of the body, 64 lowercase hexadecimal digits
  std::uint64_t bytes = 0;
};

// Streams the body of `url` to `fd` (from its current offset), calling `on_progress` when it
// begins and after each piece. Written bytes stay after a failure.
Result<FetchedBody, FetchFailure> fetch_into(const std::string& url, int fd,
                                             const FetchOptions& options);

}  // namespace zavren::support
