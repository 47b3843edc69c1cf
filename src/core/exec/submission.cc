#include "core/exec/submission.h"

#include <fmt/format.h>

#include "core/access/access_runtime.h"
#include "core/access/authorize.h"
#include "core/access/root_maps.h"
#include "core/stores/labels.h"
#include "core/exec/exec_audit.h"
#include "core/exec/expiry.h"
#include "core/exec/job_thread.h"
#include "core/exec/launcher.h"
#include "core/exec/risk_bridge.h"
#include "core/exec/workspace.h"
#include "core/files/path_refusal.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "platform/unicode.h"

namespace qv::exec {

namespace {

using Kind = ExecSubmitError::Kind;

std::unexpected<ExecSubmitError> refuse(Kind kind, std::string text = {}) {
  return std::unexpected(ExecSubmitError{kind, std::move(text)});
}
std::unexpected<ExecSubmitError> bad(std::string text) { return refuse(Kind::bad_request, std::move(text)); }

// The shells this system runs: sh, bash and zsh on Linux; PowerShell and
// cmd on Windows.
bool shell_mode_supported(ExecMode m) {
#ifdef _WIN32
  return m == ExecMode::powershell || m == ExecMode::cmd;
#else
  return m == ExecMode::sh || m == ExecMode::bash || m == ExecMode::zsh;
#endif
}

bool valid_program_name(std::string_view p) {
  if (p.empty() || p.size() > 64) return false;
  for (unsigned char c : p) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool has_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (platform::is_white_space(utf8_next(s, i))) return true;
  }
  return false;
}

std::string display_argument(std::string_view a) {
  if (!has_white_space(a) && a.find('"') == std::string_view::npos) return std::string(a);
  std::string out = "\"";
  std::size_t i = 0;
  while (i < a.size()) {
    const std::size_t at = i;
    const char32_t c = utf8_next(a, i);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(a.substr(at, i - at));
    }
  }
  out += '"';
  return out;
}

// A POSIX shell's script as the one argument it is: single-quoted, each
// quote inside closed, escaped and reopened, so that `sh -c 'a && b'` does
// not read as `sh -c a` followed by `&& b`.
std::string shell_quoted(std::string_view script) {
  std::string out = "'";
  for (const char c : script) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

struct Decision {
  std::optional<std::string> source;
  std::optional<std::string> actor;
};

// Level 0 runs; level 1 under a live session approval or timed grant;
// level 2 only under a live full timed grant.
Decision decide(const ExecRuntimeState& state, std::string_view token_id, const std::string& workspace_key,
                std::uint8_t level, MonoTime now, std::uint64_t now_ms) {
  if (level == 0) return {"auto", std::nullopt};
  if (level == 1) {
    for (const SessionApproval& s : state.sessions)
      if (s.owner_token_id == token_id && std::filesystem::path(s.workspace_key) == std::filesystem::path(workspace_key) &&
          s.deadline > now)
        return {"session", std::nullopt};
  }
  auto g = state.grants.find(std::string(token_id));
  if (g != state.grants.end() && g->second.deadline > now && g->second.expires_at_ms > now_ms) {
    const TimedGrant& grant = g->second;
    const std::string actor = fmt::format("timed_grant:{}:{}", timed_grant_tier_text(grant.tier), grant.grant_id);
    if (grant.tier == TimedGrantTier::full) return {"timed_full", actor};
    if (level == 1) return {"timed_sandbox", actor};
  }
  return {};
}

void add_tag(std::vector<std::string>& tags, std::string tag) {
  if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
}

}  // namespace

