// Whole-program export of one camera raw file, for timing against other raw converters:
//
//   zavren-raw-to-jpeg IMG_5952.CR2 out.jpg
//
// Imports the raw file into linear ACEScg and 8-bit sRGB, develops it with default settings on
// the CPU path and exports a quality-92 sRGB JPEG with its ICC profile. Prints the time of each
// step, the process's CPU time and its peak memory to standard error.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "zavren/color_mgmt/acescg_display_encoder.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/gpu_core/develop_driver.hpp"
#include "zavren/raw_io/decoder_threads.hpp"
#include "zavren/raw_io/photo_import.hpp"

namespace {

using namespace zavren;

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// User plus system CPU time of the whole process so far, and its peak resident memory.
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // KiB on Linux
}

int main(int argc, char** argv) {
  raw_io::restart_with_passive_decoder_threads(argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RAW_FILE OUTPUT.jpg\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  color_mgmt::ColorManager colours{color_mgmt::MonitorIccState{}};
  color_mgmt::ColorManagerDisplayEncoder encoder(colours);
  std::error_code ec;
  const auto size = std::filesystem::file_size(argv[1], ec);
  auto loaded = raw_io::decode_raw_to_acescg(argv[1], std::nullopt, &encoder, ec ? 0 : size, "RAW");
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().to_string().c_str());
    return 1;
  }
  const double import_ms = ms_since(start);

  auto t = std::chrono::steady_clock::now();
  gpu_core::GpuDevelopEngine engine{gpu_core::GpuEngineInfo{}};
  auto developed =
      gpu_core::develop_image_basic(engine, loaded->image, contracts::PreviewAdjustments{});
  if (!developed) {
    std::fprintf(stderr, "%s\n", developed.error().to_string().c_str());
    return 1;
  }
  const double develop_ms = ms_since(t);

  t = std::chrono::steady_clock::now();
  exporter::ExportSettings settings;
  settings.output_path = argv[2];
  settings.format = exporter::ExportFormat::Jpg;
  settings.jpeg_quality = 92;
  settings.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  settings.dpi = 300;
  auto exported =
      exporter::export_image(std::move(developed->image), settings, colours, std::string(argv[1]));
  if (!exported) {
    std::fprintf(stderr, "%s\n", exported.error().to_string().c_str());
    return 1;
  }
  std::fprintf(stderr,
               "%ux%u  import %.0f ms  develop %.0f ms  export %.0f ms  total %.0f ms  "
               "cpu %.0f ms  peak %.0f MiB\n",
               exported->width, exported->height, import_ms, develop_ms, ms_since(t),
               ms_since(start), cpu_ms(), peak_mib());
  return 0;
}
