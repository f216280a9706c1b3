/*
 * Checks the PDF contact sheet from two sides: its raw bytes, compared with a fixed object layout
 * and cross-reference table, and its appearance, by letting poppler draw the page and probing
 * pixels. The remaining tests cover titles that try to break out of their PDF comment, and failed
 * or interrupted writes. Each test that writes works in its own temporary folder. The drawing
 * tests need the poppler command-line tools on the machine.
 */
#include "zavren/print_scopes/contact_sheet.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "killed_writes.hpp"
#include "test_files.hpp"

namespace zavren::print_scopes {
namespace {

using testing::read_bytes;
using testing::run;
using testing::solid;
using testing::TempDir;
using Rgb = std::array<std::uint8_t, 3>;

// Built from the iterator range, so zero bytes inside the image stream don't cut the text short.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The page as poppler draws it, at the sheet's own size.
contracts::ImageRgba8 rendered(const std::string& pdf, const TempDir& dir) {
  // pdftoppm adds .png to this stem. The name is the same on each call, so a second drawing in one
  // folder replaces the first; callers compare the decoded images, not the files.
  const std::string stem = dir.file("page");
  run("pdftoppm -png -singlefile -scale-to-x 1600 -scale-to-y 1132 '" + pdf + "' '" + stem + "'");
  auto decoded = raw_io::decode_image_file(stem + ".png");
  EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().text());
  return decoded ? std::move(decoded->image) : contracts::ImageRgba8{};
}

// One cross-reference entry of exactly 20 bytes, as PDF requires: 251 becomes ten digits,
// 0000000251, plus a 10-byte tail. An offset of more than ten digits would wrap the padding
// length.
std::string fmt_entry(std::size_t offset) {
  std::string digits = std::to_string(offset);
  return std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
}

// Each channel may differ by the tolerance itself but no more. Exact equality would be too strict,
// since the page image is stored as lossy JPEG and then redrawn.
bool near(Rgb a, Rgb b, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  }
  return true;
}

TEST(ContactSheet, NoPhotosFailsBeforeAnyFileIsTouched) {
  TempDir dir;
  auto sheet = write_pdf_sheet({}, "t", 3, 3, dir.file("sheet.pdf"));
  ASSERT_FALSE(sheet);
  EXPECT_EQ(sheet.error().to_string(), "Invalid parameter: Provide at least 1 photo for PDF sheet");
  EXPECT_FALSE(std::filesystem::exists(dir.file("sheet.pdf")));
}