std::optional<std::string> clean_exec_reason(std::string_view reason) {
  std::string kept;
  std::size_t count = 0, i = 0;
  while (i < reason.size() && count < 300) {
    const std::size_t at = i;
    const char32_t c = utf8_next(reason, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    kept.append(reason.substr(at, i - at));
    ++count;
  }
  std::string out(trim_white_space(kept));
  if (out.empty()) return std::nullopt;
  return out;
}

std::uint64_t exec_timeout_sec(std::optional<std::uint64_t> requested) {
  if (!requested) return 60;
  return std::clamp<std::uint64_t>(*requested, 1, 300);
}

std::string_view exec_shell_program(ExecMode mode) {
  switch (mode) {
    case ExecMode::powershell: return "powershell.exe";
    case ExecMode::cmd: return "cmd.exe";
    case ExecMode::sh: return "sh";
    case ExecMode::bash: return "bash";
    case ExecMode::zsh: return "zsh";
    case ExecMode::direct: break;
  }
  return "";
}

std::string display_command_line(ExecMode mode, std::string_view program, const std::vector<std::string>& args,
                                 std::string_view command) {
  switch (mode) {
    case ExecMode::powershell: return "powershell -NoProfile -Command " + std::string(command);
    case ExecMode::cmd: return "cmd /d /s /c " + std::string(command);
    case ExecMode::sh: return "sh -c " + shell_quoted(command);
    case ExecMode::bash: return "bash -c " + shell_quoted(command);
    case ExecMode::zsh: return "zsh -c " + shell_quoted(command);
    case ExecMode::direct: break;
  }
  std::string line(program);
  for (const auto& a : args) line += " " + display_argument(a);
  return line;
}

namespace {

// The request's texts checked and trimmed into a job's spec; the working
// folder is authorized after.
std::expected<ExecJobSpec, ExecSubmitError> read_job_spec(const ExecRequest& req) {
  ExecJobSpec spec;
  spec.root = std::string(trim_white_space(req.root));
  if (spec.root.empty()) return bad("missing root");
  spec.cwd = req.cwd ? std::string(trim_white_space(*req.cwd)) : std::string();
  spec.reason = req.reason ? clean_exec_reason(*req.reason) : std::nullopt;
  spec.timeout_sec = exec_timeout_sec(req.timeout_sec);
  spec.unsandboxed = req.unsandboxed;
  spec.mode = req.mode;
  if (req.mode == ExecMode::direct) {
    if (req.command && !trim_white_space(*req.command).empty())
      return bad("direct mode uses program and args, not command");
    spec.program = req.program ? std::string(trim_white_space(*req.program)) : std::string();
    if (!valid_program_name(spec.program)) return bad("invalid program name");
    if (req.args.size() > 128) return bad("too many arguments");
    std::size_t total = 0;
    for (const auto& a : req.args) {
      if (a.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) return bad("invalid argument");
      total += a.size();
      if (total > 16'384) return bad("arguments too large");
    }
    spec.args = req.args;
  } else {
    const std::string text = req.command ? std::string(trim_white_space(*req.command)) : std::string();
    if (text.empty() || text.size() > 8'192 || text.find('\0') != std::string::npos) return bad("invalid shell command");
    if (!shell_mode_supported(req.mode)) return bad("shell mode is not supported on this platform");
    spec.command = text;
    spec.program = std::string(exec_shell_program(req.mode));
  }
  return spec;
}

struct Risk {
  std::vector<std::string> tags;
  std::uint8_t level = 0;
  bool allow_session = false;
};

// The risk tags and level of a job: a sensitive folder or no sandbox
// raise the floor to 2; a direct command is classified, a shell command
// is 1, or 2 when its text holds a risky construct.
Risk assess_risk(const ExecJobSpec& spec, bool sensitive) {
  Risk r;
  std::uint8_t floor = 0;
  if (sensitive) {
    add_tag(r.tags, "sensitive_path");
    floor = 2;
  }
  if (spec.unsandboxed) {
    add_tag(r.tags, "unsandboxed");
    floor = 2;
  }
  if (spec.mode == ExecMode::direct) {
    const CommandRisk risk = classify_direct_command(spec.program, spec.args);
    for (auto& t : risk.tags) add_tag(r.tags, t);
    r.level = std::max(floor, risk.level);
  } else {
    add_tag(r.tags, "shell_" + std::string(exec_mode_json(spec.mode)));
    const auto found = scan_shell_command(spec.command);
    for (auto& t : found) add_tag(r.tags, t);
    r.level = (!found.empty() || floor == 2) ? 2 : 1;
  }
  r.allow_session = r.level == 1 && !sensitive && !spec.unsandboxed;
  return r;
}

// What one submission carries from step to step.
struct Submission {
  ExecJobSpec spec;
  Risk risk;
  ExecApprovalTier tier{};
  std::string command_line;
  std::string workspace_key;
  bool workspace_flag = false;
  std::string workspace_path;
  std::string label;
  ExecJob job;
};

// Under the runtime lock, after the overdue items expired: refused over
// the running limit; a job that needs no approval (or has one) is entered
// as running and the decision's source answered, else none.
std::expected<Decision, ExecSubmitError> enter_if_approved(ExecRuntime& rt, const stores::AgentTokenRecord& token,
                                                           Submission& s) {
  auto state = rt.lock();
  MonoTime now = std::chrono::steady_clock::now();
  ExpiryPass first_pass = expire_overdue_exec_items(*state, now);
  if (!first_pass.approvals.empty() || !first_pass.grants.empty() || first_pass.changed) {
    state.unlock();
    finish_expiry(rt, first_pass);
    state = rt.lock();
    now = std::chrono::steady_clock::now();
  }
  const std::int64_t wall = now_unix_ms();
  const std::uint64_t now_ms = wall < 0 ? 0 : static_cast<std::uint64_t>(wall);
  std::size_t running = 0;
  for (const auto& [id, j] : state->jobs)
    if (j.status == ExecJobStatus::running) ++running;
  if (running >= rt.concurrency_limit()) return refuse(Kind::too_many_running);
  Decision decision = decide(*state, token.id, s.workspace_key, s.risk.level, now, now_ms);
  if (!decision.source) return decision;
  ExecJob& job = s.job;
  job.status = ExecJobStatus::running;
  job.created = now;
  job.updated = now;
  job.started_ms = now_ms;
  upsert_recent_exec(state->recent, RecentExec{.job_id = job.job_id,
                                               .token_id = token.id,
                                               .token_label = s.label,
                                               .command = s.command_line,
                                               .workspace_path = s.workspace_path,
                                               .approval_source = *decision.source,
                                               .updated_at = now_rfc3339_local(),
                                               .actor = decision.actor,
                                               .created_at = now_rfc3339_local(),
                                               .expired_at = std::nullopt,
                                               .exit_code = std::nullopt,
                                               .sandboxed = job.sandboxed,
                                               .tier = s.tier,
                                               .status = ExecJobStatus::running});
  state->jobs.emplace(job.job_id, job);
  return decision;
}

// The job entered as running: its thread starts and the agent gets its
// view (202 while it runs).
ExecSubmitted start_entered_job(const std::shared_ptr<ExecRuntime>& runtime, std::string_view client,
                                const stores::AgentTokenRecord& token, const Submission& s, const Decision& decision) {
  ExecRuntime& rt = *runtime;
  const ExecJob& job = s.job;
  start_exec_job_thread(runtime, ExecJobStart{.job_id = job.job_id,
                                              .token_id = token.id,
                                              .token_label = s.label,
                                              .spec = s.spec,
                                              .workspace_path = s.workspace_path,
                                              .command_line = s.command_line,
                                              .tier = s.tier,
                                              .cancel = job.cancel,
                                              .stop = job.stop,
                                              .client = std::string(client),
                                              .approval_source = *decision.source,
                                              .actor = decision.actor});
  bool grants = false;
  {
    auto state = rt.lock();
    grants = !state->grants.empty();
  }
  if (grants) fire_exec_event(rt, ExecEventKind::state_changed);
  else notify_exec_state_changed(rt.changes());
  auto view = exec_job_status(rt, token.id, job.job_id);
  if (!view) {
    // Purged meanwhile: what the agent sees is that the job is gone.
    ExecJobView gone = build_exec_job_result(job, std::chrono::steady_clock::now());
    gone.status = ExecJobStatus::cancelled;
    return ExecSubmitted{std::move(gone), 200};
  }
  const bool open = exec_job_status_is_live(view->status);
  return ExecSubmitted{std::move(*view), open ? 202u : 200u};
}

// The approval road: a pending approval with the job waiting on it,
// refused over the pending limits; audited and announced.
std::expected<ExecSubmitted, ExecSubmitError> request_approval(ExecRuntime& rt, std::string_view client,
                                                               const stores::AgentTokenRecord& token, Submission& s) {
  const ExecJobSpec& spec = s.spec;
  const MonoTime created = std::chrono::steady_clock::now();
  PendingApproval a;
  a.id = new_exec_approval_id();
  a.job_id = s.job.job_id;
  a.token_id = token.id;
  a.velk_name = token.velk_name;
  a.previous_velk_name = token.previous_velk_name;
  a.token_note = token.note;
  a.token_hint = token.token_hint;
  a.tier = s.tier;
  a.allow_session = s.risk.allow_session;
  a.root = spec.root;
  a.cwd = spec.cwd;
  a.workspace_path = s.workspace_path;
  a.mode = spec.mode;
  a.command = s.command_line;
  a.sandboxed = !spec.unsandboxed;
  a.risk_tags = s.risk.tags;
  a.reason = spec.reason;
  a.created_at = now_rfc3339_local();
  a.expires_at_ms = unix_time_ms_after(rt.approval_timeout_sec());
  a.owner_token_id = token.id;
  a.owner_token_label = s.label;
  a.workspace_key = s.workspace_key;
  a.workspace_flag = s.workspace_flag;
  a.deadline = created + std::chrono::seconds(rt.approval_timeout_sec());
  a.spec = spec;

  ExecJob& job = s.job;
  const std::string job_id = job.job_id;
  job.status = ExecJobStatus::awaiting_approval;
  job.approval_id = a.id;
  job.approval_deadline = a.deadline;
  job.created = created;
  job.updated = created;
  const ExecJobView view = build_exec_job_result(job, created);
  {
    auto state = rt.lock();
    if (state->pending.size() >= kPendingApprovalLimit ||
        count_token_pending_approvals(state->pending, token.id) >= kPendingApprovalTokenLimit)
      return refuse(Kind::too_many_pending);
    state->jobs.emplace(job_id, std::move(job));
    state->pending.emplace(a.id, std::move(a));
  }
  record_exec_audit(rt, client, "/agent/v1/exec", spec.root, spec.cwd,
                    fmt::format("awaiting_approval ({}): {}", job_id, s.command_line), 202, token.id, s.label,
                    std::nullopt);
  fire_exec_event(rt, ExecEventKind::approval_requested);
  return ExecSubmitted{view, 202};
}

}  // namespace

std::expected<ExecSubmitted, ExecSubmitError> submit_exec(const std::shared_ptr<ExecRuntime>& runtime,
                                                          std::string_view client, const stores::AgentTokenRecord& token,
                                                          const ExecRequest& req) {
  ExecRuntime& rt = *runtime;
  if (!exec_is_available(rt)) return refuse(Kind::exec_disabled);
  if (!token.scopes.exec) return refuse(Kind::forbidden, files::path_refusal_string(files::PathRefusal::operation_not_authorized));
  const access::AccessRuntime& access = *rt.access();
  if (!access::has_exec_workspace(access, token)) {
    // The one workspace may be a folder that vanished: said as such.
    if (auto missing = access::missing_root_folder_message(access, req.root))
      return std::unexpected(ExecSubmitError{Kind::bad_request, files::path_refusal_string(files::PathRefusal::invalid_path),
                                             std::move(*missing)});
    return refuse(Kind::exec_disabled);
  }

  Submission s;
  auto spec = read_job_spec(req);
  if (!spec) return std::unexpected(std::move(spec.error()));
  s.spec = std::move(*spec);
  auto cwd = access::authorize_exec_cwd(access, token, s.spec.root, s.spec.cwd);
  if (!cwd)
    return std::unexpected(ExecSubmitError{cwd.error().kind == 1 ? Kind::bad_request : Kind::forbidden,
                                           cwd.error().message, cwd.error().detail});
  s.spec.working_dir = cwd->target.canonical_target;
  // A program that cannot start is refused now, not after an approval.
  if (auto missing = program_unavailable(access, s.spec)) return bad(std::move(*missing));

  s.command_line = display_command_line(s.spec.mode, s.spec.program, s.spec.args, s.spec.command);
  s.risk = assess_risk(s.spec, cwd->under_write_protected);
  s.tier = static_cast<ExecApprovalTier>(s.risk.level);
  std::tie(s.workspace_key, s.workspace_flag) = exec_workspace_key(s.spec.working_dir);
  s.workspace_path = path_display_text(s.spec.working_dir);
  s.label = stores::token_display_label(token.velk_name, token.note, token.token_hint);

  ExecJob& job = s.job;
  job.job_id = new_exec_job_id();
  job.token_id = token.id;
  job.token_label = s.label;
  job.root = s.spec.root;
  job.cwd = s.spec.cwd;
  job.workspace_key = s.workspace_key;
  job.workspace_flag = s.workspace_flag;
  job.workspace_path = s.workspace_path;
  job.command = s.command_line;
  job.risk_tags = s.risk.tags;
  job.tier = s.tier;
  job.sandboxed = !s.spec.unsandboxed;

  auto decision = enter_if_approved(rt, token, s);
  if (!decision) return std::unexpected(std::move(decision.error()));
  if (decision->source) return start_entered_job(runtime, client, token, s, *decision);
  return request_approval(rt, client, token, s);
}

}  // namespace qv::exec
