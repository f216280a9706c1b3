/*
 * Builds small JPEG streams and EXIF blocks byte by byte and checks how the metadata functions
 * find, reset, splice and write them. The builders nest: exif_payload makes a payload, segment
 * wraps it in a marker and length, and jpeg_with strings segments between SOI and a tiny scan. The
 * tests then look at fixed byte offsets in the results, so a change to a builder's layout also
 * moves the offsets the tests use. Damaged or unusual input must give an empty result or unchanged
 * bytes.
 */
#include "zavren/exporter/jpeg_metadata.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <vector>

#include "zavren/raw_io/exif_reader.hpp"
#include "zavren/raw_io/photo_metadata.hpp"

namespace zavren::exporter {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

// The length field counts its own two bytes and the payload, but not the marker: a 14-byte payload
// gives 00 10. Payloads above 65533 bytes do not fit in it.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out = {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
               static_cast<std::uint8_t>(payload.size() + 2)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// "Exif\0\0" and a TIFF block whose IFD0 holds three entries: ImageWidth, Orientation and Make.
Bytes exif_payload(bool little, std::uint16_t orientation) {
  Bytes p = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](std::uint16_t v) {
    if (little) {
      append(p, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    } else {
      append(p, {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
  };
  // Built from two u16 calls, so the halves must swap too: 640 is written 80 02 00 00 in little
  // order and 00 00 02 80 in big order.
  auto u32 = [&](std::uint32_t v) {
    if (little) {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    } else {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    }
  };
  append(p, little ? std::initializer_list<std::uint8_t>{'I', 'I'}
                   : std::initializer_list<std::uint8_t>{'M', 'M'});
  u16(42);
  // Offsets count from the byte order mark, not from "Exif", so 8 puts IFD0 directly behind the
  // TIFF header.
  u32(8);
  u16(3);
  u16(256), u16(4), u32(1), u32(640);                       // ImageWidth LONG
  // The value field is four bytes wide. A SHORT takes the first two in either byte order, and the
  // zero fills the rest.
  u16(274), u16(3), u32(1), u16(orientation), u16(0);       // Orientation SHORT
  u16(271), u16(2), u32(4), append(p, {'Z', 'v', 'r', 0});  // Make ASCII, inline
  u32(0);
  return p;
}

// Enough structure for a segment walk, not a decodable picture: there is no frame header and there
// are no tables. Without the scan the stream ends with its last segment, so cutting bytes off the
// end cuts into that segment.
Bytes jpeg_with(std::initializer_list<Bytes> segments, bool with_scan = true) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  if (with_scan) {
    const Bytes sos = segment(0xDA, {1, 1, 0, 0, 63, 0});
    out.insert(out.end(), sos.begin(), sos.end());
    append(out, {0x12, 0x34, 0x56, 0xFF, 0xD9});
  }
  return out;
}

// The sum is 36 for both byte orders, because the order swaps bytes inside a field but never moves
// a field.
std::size_t orientation_value_offset(bool little) {
  (void)little;
  // Payload: 6 (Exif) + 8 (header) + 2 (count) + 12 (first entry) + 8 (tag, type, count).
  return 6 + 8 + 2 + 12 + 8;
}

TEST(ReadSourceExif, ResetsOrientationInBothByteOrders) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    const Bytes payload = exif_payload(little, 6);
    // The APP0 in front makes the search step over a segment that is not EXIF.
    auto exif = find_exif_payload(jpeg_with({segment(0xE0, Bytes(14, 1)), segment(0xE1, payload)}));
    ASSERT_TRUE(exif);
    ASSERT_EQ(exif->size(), payload.size());
    const std::size_t at = orientation_value_offset(little);
    // Orientation 1 is stored as 01 00 in II and as 00 01 in MM.
    EXPECT_EQ((*exif)[at], little ? 1 : 0);
    EXPECT_EQ((*exif)[at + 1], little ? 0 : 1);
    // Every other byte is kept.
    for (std::size_t i = 0; i < payload.size(); ++i) {
      if (i != at && i != at + 1) {
        ASSERT_EQ((*exif)[i], payload[i]) << i;
      }
    }
  }
}

TEST(ReadSourceExif, WhichSegmentCounts) {
  // At 19 bytes this payload is longer than the 13 that are refused below, so what sets it apart
  // is the missing "Exif" prefix.
  Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.',
               'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm'};
  const Bytes exif = exif_payload(true, 1);
  struct Case {
    const char* what;
    Bytes file;
    bool found;
  };
  Bytes after_scan = jpeg_with({segment(0xE0, Bytes(14, 1))});
  after_scan.resize(after_scan.size() - 2);  // drop EOI, then an APP1 after the scan
  const Bytes late = segment(0xE1, exif);
  after_scan.insert(after_scan.end(), late.begin(), late.end());
  // The EXIF payload is 56 bytes, so its length field says 58 and the whole file is 62 bytes.
  // After the cut 52 are left, and the segment claims ten that do not exist.
  Bytes truncated = jpeg_with({segment(0xE1, exif)}, false);
  truncated.resize(truncated.size() - 10);
  // Six bytes of prefix and seven of the eight-byte TIFF header: one byte too few.
  Bytes short_app1 =
      jpeg_with({segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0})});
  const Case cases[] = {
      {"XMP first, Exif second", jpeg_with({segment(0xE1, xmp), segment(0xE1, exif)}), true},
      {"Exif after SOS", after_scan, false},
      {"segment running past the end", truncated, false},
      {"payload of 13 bytes", short_app1, false},
      {"fill bytes before a marker",
       [&] {
         Bytes f = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF};
         const Bytes s = segment(0xE1, exif);
         // Skips the segment's own 0xFF, since the last of the three above already serves as the
         // marker's first byte. The other two are the fill.
         f.insert(f.end(), s.begin() + 1, s.end());
         append(f, {0xFF, 0xD9, 0, 0, 0, 0});
         return f;
       }(),
       true},
      {"shorter than 16 bytes", {0xFF, 0xD8, 0xFF, 0xE1, 0, 8, 'E', 'x', 'i', 'f', 0, 0}, false},
      {"not a JPEG", Bytes(100, 0x49), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_exif_payload(c.file).has_value(), c.found) << c.what;
  }
  EXPECT_FALSE(read_source_exif("/nonexistent/photo.jpg"));
}

