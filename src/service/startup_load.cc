#include "service/startup_load.h"

#include "core/files/write_temps.h"

#include <chrono>
#include <utility>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/stores/log_records.h"
#include "core/search/everything/manager.h"
#include "core/search/service.h"
#include "core/stores/log_store.h"
#include "core/stores/redact.h"
#include "core/stores/credential_file.h"
#include "core/stores/startup_files.h"
#include "core/stores/startup_messages.h"
#include "core/exec/exec_runtime.h"
#include "core/console/approval_runtime.h"
#include "core/base/secrets.h"
#include "service/api_link.h"
#include "service/console_hooks.h"
#include "service/tunnel/owner_record.h"
#include "service/toggles/exec_switch.h"
#include "service/provider_switch/registry.h"
#include "service/tunnel/publish.h"

namespace qv::service {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAuditLogName = "audit.log";
constexpr std::string_view kRuntimeLogName = "server.log";
constexpr std::string_view kExecScratchName = "exec-tmp";

std::uint16_t effective_https_port(std::uint16_t configured) { return configured == 0 ? 443 : configured; }

// The ownership record counts only when it names the route of the
// provider, API port and HTTPS port now in force; anything else (missing,
// unreadable, invalid, different) leaves nothing adopted and the file as
// it is.
void adopt_recorded_route(ServiceRuntime& rt, const fs::path& data_dir, const stores::ProviderSettings& provider) {
  auto owner = tunnel::read_tunnel_owner_record(data_dir);
  if (!owner || !*owner) return;
  const tunnel::Owner& o = **owner;
  if (o.provider != provider.kind || o.port != rt.api_port ||
      effective_https_port(o.https_port) != effective_https_port(provider.https_port)) {
    return;
  }
  tunnel::restore_tunnel_ownership(rt, *owner);
}

// The listener of remote-approval changes: the console's long polls wake,
// an approval the desktop has not announced yet is announced, and the
// window and tray refresh. A weak reference: the listener must not keep
// the controller alive.
void install_approval_listener(const std::shared_ptr<ServiceController>& controller) {
  std::weak_ptr<ServiceController> weak = controller;
  controller->approval->install_change_listener([weak] {
    std::shared_ptr<ServiceController> c = weak.lock();
    if (!c) return;
    exec::notify_exec_state_changed(c->exec->changes());
    if (c->approval->enabled.load()) {
      bool unannounced = false;
      {
        auto state = c->exec->lock();
        const auto now = std::chrono::steady_clock::now();
        for (const auto& [id, p] : state->pending) {
          if (p.deadline > now && !p.announced) {
            unannounced = true;
            break;
          }
        }
      }
      if (unannounced) {
        if (auto listener = c->exec->event_listener()) (*listener)(exec::ExecEventKind::approval_unannounced);
      }
    }
    c->status_channel.mark_changed();
  });
}

// Why the service cannot start as it is, as the window shows it, with the
// details the start-up log adds.
struct SetupCheck {
  std::optional<std::string> message;
  bool choose_folder = false;  // only that no folder is chosen yet
  std::optional<std::string> config_detail, token_detail;
};

SetupCheck check_setup(const stores::StartupFiles& files, const access::OpenedAccessRuntime& opened,
                       const access::AccessRuntime& access) {
  SetupCheck out;
  if (files.provisioning_failure) {
    out.message = files.provisioning_failure;
  } else if (files.desktop_failure) {
    out.message = files.desktop_failure;
  } else if (opened.startup_message) {
    out.message = opened.startup_message;
  } else if (const Message* m = stores::setup_message_for(
                 {.legacy_api_enabled = files.desktop.legacy_api_enabled,
                  .config_failed = !files.config,
                  .config_failed_not_found = !files.config && files.config.error().not_found(),
                  .token_failed = !files.token,
                  .fresh_install = files.fresh_install,
                  .has_policy = access::policy_snapshot(access).has_value()})) {
    out.message = localized_text(*m);
    out.choose_folder = m == &stores::kSetupChooseFolder;
  }
  out.config_detail = files.config ? std::nullopt : stores::startup_failure_detail(files.config.error());
  out.token_detail = files.token ? std::nullopt : stores::startup_failure_detail(files.token.error());
  return out;
}

std::shared_ptr<exec::ExecRuntime> open_exec_runtime(const fs::path& data,
                                                     std::shared_ptr<access::AccessRuntime> access,
                                                     const stores::BridgeConfig& live, bool enabled,
                                                     const std::shared_ptr<stores::LogStore>& audit) {
  auto exec = std::make_shared<exec::ExecRuntime>(exec::ExecRuntimeOptions{
      .scratch_dir = data / kExecScratchName,
      .access = std::move(access),
      .approval_timeout_sec = exec::kExecApprovalTimeoutSec,
      .concurrency_limit = live.exec_concurrency_limit,
      .memory_limit_mb = std::nullopt,
      .enabled = enabled,
  });
  exec->update_exec_runtime_settings(live.exec_memory_limit_mb);
  exec->install_audit_sink(exec::audit_log_exec_sink(audit));
  return exec;
}

// The start-up's lines in the runtime log, and the secrets both logs hide.
void log_startup(stores::LogStore& runtime_log, stores::LogStore& audit, access::AccessRuntime& access,
                 const stores::StartupFiles& files, const SetupCheck& setup, bool approval_loaded,
                 const std::string& legacy_token) {
  for (const std::string& line : access::clone_startup_warnings(access))
    stores::write_app_log_line(runtime_log, stores::kLogWarning, line);
  // A first start with nothing configured is no error.
  if (setup.message && !(files.fresh_install && setup.choose_folder)) {
    stores::write_log(runtime_log, stores::LogCategory::service, stores::kLogError,
                      stores::startup_check_log_text(*setup.message, setup.config_detail, setup.token_detail));
  }
  if (!approval_loaded) {
    stores::write_log(runtime_log, stores::LogCategory::service, stores::kLogWarning,
                      localized_text(stores::kRemoteApprovalStoreUnsafe));
  }
  stores::register_log_secret(runtime_log, legacy_token);
  std::optional<std::string> migrated = std::exchange(*access.migrated_secret.lock(), std::nullopt);
  if (migrated) {
    stores::register_log_secret(audit, *migrated);
    stores::register_log_secret(runtime_log, *migrated);
    stores::write_app_log_line(runtime_log, stores::kLogInfo, localized_text(stores::kLegacyTokenUpgraded));
  }
}

}  // namespace

