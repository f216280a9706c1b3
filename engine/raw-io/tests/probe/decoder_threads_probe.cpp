// A program that starts as the studio does (restart_with_passive_decoder_threads first) and
// prints how it was told to wait; the OpenMP runtime's own report (OMP_DISPLAY_ENV) shows what it
// took. Run by the raw import tests.
#include <cstdio>
#include <cstdlib>

#include "zavren/raw_io/decoder_threads.hpp"
#include "zavren/raw_io/photo_import.hpp"

int main(int, char** argv) {
  zavren::raw_io::restart_with_passive_decoder_threads(argv);
  // Reaches the raw decoder, so the program loads it (and its OpenMP runtime) like the studio.
  auto none = zavren::raw_io::decode_raw_to_acescg("/nonexistent/probe.cr2", std::nullopt, nullptr,
                                                   0, "CR2");
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  std::printf("policy=%s decoded=%d\n", policy ? policy : "unset", none ? 1 : 0);
  return 0;
}
