#include "app/commands/registry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/base/blocking.h"

namespace qv::app {

namespace {

constexpr auto kTable = std::to_array<CommandSpec>({
    {"abort_exec_job", RunMode::Async},
    {"abort_running_exec_jobs", RunMode::Async},
    {"cancel_local_file_search", RunMode::Sync},
    {"cancel_remote_pairing_code", RunMode::Sync},
    {"check_legacy", RunMode::Async},
    {"check_tailscale_preflight", RunMode::Async},
    {"check_updates", RunMode::Async},
    {"clear_logs", RunMode::Async},
    {"clear_remote_approval_pin", RunMode::Sync},
    {"clear_search_index", RunMode::Async},
    {"cloudflare_action", RunMode::Async},
    {"confirm_device_name", RunMode::Sync},
    {"copy_pending_agent_token", RunMode::Sync},
    {"copy_secret_text", RunMode::Sync},
    {"create_agent_token", RunMode::Async},
    {"create_remote_pairing_code", RunMode::Sync},
    {"export_logs", RunMode::Async},
    {"fetch_remote_changelog", RunMode::Async},
    {"get_bundled_changelog", RunMode::Sync},
    {"get_config", RunMode::Sync},
    {"get_logs", RunMode::Sync},
    {"get_snapshot", RunMode::Sync},
    {"get_stats", RunMode::Sync},
    {"get_status", RunMode::Sync},
    {"get_update_state", RunMode::Sync},
    {"grant_timed_auto_approve", RunMode::Async},
    {"grant_timed_auto_approve_batch", RunMode::Async},
    {"install_update", RunMode::Async},
    {"list_authorized_roots", RunMode::Async},
    {"list_authorized_subfolders", RunMode::Async},
    {"list_local_disks", RunMode::Async},
    {"open_authorized_folder", RunMode::Sync},
    {"open_index_folder", RunMode::Sync},
    {"open_legacy_token", RunMode::Sync},
    {"open_local_folder", RunMode::Sync},
    {"open_logs_folder", RunMode::Sync},
    {"open_tailscale_auth_url", RunMode::Sync},
    {"open_tool_setup", RunMode::Sync},
    {"pick_directory", RunMode::Async},
    {"read_export_logs", RunMode::Async},
    {"rebuild_search_index", RunMode::Async},
    {"recheck_sandbox", RunMode::Async},
    {"resolve_connection_switch", RunMode::Async},
    {"resolve_exec_approval", RunMode::Sync},
    {"resolve_network_folder", RunMode::Async},
    {"restore_legacy", RunMode::Async},
    {"revoke_agent_token", RunMode::Async},
    {"revoke_all_agent_tokens", RunMode::Async},
    {"revoke_all_remote_approval_devices", RunMode::Sync},
    {"revoke_all_timed_auto_approve", RunMode::Async},
    {"revoke_exec_sessions", RunMode::Sync},
    {"revoke_remote_approval_device", RunMode::Sync},
    {"revoke_timed_auto_approve", RunMode::Async},
    {"revoke_timed_auto_approve_batch", RunMode::Async},
    {"rotate_agent_token", RunMode::Async},
    {"rotate_file_token", RunMode::Async},
    {"save_config", RunMode::Async},
    {"save_device_name", RunMode::Async},
    {"save_file_access", RunMode::Async},
    {"save_preferences", RunMode::Async},
    {"save_provider", RunMode::Async},
    {"search_local_files", RunMode::Async},
    {"set_autostart", RunMode::Sync},
    {"set_exec_enabled", RunMode::Async},
    {"set_language", RunMode::Async},
    {"set_legacy_api_enabled", RunMode::Async},
    {"set_remote_approval_config", RunMode::Async},
    {"set_remote_approval_pin", RunMode::Sync},
    {"takeover_legacy", RunMode::Async},
    {"test_public_connection", RunMode::Async},
    {"toggle_connection", RunMode::Async},
    {"update_agent_token", RunMode::Async},
    {"update_remote_approval_device_note", RunMode::Sync},});

[[noreturn]] void refuse(std::string_view name, const char* why) {
  std::fprintf(stderr, "command %.*s: %s\n", static_cast<int>(name.size()), name.data(), why);
  std::abort();
}

// Parameters, not captures: they live in the coroutine's frame.
boost::asio::awaitable<Result<CommandValue>> run_on_blocking_pool(CommandBody body, CommandArgs args) {
  std::string name = args.command();
  auto job = [body = std::move(body), args = std::move(args)] { return body(args); };
  auto out = co_await async::run_blocking(std::move(job));
  if (!out) co_return fail("the command " + name + " did not complete");
  co_return std::move(*out);
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command_spec(std::string_view name) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                             [](const CommandSpec& s, std::string_view n) { return s.name < n; });
  return it != kTable.end() && it->name == name ? &*it : nullptr;
}

void CommandRegistry::check(std::string_view name, RunMode mode) const {
  const CommandSpec* spec = find_command_spec(name);
  if (!spec) refuse(name, "not in the command table");
  if (spec->mode != mode) refuse(name, "registered with the other run mode");
  if (dispatcher_.has(name)) refuse(name, "registered twice");
}

void CommandRegistry::sync(std::string_view name, CommandBody body) {
  check(name, RunMode::Sync);
  dispatcher_.add(std::string(name), RunMode::Sync, std::move(body));
}

void CommandRegistry::async(std::string_view name, CoroutineBody body) {
  check(name, RunMode::Async);
  dispatcher_.add_coroutine(std::string(name), std::move(body));
}

void CommandRegistry::blocking(std::string_view name, CommandBody body) {
  check(name, RunMode::Async);
  dispatcher_.add_coroutine(std::string(name), [body = std::move(body)](CommandArgs args) {
    return run_on_blocking_pool(body, std::move(args));
  });
}

}  // namespace qv::app
