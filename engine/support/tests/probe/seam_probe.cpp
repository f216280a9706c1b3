// The seam's calls from a process of their own, for the tests that need another account or a
// process to kill:
//
//   seam_probe trust <path>   the trust check as the user the probe runs as: prints "trusted
//                             <resolved path>" or "refused <reason>", then tries to start the
//                             program through the launcher: "started <exit status>" or "not
//                             started <error>"
//   seam_probe fetch <url> <target> <CA file>   installs a download; prints "installed" or the
//                             failure's reason
#include <cstdio>
#include <string_view>

#include "zavren/support/install_file.hpp"
#include "zavren/support/process_launch.hpp"
#include "zavren/support/trusted_path.hpp"

namespace {

namespace support = zavren::support;

int trust(const char* path) {
  const auto trusted = support::trusted_file(path);
  if (trusted) {
    std::printf("trusted %s\n", trusted->c_str());
  } else {
    std::printf("refused %s\n", trusted.error().text().c_str());
  }
  auto child = support::launch_process(path, {}, {});
  if (!child) {
    std::printf("not started %s\n", child.error().text().c_str());
    return 0;
  }
  std::printf("started %d\n", child->wait_until(std::nullopt).value_or(-1));
  return 0;
}

int fetch(const char* url, const char* target, const char* ca_file) {
  support::FetchOptions options;
  options.ca_file = ca_file;
  auto installed = support::fetch_and_install(url, target, {}, options);
  std::printf("%s\n", installed ? "installed" : installed.error().reason().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "trust" && argc == 3) return trust(argv[2]);
  if (command == "fetch" && argc == 5) return fetch(argv[2], argv[3], argv[4]);
  return 2;
}
