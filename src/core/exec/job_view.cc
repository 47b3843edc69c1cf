/*
 * Answers a token's requests about its jobs (status, cancel, subscription, stop event) and turns a
 * job record into the view and JSON that callers get. The first three go through one helper that
 * takes the runtime lock, settles overdue items, then lets a callback find the job and copy what
 * it needs; the expiry results are dealt with once the lock is released. For sandboxed commands
 * that exit with an error, the view adds hints guessed from words in the output.
 */
#include "core/exec/job_view.h"

#include <array>

#include "core/exec/expiry.h"
#include "core/base/language.h"
#include "core/base/text.h"

namespace qv::exec {

namespace {

constexpr Message kSandboxHint{{
    "子进程或外部驱动启动可能被写受限沙箱拦截。多进程运行时（如 Playwright、Puppeteer、Electron 等）不适合在沙箱内运行；如确需执行，请改传 \"unsandboxed\": true 在人工确认后以非沙箱模式运行。",
    "Subprocess or external driver launch may have been blocked by the write-restricted sandbox. Multi-process "
    "runtimes (such as Playwright, Puppeteer, or Electron) require running outside the sandbox; retry with "
    "\"unsandboxed\": true after approval if needed.",
    "子プロセスまたは外部ドライバーの起動が書き込み制限付きサンドボックスにより拒否された可能性があります。Playwright・Puppeteer・Electron などのマルチプロセスツールはサンドボックス外での実行が必要です。必要な場合は \"unsandboxed\": true を指定し、承認後に再実行してください。",
    "하위 프로세스 또는 외부 드라이버 실행이 쓰기 제한 샌드박스에 의해 차단되었을 수 있습니다. Playwright, Puppeteer, Electron 같은 멀티 프로세스 런타임은 샌드박스 밖에서 실행해야 하므로, 필요한 경우 \"unsandboxed\": true로 승인 후 다시 실행하세요.",
}};

// A write the sandbox refused: the read-only mount's error, or the words
// a tool uses for it (git's push into a repository beside the project:
// "unable to create temporary object directory").
constexpr Message kWritesOnlyInside{{
    "沙箱只允许此命令在 {} 及其临时文件夹中写入，其他位置的写入会被拒绝：{}",
    "The sandbox lets this command write only inside {} and its temporary folder; a write elsewhere is refused: {}",
    "サンドボックスでは、このコマンドは {} とその一時フォルダーの中にのみ書き込めます。それ以外への書き込みは拒否されます：{}",
    "샌드박스에서는 이 명령이 {} 및 임시 폴더 안에만 쓸 수 있으며 다른 곳에 쓰는 것은 거부됩니다: {}",
}};
// Entries here and in the other lists ending in Lower must be lower case, as they are searched for
// in lowered text; a capital letter would never match.
constexpr std::array<std::string_view, 9> kWriteRefusedLower = {
    "read-only file system", "unable to create", "cannot create", "can't create", "could not create",
    "failed to create",      "unable to write",  "cannot write",  "could not write"};
constexpr std::size_t kRefusedLineBytes = 300;

constexpr std::array<std::string_view, 8> kDeniedLower = {
    "winerror 5", "access is denied", "access denied", "permission denied",
    "eacces",     "eperm",            "operation not permitted", "0x80070005"};
constexpr std::array<std::string_view, 3> kDeniedExact = {"拒绝访问", "アクセスが拒否", "액세스가 거부"};
constexpr std::array<std::string_view, 13> kLaunchLower = {
    "cannot launch", "spawn",    "createprocess", "subprocess", "child_process", "execve",  "playwright",
    "puppeteer",     "chromium", "electron",      "driver",     "node.exe",      "pipe"};

// An empty word is found in any text, so the array size must equal the number of words: a 9 over
// eight words would leave an empty one and make every text match.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

// Answers the lookup under the lock, then audits and announces the pass.
template <class F>
auto with_expiry(ExecRuntime& runtime, F&& body) {
  // The body runs after the expiry pass, under the same lock and with the same `now`, so it sees
  // overdue items as already settled. Its result type must be default-constructible. The pass is
  // handed back so that the caller can act on it with the lock released.
  ExpiryPass pass;
  decltype(body(std::declval<ExecRuntimeState&>(), MonoTime{})) result;
  {
    auto state = runtime.lock();
    const MonoTime now = std::chrono::steady_clock::now();
    pass = expire_overdue_exec_items(*state, now);
    result = body(*state, now);
  }
  return std::pair{std::move(result), std::move(pass)};
}

// Another token's job gives null just like an unknown id, so the caller cannot tell that it
// exists. The pointer leads into the table: use it only while the lock is held.
ExecJob* own_job(ExecRuntimeState& state, std::string_view token_id, std::string_view job_id) {
  auto it = state.jobs.find(std::string(job_id));
  if (it == state.jobs.end() || it->second.token_id != token_id) return nullptr;
  return &it->second;
}

// The first line of the output (stderr first) that tells of a refused
// write, trimmed and cut to kRefusedLineBytes.
std::optional<std::string> refused_write_line(std::string_view stderr_text, std::string_view stdout_text) {
  // All of stderr is searched before stdout, so a match in the last line of stderr still wins over
  // one in the first line of stdout.
  for (std::string_view text : {stderr_text, stdout_text}) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string_view line = trim_white_space(text.substr(0, end));
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (!contains_any(ascii_lower(std::string(line)), kWriteRefusedLower)) continue;
      std::string out;
      for (std::size_t i = 0; i < line.size();) {
        const std::size_t at = i;
        const char32_t c = utf8_next(line, i);
        // Checked before the append, so a character is kept whole or dropped: with 299 bytes kept,
        // a three-byte character brings `i` to 302 and the text stays at 299.
        if (i > kRefusedLineBytes) break;
        out.append(line.substr(at, i - at));
        (void)c;
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

bool sandbox_failure_suspected(std::string_view stderr_text, std::string_view stdout_text) {
  std::string text = std::string(stderr_text) + "\n" + std::string(stdout_text);
  const std::string lower = ascii_lower(text);
  const bool denied = contains_any(lower, kDeniedLower) || contains_any(text, kDeniedExact);
  // Both kinds of word are needed, though not on the same line: "spawn EPERM" gives true through
  // "eperm" and "spawn", while "permission denied" alone gives false.
  return denied && contains_any(lower, kLaunchLower);
}

ExecJobView build_exec_job_result(const ExecJob& job, MonoTime now) {
  ExecJobView v;
  v.job_id = job.job_id;
  v.status = job.status;
  v.sandboxed = job.sandboxed;
  v.tier = job.tier;
  v.exit_code = job.exit_code;
  v.stdout_text = job.stdout_text;
  v.stderr_text = job.stderr_text;
  v.truncated = job.truncated;
  v.duration_ms = job.duration_ms;
  v.error = job.error;
  v.git_quarantined = job.git_quarantined;
  v.git_check_incomplete = job.git_check_incomplete;
  // Only running and waiting jobs get a delay; otherwise the field stays unset and is left out of
  // the JSON.
  if (job.status == ExecJobStatus::running) v.retry_after_ms = 1500;
  if (job.status == ExecJobStatus::awaiting_approval) v.retry_after_ms = 2000;
  if (job.status == ExecJobStatus::awaiting_approval && job.approval_id) {
    ExecApprovalPart part{*job.approval_id, job.tier, job.risk_tags, 0};
    // Whole seconds, rounded down: 1.9 s left reads 1. A missing or past deadline keeps the 0, so
    // a negative span is never cast to unsigned.
    if (job.approval_deadline && *job.approval_deadline > now)
      part.expires_in_sec = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(*job.approval_deadline - now).count());
    v.approval = std::move(part);
  }
  // Completed says only that the command ran to its end, so the non-zero exit code is what marks a
  // failure here. Both hints can apply; the launch hint then comes first.
  if (job.status == ExecJobStatus::completed && job.sandboxed && job.exit_code && *job.exit_code != 0) {
    if (sandbox_failure_suspected(job.stderr_text, job.stdout_text)) v.sandbox_hint = localized_text(kSandboxHint);
    // Which write was refused and why, beside it.
    if (auto line = refused_write_line(job.stderr_text, job.stdout_text)) {
      std::string said = localize(ui_language(), kWritesOnlyInside, job.workspace_path, *line);
      v.sandbox_hint = v.sandbox_hint ? *v.sandbox_hint + " " + said : said;
    }
  }
  return v;
}

void write_retry_after_ms(nlohmann::ordered_json& out, std::uint32_t ms) { out["retry_after_ms"] = ms; }

void write_approval_part(nlohmann::ordered_json& out, const ExecApprovalPart& part) {
  nlohmann::ordered_json a;
  a["id"] = part.id;
  a["tier"] = exec_approval_tier_json(part.tier);
  a["risk_tags"] = part.risk_tags;
  a["expires_in_sec"] = part.expires_in_sec;
  out["approval"] = std::move(a);
}

nlohmann::ordered_json git_quarantined_json(const std::vector<platform::QuarantinedGitItem>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    nlohmann::ordered_json o;
    o["path"] = item.path;
    o["moved_to"] = item.moved_to.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(item.moved_to);
    o["reason"] = item.reason;
    out.push_back(std::move(o));
  }
  return out;
}

// exit_code and duration_ms are present even when unknown, as null; the error, hint, git, retry
// and approval members appear only when set. The order of the assignments is the order in the
// output.
nlohmann::ordered_json exec_job_result_json(const ExecJobView& v) {
  nlohmann::ordered_json o;
  o["job_id"] = v.job_id;
  o["status"] = exec_job_status_json(v.status);
  o["sandboxed"] = v.sandboxed;
  o["tier"] = exec_approval_tier_json(v.tier);
  o["exit_code"] = v.exit_code ? nlohmann::ordered_json(*v.exit_code) : nlohmann::ordered_json(nullptr);
  o["stdout"] = v.stdout_text;
  o["stderr"] = v.stderr_text;
  o["truncated"] = v.truncated;
  o["duration_ms"] = v.duration_ms ? nlohmann::ordered_json(*v.duration_ms) : nlohmann::ordered_json(nullptr);
  if (v.error) o["error"] = *v.error;
  if (v.sandbox_hint) o["sandbox_hint"] = *v.sandbox_hint;
  if (!v.git_quarantined.empty()) o["git_quarantined"] = git_quarantined_json(v.git_quarantined);
  if (v.git_check_incomplete) o["git_check_incomplete"] = true;
  if (v.retry_after_ms) write_retry_after_ms(o, *v.retry_after_ms);
  if (v.approval) write_approval_part(o, *v.approval);
  return o;
}

std::optional<ExecJobView> exec_job_status(ExecRuntime& runtime, std::string_view token_id, std::string_view job_id) {
  auto [view, pass] = with_expiry(runtime, [&](ExecRuntimeState& state, MonoTime now) -> std::optional<ExecJobView> {
    const ExecJob* job = own_job(state, token_id, job_id);
    if (!job) return std::nullopt;
    return build_exec_job_result(*job, now);
  });
  finish_expiry(runtime, pass);
  return view;
}

std::optional<ExecJobView> cancel_exec_job(ExecRuntime& runtime, std::string_view token_id, std::string_view job_id) {
  bool had_pending = false, pending_left = false;
  auto [view, pass] = with_expiry(runtime, [&](ExecRuntimeState& state, MonoTime now) -> std::optional<ExecJobView> {
    had_pending = !state.pending.empty();
    ExecJob* job = own_job(state, token_id, job_id);
    // A job that has already ended is left untouched and its present view returned, so a second
    // cancel changes nothing.
    if (job && exec_job_status_is_live(job->status)) {
      if (job->status == ExecJobStatus::awaiting_approval) {
        if (job->approval_id) state.pending.erase(*job->approval_id);
        job->approval_id.reset();
        job->approval_deadline.reset();
      } else {
        // The job reads cancelled at once while its thread is still winding down; that thread
        // later stores the output and may turn the status into failed (final_exec_job_status).
        job->cancel->store(true);
      }
      job->status = ExecJobStatus::cancelled;
      job->error = "cancelled";
      job->updated = now;
      signal_exec_cancel(*job->stop);
      notify_exec_state_changed(*job->channel);
    }
    pending_left = !state.pending.empty();
    if (!job) return std::nullopt;
    return build_exec_job_result(*job, now);
  });
  audit_expiry(runtime, pass);
  // `had_pending` was read after the expiry pass, so entries the pass removed show only in
  // `approvals_emptied`. One event covers both: if the pass leaves one entry and the cancel
  // removes it, approvals_cleared fires once.
  if ((had_pending || pass.approvals_emptied) && !pending_left) fire_exec_event(runtime, ExecEventKind::approvals_cleared);
  else if (pass.changed) fire_exec_event(runtime, ExecEventKind::state_changed);
  return view;
}

std::optional<ExecJobSubscription> subscribe_exec_job(ExecRuntime& runtime, std::string_view job_id,
                                                      std::string_view token_id) {
  auto [sub, pass] =
      with_expiry(runtime, [&](ExecRuntimeState& state, MonoTime now) -> std::optional<ExecJobSubscription> {
        const ExecJob* job = own_job(state, token_id, job_id);
        if (!job) return std::nullopt;
        // View, version and deadline are read under one hold of the lock, so no change to the job
        // can fall between the view and the version.
        return ExecJobSubscription{build_exec_job_result(*job, now), job->channel, job->channel->version(),
                                   job->approval_deadline};
      });
  finish_expiry(runtime, pass);
  return sub;
}

std::shared_ptr<ExecStopEvent> exec_job_stop_event(ExecRuntime& runtime, std::string_view token_id,
                                                   std::string_view job_id) {
  auto state = runtime.lock();
  const ExecJob* job = own_job(*state, token_id, job_id);
  // The shared pointer keeps the event alive even if the job leaves the table. No expiry pass runs
  // here.
  return job ? job->stop : nullptr;
}

}  // namespace qv::exec
