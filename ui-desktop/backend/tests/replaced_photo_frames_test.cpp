// Frames rendered while another photo is being opened. Opening a photo writes the document's
// record first and its picture after it, so a render running at that moment reads the new
// record with the old picture. Whatever that render shows, it must not leave the old photo's
// picture cached under the new document, for every later frame to show.
#include <gtest/gtest.h>

#include "studio_state.hpp"
#include "zavren/backend/preview_render.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::backend {
namespace {

using contracts::ImageRgba8;

// The picture a frame's data URL holds (alpha dropped).
ImageRgba8 picture_of(const std::string& data_url) {
  const std::size_t comma = data_url.find(',');
  EXPECT_NE(comma, std::string::npos);
  auto bytes = support::decode_base64(std::string_view(data_url).substr(comma + 1));
  EXPECT_TRUE(bytes);
  auto decoded = raw_io::decode_image_bytes(bytes ? *bytes : std::vector<std::uint8_t>{});
  EXPECT_TRUE(decoded);
  return decoded ? decoded->image : ImageRgba8{};
}

class ReplacedPhoto : public testing::StudioStateTest {};

TEST_F(ReplacedPhoto, RenderBetweenTheRecordAndThePictureCachesNoWrongBefore) {
  const ImageRgba8 dark = testing::flat_photo(64, 48, 30);
  const ImageRgba8 light = testing::flat_photo(64, 48, 220);
  open_photo(dark, "dark.jpg");
  ASSERT_TRUE(refresh_preview(s(), {}).has_value());

  // The light photo opened the way the studio opens it, then the state a render saw between the
  // two writes of that open: the light photo's record in front of the dark picture, and the
  // before picture not yet cached for the light photo.
  const auto dark_picture = (*s()->document.lock())->source;
  open_photo(light, "light.jpg");
  const auto light_picture = (*s()->document.lock())->source;
  (*s()->document.lock())->source = dark_picture;
  (*s()->caches.before_cache.lock())->reset();
  ASSERT_TRUE(refresh_preview(s(), {}).has_value());
  (*s()->document.lock())->source = light_picture;

  auto frame = refresh_preview(s(), {});
  ASSERT_TRUE(frame.has_value()) << frame.error();
  const ImageRgba8 before = picture_of(frame->before_data_url);
  ASSERT_EQ(before.width(), 64u);
  ASSERT_FALSE(before.data().empty());
  EXPECT_GT(before.data()[0], 150) << "the dark photo's picture shown as the light one's before";
}

}  // namespace
}  // namespace zavren::backend
