// The viewport a page announces: the rule for its numbers, the fitted size of the after picture,
// and the sizes the render makes pictures for.
#include "zavren/backend/viewport_pictures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavren::backend {
namespace {

namespace json = contracts::json;

json::Value args(const std::string& text) {
  auto parsed = json::Value::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : json::Value();
}

TEST(ViewportAnnouncement, NumbersAreTakenByOneRule) {
  struct Case {
    const char* args;
    std::uint32_t width, height;
    bool zoomed;
  };
  const Case cases[] = {
      {R"({"width":1200,"height":800})", 1200, 800, false},
      {R"({"width":1200,"height":800,"zoomed":true})", 1200, 800, true},
      {R"({"width":1200,"height":800,"zoomed":null})", 1200, 800, false},
      // Fractions of a device pixel (a zoomed desktop) round to whole pixels.
      {R"({"width":1199.6,"height":0.5})", 1200, 1, false},
      // Larger than any picture: taken as the largest edge, which every picture fits.
      {R"({"width":1e300,"height":4000000000})", kLargestViewportEdge, kLargestViewportEdge, false},
  };
  for (const Case& c : cases) {
    auto read = read_viewport_announcement(args(c.args));
    ASSERT_TRUE(read.has_value()) << c.args << ": " << read.error();
    EXPECT_EQ(read->size.width, c.width) << c.args;
    EXPECT_EQ(read->size.height, c.height) << c.args;
    EXPECT_EQ(read->zoomed, c.zoomed) << c.args;
  }
}

TEST(ViewportAnnouncement, RefusesWhatIsNoSize) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"width":0,"height":800})", "Invalid viewport: width must be at least 1 pixel"},
      {R"({"width":800,"height":-600})", "Invalid viewport: height must be at least 1 pixel"},
      {R"({"width":0.4,"height":600})", "Invalid viewport: width must be at least 1 pixel"},
      {R"({"width":"800","height":600})", "Invalid viewport: width must be a number"},
      {R"({"width":800})", "Invalid viewport: height must be a number"},
      {R"({"width":800,"height":null})", "Invalid viewport: height must be a number"},
      {R"({"width":800,"height":600,"zoomed":"yes"})",
       "Invalid viewport: zoomed must be true or false"},
      {R"([800,600])", "Invalid viewport: not an object"},
  };
  for (const Case& c : cases) {
    auto read = read_viewport_announcement(args(c.args));
    ASSERT_FALSE(read.has_value()) << c.args;
    EXPECT_EQ(read.error(), c.error) << c.args;
  }
}

TEST(ViewportAnnouncement, ThePictureFitsInsideWithItsShapeAndIsNeverEnlarged) {
  struct Case {
    std::uint32_t w, h;
    ViewportSize room;
    ViewportSize fitted;
  };
  const Case cases[] = {
      {1920, 1280, {800, 600}, {800, 533}},      // the width limits
      {1920, 1280, {1600, 600}, {900, 600}},     // the height limits
      {1280, 1920, {1400, 900}, {600, 900}},     // an upright photo
      {1920, 1280, {1920, 1280}, {1920, 1280}},  // exactly the room
      {1920, 1280, {3000, 3000}, {1920, 1280}},  // a room larger than the picture
      {4000, 10, {100, 100}, {100, 1}},          // a sliver keeps a row
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted_size(c.w, c.h, c.room), c.fitted)
        << c.w << "x" << c.h << " in " << c.room.width << "x" << c.room.height;
  }
}

TEST(AnnouncedViewports, ASizeStaysWhileOneConnectionShowsItAndTheLatestComesFirst) {
  AnnouncedViewports viewports;
  viewports.add({800, 600});
  viewports.add({1200, 900});
  viewports.add({800, 600});  // a second window of that size, announced last
  EXPECT_EQ(viewports.sizes(), (std::vector<ViewportSize>{{800, 600}, {1200, 900}}));
  viewports.remove({800, 600});
  EXPECT_EQ(viewports.sizes(), (std::vector<ViewportSize>{{800, 600}, {1200, 900}}));
  viewports.remove({800, 600});
  viewports.remove({640, 480});  // never announced: nothing changes
  EXPECT_EQ(viewports.sizes(), (std::vector<ViewportSize>{{1200, 900}}));

  // Many windows of different sizes: the render makes pictures for the latest few, and the
  // working-size one for the windows of the others.
  EXPECT_FALSE(viewports.working_wanted());
  for (std::uint32_t i = 1; i <= kMostFitSizes + 2; ++i) viewports.add({100 * i, 100});
  const auto sizes = viewports.sizes();
  ASSERT_EQ(sizes.size(), kMostFitSizes);
  EXPECT_EQ(sizes.front(), (ViewportSize{100 * (kMostFitSizes + 2), 100}));
  EXPECT_TRUE(viewports.working_wanted());
  viewports.remove({1200, 900});
  viewports.remove({100, 100});
  viewports.remove({200, 100});
  EXPECT_FALSE(viewports.working_wanted());
}

}  // namespace
}  // namespace zavren::backend
