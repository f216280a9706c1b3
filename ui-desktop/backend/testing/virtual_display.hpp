// A virtual X display for window tests: Xvfb on a free display number (Xvfb picks it and
// reports it), stopped with the object. Tests skip with a message when Xvfb is not installed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "zavren/contracts/result.hpp"

namespace zavren::backend::testing {

class VirtualDisplay {
 public:
  // Fails when Xvfb is missing ("Xvfb is not installed") or does not start.
  static Result<std::unique_ptr<VirtualDisplay>, std::string> start();
  ~VirtualDisplay();

  // ":<n>", for DISPLAY.
  const std::string& name() const { return name_; }

  // Saves the whole screen as a PNG (ImageMagick's import); fails with its exit status.
  Result<void, std::string> screenshot(const std::filesystem::path& png) const;

 private:
  VirtualDisplay(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  pid_t pid_;
  std::string name_;
};

// Where tests leave files worth keeping (screenshots): build/<preset>/artifacts.
std::filesystem::path test_artifacts_dir();

}  // namespace zavren::backend::testing
