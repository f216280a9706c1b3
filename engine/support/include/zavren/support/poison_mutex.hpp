// PoisonMutex<T>: a named lock that owns the value it guards and marks itself poisoned when an
// exception escapes while it is held, so that later users find out that the value may be half
// changed instead of silently working on it.
//
//   PoisonMutex<Settings> settings("Settings");
//   auto locked = settings.lock();
//   if (!locked) return Err(locked.error().message());   // "Settings lock poisoned"
//   Settings& s = **locked;                               // held until `locked` goes away
//
// A guard that is destroyed while an exception is propagating through it (more uncaught
// exceptions than when it was taken) poisons the lock. From then on every lock() fails with
// LockPoisoned; the value stays as the failed holder left it and is not reachable through the
// lock. Some callers report a failed lock with the short "<Name> lock" form (short_message()).
//
// Thread safety: lock() may be called from any thread; the guard gives its thread exclusive
// access to the value until the guard is destroyed. A guard belongs to the thread that took it
// and must not outlive its PoisonMutex. The lock is not recursive: taking it twice on one thread
// deadlocks.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "zavren/contracts/result.hpp"

namespace zavren::support {

// "<Name> lock poisoned".
inline std::string lock_poisoned_message(std::string_view name) {
  return std::string(name).append(" lock poisoned");
}
// "<Name> lock", the short form.
inline std::string lock_failed_message(std::string_view name) {
  return std::string(name).append(" lock");
}

// The error of a lock whose earlier holder failed.
class LockPoisoned {
 public:
  LockPoisoned() = default;
  explicit LockPoisoned(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::string message() const { return lock_poisoned_message(name_); }
  std::string short_message() const { return lock_failed_message(name_); }

 private:
  std::string name_;
};

template <class T>
class PoisonMutex {
 public:
  // Exclusive access to the guarded value while it lives.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_at_start_(other.uncaught_at_start_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;

    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_at_start_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), uncaught_at_start_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_start_;
  };

  // `name` is what the errors call the lock ("State", "Session", …); the value is built from
  // `args`.
  template <class... Args>
  explicit PoisonMutex(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}

  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock; fails (without holding it) when the lock is poisoned.
  Result<Guard, LockPoisoned> lock() {
    Guard guard(*this);
    if (poisoned_.load(std::memory_order_acquire)) {
      guard.owner_ = nullptr;  // this guard did not fail; it only found the lock failed
      return Err(LockPoisoned(name_));
    }
    return guard;
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace zavren::support
