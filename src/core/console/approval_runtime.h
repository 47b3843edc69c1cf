// The live state of remote approval: the store of remote-approval.json
// (PIN and paired devices) behind its lock, and the memory-only pieces
// beside it - the pending pairing code, failure counts and lock-outs, the
// devices that are watching now, the switch and mode, and the change
// listener that the window and the console follow.
//
// Locks, in the order they may be taken: the pairing mutex before the
// lock-out mutex; the PIN mutex before the store lock before the lock-out
// mutex; the online-device mutex only after the store lock is released.
// The change listener is called with no lock held.
//
// Every change of the store follows copy-then-swap: take the store lock
// for writing, build the changed copy, save it with
// serialize_remote_approval_file while still holding the lock, and only
// after a successful save put the copy in place.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/base/watch.h"
#include "core/stores/desktop_state.h"
#include "core/base/mutex.h"
#include "core/stores/approval_store.h"

namespace qv::console {

using ApprovalClock = std::chrono::steady_clock;

// A one-time pairing code waiting to be entered on a device. Only the
// digest of the normalized code is kept, never the code.
struct PendingPairing {
  std::string label;  // given on the desktop, may be empty
  std::string created_at;
  ApprovalClock::time_point expires{};
  std::int64_t expires_at_ms = 0;
  std::array<std::uint8_t, 32> code_digest{};
};

struct PinLockout {
  std::uint32_t failures = 0;  // saturating
  std::optional<ApprovalClock::time_point> locked_until;
  std::optional<std::int64_t> pin_locked_until_ms;  // for display
};

struct PairingLockout {
  std::uint32_t failures = 0;  // saturating
  std::optional<ApprovalClock::time_point> locked_until;
};

// The window of unauthenticated console attempts.
struct UnauthenticatedWindow {
  ApprovalClock::time_point start{};
  std::uint32_t attempts = 0;
};

struct ApprovalLockouts {
  PinLockout pin;
  PairingLockout pairing;
  UnauthenticatedWindow unauthenticated;
};

// A device counts as online while it has open polls (the count), and until
// the instant after its last poll ended.
using ConsolePresence = std::variant<std::uint64_t, ApprovalClock::time_point>;

struct RemoteApprovalRuntime {
  RemoteApprovalRuntime(std::filesystem::path file, RemoteApprovalStore store, ApprovalClock::time_point started,
                        RemoteApprovalMode mode, bool enabled);
  RemoteApprovalRuntime(const RemoteApprovalRuntime&) = delete;
  RemoteApprovalRuntime& operator=(const RemoteApprovalRuntime&) = delete;

  const std::filesystem::path file;  // absolute path of remote-approval.json
  const ApprovalClock::time_point started;

  // Switched by the desktop's remote-approval command.
  std::atomic<bool> enabled;

  mutable SharedMutex settings_mutex;
  RemoteApprovalMode mode GUARDED_BY(settings_mutex);

  mutable SharedMutex store_mutex;
  RemoteApprovalStore store GUARDED_BY(store_mutex);
  // When the session check last saved the store (last-seen times).
  std::optional<ApprovalClock::time_point> last_store_save GUARDED_BY(store_mutex);

  // Serializes PIN checks and PIN changes; taken before the store lock.
  Mutex pin_mutex ACQUIRED_BEFORE(store_mutex);

  Mutex pairing_mutex ACQUIRED_BEFORE(lockout_mutex);
  std::optional<PendingPairing> pairing GUARDED_BY(pairing_mutex);

  Mutex lockout_mutex;
  ApprovalLockouts lockouts GUARDED_BY(lockout_mutex);

  Mutex online_mutex;
  std::map<std::string, ConsolePresence> online GUARDED_BY(online_mutex);

  RemoteApprovalMode current_mode() const;
  void set_mode(RemoteApprovalMode m);

  // Bumped after each change of `online` (a poll opened or ended, a grace
  // period over, a device forgotten), with no lock held.
  WatchSignal presence_changes;

  // Filled once at start-up; later calls are ignored.
  void install_change_listener(std::function<void()> listener);
  // Calls the listener when one is installed. Call with no lock held.
  void notify_changed() const;

 private:
  mutable Mutex listener_mutex_;
  std::function<void()> listener_ GUARDED_BY(listener_mutex_);
};

// The store lock taken for reading: is a console PIN set?
bool has_console_pin(const RemoteApprovalRuntime& runtime);

struct RandomSalt {
  std::array<std::uint8_t, 16> bytes{};
  std::string hex;  // 32 lower-case hexadecimal digits
};

// 16 bytes from the system random source. A source that fails cannot be
// recovered from: the process stops with "The system randomness source is
// unavailable" rather than hand out a predictable salt.
RandomSalt generate_random_salt();

}  // namespace qv::console
