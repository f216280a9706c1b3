/*
 * Pins down how generative requests are read from JSON, how they are clamped, and how status
 * records are written back. request() builds a request text around three raw fragments, and
 * read_request() parses it and reduces a failure to its message, so whole error texts can be
 * compared. Reading and clamping are tested apart, because reading keeps a value such as zero
 * variations and bounded() corrects it afterwards.
 */
#include "zavren/generative_engine/generative_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "zavren/contracts/json/codec.hpp"

namespace zavren::generative_engine {
namespace {

namespace json = contracts::json;

Result<GenerativeRequest, std::string> read_request(std::string_view text) {
  auto v = json::Value::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = json::read_json_value<GenerativeRequest>(*v);
  if (!r) return Err(r.error().message);
  return std::move(r).value();
}

// The fragments are pasted in unquoted, so a test can place any JSON token there, such as -1 or
// 2.5. The "extra" field is always present and shows that unknown fields are ignored.
std::string request(std::string_view seed, std::string_view variations = "3",
                    std::string_view outpaint = "[12,12,0,0]") {
  return std::string(R"({"mode":"generative_outpaint","prompt":"","creativity":70,)"
                     R"("identityFidelity":88,"extra":1,"seed":)")
      .append(seed)
      .append(R"(,"outpaintPct":)")
      .append(outpaint)
      .append(R"(,"variations":)")
      .append(variations)
      .append("}");
}

TEST(GenerativeRequest, Reads) {
  auto max_seed = read_request(request("18446744073709551615"));
  ASSERT_TRUE(max_seed.has_value()) << max_seed.error();
  // This is 2^64 - 1. A detour through double would round it up to 2^64, so the seed has to be
  // read as an integer.
  EXPECT_EQ(max_seed->seed, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(max_seed->prompt, "");
  EXPECT_EQ(max_seed->mode, GenerativeMode::GenerativeOutpaint);
  EXPECT_EQ(max_seed->outpaint_pct, (std::array<float, 4>{12, 12, 0, 0}));
  // A whole number written as 2.0 is still refused for an integer field. The "inpaint" text lacks
  // the other fields too, yet the bad variant is what gets reported. The last text gives the
  // record as an array; with variations left out it has six elements where seven are needed.
  const std::pair<std::string, std::string_view> errors[] = {
      {request("-1"), "invalid value: integer `-1`, expected u64"},
      {request("2.5"), "invalid type: floating point `2.5`, expected u64"},
      {request("1", "-1"), "invalid value: integer `-1`, expected usize"},
      {request("1", "2.0"), "invalid type: floating point `2.0`, expected usize"},
      {request("1", "3", "[1,2,3]"), "invalid length 3, expected an array of length 4"},
      {R"({"mode":"generative_fill","prompt":"","creativity":70,"identityFidelity":88,)"
       R"("seed":1,"outpaintPct":[0,0,0,0]})",
       "missing field `variations`"},
      {R"({"mode":"inpaint"})",
       "unknown variant `inpaint`, expected one of `generative_remove`, `generative_fill`, "
       "`generative_outpaint`, `harmonized_backdrop`, `identity_face_restore`"},
      {R"(["generative_fill","",70,88,1,[0,0,0,0]])",
       "invalid length 6, expected struct GenerativeRequest with 7 elements"},
  };
  for (const auto& [text, message] : errors) {
    auto r = read_request(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  auto zero = read_request(request("1", "0"));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->variations.value, 0u);  // read as sent; bounded() makes it 1
}

TEST(GenerativeRequest, BoundedToTheEngineRanges) {
  struct Row {
    std::uint64_t variations;
    std::array<float, 4> margins;
    std::uint64_t want_variations;
    std::array<float, 4> want_margins;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // NaN fails every ordered comparison, so a plain std::clamp would let it through, and it would
  // then not equal any expected margin.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Variations are held to 1 through 3 and margins to 0 through 45. In the third row 4 becomes 3,
  // 46 becomes 45, -1 becomes 0, infinity becomes 45 and NaN becomes 0.
  const Row rows[] = {
      {0, {12, 12, 0, 0}, 1, {12, 12, 0, 0}},
      {3, {45, 0, 0, 0}, 3, {45, 0, 0, 0}},
      {4, {46, -1, inf, nan}, 3, {45, 0, 45, 0}},
      {std::numeric_limits<std::uint64_t>::max(), {-inf, 0.5f, 44.5f, 0}, 3, {0, 0.5f, 44.5f, 0}},
  };
  for (const Row& r : rows) {
    GenerativeRequest q;
    q.variations.value = r.variations;
    q.outpaint_pct = r.margins;
    const GenerativeRequest b = q.bounded();
    EXPECT_EQ(b.variations.value, r.want_variations);
    EXPECT_EQ(b.outpaint_pct, r.want_margins);
  }
}

TEST(GenerativeTierStatus, WritesNullsForAMissingPack) {
  // The values are positional, so they must follow the order in which the struct declares its
  // fields.
  GenerativeTierStatus s{"gen_light_4gb",
                         "Light 4 GB",
                         GenerativeTier::Light4Gb,
                         4096,
                         2100,
                         "CreativeML OpenRAIL-M",
                         "light.safetensors",
                         false,
                         std::nullopt,
                         std::nullopt,
                         true,
                         true};
  // The whole text is compared, so key order counts too. Empty optionals are written as null and
  // not left out.
  EXPECT_EQ(json::to_json_text(s),
            R"({"id":"gen_light_4gb","name":"Light 4 GB","tier":"light4_gb","minVramMb":4096,)"
            R"("diskSizeMb":2100,"license":"CreativeML OpenRAIL-M","filename":"light.safetensors",)"
            R"("installed":false,"installedPath":null,"sha256":null,"tiledVaeEnabled":true,)"
            R"("sequentialOffload":true})");
  // An enum on its own is written as a quoted JSON string.
  EXPECT_EQ(json::to_json_text(PromptRoute::GenerativePixelSynthesis),
            R"("generative_pixel_synthesis")");
}

}  // namespace
}  // namespace zavren::generative_engine
