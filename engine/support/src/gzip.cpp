#include "zavren/support/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace zavren::support {

using contracts::EngineError;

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

class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  int init(int level) {
    const int code =
        deflateInit2(&stream_, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    ready_ = code == Z_OK;
    return code;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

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

// Replaces `out` by a buffer of exactly `size` bytes holding its first `kept` bytes. A fresh
// container reserved to the size is the only way to know the allocation is that size and no more
// (growing in place may round the capacity up to twice the old one).
template <class Out>
void grow_to(Out& out, std::size_t kept, std::size_t size) {
  Out bigger;
  bigger.reserve(size);
  bigger.assign(out.data(), out.data() + kept);
  bigger.resize(size);
  out.swap(bigger);
}

constexpr std::size_t kFirstBuffer = 64 * 1024;

template <class Out>
Result<Out, EngineError> decompress_unguarded(std::span<const std::uint8_t> compressed,
                                              std::size_t max_output) {
  if (compressed.empty()) return Err(EngineError::Io("gzip data is empty"));
  Inflater inflater;
  if (const int code = inflater.init(); code != Z_OK) {
    return Err(EngineError::Io("cannot start gzip decompression: " +
                               zlib_message(inflater.stream(), code)));
  }
  z_stream& s = inflater.stream();

  // The trailer's size field is never used to size the buffer: it is only a claim, and a few
  // bytes can claim 4 GiB. The buffer starts small (or at the compressed size, which is memory
  // the caller already holds) and doubles, never past the ceiling.
  Out out;
  std::size_t produced = 0;
  std::size_t consumed = 0;
  bool member_done = false;
  unsigned char probe = 0;  // receives the byte that proves a full buffer overflows the ceiling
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
        return Err(EngineError::Io("gzip data has trailing bytes after the compressed stream"));
      }
      if (inflateReset(&s) != Z_OK)
        return Err(EngineError::Io("cannot continue gzip decompression"));
      member_done = false;
    }
    if (produced == out.size() && out.size() < max_output) {
      const std::size_t wanted =
          out.empty() ? std::max(kFirstBuffer, compressed.size()) : out.size() * 2;
      grow_to(out, produced, std::min(std::max(wanted, out.size()), max_output));
    }
    // Once the buffer holds the ceiling, one more byte of output means the stream is too large.
    const bool full = produced == out.size();
    const std::size_t room = full ? 1 : std::min(out.size() - produced, kMaxStep);
    s.next_out = full ? &probe : reinterpret_cast<Bytef*>(out.data() + produced);
    s.avail_out = static_cast<uInt>(room);

    const int code = inflate(&s, Z_NO_FLUSH);
    const std::size_t got = room - s.avail_out;
    if (full && got > 0) {
      return Err(EngineError::Io("gzip data decompresses to more than the limit of " +
                                 std::to_string(max_output) + " bytes"));
    }
    produced += got;
    if (code == Z_STREAM_END) {
      member_done = true;
      continue;
    }
    if (code == Z_BUF_ERROR ||
        (code == Z_OK && s.avail_in == 0 && consumed == compressed.size() && s.avail_out != 0)) {
      return Err(EngineError::Io("gzip data is truncated"));
    }
    if (code != Z_OK) {
      return Err(EngineError::Io("invalid gzip data: " + zlib_message(s, code)));
    }
  }
  out.resize(produced);
  return out;
}

// No exception leaves: a buffer that cannot be had is an error like any other.
template <class Out>
Result<Out, EngineError> decompress(std::span<const std::uint8_t> compressed,
                                    std::size_t max_output) {
  try {
    return decompress_unguarded<Out>(compressed, max_output);
  } catch (const std::bad_alloc&) {
    return Err(EngineError::Io("not enough memory to decompress the gzip data (limit " +
                               std::to_string(max_output) + " bytes)"));
  } catch (const std::length_error&) {
    return Err(EngineError::Io("not enough memory to decompress the gzip data (limit " +
                               std::to_string(max_output) + " bytes)"));
  }
}

}  // namespace

Result<std::vector<std::uint8_t>, EngineError> gzip_compress(std::span<const std::uint8_t> bytes,
                                                             int level) {
  if (level != kGzipDefaultLevel && (level < 0 || level > 9)) {
    return Err(EngineError::Io("gzip level must be 0 to 9, got " + std::to_string(level)));
  }
  Deflater deflater;
  z_stream& s = deflater.stream();
  int code = deflater.init(level);
  if (code != Z_OK)
    return Err(EngineError::Io("cannot start gzip compression: " + zlib_message(s, code)));

  try {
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
      if (code == Z_STREAM_ERROR)
        return Err(EngineError::Io("gzip compression failed: " + zlib_message(s, code)));
    } while (code != Z_STREAM_END);
    out.resize(produced);
    return out;
  } catch (const std::bad_alloc&) {
    return Err(EngineError::Io("not enough memory to compress the data"));
  }
}

Result<std::vector<std::uint8_t>, EngineError> gzip_compress(std::string_view bytes, int level) {
  return gzip_compress(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                       level);
}

Result<std::vector<std::uint8_t>, EngineError> gzip_decompress(
    std::span<const std::uint8_t> compressed, std::size_t max_output) {
  return decompress<std::vector<std::uint8_t>>(compressed, max_output);
}

Result<std::string, EngineError> gzip_decompress_text(std::span<const std::uint8_t> compressed,
                                                      std::size_t max_output) {
  return decompress<std::string>(compressed, max_output);
}

}  // namespace zavren::support
