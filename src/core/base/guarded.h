// A value behind a reader-writer lock, reached only through a lock holder:
//
//   Guarded<Config> config;
//   { auto c = config.read(); use(c->port); }      // shared
//   { auto c = config.write(); c->port = 1; }      // exclusive
//   Config copy = config.copy();
//
// MutexGuarded<T> is the same behind a plain mutex.
//
// Lock holders release when dropped (or by unlock()).
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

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
    Reader(std::shared_mutex& mu, const T& v) : lock_(mu), value_(&v) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class Writer {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class Guarded;
    Writer(std::shared_mutex& mu, T& v) : lock_(mu), value_(&v) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Reader read() const { return Reader(mu_, value_); }
  Writer write() { return Writer(mu_, value_); }
  T copy() const { return *read(); }
  void replace(T value) { *write() = std::move(value); }

 private:
  mutable std::shared_mutex mu_;
  T value_;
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
    Holder(std::mutex& mu, T& v) : lock_(mu), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  MutexGuarded() = default;
  explicit MutexGuarded(T value) : value_(std::move(value)) {}
  MutexGuarded(const MutexGuarded&) = delete;
  MutexGuarded& operator=(const MutexGuarded&) = delete;

  Holder lock() { return Holder(mu_, value_); }
  T copy() {
    std::lock_guard g(mu_);
    return value_;
  }

 private:
  std::mutex mu_;
  T value_;
};

}  // namespace qv
