// The studio's TIFF/EXIF reader: IFD0 and the EXIF sub-directory of a TIFF structure, found in the
// containers photos come in.
#include "zavren/raw_io/exif_reader.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

#include "zavren/raw_io/file_access.hpp"

namespace zavren::raw_io {
namespace {

constexpr std::uint16_t kTagExifPointer = 0x8769;
// A directory with more entries than this is not a photo's metadata.
constexpr std::uint32_t kMaxEntriesPerDirectory = 4096;
// The values copied out of one file, together. Every entry may point at the same large stretch of
// the file, so without a budget a 1 MB block of 4096 entries would copy 4 GB. Real metadata,
// maker notes included, stays far below this; entries past the budget are skipped.
constexpr std::uint64_t kMaxValueBytes = 8ull << 20;
// Files up to this size are read whole for their metadata; larger ones only up to kHeadBytes.
constexpr std::uint64_t kWholeFileLimit = 64ull << 20;
constexpr std::uint64_t kHeadBytes = 8ull << 20;

std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

struct ByteReader {
  std::span<const std::uint8_t> data;
  bool little = true;

  bool has(std::uint64_t offset, std::uint64_t len) const {
    return offset <= data.size() && len <= data.size() - offset;
  }
  std::uint16_t u16(std::uint64_t o) const {
    const auto* p = data.data() + o;
    return little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                  : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  }
  std::uint32_t u32(std::uint64_t o) const {
    const auto* p = data.data() + o;
    return little ? (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                     (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24))
                  : ((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
  }
};

std::uint32_t decode_u32(const std::vector<std::uint8_t>& b, std::size_t o, bool little) {
  return ByteReader{b, little}.u32(o);
}
std::uint16_t decode_u16(const std::vector<std::uint8_t>& b, std::size_t o, bool little) {
  return ByteReader{b, little}.u16(o);
}

// Reads one directory's fields into `out`; returns the EXIF sub-directory offset if IFD0 has one.
std::optional<std::uint32_t> read_directory(const ByteReader& r, std::uint64_t offset,
                                            ExifDirectory dir, ExifData& out,
                                            std::uint64_t& budget) {
  if (!r.has(offset, 2)) return std::nullopt;
  const std::uint32_t count = std::min<std::uint32_t>(r.u16(offset), kMaxEntriesPerDirectory);
  std::optional<std::uint32_t> exif_offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = offset + 2 + 12ull * i;
    if (!r.has(entry, 12)) break;
    ExifField f;
    f.tag = r.u16(entry);
    f.type = r.u16(entry + 2);
    f.count = r.u32(entry + 4);
    f.dir = dir;
    f.little_endian = r.little;
    const std::uint32_t unit = type_size(f.type);
    if (unit == 0) continue;
    const std::uint64_t size = std::uint64_t{unit} * f.count;
    std::uint64_t at = entry + 8;
    if (size > 4) at = r.u32(entry + 8);
    if (!r.has(at, size) || size > budget) continue;
    budget -= size;
    f.bytes.assign(r.data.begin() + static_cast<std::ptrdiff_t>(at),
                   r.data.begin() + static_cast<std::ptrdiff_t>(at + size));
    if (dir == ExifDirectory::Main && f.tag == kTagExifPointer) {
      if (auto v = f.first_uint()) exif_offset = *v;
      continue;
    }
    out.fields.push_back(std::move(f));
  }
  return exif_offset;
}

std::optional<ExifData> parse_tiff(std::span<const std::uint8_t> data, bool any_magic) {
  if (data.size() < 8) return std::nullopt;
  ByteReader r{data, true};
  if (data[0] == 'I' && data[1] == 'I') {
    r.little = true;
  } else if (data[0] == 'M' && data[1] == 'M') {
    r.little = false;
  } else {
    return std::nullopt;
  }
  const std::uint16_t magic = r.u16(2);
  // 42 is TIFF; raw formats built on TIFF use a few magic numbers of their own.
  const bool known = magic == 42 || magic == 0x4F52 || magic == 0x5352 || magic == 0x55;
  if (!known && !any_magic) return std::nullopt;
  ExifData out;
  const std::uint32_t ifd0 = r.u32(4);
  if (!r.has(ifd0, 2)) return std::nullopt;
  std::uint64_t budget = kMaxValueBytes;
  std::optional<std::uint32_t> exif = read_directory(r, ifd0, ExifDirectory::Main, out, budget);
  if (exif && *exif != ifd0) read_directory(r, *exif, ExifDirectory::Exif, out, budget);
  return out;
}

std::optional<ExifData> from_jpeg(std::span<const std::uint8_t> d) {
  std::size_t i = 2;
  while (i + 4 <= d.size()) {
    if (d[i] != 0xFF) return std::nullopt;
    const std::uint8_t marker = d[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data: no EXIF before it
    const std::size_t len = (std::size_t{d[i + 2]} << 8) | d[i + 3];
    if (len < 2 || i + 2 + len > d.size()) return std::nullopt;
    if (marker == 0xE1 && len >= 8 && std::memcmp(d.data() + i + 4, "Exif\0\0", 6) == 0) {
      return parse_tiff(d.subspan(i + 10, len - 8), false);
    }
    i += 2 + len;
  }
  return std::nullopt;
}

std::optional<ExifData> from_png(std::span<const std::uint8_t> d) {
  std::size_t i = 8;
  while (i + 12 <= d.size()) {
    const std::uint64_t len = ByteReader{d, false}.u32(i);
    if (len > d.size() - i - 12) return std::nullopt;
    if (std::memcmp(d.data() + i + 4, "eXIf", 4) == 0)
      return parse_tiff(d.subspan(i + 8, len), false);
    if (std::memcmp(d.data() + i + 4, "IEND", 4) == 0) return std::nullopt;
    i += 12 + len;
  }
  return std::nullopt;
}

std::optional<ExifData> from_webp(std::span<const std::uint8_t> d) {
  std::size_t i = 12;
  while (i + 8 <= d.size()) {
    const std::uint64_t len = ByteReader{d, true}.u32(i + 4);
    if (len > d.size() - i - 8) return std::nullopt;
    if (std::memcmp(d.data() + i, "EXIF", 4) == 0) {
      auto body = d.subspan(i + 8, len);
      // Some writers keep the JPEG "Exif\0\0" prefix inside the chunk.
      if (body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0) body = body.subspan(6);
      return parse_tiff(body, false);
    }
    i += 8 + len + (len & 1);
  }
  return std::nullopt;
}

std::optional<ExifData> from_jxl_container(std::span<const std::uint8_t> d) {
  std::size_t i = 0;
  while (i + 8 <= d.size()) {
    std::uint64_t len = ByteReader{d, false}.u32(i);
    std::size_t header = 8;
    if (len == 1) {
      if (i + 16 > d.size()) return std::nullopt;
      len =
          (std::uint64_t{ByteReader{d, false}.u32(i + 8)} << 32) | ByteReader{d, false}.u32(i + 12);
      header = 16;
    } else if (len == 0) {
      len = d.size() - i;
    }
    if (len < header || len > d.size() - i) return std::nullopt;
    if (std::memcmp(d.data() + i + 4, "Exif", 4) == 0 && len >= header + 4) {
      const std::uint32_t skip = ByteReader{d, false}.u32(i + header);
      const std::uint64_t body = len - header - 4;
      if (skip > body) return std::nullopt;
      return parse_tiff(d.subspan(i + header + 4 + skip, body - skip), false);
    }
    i += len;
  }
  return std::nullopt;
}

std::string trim(std::string_view s) {
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool is_date_time_tag(std::uint16_t tag) {
  return tag == 0x0132 || tag == 0x9003 || tag == 0x9004;
}

// "YYYY:MM:DD HH:MM:SS" → "YYYY-MM-DD HH:MM:SS"; "unknown" for a blank value; none when unreadable.
std::optional<std::string> render_date_time(const std::string& s) {
  if (s == "    :  :     :  :  " || s == std::string(19, ' ')) return std::string("unknown");
  if (s.size() < 19) return std::nullopt;
  if (s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  const int digit_positions[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (int p : digit_positions) {
    if (s[p] < '0' || s[p] > '9') return std::nullopt;
  }
  std::string out = s.substr(0, 19);
  out[4] = '-';
  out[7] = '-';
  return out;
}

}  // namespace

std::optional<std::uint32_t> ExifField::first_uint() const {
  if (count == 0) return std::nullopt;
  switch (type) {
    case 1:
      return bytes.empty() ? std::nullopt : std::optional<std::uint32_t>(bytes[0]);
    case 3:
      return bytes.size() < 2 ? std::nullopt
                              : std::optional<std::uint32_t>(decode_u16(bytes, 0, little_endian));
    case 4:
      return bytes.size() < 4 ? std::nullopt
                              : std::optional<std::uint32_t>(decode_u32(bytes, 0, little_endian));
    default:
      return std::nullopt;
  }
}

std::optional<Rational> ExifField::first_rational() const {
  if (type != 5 || count == 0 || bytes.size() < 8) return std::nullopt;
  return Rational{decode_u32(bytes, 0, little_endian), decode_u32(bytes, 4, little_endian)};
}

std::vector<std::string> ExifField::strings() const {
  // Each string ends at a NUL; bytes after the last NUL form one more string. Runs of NULs are
  // padding (cameras fill a date they never set with them), not empty strings.
  std::vector<std::string> out;
  if (type != 2) return out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0) {
      if (i > start) {
        out.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, i - start);
      }
      start = i + 1;
    }
  }
  if (start < bytes.size()) {
    out.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, bytes.size() - start);
  }
  return out;
}

const ExifField* ExifData::find(std::uint16_t tag, ExifDirectory dir) const {
  for (const ExifField& f : fields) {
    if (f.tag == tag && f.dir == dir) return &f;
  }
  return nullptr;
}

std::optional<ExifData> parse_tiff_metadata(std::span<const std::uint8_t> data) {
  return parse_tiff(data, true);
}

std::optional<ExifData> parse_exif_container(std::span<const std::uint8_t> d) {
  if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xD8) return from_jpeg(d);
  if (d.size() >= 8 && std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return from_png(d);
  if (d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 &&
      std::memcmp(d.data() + 8, "WEBP", 4) == 0) {
    return from_webp(d);
  }
  if (d.size() >= 12 && std::memcmp(d.data() + 4, "JXL ", 4) == 0) return from_jxl_container(d);
  if (d.size() >= 8 && ((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M'))) {
    return parse_tiff(d, false);
  }
  return std::nullopt;
}

std::optional<ExifData> read_exif_file(const std::filesystem::path& path) {
  auto size = regular_file_size(path);
  if (!size) return std::nullopt;
  const std::uint64_t want = *size <= kWholeFileLimit ? *size : kHeadBytes;
  auto bytes = read_file_prefix(path, want);
  if (!bytes) return std::nullopt;
  return parse_exif_container(*bytes);
}

std::string render_exif_field(const ExifField& f) {
  std::string out;
  if (f.type == 2) {
    const std::vector<std::string> parts = f.strings();
    if (is_date_time_tag(f.tag) && !parts.empty()) {
      if (auto dt = render_date_time(parts[0])) return *dt;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += ", ";
      out += '"';
      out += parts[i];
      out += '"';
    }
    return out;
  }
  const std::uint32_t unit = type_size(f.type);
  const std::size_t n = unit ? f.bytes.size() / unit : 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    const std::size_t o = i * unit;
    switch (f.type) {
      case 1:
      case 7:
        out += std::to_string(f.bytes[o]);
        break;
      case 6:
        out += std::to_string(static_cast<std::int8_t>(f.bytes[o]));
        break;
      case 3:
        out += std::to_string(decode_u16(f.bytes, o, f.little_endian));
        break;
      case 8:
        out += std::to_string(static_cast<std::int16_t>(decode_u16(f.bytes, o, f.little_endian)));
        break;
      case 4:
        out += std::to_string(decode_u32(f.bytes, o, f.little_endian));
        break;
      case 9:
        out += std::to_string(static_cast<std::int32_t>(decode_u32(f.bytes, o, f.little_endian)));
        break;
      case 5:
        out += std::to_string(decode_u32(f.bytes, o, f.little_endian)) + "/" +
               std::to_string(decode_u32(f.bytes, o + 4, f.little_endian));
        break;
      case 10:
        out +=
            std::to_string(static_cast<std::int32_t>(decode_u32(f.bytes, o, f.little_endian))) +
            "/" +
            std::to_string(static_cast<std::int32_t>(decode_u32(f.bytes, o + 4, f.little_endian)));
        break;
      case 11: {
        const std::uint32_t bits = decode_u32(f.bytes, o, f.little_endian);
        float v;
        std::memcpy(&v, &bits, 4);
        out += std::to_string(v);
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::optional<std::string> clean_metadata_text(std::string_view text) {
  std::string s = trim(text);
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == '"') ++b;
  while (e > b && s[e - 1] == '"') --e;
  s = trim(std::string_view(s).substr(b, e - b));
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::string> exif_text_field(const ExifData& exif, std::uint16_t tag,
                                           ExifDirectory dir) {
  const ExifField* f = exif.find(tag, dir);
  if (!f) return std::nullopt;
  return clean_metadata_text(render_exif_field(*f));
}

PhotoMetadata metadata_from_exif(const ExifData& exif) {
  PhotoMetadata m;
  using D = ExifDirectory;
  m.camera_make = exif_text_field(exif, 0x010F, D::Main);
  m.camera_model = exif_text_field(exif, 0x0110, D::Main);
  m.lens_model = exif_text_field(exif, 0xA434, D::Exif);
  m.captured_at = exif_text_field(exif, 0x9003, D::Exif);
  if (!m.captured_at) m.captured_at = exif_text_field(exif, 0x0132, D::Main);
  m.artist = exif_text_field(exif, 0x013B, D::Main);
  m.copyright = exif_text_field(exif, 0x8298, D::Main);
  if (const ExifField* f = exif.find(0x0112, D::Main)) {
    if (auto v = f->first_uint()) m.orientation = static_cast<std::uint16_t>(*v);
  }
  if (const ExifField* f = exif.find(0x8827, D::Exif)) m.iso = f->first_uint();
  if (const ExifField* f = exif.find(0x829D, D::Exif)) {
    if (auto r = f->first_rational()) m.aperture_f = round_rational_one_decimal(r->num, r->den);
  }
  if (const ExifField* f = exif.find(0x829A, D::Exif)) {
    if (auto r = f->first_rational()) m.shutter_speed = format_exposure_time(r->num, r->den);
  }
  if (const ExifField* f = exif.find(0x920A, D::Exif)) {
    if (auto r = f->first_rational())
      m.focal_length_mm = round_rational_one_decimal(r->num, r->den);
  }
  m.is_raw = false;
  m.bit_depth = 8;
  return m;
}

}  // namespace zavren::raw_io
