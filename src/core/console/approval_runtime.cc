/*
 * Gives short, locked access to the runtime's mode, PIN flag and change listener, and makes random
 * salts that depend on none of them.
 */
#include "core/console/approval_runtime.h"

#include <cstdio>
#include <cstdlib>

#include "core/base/language.h"
#include "core/base/encoding.h"
#include "platform/random.h"

namespace qv::console {

namespace {

constexpr Message kRandomnessUnavailable{{"系统随机源不可用", "The system randomness source is unavailable",
                                          "システムの乱数ソースが利用できません",
                                          "시스템 난수 소스를 사용할 수 없습니다"}};

}  // namespace

RemoteApprovalRuntime::RemoteApprovalRuntime(std::filesystem::path file_path, RemoteApprovalStore initial,
                                             ApprovalClock::time_point started_at, RemoteApprovalMode m, bool on)
    : file(std::move(file_path)), started(started_at), enabled(on), mode(m), store(std::move(initial)) {}

RemoteApprovalMode RemoteApprovalRuntime::current_mode() const {
  ReaderLock lock(settings_mutex);
  return mode;
}

void RemoteApprovalRuntime::set_mode(RemoteApprovalMode m) {
  WriterLock lock(settings_mutex);
  mode = m;
}

void RemoteApprovalRuntime::install_change_listener(std::function<void()> listener) {
  MutexLock lock(listener_mutex_);
  // The first listener wins; an empty function leaves the slot open for the next call.
  if (!listener_) listener_ = std::move(listener);
}

void RemoteApprovalRuntime::notify_changed() const {
  std::function<void()> listener;
  {
    MutexLock lock(listener_mutex_);
    // Copied out so that the mutex is free while the listener runs; one that calls notify_changed
    // again would otherwise deadlock on it.
    listener = listener_;
  }
  if (listener) listener();
}

bool has_console_pin(const RemoteApprovalRuntime& runtime) {
  ReaderLock lock(runtime.store_mutex);
  return runtime.store.pin.has_value();
}

RandomSalt generate_random_salt() {
  RandomSalt salt;
  // Failure ends the process, so callers need no error path and never receive the zero-initialized
  // bytes as a salt.
  if (auto r = platform::fill_random(salt.bytes); !r) {
    std::fprintf(stderr, "%s (%d)\n", localized_text(kRandomnessUnavailable).c_str(), r.error().code);
    std::abort();
  }
  // Derived after the fill, so both forms describe the same salt.
  salt.hex = hex_lower(salt.bytes);
  return salt;
}

}  // namespace qv::console
