// A long editing session's resident memory: twenty photos (the fixtures' JPEGs, PNG and Canon
// CR2, each under several names) opened in turn over the studio's loopback socket, each edited
// with a few live slider changes, with the process's resident memory after each photo. The
// allocator is set up as the studio's own start does; to compare with, "--mmap-threshold-only"
// sets the large-buffer threshold alone (the heaps trimmed by the C library's own rule) and
// "--allocator-defaults" leaves the allocator as the C library starts it.
//
// Prints the wall time, the CPU time of the process and its peak resident memory at the end.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridge_test_client.hpp"
#include "studio_fixture.hpp"
#include "zavren/backend/engine_setup.hpp"
#include "zavren/session_store/session_store.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavren;

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double peak_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const bool defaults = argc > 1 && std::strcmp(argv[1], "--allocator-defaults") == 0;
  const bool mmap_only = argc > 1 && std::strcmp(argv[1], "--mmap-threshold-only") == 0;
  if (mmap_only) {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(support::kMinPooledBytes));
  } else if (!defaults) {
    support::map_large_buffers_apart();
  }
  const auto wall_start = std::chrono::steady_clock::now();
  const fs::path fixtures = ZAVREN_FIXTURES_DIR;
  const std::vector<fs::path> sources = {
      fixtures / "photos" / "evening_glow_lake_sky_2560x1600.jpg",
      fixtures / "photos" / "forest_path_2560x1600.jpg",
      fixtures / "photos" / "storm_road_sky_1920x1280.jpg",
      fixtures / "photos" / "astronaut.png",
      fixtures / "raw" / "canon_eos30d.cr2",
  };
  char tmpl[] = "/tmp/zavren-session-memory-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::vector<fs::path> photos;
  for (int copy = 0; copy < 4; ++copy) {
    for (const fs::path& source : sources) {
      const fs::path photo = dir / (std::to_string(copy) + "_" + source.filename().string());
      fs::copy_file(source, photo);
      photos.push_back(photo);
    }
  }
  int status = 0;
  {
    auto store = *session_store::SessionStore::open_file(dir / "catalogue.db");
    backend::testing::RunningStudio studio(backend::CommandHandlers::builtin(), 0,
                                           backend::start_engines(store));
    auto client = studio.connect("main");
    std::printf("photo  resident_MB\n");
    for (std::size_t i = 0; i < photos.size(); ++i) {
      auto opened = client->call("open_image_file", "{\"path\":\"" + photos[i].string() + "\"}",
                                 std::chrono::seconds(120));
      if (!opened || opened->find("\"ok\":true") == std::string::npos) {
        std::fprintf(stderr, "could not open %s\n", photos[i].c_str());
        status = 1;
        break;
      }
      for (int step = 0; step < 4; ++step) {
        const std::string settings =
            "{\"adjustments\":{\"exposure\":" + std::to_string(0.1 * step) +
            ",\"contrast\":12,\"shadows\":20,\"clarity\":" + std::to_string(5 * step) +
            ",\"vibrance\":10}}";
        auto edited = client->call("apply_preview_adjustments", settings, std::chrono::seconds(60));
        if (!edited || edited->find("\"ok\":true") == std::string::npos) {
          std::fprintf(stderr, "could not edit %s\n", photos[i].c_str());
          status = 1;
          break;
        }
      }
      std::printf("%5zu  %11.1f\n", i + 1, resident_mb());
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::printf("wall %.2f s, cpu %.2f s, peak resident %.1f MB (%s)\n", wall, cpu_seconds(),
              peak_mb(),
              defaults    ? "allocator defaults"
              : mmap_only ? "mmap threshold only"
                          : "studio allocator settings");
  return status;
}
