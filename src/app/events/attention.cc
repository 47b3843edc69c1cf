/*
 * Turns exec and switch change kinds into window actions. Each refresh reads the window's
 * visibility first, then raises it, releases it or only sends a snapshot, and ends by scheduling a
 * tray refresh. The raise records in the shared flags what the release must undo, so a release
 * without an earlier raise changes nothing. Approvals carry their own announced mark, which keeps
 * one approval from raising the window twice.
 */
#include "app/events/attention.h"

#include <chrono>

#include "app/snapshot/desktop_snapshot.h"
#include "core/console/approval_runtime.h"
#include "core/console/presence.h"
#include "core/exec/exec_runtime.h"
#include "service/state/service_controller.h"

namespace qv::app {

namespace {

void raise(AttentionWindow& w, AttentionFlags& flags, std::optional<bool> visible) {
  // Only ever set here, not cleared: a second raise that finds the window already visible leaves
  // the first one's mark, so the release still hides a window that began hidden.
  if (visible != true) flags.hide_after_raise.store(true);
  if (!w.reveal()) return;
  w.set_always_on_top(true);
  flags.raise_active.store(true);
  w.request_attention(true);
  w.emit_snapshot();
}

void release(AttentionWindow& w, AttentionFlags& flags) {
  // The exchange reads and clears in one step, so a repeated release does nothing.
  if (flags.raise_active.exchange(false)) {
    w.set_always_on_top(false);
    w.request_attention(false);
  }
  if (flags.hide_after_raise.exchange(false)) {
    if (w.hide()) w.emit_visibility(false);
  }
}

// Marks the live approvals not announced yet; true when any was.
bool announce_new_approvals(exec::ExecRuntime& exec) {
  const auto now = std::chrono::steady_clock::now();
  bool any = false;
  auto state = exec.lock();
  for (auto& [id, a] : state->pending) {
    // An approval past its deadline stays unmarked and does not count as new.
    if (!a.announced && a.deadline > now) {
      a.announced = true;
      any = true;
    }
  }
  return any;
}

bool console_serves_alone(service::ServiceController& c) {
  // The console is preferred and a client watches: it takes the approval.
  console::RemoteApprovalRuntime* ra = c.approval.get();
  return ra && ra->enabled.load() && ra->current_mode() == stores::RemoteApprovalMode::remote_preferred &&
         console::has_active_console_clients(*ra);
}

}  // namespace

bool desktop_is_approver(service::ServiceController& c) {
  console::RemoteApprovalRuntime* ra = c.approval.get();
  if (!ra || !ra->enabled.load()) return true;
  const stores::RemoteApprovalMode mode = ra->current_mode();
  if (mode == stores::RemoteApprovalMode::both) return true;
  return mode == stores::RemoteApprovalMode::remote_preferred && !console_serves_alone(c);
}

bool nothing_holds_window(service::ServiceController& c, bool switch_pending) {
  if (switch_pending) return false;
  return !(desktop_is_approver(c) && c.exec && !live_pending_approvals(*c.exec).empty());
}

void refresh_after_exec_change(service::ServiceController& c, AttentionWindow& w, AttentionFlags& flags, exec::ExecEventKind kind) {
  const std::optional<bool> visible = w.visible();
  const bool shown = visible == true;
  switch (kind) {
    case exec::ExecEventKind::approval_requested:
    case exec::ExecEventKind::approval_unannounced: {
      console::RemoteApprovalRuntime* ra = c.approval.get();
      const bool gate = kind == exec::ExecEventKind::approval_requested
                            ? desktop_is_approver(c)
                            : ra && ra->enabled.load() && ra->current_mode() == stores::RemoteApprovalMode::remote_preferred &&
                                  !console::has_active_console_clients(*ra);
      // The gate is tested first because announcing marks the approvals. With remote_preferred and
      // an active console client, a request leaves them unmarked; a later approval_unannounced,
      // once no client is active, can then still raise the window.
      if (gate && c.exec && announce_new_approvals(*c.exec)) {
        raise(w, flags, visible);
      } else if (shown) {
        w.emit_snapshot();
      }
      break;
    }
    case exec::ExecEventKind::approvals_cleared:
      if (!w.exists()) break;
      w.emit_snapshot();
      if (nothing_holds_window(c, false)) release(w, flags);
      break;
    case exec::ExecEventKind::state_changed:
      if (shown) w.emit_snapshot();
      break;
  }
  // Reached after every case, including the early break for a missing window, so the tray follows
  // even without one.
  w.schedule_tray_refresh();
}

void refresh_desktop_state(service::ServiceController& c, AttentionWindow& w, AttentionFlags& flags, SwitchChangeKind kind,
                           bool switch_pending) {
  const std::optional<bool> visible = w.visible();
  switch (kind) {
    case SwitchChangeKind::switch_requested:
      raise(w, flags, visible);
      break;
    case SwitchChangeKind::switch_settled:
      if (!w.exists()) break;
      // Sent before the release, which may hide the window.
      w.emit_snapshot();
      if (nothing_holds_window(c, switch_pending)) release(w, flags);
      break;
    case SwitchChangeKind::switch_applied:
      if (visible == true) w.emit_snapshot();
      break;
  }
  w.schedule_tray_refresh();
}

}  // namespace qv::app