// A source photo swapped for a FIFO after it was decoded: the export goes on without EXIF
// instead of waiting for a writer that never comes.
TEST(ReadSourceExif, SkipsAFifoInsteadOfWaiting) {
  char tmpl[] = "/tmp/zavren-exif-fifo-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::filesystem::path fifo = dir / "photo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on its own thread so that the test can give up on it. The future of std::async
  // waits in its destructor, so a stuck reader has to be released before this scope ends.
  auto read = std::async(std::launch::async, [&] { return read_source_exif(fifo.string()); });
  const bool finished = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!finished) {
    // Release the waiting reader so that the test fails rather than hangs.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when no reader is there, hence the check. Closing the
    // only writer gives the reader end of file.
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(finished);
  EXPECT_FALSE(read.get());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(ResetExifOrientation, LeavesUnreadableBlocksAlone) {
  // The magic number is 43 instead of 42.
  Bytes odd = {'I', 'I', 43, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0};
  const Bytes copy = odd;
  reset_exif_orientation(odd);
  EXPECT_EQ(odd, copy);
  // The offset reads 0x1000, or 4096, in a block of 12 bytes.
  Bytes far = {'M', 'M', 0, 42, 0, 0, 0x10, 0, 0, 0, 0, 0};  // IFD0 beyond the block
  const Bytes far_copy = far;
  reset_exif_orientation(far);
  EXPECT_EQ(far, far_copy);
  // An Orientation entry of the wrong type (LONG) is not touched.
  Bytes payload = exif_payload(true, 6);
  // Byte 30 is the low byte of the second entry's type in little order, so SHORT (3) becomes LONG
  // (4).
  payload[6 + 8 + 2 + 12 + 2] = 4;
  // reset_exif_orientation takes the block from the byte order mark on, without the six-byte
  // prefix.
  Bytes tiff(payload.begin() + 6, payload.end());
  const Bytes tiff_copy = tiff;
  reset_exif_orientation(tiff);
  EXPECT_EQ(tiff, tiff_copy);
}

TEST(SpliceJpegMetadata, IccChunking) {
  const Bytes stream = jpeg_with({segment(0xE0, Bytes(14, 2))});
  struct Case {
    std::size_t icc;
    std::vector<std::size_t> lengths;
  };
  // A segment length is at most 65535 and 16 of that is overhead, which leaves 65519 profile bytes
  // per chunk. 70000 bytes split into 65519 and 4481, and 4481 + 16 = 4497. Exactly 65519 must not
  // start a second, empty chunk.
  for (const Case& c : {Case{70000, {65535, 4497}}, Case{65519, {65535}}, Case{1, {17}}}) {
    SCOPED_TRACE(c.icc);
    Bytes icc(c.icc);
    for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes out = splice_jpeg_metadata(stream, std::nullopt, icc);
    // Each chunk adds 18 bytes: marker 2, length 2, signature 12, chunk number and chunk count 1
    // each.
    ASSERT_EQ(out.size(), stream.size() + c.lengths.size() * 18 + c.icc);
    EXPECT_EQ((std::vector<std::uint8_t>(out.begin(), out.begin() + 4)),
              (Bytes{0xFF, 0xD8, 0xFF, 0xE2}));
    std::size_t pos = 2;
    Bytes rebuilt;
    for (std::size_t k = 0; k < c.lengths.size(); ++k) {
      ASSERT_EQ(out[pos], 0xFF);
      ASSERT_EQ(out[pos + 1], 0xE2);
      const std::size_t length = (out[pos + 2] << 8) | out[pos + 3];
      EXPECT_EQ(length, c.lengths[k]);
      EXPECT_EQ(std::memcmp(out.data() + pos + 4, "ICC_PROFILE\0", 12), 0);
      // Chunk numbers start at 1, not 0.
      EXPECT_EQ(out[pos + 16], k + 1);
      EXPECT_EQ(out[pos + 17], c.lengths.size());
      // The length counts from its own field, two bytes after pos, so the chunk ends at pos + 2 +
      // length.
      rebuilt.insert(rebuilt.end(), out.begin() + pos + 18, out.begin() + pos + 2 + length);
      pos += 2 + length;
    }
    EXPECT_EQ(rebuilt, icc);
    // The encoder's own stream follows unchanged.
    EXPECT_TRUE(std::equal(stream.begin() + 2, stream.end(), out.begin() + pos));
  }
}

TEST(SpliceJpegMetadata, ExifFirstAndEdgeCases) {
  const Bytes stream = jpeg_with({segment(0xE0, Bytes(14, 2))});
  const Bytes exif = exif_payload(false, 1);
  const Bytes icc(500, 9);
  const Bytes out = splice_jpeg_metadata(stream, exif, icc);
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin(), out.begin() + 4)),
            (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
  EXPECT_EQ(((out[4] << 8) | out[5]), static_cast<int>(exif.size() + 2));
  // The EXIF payload starts at byte 6, behind SOI and a four-byte segment header, so the next
  // marker's second byte is one past its end.
  EXPECT_EQ(out[6 + exif.size() + 1], 0xE2);
  EXPECT_EQ(out.size(), stream.size() + exif.size() + 4 + 18 + icc.size());

  // Not a JPEG stream: unchanged.
  const Bytes junk = {1, 2, 3};
  EXPECT_EQ(splice_jpeg_metadata(junk, exif, icc), junk);
  // Too many chunks: no profile. Too long an EXIF payload: left out.
  EXPECT_EQ(splice_jpeg_metadata(stream, std::nullopt, Bytes(65519 * 255 + 1, 1)), stream);
  // 65533 + 2 = 65535 is the largest length that fits, so 65534 bytes are dropped and 65533 are
  // kept.
  EXPECT_EQ(splice_jpeg_metadata(stream, Bytes(65534, 1), {}), stream);
  EXPECT_EQ(splice_jpeg_metadata(stream, Bytes(65533, 1), {}).size(), stream.size() + 65533 + 4);
}

