// Whole-program export of one camera raw file, for timing against other raw converters:
//
//   zavren-raw-to-jpeg IMG_5952.CR2 out.jpg [export runs]
//
// Imports the raw file into linear ACEScg and 8-bit sRGB, develops it with default settings on
// the CPU path and exports a quality-92 sRGB JPEG with its ICC profile. Prints the time of each
// step to standard error; with a number of export runs, the export step is repeated on copies of
// the developed image and its best and median wall and CPU time are printed too, with the peak
// memory of the process and the load average.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "zavren/color_mgmt/acescg_display_encoder.hpp"
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/exporter/export.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/raw_io/decoder_threads.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/render_pipeline/render_pipeline.hpp"

namespace {

using namespace zavren;

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// CPU time of the whole process (every thread, user and system) in milliseconds.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  raw_io::restart_with_passive_decoder_threads(argv);
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s RAW_FILE OUTPUT.jpg [EXPORT_RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 1;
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
  render_pipeline::RenderEngines engines;
  engines.gpu = &engine;
  auto developed = render_pipeline::render(
      render_pipeline::RenderRequest::of(render_pipeline::Purpose::Export,
                                         render_pipeline::borrowed(loaded->image), {}),
      engines);
  if (!developed) {
    std::fprintf(stderr, "%s\n", developed.error().to_string().c_str());
    return 1;
  }
  const double develop_ms = ms_since(t);

  exporter::ExportSettings settings;
  settings.output_path = argv[2];
  settings.format = exporter::ExportFormat::Jpg;
  settings.jpeg_quality = 92;
  settings.icc_profile = color_mgmt::DisplayColorTarget::Srgb;
  settings.dpi = 300;
  std::vector<double> export_wall;
  std::vector<double> export_cpu;
  double first_export_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  for (int i = 0; i < runs; ++i) {
    contracts::ImageRgba8 copy = developed->image;
    t = std::chrono::steady_clock::now();
    const double cpu0 = cpu_ms();
    auto exported =
        exporter::export_image(std::move(copy), settings, colours, std::string(argv[1]));
    if (!exported) {
      std::fprintf(stderr, "%s\n", exported.error().to_string().c_str());
      return 1;
    }
    export_wall.push_back(ms_since(t));
    export_cpu.push_back(cpu_ms() - cpu0);
    if (i == 0) first_export_ms = export_wall.back();
    width = exported->width;
    height = exported->height;
  }
  std::fprintf(stderr,
               "%ux%u  import %.0f ms  develop %.0f ms  export %.0f ms  total %.0f ms  "
               "cpu %.0f ms  peak %.0f MiB\n",
               width, height, import_ms, develop_ms, first_export_ms, ms_since(start), cpu_ms(),
               peak_mb());
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::fprintf(stderr,
               "export x%d: wall best %.1f ms median %.1f ms  cpu best %.1f ms median %.1f ms  "
               "peak RSS %.0f MB  load %.2f %.2f %.2f\n",
               runs, *std::min_element(export_wall.begin(), export_wall.end()), median(export_wall),
               *std::min_element(export_cpu.begin(), export_cpu.end()), median(export_cpu),
               peak_mb(), load[0], load[1], load[2]);
  return 0;
}
