// Hostile files against the studio program itself, through the commands a page sends: a card of
// eight 525-byte progressive JPEGs that each claim 256 megapixels, the same claims as a photo, a
// custom sky and merge frames, a 38-byte WebP, a PSD whose runs fill one plane of three, gzip
// members that inflate to gigabytes of blanks, a project that asks for minutes of drawing, a
// sidecar of 10,000 heal spots, a warp of 100,000 pins, projects of gigabytes of pixel text, of
// full-canvas masks or of junk after their first megabyte and a message a page cannot be answered
// for without its id. Each
// is answered within seconds and the studio's peak resident memory stays under 500 MB; opening a
// photo after a larger document hands that memory back.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostile_files.hpp"
#include "studio_process.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/layers_engine/layer_document.hpp"
#include "zavren/layers_engine/project_file.hpp"
#include "zavren/layers_engine/psd.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StudioProcess;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void write_jpeg(const fs::path& p, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 % 251);
  write_bytes(p, raw_io::encode_jpeg_rgb(rgb, w, h, 85).value());
}

// The studio's resident and peak resident memory, in MB.
struct Memory {
  double resident = 0;
  double peak = 0;
};
Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.resident = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0) m.peak = std::stod(line.substr(6)) / 1024.0;
  }
  return m;
}

std::string quoted(const fs::path& p) {
  return "\"" + p.string() + "\"";
}

class HostileStudio : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = home_.path() / "files";
    fs::create_directories(files_);
  }
  void start() {
    studio_ = std::make_unique<StudioProcess>(home_.path());
    ASSERT_TRUE(studio_->read_until("in a browser to start.\n")) << studio_->output;
    testing::LaunchLink link;
    ASSERT_TRUE(testing::read_launch_link(home_.path(), link));
    auto client = testing::WsClient::connect(testing::window_connection(link));
    ASSERT_TRUE(client) << client.error();
    client_ = std::move(*client);
  }
  // The answer of one command, which must come within `limit`.
  std::string answer(const std::string& command, const std::string& args,
                     std::chrono::seconds limit = 10s) {
    const auto start = Clock::now();
    auto reply = client_->call(command, args, 60s);
    EXPECT_LT(Clock::now() - start, limit) << command << " " << args.substr(0, 200);
    return reply ? *reply : "no answer: " + reply.error();
  }
  void TearDown() override {
    if (studio_) {
      EXPECT_EQ(studio_->stop(), 0);
    }
  }

  TempDir home_;
  fs::path files_;
  std::unique_ptr<StudioProcess> studio_;
  std::unique_ptr<testing::WsClient> client_;
};

