// libFuzzer target for the byte codecs of the support library: arbitrary bytes are decoded as
// base64 and as gzip (under a ceiling), and encoded and compressed. Every input must end in a
// value or an error, never an exception or a crash; whatever decodes must encode back to text
// that decodes to the same bytes, and compressing any bytes must decompress to them again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/support/base64.hpp"
#include "zavren/support/gzip.hpp"

namespace {

namespace support = zavren::support;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::size_t kCeiling = std::size_t{4} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // base64: whatever decodes encodes to text that decodes to the same bytes; any bytes survive
  // encoding.
  if (auto decoded = support::decode_base64(text)) {
    auto again = support::decode_base64(support::encode_base64(*decoded));
    check(static_cast<bool>(again));
    check(*again == *decoded);
  }
  auto encoded = support::decode_base64(support::encode_base64(bytes));
  check(static_cast<bool>(encoded));
  check(std::equal(encoded->begin(), encoded->end(), bytes.begin(), bytes.end()));

  // gzip: a stream decodes within the ceiling or fails with a reason; the bytes and the text
  // forms agree.
  auto inflated = support::gzip_decompress(bytes, kCeiling);
  auto inflated_text = support::gzip_decompress_text(bytes, kCeiling);
  check(static_cast<bool>(inflated) == static_cast<bool>(inflated_text));
  if (inflated) {
    check(inflated->size() <= kCeiling);
    check(std::string_view(reinterpret_cast<const char*>(inflated->data()), inflated->size()) ==
          *inflated_text);
  } else {
    check(!inflated.error().text().empty());
  }
  const int level = size == 0 ? 1 : data[0] % 10;
  auto packed = support::gzip_compress(bytes, level);
  check(static_cast<bool>(packed));
  auto unpacked = support::gzip_decompress(*packed, size);
  check(static_cast<bool>(unpacked));
  check(std::equal(unpacked->begin(), unpacked->end(), bytes.begin(), bytes.end()));
  if (size > 0) {
    // One byte below the size is over the ceiling.
    auto over = support::gzip_decompress(*packed, size - 1);
    check(!over);
  }
  return 0;
}
