#include "app/commands/registry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/base/blocking.h"

namespace qv::app {

namespace {

constexpr auto kTable = std::to_array<CommandSpec>({
    {"abort_exec_job", RunMode::async},
    {"abort_running_exec_jobs", RunMode::async},
    {"cancel_local_file_search", RunMode::sync},
    {"cancel_remote_pairing_code", RunMode::sync},
    {"check_legacy", RunMode::async},
    {"check_tailscale_preflight", RunMode::async},
    {"check_updates", RunMode::async},
    {"clear_logs", RunMode::async},
    {"clear_remote_approval_pin", RunMode::sync},
    {"clear_search_index", RunMode::async},
    {"cloudflare_action", RunMode::async},
    {"confirm_device_name", RunMode::sync},
    {"copy_pending_agent_token", RunMode::sync},
    {"copy_secret_text", RunMode::sync},
    {"create_agent_token", RunMode::async},
    {"create_remote_pairing_code", RunMode::sync},
    {"export_logs", RunMode::async},
    {"fetch_remote_changelog", RunMode::async},
    {"get_bundled_changelog", RunMode::sync},
    {"get_config", RunMode::sync},
    {"get_logs", RunMode::sync},
    {"get_snapshot", RunMode::sync},
    {"get_stats", RunMode::sync},
    {"get_status", RunMode::sync},
    {"get_update_state", RunMode::sync},
    {"grant_timed_auto_approve", RunMode::async},
    {"grant_timed_auto_approve_batch", RunMode::async},
    {"install_update", RunMode::async},
    {"list_authorized_roots", RunMode::async},
    {"list_authorized_subfolders", RunMode::async},
    {"list_local_disks", RunMode::async},
    {"open_authorized_folder", RunMode::sync},
    {"open_index_folder", RunMode::sync},
    {"open_legacy_token", RunMode::sync},
    {"open_local_folder", RunMode::sync},
    {"open_logs_folder", RunMode::sync},
    {"open_tailscale_auth_url", RunMode::sync},
    {"open_tool_setup", RunMode::sync},
    {"pick_directory", RunMode::async},
    {"read_export_logs", RunMode::async},
    {"rebuild_search_index", RunMode::async},
    {"recheck_sandbox", RunMode::async},
    {"resolve_connection_switch", RunMode::async},
    {"resolve_exec_approval", RunMode::sync},
    {"resolve_network_folder", RunMode::async},
    {"restore_legacy", RunMode::async},
    {"revoke_agent_token", RunMode::async},
    {"revoke_all_agent_tokens", RunMode::async},
    {"revoke_all_remote_approval_devices", RunMode::sync},
    {"revoke_all_timed_auto_approve", RunMode::async},
    {"revoke_exec_sessions", RunMode::sync},
    {"revoke_remote_approval_device", RunMode::sync},
    {"revoke_timed_auto_approve", RunMode::async},
    {"revoke_timed_auto_approve_batch", RunMode::async},
    {"rotate_agent_token", RunMode::async},
    {"rotate_file_token", RunMode::async},
    {"save_config", RunMode::async},
    {"save_device_name", RunMode::async},
    {"save_file_access", RunMode::async},
    {"save_preferences", RunMode::async},
    {"save_provider", RunMode::async},
    {"search_local_files", RunMode::async},
    {"set_autostart", RunMode::sync},
    {"set_exec_enabled", RunMode::async},
    {"set_language", RunMode::async},
    {"set_legacy_api_enabled", RunMode::async},
    {"set_remote_approval_config", RunMode::async},
    {"set_remote_approval_pin", RunMode::sync},
    {"takeover_legacy", RunMode::async},
    {"test_public_connection", RunMode::async},
    {"toggle_connection", RunMode::async},
    {"update_agent_token", RunMode::async},
    {"update_remote_approval_device_note", RunMode::sync},});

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
  check(name, RunMode::sync);
  dispatcher_.add(std::string(name), RunMode::sync, std::move(body));
}

void CommandRegistry::async(std::string_view name, CoroutineBody body) {
  check(name, RunMode::async);
  dispatcher_.add_coroutine(std::string(name), std::move(body));
}

void CommandRegistry::blocking(std::string_view name, CommandBody body) {
  check(name, RunMode::async);
  dispatcher_.add_coroutine(std::string(name), [body = std::move(body)](CommandArgs args) {
    return run_on_blocking_pool(body, std::move(args));
  });
}

}  // namespace qv::app
