// The creative filter commands through the dispatcher: the catalogue listing and the look
// thumbnails of the open photo.
#include "zavren/backend/filters_fx_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::backend {
namespace {

namespace json = contracts::json;

// Drives the filter commands the way the bridge does: a JSON text goes in through a real
// dispatcher and the JSON answer is waited for and parsed. The dispatcher is built from the
// fixture's state, so a picture that `open_photo` stores there is what a later thumbnail command
// renders. The tests then walk the parsed answer and turn its data URLs back into pixels to check
// sizes and colours.
class FiltersFxCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.emplace(AppEngineState::create(AppEngines{}, RenderGraph{}));
    // `state_` must be filled before this step, because the services are built from `*state_`.
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, nullptr},
                                               CommandHandlers::builtin(), 1, 1);
  }

  json::Value call(std::string_view command, std::string_view args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    // Each call gets a sink of its own, so the fixed reply id "1" cannot mix up two answers.
    // `wait_one` below holds the test until the reply arrives.
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }

  void open_photo(std::uint32_t w, std::uint32_t h) {
    // Widening `w` first makes the whole product `std::size_t`, so a large picture cannot overflow
    // 32 bits.
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    // The bytes climb from 60 to 209 and start again every 150 bytes; alpha follows the same ramp,
    // so the pixels are not opaque.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(60 + i % 150);
    auto image = contracts::ImageRgba8::from_raw(w, h, std::move(px));
    (*(*state_)->document.lock())->source =
        std::make_shared<const contracts::ImageRgba8>(std::move(*image));
  }

  // Declared before `dispatcher_`, so it is destroyed after it: members go in reverse order.
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

contracts::ImageRgba8 picture_of(const json::Value& url) {
  const std::string& text = *url.as_string();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The prefix ends in its only comma, which is where the base64 text is cut off.
  EXPECT_EQ(text.rfind("data:image/jpeg;base64,", 0), 0u);
  auto bytes = support::decode_base64(std::string_view(text).substr(text.find(',') + 1));
  EXPECT_TRUE(bytes.has_value());
  auto decoded = raw_io::decode_image_bytes(*bytes);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::move(decoded->image) : contracts::ImageRgba8{};
}

TEST_F(FiltersFxCommands, ListsTheLooksAndEffectsInTableOrder) {
  const json::Value answer = call("filters_fx_list_catalog", "{}");
  const json::Value* result = answer.find("result");
  ASSERT_NE(result, nullptr);
  const json::Value* filters = result->find("filters");
  ASSERT_NE(filters, nullptr);
  ASSERT_NE(filters->as_array(), nullptr);
  // The counts and the first and last ids pin the table: adding, removing or moving an entry at
  // either end means changing this test.
  ASSERT_EQ(filters->as_array()->size(), 160u);
  const json::Value& first = filters->as_array()->front();
  EXPECT_EQ(*first.find("id")->as_string(), "sunset_golden_hour");
  EXPECT_EQ(*first.find("name")->find("pl")->as_string(), "Złoty Zachód");
  EXPECT_EQ(*filters->as_array()->back().find("id")->as_string(), "ret_glitch_pop");
  const json::Value* effects = result->find("effects");
  ASSERT_NE(effects, nullptr);
  ASSERT_NE(effects->as_array(), nullptr);
  ASSERT_EQ(effects->as_array()->size(), 120u);
  const json::Value& rays = effects->as_array()->front();
  EXPECT_EQ(*rays.find("id")->as_string(), "fx_sun_rays_tl");
  EXPECT_EQ(*rays.find("category")->as_string(), "sun_rays");
  EXPECT_EQ(*effects->as_array()->back().find("id")->as_string(), "fx_magazine_frame");
}

// Looks and effects render on the photo fitted into 160 × 112; unknown ids, ids of the other
// table and an unknown kind give nothing; a repeated id answers once.
TEST_F(FiltersFxCommands, LookAndEffectThumbnailsOfTheOpenPhoto) {
  // The width limits the fit: 160/300 is about 0.533 and 112/200 is 0.56, so the smaller scale
  // gives 160 × 106.67, rounded to the 107 checked below.
  open_photo(300, 200);
  struct Case {
    const char* args;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"kind":"filter","ids":["bw_leica_mono","no_such_look","sunset_golden_hour",)"
       R"("bw_leica_mono"]})",
       {"bw_leica_mono", "sunset_golden_hour"}},
      {R"({"kind":"filter","ids":[]})", {}},
      {R"({"kind":"effects","ids":["fx_sun_rays_tl"]})", {}},
      {R"({"kind":"effect","ids":["bw_leica_mono"]})", {}},
      {R"({"kind":"effect","ids":["fx_frame_polaroid","no_such_fx","fx_bokeh_gold"]})",
       {"fx_frame_polaroid", "fx_bokeh_gold"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const json::Value answer = call("filters_fx_render_thumbnails", c.args);
    const json::Value* result = answer.find("result");
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->as_object(), nullptr);
    // Equal sizes together with the lookups below prove that the answer holds no other key: a
    // refused id is left out, and a request with nothing to render still gives an object.
    EXPECT_EQ(result->as_object()->size(), c.ids.size());
    for (const std::string& id : c.ids) {
      const json::Value* url = result->find(id);
      ASSERT_NE(url, nullptr) << id;
      const contracts::ImageRgba8 picture = picture_of(*url);
      EXPECT_EQ(picture.width(), 160u);
      EXPECT_EQ(picture.height(), 107u);
    }
  }
  // The black-and-white look is grey.
  const json::Value answer =
      call("filters_fx_render_thumbnails", R"({"kind":"filter","ids":["bw_leica_mono"]})");
  const contracts::ImageRgba8 mono = picture_of(*answer.find("result")->find("bw_leica_mono"));
  int colour = 0;
  // Steps over whole RGBA pixels, leaving alpha out, and keeps the largest gap between red and
  // green or green and blue.
  for (std::size_t i = 0; i < mono.data().size(); i += 4) {
    colour = std::max({colour, std::abs(mono.data()[i] - mono.data()[i + 1]),
                       std::abs(mono.data()[i + 1] - mono.data()[i + 2])});
  }
  EXPECT_LE(colour, 3);  // JPEG's chroma rounding

  // The Polaroid frame's border is its paper colour.
  const json::Value framed =
      call("filters_fx_render_thumbnails", R"({"kind":"effect","ids":["fx_frame_polaroid"]})");
  const contracts::ImageRgba8 polaroid =
      picture_of(*framed.find("result")->find("fx_frame_polaroid"));
  // Bytes 0 and 2 are the red and blue of the top left pixel, which lies in the border. The
  // accepted ranges, 244 to 252 and 232 to 240, do not overlap, so swapped channels would fail.
  EXPECT_NEAR(polaroid.data()[0], 0xf8, 4);
  EXPECT_NEAR(polaroid.data()[2], 0xec, 4);
}

}  // namespace
}  // namespace zavren::backend
