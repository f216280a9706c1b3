/*
 * Builds the whole TIFF in memory, a fixed 182-byte head followed by the inks of the picture as a
 * single strip, and hands the buffer over in one atomic write. cmyk_tiff_size has to come first,
 * because its limit keeps the 32-bit strip size in write_head from wrapping. The head is then
 * copied in, and bands of rows are converted in parallel, each into its own stretch of the shared
 * buffer.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "cmyk_rows.hpp"
#include "zavren/print_scopes/press_cmyk.hpp"
#include "zavren/support/atomic_file.hpp"
#include "zavren/support/leftover_files.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::print_scopes {

namespace {

// 8 bytes of header, 2 of entry count, 12 entries of 12 bytes and 4 for the next-directory offset
// make 158. The bits per sample take 158 to 165, and the two resolutions start at 166 and 174 and
// end at 182. Adding an entry moves all these offsets.
constexpr std::uint32_t kHeadBytes = 182;

class LittleEndian {
 public:
  explicit LittleEndian(std::vector<std::uint8_t>& out) : out_(out) {}
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // One 12-byte directory entry; a SHORT value sits in the first two value bytes.
  void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3) {
      u16(static_cast<std::uint16_t>(value));
      u16(0);
    } else {
      u32(value);
    }
  }

 private:
  std::vector<std::uint8_t>& out_;
};

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kRational = 5;

void write_head(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height,
                std::uint32_t dpi) {
  LittleEndian le(out);
  out.push_back('I');
  out.push_back('I');
  le.u16(42);
  le.u32(8);
  le.u16(12);
  // TIFF wants the entries in ascending tag order, and their number must match the 12 written just
  // above.
  le.entry(256, kLong, 1, width);
  le.entry(257, kLong, 1, height);
  // Four SHORTs need 8 bytes and do not fit in the entry, so 158 is their offset. It survives the
  // SHORT branch of entry because its low two bytes followed by two zero bytes read as the same
  // 32-bit number.
  le.entry(258, kShort, 4, 158);
  le.entry(259, kShort, 1, 1);
  le.entry(262, kShort, 1, 5);
  le.entry(273, kLong, 1, kHeadBytes);
  le.entry(277, kShort, 1, 4);
  le.entry(278, kLong, 1, height);
  le.entry(279, kLong, 1, width * height * 4);
  le.entry(282, kRational, 1, 166);
  le.entry(283, kRational, 1, 174);
  le.entry(332, kShort, 1, 1);
  le.u32(0);
  for (int i = 0; i < 4; ++i) le.u16(8);
  const std::uint32_t resolution = dpi >= 73 ? dpi : 72;
  for (int i = 0; i < 2; ++i) {
    le.u32(resolution);
    le.u32(1);
  }
}

}  // namespace

Result<std::uint64_t, contracts::EngineError> cmyk_tiff_size(std::uint32_t width,
                                                             std::uint32_t height) {
  const std::uint64_t data = std::uint64_t{width} * height * 4;
  // For example, 30000 × 30000 pixels need 3,600,000,000 bytes and pass, while 40000 × 30000 need
  // 4,800,000,000 and are refused.
  if (data > std::numeric_limits<std::uint32_t>::max() - kHeadBytes) {
    return Err(contracts::EngineError::Export(fmt::format(
        "CMYK TIFF of {} x {} pixels would pass the 4 GiB a TIFF file can hold", width, height)));
  }
  return kHeadBytes + data;
}

Result<std::uint64_t, contracts::EngineError> write_cmyk_tiff(const contracts::ImageRgba8& image,
                                                              CmykPressProfile profile,
                                                              std::uint32_t dpi,
                                                              const std::filesystem::path& path) {
  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  const std::uint64_t size = ZAVREN_TRY(cmyk_tiff_size(width, height));

  std::vector<std::uint8_t> head;
  write_head(head, width, height, dpi);
  // The inks of every pixel fill the rest, written by the bands that convert them (so the
  // pages of the file's buffer are faulted in on every thread, none cleared first).
  const auto file = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  std::copy_n(head.data(), std::min<std::uint64_t>(head.size(), size), file.get());

  const std::uint8_t* src = image.data().data();
  std::uint8_t* dst = file.get() + kHeadBytes;
  const std::size_t row_pixels = width;
  const detail::CmykRowForm convert = detail::cmyk_row_form();
  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    // Source and target both use 4 bytes per pixel, so one pixel offset serves both: at width
    // 4000, row 10 starts at pixel 40000, byte 160000. row_pixels is a size_t so that this product
    // is not computed in 32 bits.
    const std::size_t from = y0 * row_pixels;
    convert(src + from * 4, dst + from * 4, (y1 - y0) * row_pixels, profile);
  });

  // What a killed write left in the folder goes first.
  support::remove_own_leftovers(path.parent_path());
  auto written = support::write_file_atomically(
      path, std::span<const std::uint8_t>(file.get(), size), {.mode = 0666});
  if (!written) {
    return Err(contracts::EngineError::Export(
        fmt::format("Write CMYK TIFF failed: {}", written.error().system_text())));
  }
  return size;
}

}  // namespace zavren::print_scopes
