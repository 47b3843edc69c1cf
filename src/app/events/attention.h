// Keeping the window in step with command approvals and connection switch
// requests. The exec runtime and the switch state each call one change
// hook (after releasing their own lock); the hook posts one of the two
// refreshes below to the main thread. A new approval for which the desktop
// is the approver, or any switch request, raises the window: shown, held
// above the others, flashed and focused. When nothing waits any more it is
// released, and hidden again if it was hidden before the raise. The two
// flags are shared by both hooks, so both raise and release one window.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/base/result.h"
#include "core/exec/exec_types.h"

namespace qv::service {
class ServiceController;
}

namespace qv::app {

// What a refresh does to the window and the page; main thread only.
class AttentionWindow {
 public:
  virtual ~AttentionWindow() = default;
  // None: no main window (or its state cannot be told).
  virtual std::optional<bool> visible() const = 0;
  // Builds the window when missing, titles, restores and shows it, sends
  // "desktop-visibility" true and focuses it.
  virtual Status reveal() = 0;
  virtual bool exists() const = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void request_attention(bool on) = 0;
  virtual bool hide() = 0;
  virtual void emit_visibility(bool visible) = 0;
  virtual void emit_snapshot() = 0;
  virtual void schedule_tray_refresh() = 0;
};

struct AttentionFlags {
  std::atomic<bool> hide_after_raise{false};  // the window was hidden or missing when raised
  std::atomic<bool> raise_active{false};      // held on top with an attention request
};

// The switch state's change kinds.
enum class SwitchChangeKind : std::uint8_t { switch_requested = 0, switch_settled = 1, switch_applied = 2 };

// The desktop decides approvals: remote approval off, mode "both", or mode
// "remote_preferred" with no console client active.
bool desktop_is_approver(service::ServiceController& c);

// Whether the window may be released: no switch request waits and, while
// the desktop is the approver, no approval waits.
bool nothing_holds_window(service::ServiceController& c, bool switch_pending);

void refresh_after_exec_change(service::ServiceController& c, AttentionWindow& w, AttentionFlags& flags, ExecEventKind kind);
// `switch_pending`: whether a switch request still waits after the change.
void refresh_desktop_state(service::ServiceController& c, AttentionWindow& w, AttentionFlags& flags, SwitchChangeKind kind,
                           bool switch_pending);

}  // namespace qv::app
