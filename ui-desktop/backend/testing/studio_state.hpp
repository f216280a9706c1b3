// The studio's engine state for the command tests, started the way the program starts it
// (start_engines over a catalogue) in a temporary folder of its own that is removed after the
// test, with helpers that write photos there and open them as the document.
//
//   class Culling : public testing::StudioStateTest {};
//   TEST_F(Culling, ...) { open_photo(flat_photo(48, 32, 128)); ... s() ... }
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/document_services.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/preview_encoding.hpp"
#include "zavren/session_store/session_store.hpp"

namespace zavren::backend::testing {

// `image` as a JPEG file at `path` (the test fails when it cannot be encoded).
inline void write_jpeg(const std::filesystem::path& path, const contracts::ImageRgba8& image,
                       int quality = 90) {
  auto bytes = raw_io::encode_jpeg_bytes(image, static_cast<std::uint8_t>(quality));
  ASSERT_TRUE(bytes.has_value());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->size()));
}

// A w × h picture whose every sample, alpha too, is `value`.
inline contracts::ImageRgba8 flat_photo(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  return *contracts::ImageRgba8::from_raw(w, h,
                                          std::vector<std::uint8_t>(std::size_t{w} * h * 4, value));
}

// The picture in the file at `path` (the test fails, and an empty picture comes back, when it
// cannot be read).
inline contracts::ImageRgba8 read_picture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto decoded = raw_io::decode_image_bytes(bytes);
  EXPECT_TRUE(decoded.has_value()) << path;
  return decoded ? std::move(decoded->image) : contracts::ImageRgba8{};
}

// The mean difference of two pictures' red, green and blue levels (255 when their sizes differ,
// the test failing then).
inline double mean_level_difference(const contracts::ImageRgba8& a,
                                    const contracts::ImageRgba8& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  if (a.data().size() != b.data().size() || a.data().empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.data().size(); i += 4) {
    for (int c = 0; c < 3; ++c) sum += std::abs(int{a.data()[i + c]} - int{b.data()[i + c]});
  }
  return sum / (static_cast<double>(a.data().size()) / 4 * 3);
}

class StudioStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavren-state-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir = made;
    auto opened = session_store::SessionStore::open_file(dir / "catalogue.db");
    ASSERT_TRUE(opened.has_value());
    store = *opened;
    state.emplace(AppEngineState::create(start_engines(store), RenderGraph::develop_chain()));
  }
  void TearDown() override {
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  const AppEngineState& s() { return *state; }

  // `image` written as a JPEG named `name` in the test's folder; its path.
  std::filesystem::path write_photo(const contracts::ImageRgba8& image,
                                    const std::string& name = "photo.jpg", int quality = 90) {
    const std::filesystem::path photo = dir / name;
    write_jpeg(photo, image, quality);
    return photo;
  }
  // The same, then opened as the document; a photo that does not open fails the test.
  std::filesystem::path open_photo(const contracts::ImageRgba8& image,
                                   const std::string& name = "photo.jpg", int quality = 90) {
    const std::filesystem::path photo = write_photo(image, name, quality);
    auto frame = open_photo_document(s(), photo);
    EXPECT_TRUE(frame.has_value()) << (frame ? "" : frame.error());
    return photo;
  }

  std::filesystem::path dir;
  std::shared_ptr<session_store::SessionStore> store;
  std::optional<AppEngineState> state;
};

}  // namespace zavren::backend::testing
