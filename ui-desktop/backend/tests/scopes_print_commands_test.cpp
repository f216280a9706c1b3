// The print and scopes commands through the dispatcher: contact sheet, CMYK TIFF, soft proof and
// scopes of the open photo, and their refusals.
#include "zavren/backend/scopes_print_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "studio_process.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::backend {
namespace {

namespace json = contracts::json;
namespace fs = std::filesystem;

class ScopesPrintCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.emplace(AppEngineState::create(start_engines(nullptr), RenderGraph{}));
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, nullptr},
                                               CommandHandlers::builtin(), 1, 1);
  }

  json::Value call(std::string_view command, const std::string& args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }

  std::string error(std::string_view command, const std::string& args_text) {
    const json::Value answer = call(command, args_text);
    const json::Value* e = answer.find("error");
    return e && e->as_string() ? *e->as_string() : "<no error>";
  }

  void open_photo(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < px.size(); i += 4) std::copy(rgb.begin(), rgb.end(), &px[i]);
    auto image = contracts::ImageRgba8::from_raw(w, h, std::move(px));
    (*(*state_)->document.lock())->source =
        std::make_shared<const contracts::ImageRgba8>(std::move(*image));
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  testing::TempDir dir_;
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

std::uint64_t number_of(const json::Value& answer) {
  const json::Value* result = answer.find("result");
  const json::Value* error = answer.find("error");
  EXPECT_NE(result, nullptr) << (error && error->as_string() ? *error->as_string() : "");
  if (result == nullptr || result->as_number() == nullptr) return 0;
  return result->as_number()->u;
}

contracts::ImageRgba8 picture_of(const json::Value* url) {
  EXPECT_NE(url, nullptr);
  if (url == nullptr || url->as_string() == nullptr) return {};
  const std::string& text = *url->as_string();
  EXPECT_EQ(text.rfind("data:image/jpeg;base64,", 0), 0u);
  auto bytes = support::decode_base64(std::string_view(text).substr(text.find(',') + 1));
  EXPECT_TRUE(bytes.has_value());
  auto decoded = raw_io::decode_image_bytes(*bytes);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::move(decoded->image) : contracts::ImageRgba8{};
}

TEST_F(ScopesPrintCommands, WithoutAPhotoOnlyTheContactSheetWorks) {
  EXPECT_EQ(error("print_export_cmyk_tiff",
                  R"({"profile":"iso_coated_v2_fogra39","dpi":300,"outputPath":")" + path("a.tif") +
                      "\"}"),
            "No image loaded");
  EXPECT_EQ(error("print_soft_proof_preview",
                  R"({"profile":"iso_coated_v2_fogra39","showGamutWarning":true})"),
            "No image loaded");
  EXPECT_EQ(error("scopes_render_current", R"({"mode":"luma"})"), "No image loaded");
  EXPECT_FALSE(fs::exists(path("a.tif")));

  const json::Value sheet =
      call("print_export_contact_sheet_pdf", R"({"photoPaths":[")" + path("missing.jpg") +
                                                 R"("],"title":"Zavren Studio Press Proof",)"
                                                 R"("cols":3,"rows":1,"outputPath":")" +
                                                 path("sheet.pdf") + "\"}");
  EXPECT_EQ(number_of(sheet), fs::file_size(path("sheet.pdf")));
}

TEST_F(ScopesPrintCommands, RefusedArgumentsAndEmptySheets) {
  EXPECT_EQ(error("print_export_contact_sheet_pdf",
                  R"({"photoPaths":[],"title":"t","cols":3,"rows":3,"outputPath":")" +
                      path("sheet.pdf") + "\"}"),
            "Invalid parameter: Provide at least 1 photo for PDF sheet");
  EXPECT_FALSE(fs::exists(path("sheet.pdf")));
  open_photo(8, 8, {10, 200, 30});
  const std::pair<std::string_view, std::string> refused[] = {
      {"print_export_contact_sheet_pdf",
       R"({"photoPaths":["a"],"title":"t","cols":-1,"rows":3,"outputPath":"x"})"},
      {"print_export_contact_sheet_pdf",
       R"({"photoPaths":["a"],"title":"t","cols":2.5,"rows":3,"outputPath":"x"})"},
      {"print_export_cmyk_tiff", R"({"profile":"iso_coated_v2_fogra39","dpi":4294967296,)"
                                 R"("outputPath":"x"})"},
      {"print_export_cmyk_tiff", R"({"profile":"fogra51","dpi":300,"outputPath":"x"})"},
      {"print_soft_proof_preview",
       R"({"profile":"iso_coated_v2_fogra39","showGamutWarning":"on"})"},
      {"scopes_render_current", R"({"mode":"hsl"})"},
      {"scopes_render_current", "{}"},
  };
  for (const auto& [command, args] : refused) {
    const std::string text = error(command, args);
    EXPECT_NE(text.find("invalid"), std::string::npos) << command << " " << args << ": " << text;
  }
}

