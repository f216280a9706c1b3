// The print and scopes commands through the dispatcher: contact sheet, CMYK TIFF, soft proof and
// scopes of the open photo, and their refusals.
#include "zavren/backend/scopes_print_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "answer_helpers.hpp"
#include "studio_process.hpp"
#include "studio_state.hpp"
#include "zavren/backend/dispatcher.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/backend/photo_commands.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/print_scopes/soft_proof.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::backend {
namespace {

namespace json = contracts::json;
namespace fs = std::filesystem;

// A studio without a catalogue or an app handle. Photos are placed straight into the document, so
// these tests cover the commands themselves and not the opening of files.
class ScopesPrintCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.emplace(AppEngineState::create(start_engines(nullptr), RenderGraph{}));
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{*state_, nullptr, nullptr},
                                               CommandHandlers::builtin(), 1, 1);
  }

  // Delivers one command and waits for its reply. Arguments are passed as JSON text so that a test
  // can also send values of the wrong type.
  json::Value call(std::string_view command, const std::string& args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }

  // Returns "<no error>" for a call that succeeded, so an unexpected success can never match an
  // expected message and is easy to read in the failure output.
  std::string error(std::string_view command, const std::string& args_text) {
    const json::Value answer = call(command, args_text);
    const json::Value* e = answer.find("error");
    return e && e->as_string() ? *e->as_string() : "<no error>";
  }

  // Fills a photo with one colour and sets it as the document's source. The buffer starts at 255
  // and only three of every four bytes are overwritten, so the alpha stays opaque.
  void open_photo(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < px.size(); i += 4) std::copy(rgb.begin(), rgb.end(), &px[i]);
    auto image = contracts::ImageRgba8::from_raw(w, h, std::move(px));
    (*(*state_)->document.lock())->source =
        std::make_shared<const contracts::ImageRgba8>(std::move(*image));
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Declared first and so destroyed last, after the dispatcher whose commands write into it.
  testing::TempDir dir_;
  std::optional<AppEngineState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The number a command answered with, here the size in bytes of the file it wrote. An error answer
// fails the test with the error's text and gives 0.
std::uint64_t number_of(const json::Value& answer) {
  const json::Value* result = answer.find("result");
  const json::Value* error = answer.find("error");
  EXPECT_NE(result, nullptr) << (error && error->as_string() ? *error->as_string() : "");
  if (result == nullptr || result->as_number() == nullptr) return 0;
  return result->as_number()->u;
}

// Decodes a JPEG data URL. It takes a pointer so that the result of find() can be passed directly:
// a missing key is recorded as a failure and gives an empty picture.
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
  // The refusal must come before the output file is created.
  EXPECT_FALSE(fs::exists(path("a.tif")));

  // The sheet is made from the paths in its arguments and needs no open photo. The one path listed
  // does not exist, and a PDF is still written, with its size as the answer.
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
  // With a photo open, the refusals below can only come from the arguments and not from "No image
  // loaded".
  open_photo(8, 8, {10, 200, 30});
  // Each entry breaks one argument: a negative and a fractional column count, a dpi of 4294967296
  // (one more than 32 bits can hold), an unknown profile, text in place of a boolean, an unknown
  // mode and a missing mode.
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
    // The search is case-sensitive, so a message such as "Invalid parameter: ..." from the test
    // above would not match. These refusals have a different wording.
    EXPECT_NE(text.find("invalid"), std::string::npos) << command << " " << args << ": " << text;
  }
}

TEST_F(ScopesPrintCommands, CmykTiffOfThePhotoAsCurrentlyShown) {
  open_photo(40, 30, {120, 110, 100});
  const std::string args = R"({"profile":"us_web_coated_swop_v2","dpi":300,"outputPath":")";
  const json::Value plain = call("print_export_cmyk_tiff", args + path("plain.tif") + "\"}");
  // The file is 182 bytes followed by one byte for each of the four inks per pixel: 182 + 40 * 30
  // * 4 = 4982. The other press checks use the same offset, so a change to what precedes the
  // pixels has to be made in each of them.
  EXPECT_EQ(number_of(plain), 182u + 40 * 30 * 4);
  EXPECT_EQ(fs::file_size(path("plain.tif")), 182u + 40 * 30 * 4);

  // A slider moved and not committed: the export shows it.
  ((*(*state_)->document.lock())->adjustments).exposure = 1.5f;
  ASSERT_EQ(number_of(call("print_export_cmyk_tiff", args + path("bright.tif") + "\"}")),
            182u + 40 * 30 * 4);
  // Reads the fourth byte of the first pixel, at offset 182 + 3 = 185, which is its black ink. One
  // pixel is enough because the photo has a single colour.
  const auto black_ink = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(182 + 3);
    return in.get();
  };
  // Raising the exposure makes the picture brighter, and a brighter pixel needs less black. Equal
  // values would mean that the export ignored the slider.
  EXPECT_LT(black_ink(path("bright.tif")), black_ink(path("plain.tif")));
}