TEST_F(HostileStudio, EveryHostileFileIsAnsweredWithinSecondsUnder500MB) {
  // A card of eight 525-byte progressive JPEGs, each claiming 16000 x 16000 pixels: their
  // thumbnails were decoded side by side at 3.9 GB each.
  const fs::path card = files_ / "card";
  fs::create_directories(card);
  const std::vector<std::uint8_t> claim = zavren::testing::progressive_jpeg_claim(16000, 16000);
  ASSERT_EQ(claim.size(), 525u);
  for (int i = 1; i <= 8; ++i) write_bytes(card / ("IMG_000" + std::to_string(i) + ".jpg"), claim);
  const fs::path progressive = files_ / "progressive.jpg";
  write_bytes(progressive, claim);
  write_bytes(files_ / "claim.webp", zavren::testing::lossless_webp_claim(16383, 16383));
  write_bytes(files_ / "red_only.psd", zavren::testing::psd_first_plane_only(30000, 10000));
  write_bytes(files_ / "blanks.zavren",
              zavren::testing::gzip_filled("", ' ', std::uint64_t{1} << 30, ""));
  {
    layers_engine::LayerDocument doc;
    doc.width = 8192;
    doc.height = 8192;
    for (int i = 0; i < 300; ++i) {
      doc.push_layer(layers_engine::make_layer(
          "G", layers_engine::GradientFillLayer{{0, 0, 0, 9}, {9, 9, 9, 9}, 1.0f * i, false}));
    }
    write_bytes(
        files_ / "drawn.zavren",
        layers_engine::compress_project_text(layers_engine::project_json_text(doc)).value());
  }
  // Projects read layer by layer: eight white 4096 x 4096 pixel layers (715 MB of pixel text in
  // a few megabytes, held as eight tiles), and a layer list that turns to gigabytes of junk after
  // its first megabyte.
  {
    const std::string layer_head =
        R"({"summary":)" +
        contracts::json::to_json_text(layers_engine::LayerSummaryDto::from_layer(
            layers_engine::make_layer("White", layers_engine::PixelLayer{}))) +
        R"(,"raster_b64":")";
    const std::string head =
        R"({"magic":"ZAVREN_PROJECT_V2","width":4096,"height":4096,"active_layer_id":null,)"
        R"("layers":[)";
    const std::uint64_t b64 = (std::uint64_t{4096} * 4096 * 4 + 2) / 3 * 4;
    const std::string tail = R"(/w==","mask_b64":null})";
    write_bytes(files_ / "white.zavren", zavren::testing::GzipPieces()
                                             .add(head + layer_head, '/', b64 - 4, tail)
                                             .add("," + layer_head, '/', b64 - 4, tail, 7)
                                             .add("]}", 'A', 0, "")
                                             .finish());
    // Sixty full-canvas masks of 255 over 8192 x 8192 layers without pixels: 4 GB of masks in
    // 23 MB.
    const std::string mask_head =
        R"({"summary":)" +
        contracts::json::to_json_text(layers_engine::LayerSummaryDto::from_layer(
            layers_engine::make_layer("Masked", layers_engine::PixelLayer{}))) +
        R"(,"raster_b64":null,"mask_b64":")";
    const std::uint64_t mask_b64 = (std::uint64_t{8192} * 8192 + 2) / 3 * 4;
    write_bytes(files_ / "masks.zavren",
                zavren::testing::GzipPieces()
                    .add(R"({"magic":"ZAVREN_PROJECT_V2","width":8192,"height":8192,)"
                         R"("active_layer_id":null,"layers":[)" +
                             mask_head,
                         '/', mask_b64 - 4, R"(/w=="})")
                    .add("," + mask_head, '/', mask_b64 - 4, R"(/w=="})", 59)
                    .add("]}", 'A', 0, "")
                    .finish());
    write_bytes(files_ / "junk.zavren", zavren::testing::GzipPieces()
                                            .add(head + layer_head, '/', b64 - 4, tail + ",")
                                            .add("", '0', std::uint64_t{3} << 30, "]}")
                                            .finish());
  }
  // A photo whose sidecar holds 10,000 heal spots of the largest radius.
  const fs::path healed = files_ / "healed.jpg";
  write_jpeg(healed, 1200, 800);
  {
    std::string spots;
    for (int i = 0; i < 10000; ++i) spots += std::string(i ? "," : "") + R"({"radius":0.2})";
    const std::string adjustments = R"({"healClone":{"spots":[)" + spots + "]}}";
    std::ofstream(healed.string() + ".sidecar.json")
        << R"({"schemaVersion":1,"photoFilename":"healed.jpg","updatedAtMs":9999999999999,)"
        << R"("culling":{"rating":0,"flag":"none","colorLabel":"none"},"adjustments":)"
        << adjustments << R"(,"history":[{"label":"Spot Heal","adjustments":)" << adjustments
        << R"(}],"historyCursor":0})";
  }
  const fs::path small = files_ / "small.jpg";
  write_jpeg(small, 640, 480);

  start();
  ASSERT_TRUE(client_);
  const Memory at_rest = memory_of(studio_->pid);

  // The card opens with every thumbnail refused.
  const std::string listing =
      answer("open_session_folder", R"({"folderPath":)" + quoted(card) + "}");
  EXPECT_NE(listing.find(R"("ok":true)"), std::string::npos) << listing.substr(0, 300);
  EXPECT_EQ(listing.find("thumbnailDataUrl\":\"data:"), std::string::npos);
  std::size_t refused = 0;
  for (std::size_t at = 0; (at = listing.find("image data is truncated", at)) != std::string::npos;
       ++at) {
    ++refused;
  }
  EXPECT_EQ(refused, 8u) << listing.substr(0, 600);

  struct Step {
    const char* command;
    std::string args;
    const char* refusal;  // a part of the answer
  };
  const std::string pins = [] {
    std::string p;
    for (int i = 0; i < 100000; ++i)
      p += std::string(i ? "," : "") + R"(["p",[0.5,0.5],[0.6,0.5],0.2])";
    return p;
  }();
  const Step steps[] = {
      {"open_image_file", R"({"path":)" + quoted(progressive) + "}", "image data is truncated"},
      {"open_image_file", R"({"path":)" + quoted(files_ / "claim.webp") + "}", "too few"},
      {"layers_import_psd", R"({"path":)" + quoted(files_ / "red_only.psd") + "}",
       "is too short for 30000x10000 pixels"},
      {"layers_load_zavren", R"({"path":)" + quoted(files_ / "blanks.zavren") + "}",
       "blank characters in a row"},
      {"layers_load_zavren", R"({"path":)" + quoted(files_ / "drawn.zavren") + "}",
       "pixels to draw on every render"},
      {"layers_load_zavren", R"({"path":)" + quoted(files_ / "masks.zavren") + "}",
       "masks over 8192x8192 hold"},
      {"layers_load_zavren", R"({"path":)" + quoted(files_ / "white.zavren") + "}", R"("ok":true)"},
      {"layers_load_zavren", R"({"path":)" + quoted(files_ / "junk.zavren") + "}",
       "expected struct SerializedLayer"},
      {"merge_focus_stack_files",
       R"({"paths":[)" + quoted(progressive) + "," + quoted(progressive) + R"(],"options":{}})",
       "Failed decoding"},
      // The photo opens without its stored edit, which is kept and not overwritten.
      {"open_image_file", R"({"path":)" + quoted(healed) + "}", R"("ok":true)"},
      {"open_image_file", R"({"path":)" + quoted(small) + "}", R"("ok":true)"},
      {"sky_apply_replacement",
       R"({"settings":{"preset":"custom_file","customSkyPath":)" + quoted(progressive) + "}}",
       "Custom sky"},
      {"geometry_apply_puppet_warp", R"({"settings":{"pins":[)" + pins + "]}}", "at most 128 pins"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    const std::string a = answer(s.command, s.args);
    EXPECT_NE(a.find(s.refusal), std::string::npos) << a.substr(0, 400);
  }
  // A message the studio cannot read is answered to its call.
  client_->send_text(R"({"id":99,"cmd":"layers_add_text","args":{"text":"\ud800"}})");
  auto unread = client_->receive(10s);
  ASSERT_TRUE(unread) << unread.error();
  EXPECT_EQ(unread->rfind(R"({"id":99,"ok":false)", 0), 0u) << *unread;

  const Memory after = memory_of(studio_->pid);
  RecordProperty("peak_MB", static_cast<int>(after.peak));
  RecordProperty("at_rest_MB", static_cast<int>(at_rest.resident));
  EXPECT_LT(after.peak, 500.0) << "at rest " << at_rest.resident << " MB";
}

