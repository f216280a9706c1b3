// zavren-studio: the studio program.
//
//   zavren-studio              serve the interface and open it in the desktop's browser
//   zavren-studio --no-window  serve only, and print the address
#include <malloc.h>

#include <cstring>
#include <iostream>

#include "zavren/backend/studio_app.hpp"
#include "zavren/gpu_core/develop_engine.hpp"
#include "zavren/raw_io/decoder_threads.hpp"

int main(int argc, char** argv) {
  // First, while this is the only thread: the raw decoder's OpenMP threads are to sleep as soon
  // as their work is done (the runtime reads that only while the program loads, so the program
  // starts itself again once with the setting in its environment).
  // The Vulkan loader is told to leave out the software driver, which the studio does not use
  // unless it is asked for (before the restart, so that the started program has it too).
  zavren::gpu_core::leave_out_unrequested_software_driver();
  zavren::raw_io::restart_with_passive_decoder_threads(argv);
  // Buffers of 4 MB and more are mapped for themselves and handed back when freed. Left to
  // itself the allocator raises that limit to the largest buffer freed so far, and then each of
  // the pool's threads keeps the pictures it freed in a heap of its own (a render's scratch
  // pictures are tens of megabytes): hundreds of megabytes held for nothing. The full-size
  // pictures that are worth keeping mapped go through the pixel pool instead.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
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
