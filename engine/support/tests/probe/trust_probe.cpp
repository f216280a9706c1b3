// Asks the trust check about one path as the user the probe runs as, and tries to start it
// through the launcher: the two-user tests run it under an account of their own.
//
//   trust_probe <path>   prints "trusted <resolved path>" or "refused <reason>", then
//                        "started <exit status>" or "not started <error>"
#include <cstdio>

#include "zavren/support/process_launch.hpp"
#include "zavren/support/trusted_path.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace support = zavren::support;
  const auto trusted = support::trusted_file(argv[1]);
  if (trusted) {
    std::printf("trusted %s\n", trusted->c_str());
  } else {
    std::printf("refused %s\n", trusted.error().text().c_str());
  }
  auto child = support::launch_process(argv[1], {}, {});
  if (!child) {
    std::printf("not started %s\n", child.error().c_str());
    return 0;
  }
  std::printf("started %d\n", child->wait_until(std::nullopt).value_or(-1));
  return 0;
}