std::shared_ptr<ServiceController> load_service_controller(stores::RunProfile home) {
  const fs::path data = home.data_dir;
  // Stores written by an earlier run that was killed mid-write left their
  // temporary files here.
  files::remove_stale_write_temps(data);
  stores::StartupFiles files = stores::read_startup_files(home);
  stores::DesktopState& desktop = files.desktop;

  access::OpenedAccessRuntime opened = access::open_access_runtime(home);
  std::shared_ptr<access::AccessRuntime> access = std::move(opened.runtime);
  const auto search = search::install_search_service(*access);
  const bool has_tokens = !access->state.read()->tokens.empty();

  // Before this program had agent tokens, a working config.json and token
  // meant the legacy interface was in use: keep it on.
  if (!files.provisioning_failure && !opened.startup_message && files.desktop_read && !files.has_legacy_api_key &&
      files.config && files.token && !has_tokens) {
    desktop.legacy_api_enabled = true;
  }
  const SetupCheck setup = check_setup(files, opened, *access);

  const stores::BridgeConfig live = files.config ? *files.config : stores::safe_startup_config(home);
  // A token that could not be read is replaced in memory only.
  const std::string legacy_token = files.token ? *files.token : generate_random_token();

  std::shared_ptr<stores::LogStore> audit = stores::open_log_store(data / kAuditLogName, "audit");
  stores::register_log_secret(*audit, legacy_token);
  auto api = std::make_shared<api::ApiState>(live, legacy_token, audit);
  api->config_path = data / stores::kConfigFileName;
  api->token_path = data / stores::kApiTokenFileName;
  api->legacy_api_enabled.store(desktop.legacy_api_enabled);
  api->attach_access_runtime(access);

  if (desktop.provider.kind == stores::TunnelProvider::cloudflare_named && !desktop.saved_cloudflare &&
      tunnel::validate_provider_settings(desktop.provider)) {
    desktop.saved_cloudflare = stores::SavedCloudflareSettings{desktop.provider.tunnel_id, desktop.provider.hostname};
  }

  auto exec = open_exec_runtime(data, access, live, desktop.exec_enabled, audit);
  api->attach_exec_runtime(exec);

  stores::RemoteApprovalLoad approval_load = stores::load_remote_approval_store(data);
  auto approval = std::make_shared<console::RemoteApprovalRuntime>(
      data / stores::kRemoteApprovalFileName, std::move(approval_load.store), console::ApprovalClock::now(),
      desktop.remote_approval_mode, approval_load.loaded && desktop.remote_approval_enabled);
  exec->set_approval_timeout_sec(exec::kExecApprovalTimeoutSec);
  api->attach_approval_runtime(approval);

  std::shared_ptr<stores::LogStore> runtime_log = stores::open_log_store(data / kRuntimeLogName, "runtime");
  api->attach_runtime_log(runtime_log);
  exec->install_runtime_log(runtime_log);
  // The sandbox is checked by running a command through it, off the start
  // path: whoever needs the answer first runs it or waits for it.
  defer_startup_sandbox_check(*exec, runtime_log);
  if (search->everything) search->everything->attach_log(runtime_log);
  log_startup(*runtime_log, *audit, *access, files, setup, approval_load.loaded, legacy_token);

  auto controller = std::make_shared<ServiceController>(home, desktop, live.port);
  {
    // Not shared yet: the lock is free.
    auto rt = controller->service.try_lock();
    ServiceRuntime& r = **rt;
    r.data_dir = data;
    r.tunnels_live = home.production();
    r.active_provider = desktop.provider;
    r.api_port = live.port;
    adopt_recorded_route(r, data, desktop.provider);
  }
  controller->api_state = api;
  controller->runtime_log = runtime_log;
  controller->access = access;
  controller->exec = exec;
  controller->approval = approval;
  controller->switches = std::make_shared<provider_switch::SwitchRegistry>();
  controller->console = make_console_context(controller);
  controller->setup_message.replace(setup.message);
  controller->fresh_install = files.fresh_install;
  controller->legacy_ready = files.config && files.token;
  controller->config_loaded = files.config.has_value();
  controller->file_config_active.store(files.config.has_value());
  controller->legacy_credential_installed.store(files.token.has_value());
  // A damaged token or file-access store keeps the service down until the
  // user saves the access settings again.
  if (opened.startup_message) controller->start_block_reason.replace(opened.startup_message);
  link_api_to_service(*api, controller);
  install_approval_listener(controller);
  return controller;
}

}  // namespace qv::service
