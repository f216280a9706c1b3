// A stand-in for the diffusion generator's command line, for tests. It reads the arguments the
// real program takes and writes a PNG of the asked size whose colour follows the seed.
//
// Environment:
//   ZAVREN_SD_STANDIN_LOG         append the arguments here, one per line, then a line "--end--"
//   ZAVREN_SD_STANDIN_FAIL_SEEDS  comma-separated seeds for which it exits with code 1
//   ZAVREN_SD_STANDIN_GARBAGE_SEEDS  comma-separated seeds for which it writes no image but
//                                 bytes that are none
//   ZAVREN_SD_STANDIN_MODE        "png" (default), "nothing" (exit 0 without a file), "garbage"
//                                 (bytes that are no image), "noisy" (80 KiB on standard error,
//                                 then the image), "hang" (never ends), "oversize" (an image
//                                 three times the asked width and height)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zavren/raw_io/image_codecs.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool seed_listed(const std::string& list, const std::string& seed) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = list.find(',', start);
    const std::string item =
        list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!item.empty() && item == seed) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path;
  std::string seed = "0";
  unsigned width = 512;
  unsigned height = 512;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-o") out_path = argv[i + 1];
    if (a == "-s") seed = argv[i + 1];
    if (a == "-W") width = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    if (a == "-H") height = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  if (const std::string log = env("ZAVREN_SD_STANDIN_LOG"); !log.empty()) {
    std::ofstream f(log, std::ios::app);
    for (int i = 1; i < argc; ++i) f << argv[i] << '\n';
    f << "--end--\n";
  }
  if (seed_listed(env("ZAVREN_SD_STANDIN_FAIL_SEEDS"), seed)) {
    std::fputs("sd: generation failed for this seed\n", stderr);
    return 1;
  }
  const std::string mode = env("ZAVREN_SD_STANDIN_MODE");
  if (mode == "hang") {
    for (;;) ::pause();
  }
  if (mode == "nothing") return 0;
  if (out_path.empty() || width == 0 || height == 0 || width > 4096 || height > 4096) {
    std::fputs("sd: bad arguments\n", stderr);
    return 2;
  }
  if (mode == "garbage" || seed_listed(env("ZAVREN_SD_STANDIN_GARBAGE_SEEDS"), seed)) {
    std::ofstream f(out_path, std::ios::binary);
    f << "this is not an image";
    return 0;
  }
  if (mode == "noisy") {
    const std::string line(1023, '#');
    for (int i = 0; i < 80; ++i) std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (mode == "oversize") {
    width *= 3;
    height *= 3;
  }
  const unsigned long s = std::strtoul(seed.c_str(), nullptr, 10);
  const unsigned char rgb[3] = {static_cast<unsigned char>(s * 37 % 256),
                                static_cast<unsigned char>(s * 91 % 256),
                                static_cast<unsigned char>(s * 13 % 256)};
  std::vector<std::uint8_t> px(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = rgb[i % 3];
  auto png = zavren::raw_io::encode_png_rgb(px, width, height);
  if (!png) return 3;
  std::ofstream f(out_path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return f ? 0 : 4;
}
