#include "text_file.hpp"

#include "zavren/contracts/utf8.hpp"
#include "zavren/raw_io/file_access.hpp"

namespace zavren::macros_xmp::detail {

namespace {

constexpr std::uint64_t kMaxTextBytes = std::uint64_t{64} << 20;

}  // namespace

Result<std::string, contracts::EngineError> read_utf8_file(const std::filesystem::path& path) {
  // Regular files only: a FIFO or a device named as a preset would hold the command forever.
  auto bytes = raw_io::read_regular_file(path, kMaxTextBytes);
  if (!bytes) return Err(std::move(bytes).error());
  std::string text(bytes->begin(), bytes->end());
  if (!contracts::is_valid_utf8(text))
    return Err(contracts::EngineError::Io("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace zavren::macros_xmp::detail
