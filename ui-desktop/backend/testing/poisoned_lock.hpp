// Leaves a state lock poisoned, as a holder that failed while holding it would.
#pragma once

#include <stdexcept>

#include "zavren/support/poison_mutex.hpp"

namespace zavren::backend::testing {

template <class T>
void poison(support::PoisonMutex<T>& field) {
  try {
    auto held = field.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace zavren::backend::testing
