// Leaves a state lock poisoned, as a holder that failed while holding it would.
#pragma once

#include <stdexcept>

namespace zavren::backend::testing {

// `Lock` is a support::PoisonMutex or the document's lock.
template <class Lock>
void poison(Lock& field) {
  try {
    auto held = field.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace zavren::backend::testing