TEST_F(HostileStudio, APhotoOpenedAfterALargerDocumentHandsItsMemoryBack) {
  // Every plane of a 12000 x 8000 picture filled (PackBits runs: 4.5 MB of file).
  std::vector<std::uint8_t> psd = zavren::testing::psd_first_plane_only(12000, 8000);
  const std::size_t runs = std::size_t{8000} * ((12000 + 127) / 128) * 2;
  psd.insert(psd.end(), psd.end() - static_cast<std::ptrdiff_t>(runs), psd.end());
  psd.insert(psd.end(), psd.end() - static_cast<std::ptrdiff_t>(runs), psd.end());
  write_bytes(files_ / "large.psd", psd);
  const fs::path small = files_ / "small.jpg";
  write_jpeg(small, 1200, 800);
  start();
  ASSERT_TRUE(client_);
  const Memory at_rest = memory_of(studio_->pid);
  EXPECT_NE(answer("layers_import_psd", R"({"path":)" + quoted(files_ / "large.psd") + "}", 60s)
                .find(R"("ok":true)"),
            std::string::npos);
  const Memory large = memory_of(studio_->pid);
  EXPECT_GT(large.resident, at_rest.resident + 500.0);
  EXPECT_NE(answer("open_image_file", R"({"path":)" + quoted(small) + "}").find(R"("ok":true)"),
            std::string::npos);
  // What stayed resident once the photo replaced it (1.5 GB and more of a 300-megapixel one).
  const Memory after = memory_of(studio_->pid);
  RecordProperty("large_MB", static_cast<int>(large.resident));
  RecordProperty("after_MB", static_cast<int>(after.resident));
  EXPECT_LT(after.resident, at_rest.resident + 200.0)
      << "the larger document held " << large.resident << " MB";
}

}  // namespace
}  // namespace zavren::backend