TEST_F(ScopesPrintCommands, SoftProofIsOfTheFullPhotoWithItsReport) {
  // Pure green is far outside what the press inks can print, and every pixel has it, so the
  // reported share must be well above half.
  open_photo(64, 48, {0, 255, 0});
  const json::Value answer = call("print_soft_proof_preview",
                                  R"({"profile":"iso_coated_v2_fogra39","showGamutWarning":true})");
  const json::Value* result = answer.find("result");
  ASSERT_NE(result, nullptr);
  const contracts::ImageRgba8 proof = picture_of(result->find("previewDataUrl"));
  // The proof keeps the size of the photo.
  EXPECT_EQ(proof.width(), 64u);
  EXPECT_EQ(proof.height(), 48u);
  const json::Value* report = result->find("report");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(*report->find("profile")->as_string(), "iso_coated_v2_fogra39");
  EXPECT_GT(report->find("outOfGamutPct")->as_number()->as_f64(), 50.0);
  // The warning colour shows where the press cannot go.
  const std::uint8_t* p = proof.data().data() + (24 * 64 + 32) * 4;
  // The pixel read is the centre one, row 24 and column 32. The tolerance of 12 levels leaves room
  // for the JPEG compression of the proof.
  EXPECT_NEAR(p[0], 220, 12);
  EXPECT_NEAR(p[1], 60, 12);
  EXPECT_NEAR(p[2], 190, 12);
}

TEST_F(ScopesPrintCommands, ScopesInBothModes) {
  // A skin-like colour over the whole photo, which is why the skin line figure is expected above
  // 90 percent in both modes.
  open_photo(320, 200, {230, 180, 150});
  for (const char* mode : {"luma", "rgb_parade"}) {
    const json::Value answer =
        call("scopes_render_current", std::string(R"({"mode":")") + mode + "\"}");
    const json::Value* result = answer.find("result");
    ASSERT_NE(result, nullptr) << mode;
    const contracts::ImageRgba8 wave = picture_of(result->find("waveformDataUrl"));
    const contracts::ImageRgba8 vec = picture_of(result->find("vectorscopeDataUrl"));
    // The sizes of the two scope pictures are the same in both modes and do not follow the 320 x
    // 200 photo.
    EXPECT_EQ(wave.width(), 240u);
    EXPECT_EQ(wave.height(), 136u);
    EXPECT_EQ(vec.width(), 168u);
    EXPECT_EQ(vec.height(), 168u);
    const json::Value* stats = result->find("stats");
    ASSERT_NE(stats, nullptr);
    ASSERT_NE(stats->as_object(), nullptr);
    // Comparing the whole list of keys catches an extra key as well as a missing one. The expected
    // names are in the order the object is walked, which is alphabetical here.
    std::vector<std::string> keys;
    for (const auto& [key, value] : *stats->as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"avgIre", "clippedHighlightsPct", "crushedBlacksPct",
                                              "skinLineAlignmentPct"}));
    EXPECT_GT(stats->find("skinLineAlignmentPct")->as_number()->as_f64(), 90.0);
  }
}

// ---- the press file and the proof of the edit ------------------------------------------------

// The open photo as a file, a press TIFF and a proof, in a studio over a catalogue.
class PressOfTheEdit : public testing::StudioStateTest {
 protected:
  void SetUp() override {
    // The base class goes first, because s() is handed to the dispatcher right after it.
    testing::StudioStateTest::SetUp();
    dispatcher_ = std::make_unique<Dispatcher>(Dispatcher::Services{s(), nullptr, nullptr},
                                               CommandHandlers::builtin(), 1, 1);
  }
  void TearDown() override {
    // The reverse of SetUp: the dispatcher uses the state, so it is released before the base class
    // takes that down.
    dispatcher_.reset();
    testing::StudioStateTest::TearDown();
  }

