#include "zavren/support/base64.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "zavren/support/parallel.hpp"

namespace zavren::support {

using contracts::EngineError;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kPad = '=';
constexpr std::uint32_t kInvalid = 0xFF000000u;

// Four tables, one per position in a group, holding the character's six bits already shifted
// into place in a 24-bit group, or kInvalid. One OR of four lookups decodes a group; any invalid
// character leaves a high bit set.
struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> shifted{};
  std::array<std::uint8_t, 256> value{};  // 0..63, or 0xFF

  constexpr DecodeTables() {
    for (auto& table : shifted) table.fill(kInvalid);
    value.fill(0xFF);
    for (std::uint32_t i = 0; i < 64; ++i) {
      const auto c = static_cast<std::uint8_t>(kAlphabet[i]);
      value[c] = static_cast<std::uint8_t>(i);
      shifted[0][c] = i << 18;
      shifted[1][c] = i << 12;
      shifted[2][c] = i << 6;
      shifted[3][c] = i;
    }
  }
};
constexpr DecodeTables kDecode;

// Every pair of six-bit values as two characters, so encoding takes two lookups per group.
struct EncodeTable {
  std::array<char, 4096 * 2> pairs{};
  constexpr EncodeTable() {
    for (std::size_t i = 0; i < 4096; ++i) {
      pairs[2 * i] = kAlphabet[i >> 6];
      pairs[2 * i + 1] = kAlphabet[i & 63];
    }
  }
};
constexpr EncodeTable kEncode;

std::string invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

void encode_into(char* out, const std::uint8_t* in, std::size_t size) {
  const std::size_t whole = size - size % 3;
  std::size_t i = 0;
  for (; i < whole; i += 3) {
    const std::uint32_t group =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, &kEncode.pairs[2 * (group >> 12)], 2);
    std::memcpy(out + 2, &kEncode.pairs[2 * (group & 4095)], 2);
    out += 4;
  }
  if (size - whole == 1) {
    const std::uint32_t group = std::uint32_t{in[i]} << 16;
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (size - whole == 2) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 63];
    out[2] = kAlphabet[(group >> 6) & 63];
    out[3] = '=';
  }
}

// Texts of whole images (tens of megabytes) are encoded and decoded in blocks on the pool:
// a block of 3 × 2^18 bytes is 2^20 characters, and blocks never share a group.
constexpr std::size_t kBlockBytes = 3 * (std::size_t{1} << 18);
constexpr std::size_t kBlockChars = std::size_t{1} << 20;

}  // namespace

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* dst = out.data() + start;
  const std::size_t blocks = bytes.size() / kBlockBytes;
  if (blocks < 2) {
    encode_into(dst, bytes.data(), bytes.size());
    return;
  }
  parallel_rows(
      static_cast<std::uint32_t>(blocks),
      [&](std::uint32_t b0, std::uint32_t b1) {
        encode_into(dst + b0 * kBlockChars, bytes.data() + b0 * kBlockBytes,
                    (b1 - b0) * kBlockBytes);
      },
      1);
  const std::size_t done = blocks * kBlockBytes;
  encode_into(dst + blocks * kBlockChars, bytes.data() + done, bytes.size() - done);
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

// Decodes groups of four alphabet characters (`n` a multiple of four) into `dst`; offsets in a
// fault's text count from `base`.
Result<std::uint8_t*, EngineError> decode_groups(const std::uint8_t* in, std::size_t n,
                                                 std::uint64_t base, std::uint8_t* dst) {
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t group = kDecode.shifted[0][in[i]] | kDecode.shifted[1][in[i + 1]] |
                                kDecode.shifted[2][in[i + 2]] | kDecode.shifted[3][in[i + 3]];
    if (group & kInvalid) {
      for (std::size_t k = i;; ++k) {
        if (kDecode.value[in[k]] == 0xFF)
          return Err(EngineError::InvalidParameter(invalid_symbol(base + k, in[k])));
      }
    }
    dst[0] = static_cast<std::uint8_t>(group >> 16);
    dst[1] = static_cast<std::uint8_t>(group >> 8);
    dst[2] = static_cast<std::uint8_t>(group);
    dst += 3;
  }
  return dst;
}