TEST(ContactSheet, PdfHasTheFixedObjectsAndAnExactCrossReference) {
  TempDir dir;
  const std::string pdf_path = dir.file("sheet.pdf");
  // The photo doesn't exist, yet the sheet is still written: an unreadable photo is no error.
  auto size = write_pdf_sheet({dir.file("missing.jpg")}, "Press\nProof", 1, 1, pdf_path);
  ASSERT_TRUE(size) << size.error().to_string();
  const std::string pdf = text_of(read_bytes(pdf_path));
  EXPECT_EQ(pdf.size(), *size);

  const std::string head =
      "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Resources << /XObject << "
      "/Im0 4 0 R >> >> /Contents 5 0 R >>\nendobj\n";
  // 251 is also where object 4 must start, so it returns in the offsets below.
  ASSERT_EQ(head.size(), 251u);
  EXPECT_EQ(pdf.substr(0, 251), head);
  EXPECT_EQ(pdf.compare(251, 8, "4 0 obj\n"), 0);
  EXPECT_NE(pdf.find("/Width 1600 /Height 1132 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                     "/Filter /DCTDecode"),
            std::string::npos);

  // The title's line feed became a space; /Length counts 33 + its bytes.
  const std::string content = "q 842 0 0 595 0 0 cm /Im0 Do Q % Press Proof";
  EXPECT_NE(pdf.find("5 0 obj\n<< /Length 44 >>\nstream\n" + content + "\nendstream\nendobj\n"),
            std::string::npos);

  const std::size_t xref = pdf.find("xref\n0 6\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  // The first four offsets follow from the fixed head, for example 15 bytes of header before
  // object 1. Object 5 comes after the image stream, whose length isn't fixed, so its offset is
  // looked up.
  const std::size_t offsets[] = {15, 64, 121, 251, pdf.find("5 0 obj\n")};
  std::string entries;
  for (std::size_t off : offsets) entries += fmt_entry(off);
  // The opening lines take 9 bytes and the free entry 20, which makes 29; five entries of 20 bytes
  // then end at 129, where the trailer begins.
  EXPECT_EQ(pdf.substr(xref + 29, 100), entries);
  EXPECT_EQ(pdf.substr(xref + 129),
            "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}

TEST(ContactSheet, OpensInPopplerWithThePhotosInTheirCells) {
  TempDir dir;
  testing::write_png(dir.file("red.png"), solid(474, 318, {220, 30, 30}));
  // A text file under a .png name: it exists but can't be decoded, and must leave its cell empty
  // without shifting the next photo.
  std::filesystem::copy_file(std::string(ZAVREN_FIXTURES_DIR) + "/cube/obs_grayscale_32.cube",
                             dir.file("not-a-photo.png"));
  testing::write_png(dir.file("blue.png"), solid(100, 100, {30, 40, 210}));
  const std::string pdf = dir.file("sheet.pdf");
  ASSERT_TRUE(
      write_pdf_sheet({dir.file("red.png"), dir.file("not-a-photo.png"), dir.file("blue.png")},
                      "Sheet", 3, 3, pdf));

  // pdfinfo's report with its runs of spaces squeezed to one.
  std::string info;
  for (char c : run("pdfinfo '" + pdf + "' 2>&1")) {
    if (c != ' ' || info.empty() || info.back() != ' ') info += c;
  }
  EXPECT_NE(info.find("Pages: 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size: 842 x 595 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("PDF version: 1.4"), std::string::npos) << info;

  const contracts::ImageRgba8 page = rendered(pdf, dir);
  ASSERT_EQ(page.width(), kSheetWidth);
  ASSERT_EQ(page.height(), kSheetHeight);
  // Cells of 474 x 318: the first filled edge to edge, the second empty, the third (100 x 100)
  // enlarged to 318 x 318 and centred 78 pixels into its cell.
  EXPECT_TRUE(near(testing::pixel(page, 64 + 237, 64 + 159), {220, 30, 30}, 12));
  EXPECT_TRUE(near(testing::pixel(page, 64 + 498 + 237, 64 + 159), {248, 248, 248}, 6));
  const std::uint32_t third = 64 + 2 * 498;
  // The enlarged photo covers 78 to 396 within its cell. These two probes sit 10 pixels inside its
  // edges, and the next two, at 60 and 418, fall in the bare margins.
  EXPECT_TRUE(near(testing::pixel(page, third + 78 + 10, 64 + 159), {30, 40, 210}, 12));
  EXPECT_TRUE(near(testing::pixel(page, third + 78 + 308, 64 + 159), {30, 40, 210}, 12));
  EXPECT_TRUE(near(testing::pixel(page, third + 60, 64 + 159), {248, 248, 248}, 6));
  EXPECT_TRUE(near(testing::pixel(page, third + 78 + 340, 64 + 159), {248, 248, 248}, 6));
  // The second row stays empty; a corner mark's arm runs along the frame.
  EXPECT_TRUE(near(testing::pixel(page, 64 + 237, 64 + 342 + 159), {248, 248, 248}, 6));
  // The mark is searched for around x = 1536, which is 1600 - 64, because drawing may shift or
  // soften a thin line. Bare sheet reads about 248, so a value under 225 shows the mark.
  std::uint8_t darkest = 255;
  for (std::uint32_t x = 1533; x <= 1539; ++x) {
    darkest = std::min(darkest, testing::pixel(page, x, 1056)[0]);
  }
  EXPECT_LT(darkest, 225);
}

TEST(ContactSheet, TitleCannotEndTheCommentOrAddDrawing) {
  TempDir dir;
  testing::write_png(dir.file("grey.png"), solid(64, 64, {120, 120, 120}));
  const std::vector<std::string> photos = {dir.file("grey.png")};
  ASSERT_TRUE(write_pdf_sheet(photos, "Plain", 2, 2, dir.file("plain.pdf")));
  // Decoded before the second sheet is drawn, since that drawing reuses the same file name.
  const contracts::ImageRgba8 plain = rendered(dir.file("plain.pdf"), dir);
  // A carriage return ends a PDF comment: what follows it would be drawn over the page.
  const std::string hostile =
      "Proof (client) 100% \\ back\\slash\r0 0 0 rg 0 0 842 595 re f\nQ q\r\n) Tj %";
  ASSERT_TRUE(write_pdf_sheet(photos, hostile, 2, 2, dir.file("hostile.pdf")));
  // Exact equality is fair here: the sheets differ only in their titles, which must not show on
  // the page.
  EXPECT_EQ(rendered(dir.file("hostile.pdf"), dir), plain);
  const std::string pdf = text_of(read_bytes(dir.file("hostile.pdf")));
  // The search starts at object 5 because the image bytes before it may hold a carriage return by
  // chance.
  EXPECT_EQ(pdf.find('\r', pdf.find("5 0 obj\n")), std::string::npos);
}

TEST(ContactSheet, TitleCommentKeepsReadableTextAndReplacesBrokenBytes) {
  // The third literal is split so that the e after \x7f isn't read as part of the hex escape. In
  // the next case the byte E9 isn't valid UTF-8 on its own, so it becomes a question mark.
  const std::pair<std::string, std::string> cases[] = {
      {"Ślub Zosi — Kraków", "Ślub Zosi — Kraków"},
      {"a\rb\nc\td\x7f"
       "e",
       "a b c d e"},
      {"caf\xe9 \xff", "caf? ?"},
      {"x\xc2\x85y", "x y"},  // NEL, a C1 control
  };
  for (const auto& [title, comment] : cases) EXPECT_EQ(sheet_title_comment(title), comment);
}

TEST(ContactSheet, FailedWriteIsAnExportErrorNamingThePath) {
  TempDir dir;
  testing::write_png(dir.file("grey.png"), solid(8, 8, {120, 120, 120}));
  // The folder named none is never created, so the write has to fail.
  const std::string target = dir.file("none/sheet.pdf");
  auto sheet = write_pdf_sheet({dir.file("grey.png")}, "t", 1, 1, target);
  ASSERT_FALSE(sheet);
  EXPECT_EQ(sheet.error().to_string(),
            "Export error: Write PDF " + target + " failed: No such file or directory");
}

// What a killed write left in the folder goes with the next sheet written there.
TEST(ContactSheet, TheLeftoverOfAKilledWriteGoesWithTheNextSheet) {
  TempDir dir;
  testing::write_png(dir.file("grey.png"), solid(8, 8, {120, 120, 120}));
  const std::filesystem::path left =
      support::testing::write_killed_before_rename(dir.file("sheet.pdf"), "%PDF-1.4 half");
  // Without this check the last expectation could pass simply because no leftover was ever made.
  ASSERT_TRUE(std::filesystem::exists(left));
  ASSERT_TRUE(write_pdf_sheet({dir.file("grey.png")}, "t", 1, 1, dir.file("sheet.pdf")));
  EXPECT_FALSE(std::filesystem::exists(left));
}

}  // namespace
}  // namespace zavren::print_scopes
