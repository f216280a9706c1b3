#include "zavren/support/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace zavren::support {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr std::size_t kChunk = 64 * 1024;
// zlib counts in 32-bit units; feed it at most this much at a time.
constexpr std::size_t kMaxStep = std::numeric_limits<uInt>::max();

std::string zlib_message(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  switch (code) {
    case Z_MEM_ERROR:
      return "out of memory";
    case Z_BUF_ERROR:
      return "no progress possible";
    case Z_STREAM_ERROR:
      return "inconsistent stream state";
    default:
      return "zlib error " + std::to_string(code);
  }
}

class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  int init() {
    const int code = inflateInit2(&stream_, kGzipWindowBits);
    ready_ = code == Z_OK;
    return code;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

template <class Out>
Result<Out, std::string> decompress(std::span<const std::uint8_t> compressed,
                                    std::size_t max_output) {
  if (compressed.empty()) return Err(std::string("gzip data is empty"));
  Inflater inflater;
  if (const int code = inflater.init(); code != Z_OK) {
    return Err("cannot start gzip decompression: " + zlib_message(inflater.stream(), code));
  }
  z_stream& s = inflater.stream();

  Out out;
  // The trailer's size field (modulo 2^32, and only a hint) lets a single-member stream land in
  // one allocation; never trust it beyond the ceiling.
  if (compressed.size() >= 18) {
    const std::uint8_t* t = compressed.data() + compressed.size() - 4;
    const std::size_t hinted = std::size_t{t[0]} | std::size_t{t[1]} << 8 |
                               std::size_t{t[2]} << 16 | std::size_t{t[3]} << 24;
    out.reserve(std::min(hinted, max_output));
  }

  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool member_done = false;
  while (true) {
    if (s.avail_in == 0 && consumed < compressed.size()) {
      const std::size_t step = std::min(compressed.size() - consumed, kMaxStep);
      s.next_in = const_cast<Bytef*>(compressed.data() + consumed);
      s.avail_in = static_cast<uInt>(step);
      consumed += step;
    }
    if (member_done) {
      // More input after a complete member must be the next member of a concatenated stream.
      if (s.avail_in == 0) break;
      const std::size_t at = static_cast<std::size_t>(s.next_in - compressed.data());
      if (compressed.size() - at < 2 || compressed[at] != 0x1f || compressed[at + 1] != 0x8b) {
        return Err(std::string("gzip data has trailing bytes after the compressed stream"));
      }
      if (inflateReset(&s) != Z_OK) return Err(std::string("cannot continue gzip decompression"));
      member_done = false;
    }
    // Room for the next chunk, but never past the ceiling; one spare byte detects overflow.
    const std::size_t left = max_output - produced;
    const std::size_t room = left >= kChunk ? kChunk : left + 1;
    if (out.size() < produced + room) out.resize(produced + room);
    s.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    s.avail_out = static_cast<uInt>(room);

    const int code = inflate(&s, Z_NO_FLUSH);
    produced += room - s.avail_out;
    if (produced > max_output) {
      return Err("gzip data decompresses to more than the limit of " + std::to_string(max_output) +
                 " bytes");
    }
    if (code == Z_STREAM_END) {
      member_done = true;
      continue;
    }
    if (code == Z_BUF_ERROR ||
        (code == Z_OK && s.avail_in == 0 && consumed == compressed.size() && s.avail_out != 0)) {
      return Err(std::string("gzip data is truncated"));
    }
    if (code != Z_OK) {
      return Err("invalid gzip data: " + zlib_message(s, code));
    }
  }
  out.resize(produced);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> gzip_compress(std::span<const std::uint8_t> bytes,
                                                             int level) {
  if (level != kGzipDefaultLevel && (level < 0 || level > 9)) {
    return Err("gzip level must be 0 to 9, got " + std::to_string(level));
  }
  z_stream s{};
  int code = deflateInit2(&s, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) return Err("cannot start gzip compression: " + zlib_message(s, code));

  std::vector<std::uint8_t> out;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  do {
    int flush = Z_NO_FLUSH;
    if (s.avail_in == 0) {
      const std::size_t step = std::min(bytes.size() - consumed, kMaxStep);
      s.next_in = const_cast<Bytef*>(bytes.data() + consumed);
      s.avail_in = static_cast<uInt>(step);
      consumed += step;
    }
    if (consumed == bytes.size()) flush = Z_FINISH;
    if (out.size() - produced < kChunk) {
      out.resize(
          std::max(out.size() * 2, produced + std::max<std::size_t>(kChunk, bytes.size() / 4)));
    }
    const std::size_t room = std::min(out.size() - produced, kMaxStep);
    s.next_out = out.data() + produced;
    s.avail_out = static_cast<uInt>(room);
    code = deflate(&s, flush);
    produced += room - s.avail_out;
    if (code == Z_STREAM_ERROR) {
      deflateEnd(&s);
      return Err("gzip compression failed: " + zlib_message(s, code));
    }
  } while (code != Z_STREAM_END);
  deflateEnd(&s);
  out.resize(produced);
  return out;
}

Result<std::vector<std::uint8_t>, std::string> gzip_compress(std::string_view bytes, int level) {
  return gzip_compress(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                       level);
}

Result<std::vector<std::uint8_t>, std::string> gzip_decompress(
    std::span<const std::uint8_t> compressed, std::size_t max_output) {
  return decompress<std::vector<std::uint8_t>>(compressed, max_output);
}

Result<std::string, std::string> gzip_decompress_text(std::span<const std::uint8_t> compressed,
                                                      std::size_t max_output) {
  return decompress<std::string>(compressed, max_output);
}

}  // namespace zavren::support
