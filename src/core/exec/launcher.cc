#include "core/exec/launcher.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "core/access/access_runtime.h"
#include "core/access/authorize.h"
#include "core/exec/env_scrub.h"
#include "core/exec/launch_rules.h"
#include "core/files/components.h"
#include "core/files/runs_later.h"
#include "core/base/text.h"
#include "platform/env.h"
#include "platform/sandbox.h"

namespace qv::exec {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLaunchFailed = "failed to launch sandboxed command: ";
constexpr std::string_view kAccessChanged = "file access changed";

platform::LaunchShell shell_of(ExecMode m) {
  switch (m) {
    case ExecMode::powershell: return platform::LaunchShell::powershell;
    case ExecMode::cmd: return platform::LaunchShell::cmd;
    case ExecMode::sh: return platform::LaunchShell::sh;
    case ExecMode::bash: return platform::LaunchShell::bash;
    case ExecMode::zsh: return platform::LaunchShell::zsh;
    case ExecMode::direct: break;
  }
  return platform::LaunchShell::none;
}

SandboxLaunchOutcome cancelled_outcome(std::string command_text) {
  SandboxLaunchOutcome o;
  o.command_text = std::move(command_text);
  o.cancelled = true;
  return o;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The local authorized folders that lie strictly inside the data folder,
// unless a read-protected entry other than the data folder itself covers
// them.
void add_authorized_folders_in_data(const access::AccessRuntime& a, std::vector<fs::path>& to) {
  std::vector<fs::path> data;
  for (const auto* d : {&a.data_dir, a.dev_data_dir ? &*a.dev_data_dir : nullptr}) {
    std::error_code ec;
    if (d && !d->empty()) data.push_back(fs::weakly_canonical(*d, ec));
  }
  auto is_data = [&](const fs::path& e) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(e, ec);
    return std::any_of(data.begin(), data.end(), [&](const fs::path& d) { return files::paths_equal_host_case(c, d); });
  };
  auto covered = [&](const fs::path& p) {
    for (const auto* list : {&a.read_protected, &a.sandbox_read_protected})
      for (const fs::path& e : *list)
        if (files::path_starts_with_host_case(p, e) && !is_data(e)) return true;
    return false;
  };
  auto st = a.state.read();
  if (!st->policy) return;
  for (const auto& [alias, folder] : st->policy->roots) {
    std::error_code ec;
    const fs::path p = fs::canonical(folder, ec);
    if (ec) continue;
    const bool inside = std::any_of(data.begin(), data.end(), [&](const fs::path& d) {
      return files::path_starts_with_host_case(p, d) && !files::paths_equal_host_case(p, d);
    });
    if (inside && !covered(p) && std::find(to.begin(), to.end(), p) == to.end()) to.push_back(p);
  }
}

#ifdef _WIN32
constexpr bool kCaseInsensitiveEnvironment = true;
#else
constexpr bool kCaseInsensitiveEnvironment = false;
#endif

}  // namespace

