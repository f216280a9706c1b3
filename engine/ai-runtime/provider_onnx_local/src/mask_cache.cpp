/*
 * Stores photo analyses on disk as gzip-packed JSON, one file per fingerprint, in a folder that
 * create() prepares. The fingerprint is hashed from image size, a caller's key and pixel data; its
 * leading digits name the file and the full value is checked again on reading. Reading treats a
 * missing, oversized or damaged file as a miss, so the caller can analyse again, while writing
 * reports its errors. The folder is the shared state: statistics and deletion look at the files
 * themselves.
 */
#include "zavren/provider_onnx_local/mask_cache.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "zavren/contracts/utf8.hpp"
#include "zavren/provider_onnx_local/sha256.hpp"
#include "zavren/support/atomic_file.hpp"
#include "zavren/support/leftover_files.hpp"
#include "zavren/support/private_folder.hpp"

namespace zavren::provider_onnx_local {

namespace fs = std::filesystem;
using contracts::EngineError;

namespace {
// A cache file is one analysis: a few megabytes of previews and mask pack at most.
constexpr std::uintmax_t kMaxCacheFileBytes = std::uintmax_t{256} << 20;
// The unpacked text has its own limit, because a small gzip file can expand enormously: 512 MiB
// here against 256 MiB packed.
constexpr std::size_t kMaxCacheText = std::size_t{512} << 20;
}  // namespace

// ---- fingerprint ----------------------------------------------------------------------------

std::string sanitize_cache_key(std::string_view text) {
  std::string out;
  for (char c : text) {
    // At most 32 hex digits, or 128 bits, go into the name. Dropping other characters keeps
    // separators and dots out of the path: "ab/../12" becomes "ab12".
    if (out.size() == 32) break;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hex) out.push_back(c);
  }
  return out;
}

std::string photo_fingerprint(std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba, std::string_view cache_key) {
  Sha256 sha;
  std::uint8_t dims[8];
  // The size is hashed too, so a 2 by 8 and a 4 by 4 image with equal bytes differ. Fixed
  // low-byte-first order makes the result independent of the machine. Changing the order or
  // content of these updates changes the fingerprints and turns existing cache files into misses.
  for (int i = 0; i < 4; ++i) {
    dims[i] = static_cast<std::uint8_t>(width >> (8 * i));
    dims[4 + i] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  sha.update(std::span<const std::uint8_t>(dims, 8));
  sha.update(cache_key);
  const std::size_t n = rgba.size();
  if (n <= 131071) {
    sha.update(rgba);
  } else {
    // Larger images are sampled, 16 bytes per stride, to bound the hashing work. A 4000 by 3000
    // image has 48000000 bytes: 48000000 / 65536 is 732, the stride is 11712, and 4099 samples
    // make 65584 bytes. At 131072 bytes the stride is 32, so half of the data is read.
    const std::size_t stride = std::max<std::size_t>(16 * (n / 65536), 32);
    // The samples are gathered into one buffer and hashed in one call: about 64 KiB.
    std::vector<std::uint8_t> samples;
    samples.reserve((n / stride + 1) * 16);
    for (std::size_t at = 0; at < n; at += stride) {
      // The last sample may be shorter than 16 bytes when the data ends inside it.
      const std::size_t take = std::min<std::size_t>(16, n - at);
      samples.insert(samples.end(), rgba.begin() + static_cast<std::ptrdiff_t>(at),
                     rgba.begin() + static_cast<std::ptrdiff_t>(at + take));
    }
    sha.update(samples);
  }
  return sha.finish_hex();
}

// ---- cache ----------------------------------------------------------------------------------

Result<MaskCache, EngineError> MaskCache::create(fs::path folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    const std::string why =
        ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
    return Err(
        EngineError::Storage(std::string("Failed creating AI mask cache dir: ").append(why)));
  }
  std::error_code private_ec;
  support::create_private_folder(folder, private_ec);
  support::remove_own_leftovers(folder, support::SweptFolder::Studio);
  return MaskCache(std::move(folder));
}

fs::path MaskCache::file_path(std::string_view fingerprint) const {
  return folder_ / (sanitize_cache_key(fingerprint) + ".zvmask.gz");
}

std::optional<AiPhotoAnalysisResult> MaskCache::read(std::string_view fingerprint) const {
  const fs::path path = file_path(fingerprint);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // A file that does not exist also sets ec, so the ordinary miss leaves here. The size is tested
  // before the content is loaded into memory.
  if (ec || size > kMaxCacheFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto plain = read_gzip(bytes, kMaxCacheText);
  if (!plain) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  if (!contracts::is_valid_utf8(text)) return std::nullopt;
  auto result = AiPhotoAnalysisResult::read_json(text);
  if (!result) return std::nullopt;
  // A file whose name matches but whose content was stored for another photo (a collision in
  // the 128 bits of the name, or a file put there by hand) is a miss.
  if (result->photo_hash != fingerprint) return std::nullopt;
  // Set after parsing, so the flag is true for a hit whatever the stored JSON says.
  result->from_cache = true;
  return std::move(result).value();
}

Result<void, EngineError> MaskCache::write(std::string_view fingerprint,
                                           const AiPhotoAnalysisResult& result) const {
  // The fingerprint must equal the result's own photo_hash, or read() will refuse the file later.
  // Packing is finished in memory first, so a gzip error leaves an existing cache file untouched.
  const std::string text = result.write_json();
  auto packed = gzip_member(std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                            1);
  if (!packed) {
    return Err(
        EngineError::Storage(std::string("Mask cache gzip error: ").append(packed.error().text())));
  }
  const fs::path target = file_path(fingerprint);
  // Owner-only: the cached analyses (faces) are nobody else's business.
  if (auto saved = support::write_file_atomically(target, *packed); !saved) {
    const char* prefix = saved.error().step == support::AtomicWriteStep::Rename
                             ? "Mask cache rename error: "
                             : "Mask cache write error: ";
    return Err(EngineError::Storage(std::string(prefix).append(saved.error().system_text())));
  }
  return {};
}

namespace {
bool is_gz(const fs::directory_entry& entry) {
  // Only the last extension counts, so "ab12.zvmask.gz" matches.
  return entry.path().extension() == ".gz";
}
}  // namespace

std::uint64_t MaskCache::delete_files() const {
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return 0;
  std::uint64_t removed = 0;
  // An error while stepping ends the walk, and the count so far is returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_gz(*it)) continue;
    std::error_code rm;
    // remove() returns false without an error when the file is already gone, so only files deleted
    // by this call are counted.
    if (fs::remove(it->path(), rm) && !rm) ++removed;
  }
  return removed;
}

MaskCacheStats MaskCache::stats() const {
  MaskCacheStats out;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_gz(*it)) continue;
    std::error_code size_ec;
    const std::uintmax_t size = it->file_size(size_ec);
    // An entry whose size cannot be read is still counted, but adds nothing to the bytes.
    ++out.entries;
    if (!size_ec) out.bytes += size;
  }
  return out;
}

}  // namespace zavren::provider_onnx_local