TEST_F(ScopesPrintCommands, CmykTiffOfThePhotoAsCurrentlyShown) {
  open_photo(40, 30, {120, 110, 100});
  const std::string args = R"({"profile":"us_web_coated_swop_v2","dpi":300,"outputPath":")";
  const json::Value plain = call("print_export_cmyk_tiff", args + path("plain.tif") + "\"}");
  EXPECT_EQ(number_of(plain), 182u + 40 * 30 * 4);
  EXPECT_EQ(fs::file_size(path("plain.tif")), 182u + 40 * 30 * 4);

  // A slider moved and not committed: the export shows it.
  ((*(*state_)->document.lock())->adjustments).exposure = 1.5f;
  ASSERT_EQ(number_of(call("print_export_cmyk_tiff", args + path("bright.tif") + "\"}")),
            182u + 40 * 30 * 4);
  const auto black_ink = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(182 + 3);
    return in.get();
  };
  EXPECT_LT(black_ink(path("bright.tif")), black_ink(path("plain.tif")));
}

TEST_F(ScopesPrintCommands, SoftProofIsOfTheFullPhotoWithItsReport) {
  open_photo(64, 48, {0, 255, 0});
  const json::Value answer = call("print_soft_proof_preview",
                                  R"({"profile":"iso_coated_v2_fogra39","showGamutWarning":true})");
  const json::Value* result = answer.find("result");
  ASSERT_NE(result, nullptr);
  const contracts::ImageRgba8 proof = picture_of(result->find("previewDataUrl"));
  EXPECT_EQ(proof.width(), 64u);
  EXPECT_EQ(proof.height(), 48u);
  const json::Value* report = result->find("report");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(*report->find("profile")->as_string(), "iso_coated_v2_fogra39");
  EXPECT_GT(report->find("outOfGamutPct")->as_number()->as_f64(), 50.0);
  // The warning colour shows where the press cannot go.
  const std::uint8_t* p = proof.data().data() + (24 * 64 + 32) * 4;
  EXPECT_NEAR(p[0], 220, 12);
  EXPECT_NEAR(p[1], 60, 12);
  EXPECT_NEAR(p[2], 190, 12);
}

TEST_F(ScopesPrintCommands, ScopesInBothModes) {
  open_photo(320, 200, {230, 180, 150});
  for (const char* mode : {"luma", "rgb_parade"}) {
    const json::Value answer =
        call("scopes_render_current", std::string(R"({"mode":")") + mode + "\"}");
    const json::Value* result = answer.find("result");
    ASSERT_NE(result, nullptr) << mode;
    const contracts::ImageRgba8 wave = picture_of(result->find("waveformDataUrl"));
    const contracts::ImageRgba8 vec = picture_of(result->find("vectorscopeDataUrl"));
    EXPECT_EQ(wave.width(), 240u);
    EXPECT_EQ(wave.height(), 136u);
    EXPECT_EQ(vec.width(), 168u);
    EXPECT_EQ(vec.height(), 168u);
    const json::Value* stats = result->find("stats");
    ASSERT_NE(stats, nullptr);
    ASSERT_NE(stats->as_object(), nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *stats->as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"avgIre", "clippedHighlightsPct", "crushedBlacksPct",
                                              "skinLineAlignmentPct"}));
    EXPECT_GT(stats->find("skinLineAlignmentPct")->as_number()->as_f64(), 90.0);
  }
}

}  // namespace
}  // namespace zavren::backend
