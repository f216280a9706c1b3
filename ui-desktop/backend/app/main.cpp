// zavren-studio: the studio program.
//
//   zavren-studio              serve the interface and open it in the desktop's browser
//   zavren-studio --no-window  serve only, and print the address
#include <cstring>
#include <iostream>

#include "zavren/backend/studio_app.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/raw_io/decoder_threads.hpp"
#include "zavren/support/pixel_buffers.hpp"

int main(int argc, char** argv) {
  // First, while this is the only thread: the raw decoder's OpenMP threads are to sleep as soon
  // as their work is done (the runtime reads that only while the program loads, so the program
  // starts itself again once with the setting in its environment).
  // The Vulkan loader is told to leave out the software driver, which the studio does not use
  // unless it is asked for (before the restart, so that the started program has it too).
  zavren::gpu_core::leave_out_unrequested_software_driver();
  zavren::raw_io::restart_with_passive_decoder_threads(argv);
  // Large buffers go back to the system when freed, not into the threads' heaps.
  zavren::support::map_large_buffers_apart();
  zavren::backend::StudioOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-window") == 0) {
      options.no_window = true;
    } else {
      std::cerr << "usage: zavren-studio [--no-window]\n";
      return 2;
    }
  }
  return zavren::backend::run_app(options);
}
