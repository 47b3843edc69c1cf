/*
 * Tracks which devices are online in one map, guarded by `online_mutex`, whose entries hold either
 * a count of open polls or the deadline of a grace period. A guard's constructor raises the count;
 * its destructor lowers it, and the last one swaps the count for a deadline and schedules its end.
 * Listeners are told after the mutex is released.
 */
#include "core/console/presence.h"

namespace qv::console {

PresenceGuard::PresenceGuard(std::shared_ptr<RemoteApprovalRuntime> runtime, std::string device_id,
                             GraceScheduler grace)
    : runtime_(std::move(runtime)), device_id_(std::move(device_id)), grace_(std::move(grace)) {
  {
    std::lock_guard lock(runtime_->online_mutex);
    const auto now = ApprovalClock::now();
    auto it = runtime_->online.find(device_id_);
    if (it == runtime_->online.end()) {
      newly_online_ = true;
      runtime_->online.emplace(device_id_, std::uint64_t{1});
    } else if (auto* count = std::get_if<std::uint64_t>(&it->second)) {
      ++*count;
    } else {
      // A deadline already reached counts as offline even if its timer has not run yet. After a
      // poll ending at second 0, a new one at second 4 is a continuation, while one at second 6 is
      // a new arrival.
      newly_online_ = std::get<ApprovalClock::time_point>(it->second) <= now;
      it->second = std::uint64_t{1};
    }
  }
  runtime_->presence_changes.bump();
  if (newly_online_) runtime_->notify_changed();
}

PresenceGuard::~PresenceGuard() {
  bool removed = false;
  std::optional<ApprovalClock::time_point> deadline;
  {
    std::lock_guard lock(runtime_->online_mutex);
    auto it = runtime_->online.find(device_id_);
    // The entry may have been dropped by `forget_console_presence` while this poll was open; there
    // is then nothing to undo.
    if (it == runtime_->online.end()) return;
    auto* count = std::get_if<std::uint64_t>(&it->second);
    if (!count) return;
    if (*count >= 2) {
      --*count;
      return;
    }
    // With the runtime disabled or no scheduler given, nothing would end the grace period, so the
    // entry is erased now.
    if (runtime_->enabled.load() && grace_) {
      deadline = ApprovalClock::now() + kPresenceGrace;
      it->second = *deadline;
    } else {
      runtime_->online.erase(it);
      removed = true;
    }
  }
  runtime_->presence_changes.bump();
  if (removed) {
    runtime_->notify_changed();
    return;
  }
  // The weak pointer keeps a pending timer from holding the runtime alive, and the id is copied
  // because this guard is being destroyed.
  std::weak_ptr<RemoteApprovalRuntime> weak = runtime_;
  grace_(*deadline, [weak, id = device_id_, d = *deadline] { console_deadline_reached(weak, id, d); });
}

void console_deadline_reached(const std::weak_ptr<RemoteApprovalRuntime>& weak, const std::string& device_id,
                              ApprovalClock::time_point deadline) {
  auto runtime = weak.lock();
  if (!runtime) return;
  {
    std::lock_guard lock(runtime->online_mutex);
    auto it = runtime->online.find(device_id);
    if (it == runtime->online.end()) return;
    auto* until = std::get_if<ApprovalClock::time_point>(&it->second);
    // The deadline identifies the grace period. If a poll ends at second 0 and another at second
    // 4, the first timer finds 10 instead of 6 and leaves the entry to the second.
    if (!until || *until != deadline || deadline > ApprovalClock::now()) return;
    runtime->online.erase(it);
  }
  runtime->presence_changes.bump();
  runtime->notify_changed();
}

// Expired deadlines are passed over but not erased here.
std::set<std::string> collect_active_console_clients(RemoteApprovalRuntime& runtime, ApprovalClock::time_point now) {
  std::set<std::string> out;
  if (!runtime.enabled.load()) return out;
  std::lock_guard lock(runtime.online_mutex);
  for (const auto& [id, presence] : runtime.online) {
    if (std::holds_alternative<std::uint64_t>(presence) || std::get<ApprovalClock::time_point>(presence) > now)
      out.insert(id);
  }
  return out;
}

bool has_active_console_clients(RemoteApprovalRuntime& runtime) {
  return !collect_active_console_clients(runtime, ApprovalClock::now()).empty();
}

void forget_console_presence(RemoteApprovalRuntime& runtime, const std::string& device_id) {
  {
    std::lock_guard lock(runtime.online_mutex);
    runtime.online.erase(device_id);
  }
  runtime.presence_changes.bump();
}

}  // namespace qv::console
