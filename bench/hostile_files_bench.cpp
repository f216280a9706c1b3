// Hostile and large layered files against the real studio: `zavren-studio --no-window` with a
// fresh home folder, spoken to over its socket as the page does. Each file is opened with its
// command; the program prints the answer (cut), the wall time of the call, the studio's CPU time
// over the call and its resident and peak resident memory afterwards. The last rows open two
// large PSDs one after the other and then a small one: the resident memory after the small one
// shows what the large documents left behind.
//
//   build/default/bench/hostile_files_bench [studio program]
//   (HOSTILE_MAPS=1 lists the studio's mappings of more than 10 MB resident at the end)
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_test_client.hpp"
#include "studio_process.hpp"
#include "zavren/layers_engine/layer_document.hpp"
#include "zavren/layers_engine/project_file.hpp"
#include "zavren/layers_engine/psd.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace {

namespace fs = std::filesystem;
namespace le = zavren::layers_engine;
using Clock = std::chrono::steady_clock;

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// A PSD header claiming 30000 x 10000 raw RGB pixels, with no pixels behind it.
std::vector<std::uint8_t> psd_claim() {
  std::vector<std::uint8_t> b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  put16(b, 3);
  put32(b, 10000);
  put32(b, 30000);
  put16(b, 8);
  put16(b, 3);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put16(b, 0);
  b.resize(70, 0);
  return b;
}

// A 30000 x 10000 RGB PSD in PackBits whose every run repeats one byte 128 times: the least data
// a merged image of that size can have (some 4.7 MB).
std::vector<std::uint8_t> psd_packbits_runs() {
  std::vector<std::uint8_t> b = psd_claim();
  b.resize(38);  // up to the image data
  put16(b, 1);
  const std::uint64_t w = 30000;
  const std::uint64_t h = 10000;
  for (std::uint64_t i = 0; i < 3 * h; ++i)
    put16(b, static_cast<std::uint32_t>((w + 127) / 128 * 2));
  for (std::uint64_t i = 0; i < 3 * h * ((w + 127) / 128); ++i) {
    b.push_back(0x81);
    b.push_back(0x80);
  }
  return b;
}