std::optional<std::uint64_t> exec_memory_limit_bytes(std::optional<std::uint64_t> setting_mb) {
  if (!setting_mb) return platform::default_exec_memory_limit();
  if (*setting_mb == 0) return std::nullopt;
  return std::clamp<std::uint64_t>(*setting_mb, 512, 262'144) * 1'048'576ull;
}

std::string launch_command_text(const ExecJobSpec& spec) {
  if (spec.mode != ExecMode::direct) return std::string(exec_mode_json(spec.mode)) + ": " + spec.command;
  std::string text = spec.program + " ";
  for (std::size_t i = 0; i < spec.args.size(); ++i) {
    if (i) text += ' ';
    text += spec.args[i];
  }
  return text;
}

std::string decode_process_output(const std::string& bytes) {
  if (bytes.empty() || is_valid_utf8(bytes)) return bytes;
  if (auto text = platform::decode_with_console_code_pages(bytes)) return *text;
  return utf8_lossy(bytes);
}

void set_sandbox_views(const access::AccessRuntime& a, platform::ContainedCommand& c) {
  // The connector's own files and every read-protected folder hidden, the
  // write-protected ones kept as they are.
  // Each list once, its entries told apart by their texts (a few hundred
  // entries per job: comparing paths component by component would cost
  // every job a millisecond).
  std::unordered_set<fs::path::string_type> seen_hidden, seen_read_only, seen_pinned;
  auto add = [&](std::vector<fs::path>& to, const fs::path& p) {
    auto& seen = &to == &c.hidden ? seen_hidden : &to == &c.read_only ? seen_read_only : seen_pinned;
    if (seen.empty())
      for (const fs::path& q : to) seen.insert(q.native());
    if (seen.insert(p.native()).second) to.push_back(p);
  };
  add(c.hidden, a.data_dir);
  if (a.dev_data_dir) add(c.hidden, *a.dev_data_dir);
  // Neither the data folders nor the home can be renamed or replaced, and
  // the home is shown by allow-list.
  add(c.pinned, a.data_dir);
  if (a.dev_data_dir) add(c.pinned, *a.dev_data_dir);
  if (auto home = platform::profile_dir()) c.home = *home;
  for (const auto* list : {&a.read_protected, &a.sandbox_read_protected})
    for (const fs::path& p : *list) add(c.hidden, p);
  for (const auto* list : {&a.write_protected, &a.sandbox_write_protected})
    for (const fs::path& p : *list) add(c.read_only, p);
  // What runs later as the user, read-only (and never made) in every
  // profile; a pattern entry keeps the folder above its pattern.
  for (const files::RunsLaterEntry& e : a.runs_later.entries())
    add(c.read_only, fs::path(files::runs_later_fixed_part(e.path, a.runs_later.style())));
  // The development profile keeps its authorized folders inside its data
  // folder: they stay visible (read-only, as every other folder on the disk
  // is), so that a command sees its working folder's siblings there as it
  // would anywhere else.
  add_authorized_folders_in_data(a, c.shown);
  c.access_record = a.data_dir / platform::kAccessEntryRecordName;
}

std::expected<SandboxLaunchOutcome, std::string> launch_sandboxed_command(const SandboxLaunchInputs& in) {
  const ExecJobSpec& spec = in.spec;
  const std::string command_text = launch_command_text(spec);
  auto is_cancelled = [&] { return in.cancel && in.cancel->load(); };
  if (is_cancelled()) return cancelled_outcome(command_text);

  platform::ContainedCommand c;
  {
    // Token and folder changes take the gate for writing: they wait until
    // the job is started, and a job never starts on access revoked before.
    ReaderLock gate(in.access->request_gate);
    if (is_cancelled()) return cancelled_outcome(command_text);
    auto token = access::find_enabled_agent_token(*in.access, in.token_id);
    if (!token) return std::unexpected(std::string(kAccessChanged));
    auto cwd = access::authorize_exec_cwd(*in.access, *token, spec.root, spec.cwd);
    if (!cwd || !same_folder(cwd->target.canonical_target, spec.working_dir))
      return std::unexpected(std::string(kAccessChanged));

    auto fail = [&](const std::string& why) -> std::expected<SandboxLaunchOutcome, std::string> {
      if (is_cancelled()) return cancelled_outcome(command_text);
      return std::unexpected(std::string(kLaunchFailed) + why);
    };
    const bool sandboxed = !spec.unsandboxed;
    const bool read_only = spec.mode == ExecMode::direct && is_read_only_command(spec.program, spec.args);
    auto resolved = platform::resolve_launch(shell_of(spec.mode), spec.program, spec.args, spec.command);
    if (!resolved) return fail(resolved.error().text);

    std::error_code ec;
    fs::create_directories(in.scratch_dir, ec);
    if (ec) return fail("scratch folder: " + ec.message());
    if (is_cancelled()) return cancelled_outcome(command_text);

    c.launch = std::move(*resolved);
    c.working_dir = spec.working_dir;
    c.scratch_dir = in.scratch_dir;
    c.environment = scrub_environment(platform::environment_entries(), in.scratch_dir, kCaseInsensitiveEnvironment);
    c.contained = sandboxed;
    c.writable_working_dir = !read_only;
    if (sandboxed) {
      c.memory_bytes = exec_memory_limit_bytes(in.memory_limit_mb);
      c.max_processes = kExecProcessLimit;
      set_sandbox_views(*in.access, c);
    }
    c.timeout = std::chrono::seconds(std::clamp<std::uint64_t>(spec.timeout_sec, 1, 300));
    c.cancel = in.cancel.get();
    c.output_cap = kExecOutputCap;
  }

  auto ran = platform::run_contained(c);
  if (!ran) {
    if (ran.error().kind == platform::LaunchError::Kind::interrupted || is_cancelled())
      return cancelled_outcome(command_text);
    return std::unexpected(std::string(kLaunchFailed) + ran.error().text);
  }
  SandboxLaunchOutcome o;
  o.command_text = command_text;
  o.stdout_text = decode_process_output(ran->out.bytes);
  o.stderr_text = decode_process_output(ran->err.bytes);
  o.exit_code = ran->exit_code;
  o.truncated = ran->out.truncated || ran->err.truncated;
  o.timed_out = ran->timed_out;
  o.cancelled = ran->cancelled;
  o.stop_failure = ran->stop_failure;
  o.git_quarantined = std::move(ran->git_quarantined);
  o.git_unchecked = std::move(ran->git_unchecked);
  o.remains = std::move(ran->remains);
  return o;
}

}  // namespace qv::exec
