/*
 * Carries metadata from a source JPEG into a freshly encoded one. Given a path, read_source_exif
 * loads the file and hands its bytes to find_exif_payload, which walks the marker segments up to
 * the image data and returns a copy of the first Exif payload with its orientation reset.
 * splice_jpeg_metadata later writes that payload and an ICC profile as new segments right after
 * the start marker of another JPEG. Input of an unexpected shape gives an empty result or is
 * passed through unchanged, without an error.
 */
#include "zavren/exporter/jpeg_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zavren::exporter {

namespace {

// A segment's length field holds at most 65535 and counts itself: 65535 - 2 length bytes - 12 tag
// bytes - 2 numbering bytes = 65519.
constexpr std::size_t kIccChunk = 65519;

// The whole file, or nothing when it cannot be read or does not start with SOI (a camera raw
// source is not read beyond its first two bytes).
// Only a regular file is read: the source may have been swapped for a FIFO (whose open would
// wait for a writer) or a device since it was decoded. The check is made on the opened file.
bool read_jpeg_file(const std::string& path, std::vector<std::uint8_t>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Once fdopen succeeds the stream owns the descriptor and fclose closes both, so only the
  // failure path closes fd itself.
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    ::close(fd);
    return false;
  }
  std::uint8_t buffer[65536];
  bool ok = true;
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
    out.insert(out.end(), buffer, buffer + got);
    if (out.size() >= 2 && (out[0] != 0xFF || out[1] != 0xD8)) {
      ok = false;
      break;
    }
    // A short read means either end of file or an error, and only ferror tells them apart.
    if (got < sizeof buffer) {
      ok = std::ferror(f) == 0;
      break;
    }
  }
  std::fclose(f);
  return ok;
}

std::uint16_t read16(const std::uint8_t* p, bool little) {
  return little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read32(const std::uint8_t* p, bool little) {
  return little ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                   std::uint32_t{p[3]} << 24)
                : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                   std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
}

}  // namespace

std::optional<std::vector<std::uint8_t>> find_exif_payload(std::span<const std::uint8_t> file) {
  const std::size_t n = file.size();
  if (n < 16 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  while (true) {
    while (pos < n && file[pos] == 0xFF) ++pos;
    if (pos >= n) return std::nullopt;
    const std::uint8_t m = file[pos];
    std::size_t next;
    // Stops at the end marker or at the start of scan, after which compressed image data follows
    // instead of segments.
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    // These markers stand alone, with no length field to step over.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      next = pos + 1;
    } else {
      if (pos + 2 >= n) return std::nullopt;
      // The length is big-endian and counts its own two bytes but not the marker. With pos = 3 and
      // s = 16 the payload is the 14 bytes from 6, and the next segment starts at 20.
      const std::size_t s = (std::size_t{file[pos + 1]} << 8) | file[pos + 2];
      if (s < 2 || pos + s >= n) return std::nullopt;  // the segment must end within the file
      const std::uint8_t* payload = file.data() + pos + 3;
      const std::size_t length = s - 2;
      if (m == 0xE1 && length > 13 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
        std::vector<std::uint8_t> copy(payload, payload + length);
        reset_exif_orientation(std::span<std::uint8_t>(copy).subspan(6));
        return copy;
      }
      next = pos + 1 + s;
    }
    if (next >= n || n - next < 4) return std::nullopt;
    pos = next;
  }
}

std::optional<std::vector<std::uint8_t>> read_source_exif(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!read_jpeg_file(path, bytes)) return std::nullopt;
  return find_exif_payload(bytes);
}

// Overwrites the value in place, so the payload keeps its length and the offsets inside it stay
// valid. Only the first directory is searched, and without an orientation entry nothing changes.
void reset_exif_orientation(std::span<std::uint8_t> tiff) {
  const std::size_t t = tiff.size();
  if (t < 12) return;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0) {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42) {
    little = false;
  } else {
    return;
  }
  // Held in 64 bits so that o + 2 cannot wrap when the stored offset is close to 2^32.
  const std::uint64_t o = read32(tiff.data() + 4, little);
  if (o + 2 > t) return;
  const std::size_t count = std::min<std::size_t>(read16(tiff.data() + o, little), 256);
  const std::size_t fitting = (t - o - 2) / 12;
  for (std::size_t i = 0; i < std::min(count, fitting); ++i) {
    std::uint8_t* entry = tiff.data() + o + 2 + i * 12;
    if (read16(entry, little) == 274 && read16(entry + 2, little) == 3) {
      // A SHORT fills the first two of the four value bytes, in the file's byte order; 1 means
      // upright.
      entry[8] = little ? 1 : 0;
      entry[9] = little ? 0 : 1;
      return;
    }
  }
}

// The chunk number and the chunk count are one byte each, so at most 255 × 65519 = 16707345 bytes
// fit.
bool icc_fits_jpeg(std::size_t icc_size) {
  return icc_size > 0 && (icc_size + kIccChunk - 1) / kIccChunk <= 255;
}

std::vector<std::uint8_t> splice_jpeg_metadata(std::span<const std::uint8_t> jpeg,
                                               const std::optional<std::vector<std::uint8_t>>& exif,
                                               std::span<const std::uint8_t> icc) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {jpeg.begin(), jpeg.end()};
  const std::size_t chunks =
      icc_fits_jpeg(icc.size()) ? (icc.size() + kIccChunk - 1) / kIccChunk : 0;
  const bool with_exif = exif.has_value() && exif->size() + 2 < 65536;
  std::size_t total = jpeg.size();
  if (with_exif) total += exif->size() + 4;
  if (chunks > 0) total += chunks * 18 + icc.size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
  if (with_exif) {
    const std::size_t length = exif->size() + 2;
    out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
    out.insert(out.end(), exif->begin(), exif->end());
  }
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t begin = i * kIccChunk;
    // The last chunk takes the remainder: a profile of 70000 bytes gives chunks of 65519 and 4481.
    const std::size_t size = std::min(kIccChunk, icc.size() - begin);
    const std::size_t length = size + 16;
    out.insert(out.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
    static constexpr char kTag[12] = "ICC_PROFILE";  // with its terminating zero
    out.insert(out.end(), kTag, kTag + 12);
    out.push_back(static_cast<std::uint8_t>(i + 1));
    out.push_back(static_cast<std::uint8_t>(chunks));
    out.insert(out.end(), icc.begin() + begin, icc.begin() + begin + size);
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace zavren::exporter
