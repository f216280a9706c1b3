/*
 * Composes the page as pixels, compresses it to one JPEG and wraps that in a hand-written PDF.
 * write_pdf_sheet clamps the grid, draws the corner marks on a Sheet and has place_photo decode,
 * fit and copy one photo per cell, over the marks where they meet. The finished pixels are encoded
 * without alpha, and pdf_of builds the five objects while PdfBuffer records where each begins,
 * which the cross-reference table needs. A photo that fails to decode is skipped, but a failed
 * encode or write ends the call with an Export error.
 */
#include "zavren/print_scopes/contact_sheet.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/atomic_file.hpp"
#include "zavren/support/leftover_files.hpp"

namespace zavren::print_scopes {

namespace {

using contracts::EngineError;
using contracts::ImageRgba8;

constexpr std::uint32_t kMargin = 64;
constexpr std::uint32_t kGutter = 24;
constexpr std::uint32_t kMarkArm = 24;
constexpr std::uint8_t kBackground = 248;
constexpr std::uint8_t kMark = 140;
constexpr int kJpegQuality = 75;
// The decoder's memory for one photo: 512 MiB of RGBA pixels.
constexpr std::uint64_t kPhotoMaxPixels = (512ull << 20) / 4;

// The page as RGBA pixels. set and place do no bounds checks, so callers must keep their
// coordinates inside the sheet.
class Sheet {
 public:
  Sheet() : px_(std::size_t{kSheetWidth} * kSheetHeight * 4, kBackground) {}

  void set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* o = px_.data() + (std::size_t{y} * kSheetWidth + x) * 4;
    o[0] = r;
    o[1] = g;
    o[2] = b;
    o[3] = 255;
  }

  // Each mark is an L whose two arms run 24 pixels inward from a corner of the margin: the
  // top-left one covers x 64 to 87 on row 64 and y 64 to 87 in column 64.
  void corner_marks() {
    const std::uint32_t left = kMargin;
    const std::uint32_t right = kSheetWidth - kMargin;
    const std::uint32_t top = kMargin;
    const std::uint32_t bottom = kSheetHeight - kMargin;
    for (std::uint32_t i = 0; i < kMarkArm; ++i) {
      for (std::uint32_t y : {top, bottom}) {
        mark(left + i, y);
        mark(right - i, y);
      }
      for (std::uint32_t x : {left, right}) {
        mark(x, top + i);
        mark(x, bottom - i);
      }
    }
  }

  void place(const ImageRgba8& photo, std::uint32_t x0, std::uint32_t y0) {
    const std::uint8_t* src = photo.data().data();
    for (std::uint32_t y = 0; y < photo.height(); ++y) {
      for (std::uint32_t x = 0; x < photo.width(); ++x) {
        const std::uint8_t* p = src + (std::size_t{y} * photo.width() + x) * 4;
        set(x0 + x, y0 + y, p[0], p[1], p[2]);
      }
    }
  }

  std::vector<std::uint8_t> rgb() const {
    std::vector<std::uint8_t> out(std::size_t{kSheetWidth} * kSheetHeight * 3);
    for (std::size_t i = 0, n = std::size_t{kSheetWidth} * kSheetHeight; i < n; ++i) {
      std::copy_n(px_.data() + i * 4, 3, out.data() + i * 3);
    }
    return out;
  }

 private:
  void mark(std::uint32_t x, std::uint32_t y) { set(x, y, kMark, kMark, kMark); }
  std::vector<std::uint8_t> px_;
};

// A very thin photo could round to zero pixels: 5000 × 1 in a cell 1472 wide has a ratio of
// 0.2944, so its height rounds to 0 and is raised to 1.
std::uint32_t fitted(std::uint32_t side, double ratio) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(side * ratio)));
}

// Slots fill left to right, then down. With 2 columns and 3 rows a cell is 724 × 318; a 6000 ×
// 4000 photo gets the ratio 0.0795 and becomes 477 × 318. In slot 3 (row 1, column 1) it lands at
// x = 64 + 748 + 123 = 935 and y = 64 + 342 = 406.
void place_photo(Sheet& sheet, const std::string& path, std::uint32_t slot, std::uint32_t cols,
                 std::uint32_t cell_w, std::uint32_t cell_h) {
  raw_io::DecodeLimits limits;
  limits.max_pixels = kPhotoMaxPixels;
  auto decoded = raw_io::decode_image_file(path, limits);
  // The slot number comes from the caller, so a skipped photo does not move the later ones.
  if (!decoded || decoded->image.empty()) return;
  ImageRgba8 photo = std::move(decoded->image);
  const std::uint32_t w = photo.width();
  const std::uint32_t h = photo.height();
  if (w != cell_w || h != cell_h) {
    const double ratio = std::min(static_cast<double>(cell_w) / w, static_cast<double>(cell_h) / h);
    // The caps at the cell size matter beyond looks: a side rounded past the cell would make the
    // unsigned subtractions in the centring below wrap.
    photo = raw_io::resize_lanczos3(photo, std::min(fitted(w, ratio), cell_w),
                                    std::min(fitted(h, ratio), cell_h));
  }
  const std::uint32_t row = slot / cols;
  const std::uint32_t col = slot % cols;
  const std::uint32_t x0 = kMargin + col * (cell_w + kGutter) + (cell_w - photo.width()) / 2;
  const std::uint32_t y0 = kMargin + row * (cell_h + kGutter) + (cell_h - photo.height()) / 2;
  sheet.place(photo, x0, y0);
}

