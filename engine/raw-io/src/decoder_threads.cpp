#include "zavren/raw_io/decoder_threads.hpp"

#include <unistd.h>

#include <cstdlib>

namespace zavren::raw_io {

void restart_with_passive_decoder_threads(char** argv) {
  if (argv == nullptr || argv[0] == nullptr) return;
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (::setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  // The program file itself, whatever name or relative path started it.
  ::execv("/proc/self/exe", argv);
}

}  // namespace zavren::raw_io