// Decodes the end of a text (`n` > 0 characters, those before it already decoded) into `dst`,
// which has room for n / 4 × 3 + 3 bytes; `base` is the offset of `in` in the whole text.
Result<std::uint8_t*, EngineError> decode_end(const std::uint8_t* in, std::size_t n,
                                              std::uint64_t base, std::uint8_t* dst) {
  const std::size_t rem = n % 4;
  // A stray single character at the end (a line break, say) is reported as itself.
  if (rem == 1 && in[n - 1] != kPad && kDecode.value[in[n - 1]] == 0xFF) {
    return Err(EngineError::InvalidParameter(invalid_symbol(base + n - 1, in[n - 1])));
  }
  // Every group but the last may hold only alphabet characters; the last (possibly partial)
  // group may also hold the padding.
  const std::size_t body = rem != 0 ? n - rem : n - 4;
  dst = ZAVREN_TRY(decode_groups(in, body, base, dst));

  // The last group: two to four characters, then padding up to four.
  std::uint32_t values[4] = {0, 0, 0, 0};
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t k = body; k < n; ++k) {
    const std::uint8_t b = in[k];
    if (b == kPad) {
      // Padding may only follow two or three characters of a group.
      if (k - body < 2) return Err(EngineError::InvalidParameter(invalid_symbol(base + k, b)));
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A character after padding: the padding stood where it may not.
    if (padding > 0)
      return Err(EngineError::InvalidParameter(invalid_symbol(base + first_pad, kPad)));
    if (kDecode.value[b] == 0xFF)
      return Err(EngineError::InvalidParameter(invalid_symbol(base + k, b)));
    last_symbol = b;
    values[symbols++] = kDecode.value[b];
  }
  if (symbols < 2)
    return Err(EngineError::InvalidParameter(
        fmt::format("Invalid input length: {}", base + body + symbols)));
  if ((symbols + padding) % 4 != 0) return Err(EngineError::InvalidParameter("Invalid padding"));

  const std::size_t tail_bytes = symbols * 6 / 8;
  const std::uint32_t bits =
      (values[0] << 26) | (values[1] << 20) | (values[2] << 14) | (values[3] << 8);
  const std::uint32_t unused = ~std::uint32_t{0} >> (tail_bytes * 8);
  if (bits & unused) {
    return Err(EngineError::InvalidParameter(
        fmt::format("Invalid last symbol {}, offset {}.", last_symbol, base + body + symbols - 1)));
  }
  for (std::size_t j = 0; j < tail_bytes; ++j)
    *dst++ = static_cast<std::uint8_t>(bits >> (24 - 8 * j));
  return dst;
}

}  // namespace

Result<std::vector<std::uint8_t>, EngineError> decode_base64(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> out(n / 4 * 3 + 3);
  // Every group but the last is decoded in blocks on the pool; the last group (and its
  // padding) as a short text of its own. The first fault in the text is the one reported, as
  // a decode from the front finds it.
  const std::size_t rem = n % 4;
  const std::size_t body = rem != 0 ? n - rem : n - 4;
  const std::size_t blocks = body / kBlockChars;
  if (blocks < 2 || (rem == 1 && in[n - 1] != kPad && kDecode.value[in[n - 1]] == 0xFF)) {
    std::uint8_t* end = ZAVREN_TRY(decode_end(in, n, 0, out.data()));
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
  }
  std::vector<std::optional<contracts::EngineError>> faults(blocks);
  parallel_rows(
      static_cast<std::uint32_t>(blocks),
      [&](std::uint32_t b0, std::uint32_t b1) {
        for (std::uint32_t b = b0; b < b1; ++b) {
          auto done = decode_groups(in + b * kBlockChars, kBlockChars, b * kBlockChars,
                                    out.data() + b * kBlockBytes);
          if (!done) faults[b] = std::move(done).error();
        }
      },
      1);
  for (std::optional<contracts::EngineError>& fault : faults) {
    if (fault) return Err(std::move(*fault));
  }
  const std::size_t done = blocks * kBlockChars;
  std::uint8_t* end =
      ZAVREN_TRY(decode_end(in + done, n - done, done, out.data() + blocks * kBlockBytes));
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

Result<void, EngineError> Base64Decoder::feed(std::string_view piece, const Sink& sink) {
  auto* in = reinterpret_cast<const std::uint8_t*>(piece.data());
  std::size_t n = piece.size();
  // The carried characters first, made up to whole groups from the piece.
  while (n > 0 && carry_size_ % 4 != 0) {
    carry_[carry_size_++] = *in++;
    --n;
  }
  if (n == 0) return {};  // the carry may still be the last group
  std::uint8_t out[kChunk / 4 * 3];
  auto groups = [&](const std::uint8_t* p, std::size_t count) -> Result<void, EngineError> {
    for (std::size_t done = 0; done < count;) {
      const std::size_t take = std::min(count - done, kChunk);
      std::uint8_t* end = ZAVREN_TRY(decode_groups(p + done, take, offset_, out));
      offset_ += take;
      done += take;
      sink(std::span<const std::uint8_t>(out, static_cast<std::size_t>(end - out)));
    }
    return {};
  };
  // More text follows the carry and the piece's groups but its last: no last group there.
  ZAVREN_TRY(groups(carry_.data(), carry_size_));
  const std::size_t keep = n % 4 != 0 ? n % 4 : 4;
  ZAVREN_TRY(groups(in, n - keep));
  std::memcpy(carry_.data(), in + (n - keep), keep);
  carry_size_ = keep;
  return {};
}

Result<void, EngineError> Base64Decoder::finish(const Sink& sink) {
  if (carry_size_ == 0) return {};
  std::uint8_t out[12];
  std::uint8_t* end = ZAVREN_TRY(decode_end(carry_.data(), carry_size_, offset_, out));
  offset_ += carry_size_;
  carry_size_ = 0;
  sink(std::span<const std::uint8_t>(out, static_cast<std::size_t>(end - out)));
  return {};
}

}  // namespace zavren::support