// One gzip member of `head`, `count` copies of `fill` and `tail`, made without holding them.
std::vector<std::uint8_t> gzip_filled(const std::string& head, std::uint8_t fill,
                                      std::uint64_t count, const std::string& tail) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> chunk(std::size_t{1} << 24, fill);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(std::size_t{1} << 20);
  auto feed = [&](const std::uint8_t* data, std::size_t n, int flush) {
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, flush);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  feed(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), Z_NO_FLUSH);
  for (std::uint64_t left = count; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    left -= n;
    feed(chunk.data(), n, Z_NO_FLUSH);
  }
  feed(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::vector<std::uint8_t> project_bytes(const std::string& text) {
  return le::compress_project_text(text).value();
}

std::string project_head(std::uint32_t w, std::uint32_t h) {
  return R"({"magic":"ZAVREN_PROJECT_V2","width":)" + std::to_string(w) + R"(,"height":)" +
         std::to_string(h) + R"(,"active_layer_id":null,"layers":[)";
}

std::string fill_layer_json(const std::string& kind) {
  return R"({"summary":{"id":"l","name":"L","kind":)" + kind +
         R"(,"visible":true,"locked":false,"opacity":100,"fill":100,"blendMode":"normal",)"
         R"("clipToBelow":false,"blendIf":{"enabled":false,"shadowMin":0,"shadowSoft":0,)"
         R"("highlightSoft":1,"highlightMax":1},"transform":{"offsetX":0,"offsetY":0,)"
         R"("scaleX":1,"scaleY":1,"rotationDeg":0,"skewX":0,"skewY":0,"flipH":false,)"
         R"("flipV":false},"parentGroupId":null,"hasMask":false,"maskInverted":false,)"
         R"("maskEnabled":true,"tileCount":0,"memoryKb":0},"raster_b64":null,"mask_b64":null})";
}

// A photo-sized PSD of noise (incompressible, as a real photo's merged image is).
void write_large_psd(const fs::path& p, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < px.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    px[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(s >> 24);
  }
  auto image = zavren::contracts::ImageRgba8::from_raw(w, h, std::move(px)).value();
  const le::LayerDocument doc = le::LayerDocument::from_image(image);
  le::write_psd(doc, p.string(), &image).value();
}

struct Usage {
  double cpu_s = 0;
  double rss_mb = 0;
  double peak_mb = 0;
};

Usage usage_of(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) u.rss_mb = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0) u.peak_mb = std::stod(line.substr(6)) / 1024.0;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  double utime = 0;
  double stime = 0;
  fields >> utime >> stime;
  u.cpu_s = (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  using zavren::backend::testing::StudioProcess;
  using zavren::backend::testing::StudioProcessOptions;
  using zavren::backend::testing::TempDir;
  TempDir home;
  const fs::path dir = home.path() / "files";
  fs::create_directories(dir);
  std::printf("writing the files...\n");
  write_bytes(dir / "claim.psd", psd_claim());
  write_bytes(dir / "packbits.psd", psd_packbits_runs());
  {
    std::string text = project_head(17320, 17320) + fill_layer_json(R"({"type":"pixel"})") + "]}";
    write_bytes(dir / "canvas.zavren", project_bytes(text));
  }
  write_bytes(dir / "bomb.zavren", gzip_filled("", 0, std::uint64_t{6} << 30, ""));
  {
    // A project whose opening is sound, its first layer's pixels a text of 1.5 GB.
    std::string layer = fill_layer_json(R"({"type":"pixel"})");
    const std::size_t raster = layer.find(R"("raster_b64":null)");
    const std::string head =
        project_head(4000, 3000) + layer.substr(0, raster) + R"("raster_b64":")";
    const std::string tail =
        "\"" + layer.substr(raster + std::string_view(R"("raster_b64":null)").size()) + "]}";
    write_bytes(dir / "opening.zavren", gzip_filled(head, 'A', std::uint64_t{3} << 29, tail));
  }
  {
    std::string text = project_head(4000, 3000);
    for (int i = 0; i < 200000; ++i) {
      if (i > 0) text += ',';
      text += fill_layer_json(R"({"type":"solid_fill","rgba":[1,2,3,4]})");
    }
    write_bytes(dir / "layers.zavren", project_bytes(text + "]}"));
  }
  {
    const std::string kind = R"({"type":"text","text":")" + std::string(1000000, 'A') +
                             R"(","x_norm":0.5,"y_norm":0.5,"font_scale":8,"rgba":[1,2,3,255],)"
                             R"("shadow":true})";
    write_bytes(dir / "text.zavren",
                project_bytes(project_head(8000, 6000) + fill_layer_json(kind) + "]}"));
  }
  {
    // Every plane of the 30000 x 10000 PackBits picture filled: a sound 14 MB file.
    std::vector<std::uint8_t> b = psd_claim();
    b.resize(38);
    put16(b, 1);
    const std::uint64_t w = 30000;
    const std::uint64_t h = 10000;
    for (std::uint64_t i = 0; i < 3 * h; ++i)
      put16(b, static_cast<std::uint32_t>((w + 127) / 128 * 2));
    for (std::uint64_t i = 0; i < 3 * h * ((w + 127) / 128); ++i) {
      b.push_back(0x81);
      b.push_back(0x80);
    }
    write_bytes(dir / "packbits_full.psd", b);
    std::vector<std::uint8_t> rgb(std::size_t{1200} * 800 * 3, 90);
    write_bytes(dir / "small.jpg", zavren::raw_io::encode_jpeg_rgb(rgb, 1200, 800, 85).value());
  }
  write_large_psd(dir / "large_a.psd", 8000, 6000, 1);
  write_large_psd(dir / "large_b.psd", 8000, 6000, 2);
  write_large_psd(dir / "small.psd", 640, 480, 3);

  StudioProcessOptions options;
  options.home = home.path();
  // Options meant for the Google Benchmark programs (`./zavren bench --benchmark_filter=…`) are
  // not a program.
  if (argc > 1 && argv[1][0] != '-') options.program = argv[1];
  StudioProcess studio(options);
  if (!studio.read_until("in a browser to start.\n")) {
    std::fprintf(stderr, "the studio did not start:\n%s\n", studio.output.c_str());
    return 1;
  }
  zavren::backend::testing::LaunchLink link;
  if (!zavren::backend::testing::read_launch_link(home.path(), link)) {
    std::fprintf(stderr, "no launch page\n");
    return 1;
  }
  auto client = zavren::backend::testing::WsClient::connect(
      zavren::backend::testing::window_connection(link));
  if (!client) {
    std::fprintf(stderr, "no connection: %s\n", client.error().c_str());
    return 1;
  }
  const Usage at_rest = usage_of(studio.pid);
  std::printf("studio at rest: %.0f MB resident\n\n", at_rest.rss_mb);
  std::printf("%-16s %8s %8s %9s %9s  %s\n", "file", "wall s", "CPU s", "RSS MB", "peak MB",
              "answer");
  struct Step {
    const char* command;
    const char* file;
  };
  const Step steps[] = {
      {"layers_import_psd", "claim.psd"},       {"layers_import_psd", "packbits.psd"},
      {"layers_load_zavren", "canvas.zavren"},  {"layers_load_zavren", "bomb.zavren"},
      {"layers_load_zavren", "opening.zavren"}, {"layers_load_zavren", "layers.zavren"},
      {"layers_load_zavren", "text.zavren"},    {"layers_import_psd", "large_a.psd"},
      {"layers_import_psd", "large_b.psd"},     {"layers_import_psd", "small.psd"},
      {"layers_import_psd", "small.psd"},       {"layers_import_psd", "packbits_full.psd"},
      {"open_image_file", "small.jpg"},
  };
  for (const Step& s : steps) {
    const Usage before = usage_of(studio.pid);
    const auto start = Clock::now();
    auto answer = (*client)->call(s.command, R"({"path":")" + (dir / s.file).string() + R"("})",
                                  std::chrono::minutes(30));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage after = usage_of(studio.pid);
    std::string shown = answer ? *answer : "no answer: " + answer.error();
    if (shown.size() > 110) shown = shown.substr(0, 110) + "...";
    std::printf("%-16s %8.2f %8.2f %9.0f %9.0f  %s\n", s.file, wall, after.cpu_s - before.cpu_s,
                after.rss_mb, after.peak_mb, shown.c_str());
    std::fflush(stdout);
  }
  if (std::getenv("HOSTILE_MAPS")) {
    std::system(("awk '/^[0-9a-f]+-/{m=$0} /^Rss:/{if ($2>10000) print $2, m}' /proc/" +
                 std::to_string(studio.pid) + "/smaps")
                    .c_str());
  }
  const auto stop_start = Clock::now();
  const int code = studio.stop();
  std::printf("\nstopped with %d after %.2f s\n", code,
              std::chrono::duration<double>(Clock::now() - stop_start).count());
  return 0;
}
