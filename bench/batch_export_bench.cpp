// Batch export of a session of CR2 copies to full-size JPEG, as the batch view runs it: every
// photo decoded, developed with its (default) edit and written in parallel within the memory
// budget. Prints photos per second, wall time, CPU time, peak resident memory, the budget's own
// peak and the load average at the end. With `--unpack-floor` it times, on the same copies, only
// what no batch can do without: LibRaw opening each file and unpacking its sensor data, one photo
// per thread of the machine at a time.
//
//   batch_export_bench [--photos 30] [--budget-mib N] [--keep] [--unpack-floor]
#include <libraw/libraw.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/batch_closures.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/exporter/export.hpp"

namespace fs = std::filesystem;
using namespace zavren;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// LibRaw's open and unpack of every path, a thread of the machine each taking the next photo;
// false when one fails.
bool unpack_all(const std::vector<std::string>& paths) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    workers.emplace_back([&] {
      auto raw = std::make_unique<LibRaw>();
      for (std::size_t i = next++; i < paths.size(); i = next++) {
        if (raw->open_file(paths[i].c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS) {
          ok = false;
        }
        raw->recycle();
      }
    });
  }
  for (std::thread& w : workers) w.join();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int photos = 30;
  std::uint64_t budget = backend::default_batch_memory_budget();
  bool keep = false;
  bool floor_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--photos" && i + 1 < argc) photos = std::atoi(argv[++i]);
    if (a == "--budget-mib" && i + 1 < argc) budget = std::strtoull(argv[++i], nullptr, 10) << 20;
    if (a == "--keep") keep = true;
    if (a == "--unpack-floor") floor_only = true;
  }
  const fs::path fixture = fs::path(ZAVREN_FIXTURES_DIR) / "raw/canon_eos30d.cr2";
  char tmpl[] = "/tmp/zavren-batch-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  std::vector<std::string> paths;
  for (int i = 0; i < photos; ++i) {
    const fs::path copy = root / "shoot" / ("IMG_" + std::to_string(1000 + i) + ".CR2");
    fs::create_directories(copy.parent_path());
    fs::copy_file(fixture, copy);
    paths.push_back(copy.string());
  }

  if (floor_only) {
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = unpack_all(paths);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("LibRaw open + unpack of %d CR2 copies on %u threads\n", photos,
                std::thread::hardware_concurrency());
    std::printf("  wall time       %.2f s\n  CPU time        %.2f s\n  peak memory     %.0f MiB\n",
                wall, cpu, peak_rss_mib());
    std::printf("  load average    %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (!keep) fs::remove_all(root);
    return ok ? 0 : 1;
  }

  auto state = backend::AppEngineState::create(backend::start_engines(nullptr),
                                               backend::RenderGraph::develop_chain());
  exporter::ExportSettings settings;
  settings.format = exporter::ExportFormat::Jpg;
  settings.jpeg_quality = 94;
  settings.preserve_exif = true;
  backend::MemoryBudget limit(budget);

  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto totals = backend::export_photos(state, paths, (root / "out").string(), settings, &limit);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  if (!totals) {
    std::fprintf(stderr, "batch export failed: %s\n", totals.error().c_str());
    return 1;
  }
  const double peak = peak_rss_mib();
  std::printf("batch export of %d CR2 copies (%s) to full-size JPEG\n", photos,
              fixture.filename().c_str());
  std::printf("  exported        %llu of %d (%.1f MB written)\n",
              static_cast<unsigned long long>(totals->exported), photos,
              static_cast<double>(totals->bytes) / 1e6);
  std::printf("  photos/second   %.2f\n", static_cast<double>(totals->exported) / wall);
  std::printf("  wall time       %.2f s\n", wall);
  std::printf("  CPU time        %.2f s (%.1f cores busy on average, %u available)\n", cpu,
              cpu / wall, std::thread::hardware_concurrency());
  std::printf("  peak memory     %.0f MiB (process), budget %llu MiB, budget peak %llu MiB\n", peak,
              static_cast<unsigned long long>(budget >> 20),
              static_cast<unsigned long long>(limit.peak() >> 20));
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3)
    std::printf("  load average    %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("  peak under 4 GB %s\n", peak < 4096.0 ? "yes" : "NO");
  if (!keep) fs::remove_all(root);
  return totals->exported == static_cast<std::uint64_t>(photos) && peak < 4096.0 ? 0 : 1;
}
