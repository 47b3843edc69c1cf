// Device presence: a paired device counts as online while one of its long
// polls is open and for 6 s after its last poll ended. Each poll holds a
// PresenceGuard; dropping the guard (the poll answered, or its client went
// away) ends that poll's presence exactly once.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "core/console/approval_runtime.h"

namespace qv::console {

inline constexpr std::chrono::seconds kPresenceGrace{6};

// Ends a grace period at `deadline` unless a later poll replaced it. The
// service schedules it on a timer; without a scheduler the entry stays
// until the next status view finds it expired.
using GraceScheduler = std::function<void(std::chrono::steady_clock::time_point deadline, std::function<void()> run)>;

class PresenceGuard {
 public:
  // Registers one open poll; fires the change listener when the device
  // comes online.
  PresenceGuard(std::shared_ptr<RemoteApprovalRuntime> runtime, std::string device_id, GraceScheduler grace);
  PresenceGuard(const PresenceGuard&) = delete;
  PresenceGuard& operator=(const PresenceGuard&) = delete;
  ~PresenceGuard();

  bool newly_online() const { return newly_online_; }

 private:
  std::shared_ptr<RemoteApprovalRuntime> runtime_;
  std::string device_id_;
  GraceScheduler grace_;
  bool newly_online_ = false;
};

// The grace deadline's end: removes the entry when it is still
// online-until exactly `deadline` and that has passed.
void console_deadline_reached(const std::weak_ptr<RemoteApprovalRuntime>& runtime, const std::string& device_id,
                              ApprovalClock::time_point deadline);

std::set<std::string> collect_active_console_clients(RemoteApprovalRuntime& runtime, ApprovalClock::time_point now);
bool has_active_console_clients(RemoteApprovalRuntime& runtime);

// Drops a removed device's entry (any state).
void forget_console_presence(RemoteApprovalRuntime& runtime, const std::string& device_id);

}  // namespace qv::console