// An object's number is its index in the offsets, so objects must be begun in the order 1, 2, 3
// with none left out.
class PdfBuffer {
 public:
  explicit PdfBuffer(std::size_t reserve) { out_.reserve(reserve); }
  void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void bytes(const std::vector<std::uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void begin_object() { offsets_.push_back(out_.size()); }
  void object(int number, std::string_view body) {
    begin_object();
    text(fmt::format("{} 0 obj\n", number));
    text(body);
    text("\nendobj\n");
  }
  std::size_t size() const { return out_.size(); }
  const std::vector<std::size_t>& offsets() const { return offsets_; }
  const std::vector<std::uint8_t>& data() const { return out_; }

 private:
  std::vector<std::uint8_t> out_;
  // Index 0 is taken from the start, since entry 0 of a PDF cross-reference table is the head of
  // the free list and not an object.
  std::vector<std::size_t> offsets_{0};
};

std::vector<std::uint8_t> pdf_of(const std::vector<std::uint8_t>& jpeg, std::string_view title) {
  PdfBuffer pdf(jpeg.size() + 2048);
  // The four bytes above 127 in the second line are the customary sign to tools that the file
  // holds binary data.
  pdf.text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Resources << /XObject << /Im0 "
             "4 0 R >> >> /Contents 5 0 R >>");
  // The image object is put together by hand because raw JPEG bytes go between its texts;
  // begin_object must still be called to record its offset.
  pdf.begin_object();
  pdf.text(fmt::format(
      "4 0 obj\n<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /DCTDecode /Length {} >>\nstream\n",
      kSheetWidth, kSheetHeight, jpeg.size()));
  pdf.bytes(jpeg);
  pdf.text("\nendstream\nendobj\n");
  // An image is drawn into the unit square, which the matrix stretches over the 842 × 595 point
  // page. The title comes last because a PDF comment runs to the end of its line; the newline
  // before endstream closes it.
  const std::string content = "q 842 0 0 595 0 0 cm /Im0 Do Q % " + sheet_title_comment(title);
  pdf.object(5, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  const std::size_t xref = pdf.size();
  pdf.text(fmt::format("xref\n0 {}\n0000000000 65535 f \n", pdf.offsets().size()));
  // Each entry must be exactly 20 bytes, so the space before the newline and the zero padding are
  // needed.
  for (std::size_t i = 1; i < pdf.offsets().size(); ++i) {
    pdf.text(fmt::format("{:010} 00000 n \n", pdf.offsets()[i]));
  }
  pdf.text(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       pdf.offsets().size(), xref));
  return pdf.data();
}

}  // namespace

std::string sheet_title_comment(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (std::size_t i = 0; i < title.size();) {
    // A length of 0 marks a byte that starts no valid sequence. Only that byte is replaced and the
    // scan resumes at the next one, so the bytes A, FF, B give "A?B".
    const std::size_t len = contracts::utf8_sequence_length(title, i);
    if (len == 0) {
      out += '?';
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(title[i]);
    const auto second = len == 2 ? static_cast<unsigned char>(title[i + 1]) : 0;
    // C0 controls, DEL and the C1 controls (U+0080..U+009F) could end the comment or confuse a
    // reader; each becomes one space.
    const bool control = (len == 1 && (lead < 0x20 || lead == 0x7F)) ||
                         (len == 2 && lead == 0xC2 && second >= 0x80 && second <= 0x9F);
    if (control) {
      out += ' ';
    } else {
      out.append(title.substr(i, len));
    }
    i += len;
  }
  return out;
}

Result<std::uint64_t, EngineError> write_pdf_sheet(const std::vector<std::string>& photo_paths,
                                                   std::string_view title, std::uint64_t cols,
                                                   std::uint64_t rows,
                                                   const std::filesystem::path& output) {
  if (photo_paths.empty()) {
    return Err(EngineError::InvalidParameter("Provide at least 1 photo for PDF sheet"));
  }
  // Out-of-range grids are adjusted, not refused: 0 becomes 1, and 9 columns become 5.
  const auto grid_cols =
      static_cast<std::uint32_t>(cols == 0 ? 1 : std::min<std::uint64_t>(cols, 5));
  const auto grid_rows =
      static_cast<std::uint32_t>(rows == 0 ? 1 : std::min<std::uint64_t>(rows, 6));

  Sheet sheet;
  sheet.corner_marks();
  // 1496 is the 1600-pixel width less two margins of 64, plus one gutter, so that each cell can be
  // charged a full gutter; 1028 comes from 1132 the same way. Five columns give (1496 - 120) / 5 =
  // 275 pixels, the remainder staying free at the right.
  const std::uint32_t cell_w = (1496 - kGutter * grid_cols) / grid_cols;
  const std::uint32_t cell_h = (1028 - kGutter * grid_rows) / grid_rows;
  // Photos beyond the last cell are left out without an error, and spare cells stay blank.
  const std::size_t slots = std::min<std::size_t>(photo_paths.size(), grid_cols * grid_rows);
  for (std::uint32_t i = 0; i < slots; ++i) {
    place_photo(sheet, photo_paths[i], i, grid_cols, cell_w, cell_h);
  }

  auto jpeg = raw_io::encode_jpeg_rgb(sheet.rgb(), kSheetWidth, kSheetHeight, kJpegQuality);
  if (!jpeg) {
    return Err(
        EngineError::Export(fmt::format("JPEG encode for PDF failed: {}", jpeg.error().text())));
  }
  const std::vector<std::uint8_t> pdf = pdf_of(*jpeg, title);
  // What a killed write left in the folder goes first.
  support::remove_own_leftovers(output.parent_path());
  auto written =
      support::write_file_atomically(output, std::span<const std::uint8_t>(pdf), {.mode = 0666});
  if (!written) {
    return Err(EngineError::Export(
        fmt::format("Write PDF {} failed: {}", output.string(), written.error().system_text())));
  }
  return pdf.size();
}

}  // namespace zavren::print_scopes