// The block written for a source without EXIF reads back, through the studio's own reader, as
// the record it was written from; odd texts are left out rather than written malformed.
TEST(ExifFromMetadata, ReadsBackAsTheRecord) {
  EXPECT_FALSE(exif_from_metadata(raw_io::PhotoMetadata{}).has_value());
  struct Case {
    const char* name;
    const char* shutter;       // as recorded
    const char* date;          // as recorded
    const char* shutter_back;  // as read back, "" for none
    const char* date_back;
  };
  const Case cases[] = {
      {"fraction and a raw's date", "1/250s", "2024:05:01 14:03:22", "1/250s",
       "2024-05-01 14:03:22"},
      {"whole seconds and a photo's date", "2s", "2024-05-01 14:03:22", "2s",
       "2024-05-01 14:03:22"},
      {"tenths of a second", "1.3s", "2024:05:01 14:03:22", "1.3s", "2024-05-01 14:03:22"},
      {"unreadable texts are left out", "fast", "yesterday", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw_io::PhotoMetadata m;
    m.camera_make = "Canon";
    // The explicit length keeps the NUL and the text behind it in the string. Only the part before
    // the NUL may come back.
    m.camera_model = std::string("EOS 30D\0hidden", 15);
    m.lens_model = "EF-S17-85mm f/4-5.6 IS USM";
    m.iso = 640;
    m.aperture_f = 5.6f;
    m.focal_length_mm = 22.0f;
    m.shutter_speed = c.shutter;
    m.captured_at = c.date;
    m.orientation = 6;
    m.artist = "Ana";
    auto block = exif_from_metadata(m);
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(std::memcmp(block->data(), "Exif\0\0", 6), 0);
    auto parsed = raw_io::parse_tiff_metadata(std::span<const std::uint8_t>(*block).subspan(6));
    ASSERT_TRUE(parsed.has_value());
    const raw_io::PhotoMetadata back = raw_io::metadata_from_exif(*parsed);
    EXPECT_EQ(back.camera_make, "Canon");
    EXPECT_EQ(back.camera_model, "EOS 30D");
    EXPECT_EQ(back.lens_model, m.lens_model);
    EXPECT_EQ(back.iso, 640u);
    // Exact comparison: the stored number has to turn back into the very same float.
    EXPECT_EQ(back.aperture_f, 5.6f);
    EXPECT_EQ(back.focal_length_mm, 22.0f);
    EXPECT_EQ(back.artist, "Ana");
    // Exported pixels are upright.
    EXPECT_EQ(back.orientation, 1);
    EXPECT_EQ(back.shutter_speed.value_or(""), c.shutter_back);
    EXPECT_EQ(back.captured_at.value_or(""), c.date_back);
  }
}

}  // namespace
}  // namespace zavren::exporter
