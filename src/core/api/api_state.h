// The shared state of the local HTTP API, built once by the start-up load
// and shared by reference count: the live configuration and the legacy
// token (each behind a reader-writer lock of its own, held only for a copy
// or a swap), the fixed limits, the two permit pools, the failure tracker,
// the probe table, the two statistics blocks, the names it serves, the
// audit log store, and one-time slots for the runtimes that the start-up
// load attaches later.
//
// While the access-runtime slot is empty no agent token authorizes and
// handlers skip the request gate.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/api/auth_failures.h"
#include "core/api/probe_table.h"
#include "core/api/service_hooks.h"
#include "core/api/stats.h"
#include "core/base/semaphore.h"
#include "core/http/served_names.h"
#include "core/stores/bridge_config.h"

namespace qv::console {
struct RemoteApprovalRuntime;
}

namespace qv::stores {
struct LogStore;
}  // namespace qv::stores

namespace qv::access {
class AccessRuntime;
}  // namespace qv::access

namespace qv::exec {
class ExecRuntime;
}  // namespace qv::exec

namespace qv::api {

// Fixed values, changed by no setting.
struct ApiLimits {
  std::uint64_t auth_failure_max = 1000;        // failed authorizations per client and window
  std::uint64_t auth_failure_window_secs = 60;
  std::uint64_t legacy_read_max_bytes = 2'097'152;   // whole-file cap of the legacy read
  std::uint64_t agent_read_max_bytes = 10'485'760;   // whole-file cap of the agent read
  std::uint64_t chunk_default_bytes = 2'097'152;
  std::uint64_t chunk_max_bytes = 4'194'304;
  std::uint64_t raw_read_max_bytes = 33'554'432;
  std::uint64_t write_max_bytes = 10'485'760;  // largest decoded content of one write
  std::uint64_t list_max_entries = 5000;
};

inline constexpr std::size_t kApiPermitsPerPool = 4;

struct ApiState {
  ApiState(stores::BridgeConfig config, std::string legacy_token, std::shared_ptr<stores::LogStore> audit_log);
  ApiState(const ApiState&) = delete;
  ApiState& operator=(const ApiState&) = delete;

  std::filesystem::path config_path;
  std::filesystem::path token_path;  // the legacy API's `token` file
  std::shared_ptr<stores::LogStore> audit_log;

  const ApiLimits limits;

  // Reading, listing, writing, folder creation, command submission and
  // legacy token rotation draw on the first; the other jobs on the second.
  const std::shared_ptr<async::AsyncSemaphore> file_operation_semaphore;
  const std::shared_ptr<async::AsyncSemaphore> file_service_semaphore;

  api::AuthFailureTracker auth_failures;
  api::ProbeStatusTable probe_status_table;
  api::ApiStats stats;       // every request
  api::ApiStats file_stats;  // the file routes

  // Besides the loopback address: the name the tunnel publishes now, set
  // by the service with each status it publishes.
  http::ServedNames served_names;

  // A one-byte switch, read without a lock.
  std::atomic<bool> legacy_api_enabled{false};
  std::atomic<bool> first_run{false};

  // Guard no data: legacy writes and folder creation hold the first
  // shared, every replacement of the legacy token exclusively (before the
  // token's own lock); writes hold the second.
  SharedMutex legacy_token_gate;
  SharedMutex edit_lock;

  stores::BridgeConfig config() const;
  void set_config(stores::BridgeConfig c);
  std::string legacy_token() const;
  void set_legacy_token(std::string token);

  // One-time slots: filled once during the start-up load; a second fill
  // is ignored.
  void attach_access_runtime(std::shared_ptr<access::AccessRuntime> runtime);
  void attach_exec_runtime(std::shared_ptr<exec::ExecRuntime> runtime);
  void attach_service_hooks(api::ServiceHooks hooks);
  void attach_approval_runtime(std::shared_ptr<console::RemoteApprovalRuntime> runtime);
  void attach_runtime_log(std::shared_ptr<stores::LogStore> log);
  std::shared_ptr<access::AccessRuntime> access_runtime() const;
  std::shared_ptr<exec::ExecRuntime> exec_runtime() const;
  // None until the service attached its hooks.
  std::shared_ptr<const api::ServiceHooks> service_hooks() const;
  // The same two slots for the request path, without the slots' lock or a
  // reference count: a filled slot is never emptied, so what they point to
  // lives as long as this state. Null until filled.
  access::AccessRuntime* attached_access_runtime() const { return access_raw_.load(std::memory_order_acquire); }
  const api::ServiceHooks* attached_service_hooks() const { return hooks_raw_.load(std::memory_order_acquire); }
  std::shared_ptr<console::RemoteApprovalRuntime> approval_runtime() const;
  std::shared_ptr<stores::LogStore> runtime_log() const;

 private:
  mutable SharedMutex config_mu_;
  stores::BridgeConfig config_ GUARDED_BY(config_mu_);
  mutable SharedMutex token_mu_;
  std::string legacy_token_ GUARDED_BY(token_mu_);
  mutable Mutex slots_mu_;
  std::shared_ptr<access::AccessRuntime> access_ GUARDED_BY(slots_mu_);
  std::shared_ptr<exec::ExecRuntime> exec_ GUARDED_BY(slots_mu_);
  std::shared_ptr<const api::ServiceHooks> hooks_ GUARDED_BY(slots_mu_);
  std::shared_ptr<console::RemoteApprovalRuntime> approval_ GUARDED_BY(slots_mu_);
  std::shared_ptr<stores::LogStore> runtime_log_ GUARDED_BY(slots_mu_);
  // Set once, with access_ and hooks_.
  std::atomic<access::AccessRuntime*> access_raw_{nullptr};
  std::atomic<const api::ServiceHooks*> hooks_raw_{nullptr};
};

// A copy of the live configuration, taken under its read lock.
inline stores::BridgeConfig read_api_state(const ApiState& state) { return state.config(); }

}  // namespace qv::api
