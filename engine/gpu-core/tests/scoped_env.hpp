// Sets an environment variable for the life of the object and restores the old value (or its
// absence) afterwards. The GPU tests use it for the driver manifest and the software-device switch.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zavren::gpu_core::testing {

class ScopedEnv {
 public:
  // A null `value` takes the variable away for the object's life.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace zavren::gpu_core::testing