  // The same round trip as in the fixture above, here over the state of the base class.
  json::Value call(std::string_view command, const std::string& args_text) {
    auto args = json::Value::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto sink = std::make_shared<testing::CollectingSink>();
    dispatcher_->deliver(BridgeCall{"main", std::string(command), *args, BridgeReply(sink, "1")});
    auto answer = json::Value::parse(sink->wait_one());
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json::Value();
  }

  // The edit the photographer sees, as a lossless file.
  contracts::ImageRgba8 png_export(const contracts::PreviewAdjustments& edit) {
    // PNG is lossless, so the comparisons see the rendered edit and no compression error. The edit
    // is passed in as an argument, while the TIFF and the proof take it from the document, so a
    // test has to give both places the same edit.
    exporter::ExportSettings png;
    png.output_path = (dir / "export.png").string();
    png.format = exporter::ExportFormat::Png8;
    auto exported = export_current_photo_blocking(s(), png, edit);
    EXPECT_TRUE(exported.has_value()) << (exported ? "" : exported.error());
    std::ifstream in(dir / "export.png", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto decoded = raw_io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? std::move(decoded->image) : contracts::ImageRgba8{};
  }

  // The press TIFF of the open photo as currently shown, read back as sRGB by undoing the
  // separation: each channel (1 − ink) × (1 − K).
  contracts::ImageRgba8 press_tiff_as_srgb(std::uint32_t w, std::uint32_t h) {
    // Both calls in one test write to the same file name, so each result has to be read before the
    // next export replaces it, as is done here.
    const std::string file = (dir / "press.tif").string();
    const json::Value answer =
        call("print_export_cmyk_tiff", R"({"profile":"iso_coated_v2_fogra39","dpi":300,)"
                                       R"("outputPath":")" +
                                           file + "\"}");
    EXPECT_EQ(number_of(answer), 182u + std::uint64_t{w} * h * 4);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The loop below relies on this exact size. An empty picture is returned otherwise, and
    // mean_difference turns that into its largest value.
    if (bytes.size() != 182u + std::size_t{w} * h * 4) return {};
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      // CMYK and RGBA both take four bytes per pixel, so one offset serves the source and the
      // target.
      const std::uint8_t* ink = bytes.data() + 182 + i;
      for (int c = 0; c < 3; ++c) {
        // The ink formula in byte values. With an ink of 55 and a black of 51 it gives (255 - 55)
        // * (255 - 51) / 255 = 200 * 204 / 255 = 160.
        const double v = (255.0 - ink[c]) * (255.0 - ink[3]) / 255.0;
        rgba[i + c] = static_cast<std::uint8_t>(std::lround(v));
      }
      rgba[i + 3] = 255;
    }
    return *contracts::ImageRgba8::from_raw(w, h, std::move(rgba));
  }

  contracts::ImageRgba8 soft_proof() {
    // The gamut warning is off, because its marking colour would cover parts of the edit that the
    // test compares.
    const json::Value answer =
        call("print_soft_proof_preview",
             R"({"profile":"iso_coated_v2_fogra39","showGamutWarning":false})");
    const json::Value* result = answer.find("result");
    EXPECT_NE(result, nullptr);
    return result ? picture_of(result->find("previewDataUrl")) : contracts::ImageRgba8{};
  }

  std::unique_ptr<Dispatcher> dispatcher_;
};

// The mean difference of the red, green and blue levels of two pictures of one size.
double mean_difference(const contracts::ImageRgba8& a, const contracts::ImageRgba8& b) {
  // Pictures of different size, or empty ones, give 255, the largest possible difference, so a
  // failed decode cannot pass as a close match. The alpha is left out.
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  if (a.data().size() != b.data().size() || a.data().empty()) return 255.0;
  double sum = 0;
  for (std::size_t i = 0; i < a.data().size(); i += 4) {
    for (int c = 0; c < 3; ++c) sum += std::abs(int{a.data()[i + c]} - int{b.data()[i + c]});
  }
  // Four bytes per pixel hold three compared levels: a picture of two pixels has 8 bytes, and its
  // sum is divided by 8 / 4 * 3 = 6.
  return sum / (static_cast<double>(a.data().size()) / 4 * 3);
}

