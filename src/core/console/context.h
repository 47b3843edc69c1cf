// The shared state of every console handler: the API state with its
// one-time runtime slots (the approval runtime, the exec runtime, the
// access runtime, the audit and runtime logs), and the hooks through which
// the console reaches the live service. Each slot may still be empty when
// a request arrives; once filled it stays filled.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/stores/desktop_state.h"
#include "core/base/language.h"
#include "core/base/result.h"

namespace qv {
class AccessRuntime;
class ExecRuntime;
struct LogStore;
}  // namespace qv

namespace qv::api {
struct ApiState;
}

namespace qv::console {

struct RemoteApprovalRuntime;

// What the console state shows of the service.
struct ServiceFacts {
  std::string device_name;  // configured, may be empty
  Language language = Language::zh_cn;
  TunnelProvider provider = TunnelProvider::tailscale;
  bool exec_enabled = false;  // enabled and the sandbox usable
};

// Filled by the service when it builds the server. A hook that answers
// none (or is empty) means the service is gone.
struct ServiceHooks {
  std::function<std::optional<ServiceFacts>()> facts;
  // The emergency disable with the service state: the token disabled, its
  // exec state purged, its switch request withdrawn, the log line written
  // and the window told. Answers whether the token changed, or the error
  // text; none when the service is gone.
  std::function<std::optional<Result<bool>>(std::string_view token_id, std::string_view actor)> disable_token;
  // Called after a console route changed what the desktop shows of command
  // execution (a decision, a timed grant made or revoked, session approvals
  // revoked), once the exec runtime's lock is released: the service refreshes
  // the window and the tray as its own operations do.
  std::function<void()> exec_changed;
};

struct Context {
  std::shared_ptr<api::ApiState> api;
  ServiceHooks service;

  std::shared_ptr<RemoteApprovalRuntime> approval() const;
  std::shared_ptr<ExecRuntime> exec() const;
  std::shared_ptr<AccessRuntime> access() const;
  std::shared_ptr<LogStore> audit_log() const;
  std::shared_ptr<LogStore> runtime_log() const;
  // Runs the service's exec_changed hook, when there is one.
  void announce_exec_change() const;
};

using ContextPtr = std::shared_ptr<const Context>;

}  // namespace qv::console
