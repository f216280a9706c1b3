#include "zavren/macros_xmp/proofing_gallery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "killed_writes.hpp"
#include "temp_folder.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::macros_xmp {
namespace {

using testing::TempFolder;

std::string png_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  auto png = raw_io::encode_png_rgb(rgb, w, h);
  return std::string(png->begin(), png->end());
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The sizes of the embedded JPEGs, in page order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> embedded_sizes(const std::string& page) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  for (std::size_t at = page.find(kPrefix); at != std::string::npos;
       at = page.find(kPrefix, at + 1)) {
    const std::size_t start = at + kPrefix.size();
    const std::size_t end = page.find('"', start);
    auto bytes = support::decode_base64(std::string_view(page).substr(start, end - start));
    EXPECT_TRUE(bytes.has_value());
    if (auto size = raw_io::jpeg_dimensions(*bytes)) sizes.push_back(*size);
  }
  return sizes;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProofingGallery, EveryEmbeddedTextStaysText) {
  const std::string page = proofing_page_html(
      {{"</script><img src=x onerror=alert(1)>.jpg", "data:image/jpeg;base64,AAAA"},
       {"a\"b'&<!--c.jpg", "data:image/jpeg;base64,BBBB"}},
      "<b>Smith & Co</b>", "</div><script>alert(2)</script>");
  // The only script element is the page's own.
  EXPECT_EQ(count_of(page, "<script"), 1u);
  EXPECT_EQ(count_of(page, "</script"), 1u);
  EXPECT_EQ(count_of(page, "<img"), 0u);
  EXPECT_EQ(count_of(page, "<!--"), 0u);
  EXPECT_NE(page.find("<title>&lt;b&gt;Smith &amp; Co&lt;/b&gt; \u2014 Zavren Client Proofing"),
            std::string::npos);
  EXPECT_NE(page.find("const TITLE = \"\\u003cb\\u003eSmith \\u0026 Co\\u003c/b\\u003e\";"),
            std::string::npos);
  EXPECT_NE(page.find("\"filename\":\"\\u003c/script\\u003e\\u003cimg src=x"), std::string::npos);
  EXPECT_NE(page.find(" / 2 \u2665</h1>"), std::string::npos);
  // Cards are made of text nodes.
  EXPECT_EQ(page.find("innerHTML"), std::string::npos);
}

TEST(ProofingGallery, EmbedsDecodablePhotosFittedIntoTheBox) {
  TempFolder folder;
  const std::vector<std::string> paths = {
      folder.write("wide.png", png_of(400, 300)).string(),
      folder.write("IMG_0001.CR2", png_of(10, 10)).string(),
      (folder.path() / "missing.jpg").string(),
      folder.write("square.png", png_of(1000, 1000)).string(),
      folder.write("broken.jpg", "\xFF\xD8\xFF garbage").string(),
  };
  const auto output = folder.path() / "gallery.html";
  auto gallery = build_client_proofing_gallery(paths, "Client", "PROOF", output);
  ASSERT_TRUE(gallery.has_value()) << gallery.error().to_string();
  EXPECT_EQ(gallery->photo_count, 2u);
  const std::string page = read_all(output);
  EXPECT_EQ(gallery->file_size_bytes, page.size());
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(embedded_sizes(page), (std::vector<Size>{{720, 540}, {720, 720}}));
  EXPECT_NE(page.find("\"filename\":\"wide.png\""), std::string::npos);
  EXPECT_EQ(std::filesystem::status(output).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
}

TEST(ProofingGallery, OnlyTheFirstPathsAreTried) {
  TempFolder folder;
  const std::string small = folder.write("small.png", png_of(8, 6)).string();
  std::vector<std::string> paths(200, small);
  paths[0] = (folder.path() / "missing.png").string();
  auto gallery = build_client_proofing_gallery(paths, "T", "W", folder.path() / "g.html");
  ASSERT_TRUE(gallery.has_value());
  EXPECT_EQ(gallery->photo_count, 179u);
}

TEST(ProofingGallery, RefusesAnEmptyListAndReportsAFailedWrite) {
  TempFolder folder;
  auto empty = build_client_proofing_gallery({}, "T", "W", folder.path() / "g.html");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().to_string(),
            "Invalid parameter: Select at least 1 photo for client proofing");

  const std::string photo = folder.write("p.png", png_of(4, 4)).string();
  auto failed =
      build_client_proofing_gallery({photo}, "T", "W", folder.path() / "no-such" / "g.html");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string().rfind("Export error: Write gallery HTML failed: ", 0), 0u);
  EXPECT_NE(failed.error().to_string().find("No such file"), std::string::npos);
}

// A gallery write killed before its rename leaves its temporary file beside the gallery; the
// next gallery written there takes it away.
TEST(ProofingGallery, WhatAKilledWriteLeftIsSweptByTheNext) {
  TempFolder folder;
  const auto output = folder.path() / "gallery.html";
  const auto left =
      support::testing::write_killed_before_rename(output, "<!doctype html><html>half");
  ASSERT_TRUE(std::filesystem::exists(left));

  const std::string photo = folder.write("p.png", png_of(4, 4)).string();
  ASSERT_TRUE(build_client_proofing_gallery({photo}, "T", "W", output).has_value());
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::is_regular_file(output));
}

}  // namespace
}  // namespace zavren::macros_xmp