contracts::PreviewAdjustments golden_sunset_with_rays() {
  // A filter and an effect layer together, so that an output that applies only one of them would
  // differ from the export. The remaining settings keep their defaults.
  contracts::PreviewAdjustments edit;
  edit.filters_fx.filter = {"sunset_golden_hour", 85.0f};
  contracts::ActiveEffectLayer rays;
  rays.effect_id = "fx_sun_rays_tl";
  edit.filters_fx.effects = {rays};
  return edit;
}

// A look and an effect layer on a photo larger than the working picture, and on a camera raw:
// the press file has the export's size and, separated back to sRGB, is the PNG export of the same
// edit; the proof shows the edit too (the proof of the exported file).
TEST_F(PressOfTheEdit, TheTiffAndTheProofAreTheExportOfTheEdit) {
  // The ways to open a photo are stored as functions, so each runs only when its turn comes in the
  // loop and replaces the photo of the case before it.
  struct Case {
    const char* what;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"a 4000 x 3000 JPEG",
       [&] {
         std::ifstream in(
             fs::path(ZAVREN_FIXTURES_DIR) / "photos/evening_glow_lake_sky_2560x1600.jpg",
             std::ios::binary);
         std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
         auto decoded = raw_io::decode_image_bytes(bytes);
         ASSERT_TRUE(decoded.has_value());
         // The fixture is only 2560 wide, so it is enlarged to 4000 x 3000 to be larger than the
         // working picture. Its proportions change, which does not matter because every output is
         // made from the same enlarged photo.
         open_photo(raw_io::resize_lanczos3(decoded->image, 4000, 3000), "large.jpg", 95);
       }},
      {"the camera raw",
       [&] {
         // The raw file is opened from a copy in the test's folder, through the same function the
         // studio has for opening a photo, so the raw decoding is part of this case.
         const fs::path raw = dir / "IMG_0001.CR2";
         fs::copy_file(fs::path(ZAVREN_FIXTURES_DIR) / "raw/canon_eos30d.cr2", raw);
         auto frame = open_photo_document(s(), raw);
         ASSERT_TRUE(frame.has_value()) << frame.error();
       }},
  };
  const contracts::PreviewAdjustments edit = golden_sunset_with_rays();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.open();
    // The plain photo first: what the edit changes.
    (*s()->document.lock())->adjustments = contracts::PreviewAdjustments{};
    // The proof without the edit, taken before the edit is set. The last check of the loop needs
    // it to show that the edit is visible in the later proof.
    const contracts::ImageRgba8 plain_proof = soft_proof();
    (*s()->document.lock())->adjustments = edit;
    const contracts::ImageRgba8 exported = png_export(edit);
    // Guards the case itself: an export no wider than 2560 could not tell a full-size render from
    // one made at the working size.
    ASSERT_GT(exported.width(), 2560u);
    const contracts::ImageRgba8 press = press_tiff_as_srgb(exported.width(), exported.height());
    // Two levels of 255 on average allow for rounding, once when the inks are stored as bytes and
    // once when they are turned back into sRGB.
    EXPECT_LT(mean_difference(press, exported), 2.0);

    const contracts::ImageRgba8 proof = soft_proof();
    EXPECT_EQ(proof.width(), exported.width());
    EXPECT_EQ(proof.height(), exported.height());
    // The reference is computed directly from the exported PNG with the same profile and no
    // warning, so it contains the edit at full size and has not been through the command.
    const auto expected = print_scopes::render_soft_proof(
        exported, print_scopes::CmykPressProfile::IsoCoatedV2Fogra39, false);
    const double off = mean_difference(proof, expected.first);
    EXPECT_LT(off, 2.0);
    // A small difference alone could also come from an edit that hardly shows. The plain proof
    // must therefore be more than four times as far from the reference: with off at 1.5 it has to
    // differ by more than 6 levels. A proof that left the edit out would be about as far away as
    // the plain one and fail.
    EXPECT_GT(mean_difference(plain_proof, expected.first), 4 * off);
  }
}

}  // namespace
}  // namespace zavren::backend
