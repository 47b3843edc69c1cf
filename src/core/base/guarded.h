// A value behind a reader-writer lock, reached only through a lock holder:
//
//   Guarded<Config> config;
//   { auto c = config.read(); use(c->port); }      // shared
//   { auto c = config.write(); c->port = 1; }      // exclusive
//   Config copy = config.copy();
//
// MutexGuarded<T> is the same behind a plain mutex.
//
// Lock holders release when dropped (or by unlock()). The value is reached
// only through a holder, so the lock annotations below check the few
// places in this file that touch it; the holders themselves are outside
// what the analysis can follow (it sees a pointer handed out under a lock).
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/base/mutex.h"

namespace qv {

template <class T>
class Guarded {
 public:
  class Reader {
   public:
    const T* operator->() const { return value_; }
    const T& operator*() const { return *value_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class Guarded;
    Reader(SharedMutex& mu, const T& v) : lock_(mu), value_(&v) {}
    std::shared_lock<SharedMutex> lock_;
    const T* value_;
  };

  class Writer {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class Guarded;
    Writer(SharedMutex& mu, T& v) : lock_(mu), value_(&v) {}
    std::unique_lock<SharedMutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The holder takes the lock before the value is used.
  Reader read() const NO_THREAD_SAFETY_ANALYSIS { return Reader(mu_, value_); }
  Writer write() NO_THREAD_SAFETY_ANALYSIS { return Writer(mu_, value_); }
  T copy() const {
    ReaderLock lock(mu_);
    return value_;
  }
  void replace(T value) {
    WriterLock lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable SharedMutex mu_;
  T value_ GUARDED_BY(mu_);
};

// A value behind a plain mutex.
template <class T>
class MutexGuarded {
 public:
  class Holder {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    friend class MutexGuarded;
    Holder(Mutex& mu, T& v) : lock_(mu), value_(&v) {}
    std::unique_lock<Mutex> lock_;
    T* value_;
  };

  MutexGuarded() = default;
  explicit MutexGuarded(T value) : value_(std::move(value)) {}
  MutexGuarded(const MutexGuarded&) = delete;
  MutexGuarded& operator=(const MutexGuarded&) = delete;

  // The holder takes the lock before the value is used.
  Holder lock() NO_THREAD_SAFETY_ANALYSIS { return Holder(mu_, value_); }
  T copy() {
    MutexLock lock(mu_);
    return value_;
  }

 private:
  Mutex mu_;
  T value_ GUARDED_BY(mu_);
};

}  // namespace qv
