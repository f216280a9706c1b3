// zavren-studio: the studio program.
//
//   zavren-studio              serve the interface and open it in the desktop's browser
//   zavren-studio --no-window  serve only, and print the address
#include <cstring>
#include <iostream>

#include "zavren/backend/studio_app.hpp"

int main(int argc, char** argv) {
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
