/*
 * Runs a command-line tool and turns the way it ended into its standard output or one localized
 * failure text. run_tool_with_timeout spawns the child, gives each pipe to a detached thread in
 * read_output, and waits for an exit, a sign-in link or the deadline; each ending then joins the
 * readers before it composes its answer. The run and its readers share one RunState, whose fields
 * are touched only under its mutex. The argument tests decide the deadline, whether links matter
 * and how the command is named. run_program_captured is a separate, plainer path without links or
 * texts.
 */
#include "service/tunnel/tool_runner.h"

#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "core/base/language.h"
#include "core/base/mutex.h"
#include "core/base/text.h"
#include "platform/error_kind.h"
#include "platform/process.h"
#include "service/tunnel/tool_locate.h"
#include "service/tunnel/tool_text.h"

namespace qv::service::tunnel {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kStdoutCapacity = 2097152;
constexpr std::size_t kStderrCapacity = 65536;
constexpr std::size_t kReadChunk = 2048;

constexpr Message kFailedToStart{{
    "无法启动工具：{}",
    "Failed to start the tool: {}",
    "ツールを起動できませんでした: {}",
    "도구를 시작하지 못했습니다: {}",
}};
constexpr Message kExitCode{{
    "工具退出码 {}：{}",
    "Tool exit code {}: {}",
    "ツールの終了コード {}: {}",
    "도구 종료 코드 {}: {}",
}};
// The time-out texts carry no closing full stop because kWithOutput and kFunnelHint insert them
// into a longer sentence.
constexpr Message kTimedOutLabelled{{
    "命令超时（{}，已等待 {} 秒）；子进程已被取消",
    "Command timed out ({}, waited {} seconds); the child process was cancelled",
    "コマンドがタイムアウトしました（{}、{} 秒待機）。子プロセスは取り消されました",
    "명령 시간이 초과되었습니다({}, {}초 대기). 자식 프로세스를 취소했습니다",
}};
constexpr Message kTimedOut{{
    "命令超时（已等待 {} 秒）；子进程已被取消",
    "Command timed out (waited {} seconds); the child process was cancelled",
    "コマンドがタイムアウトしました（{} 秒待機）。子プロセスは取り消されました",
    "명령 시간이 초과되었습니다({}초 대기). 자식 프로세스를 취소했습니다",
}};
constexpr Message kWithOutput{{"{}（输出：{}）", "{} (output: {})", "{}（出力: {}）", "{} (출력: {})"}};
constexpr Message kFunnelHint{{
    "{}。请检查 Tailscale 管理控制台的访问控制是否允许 Funnel，并确认本地代理/VPN 规则已绕过 "
    "Tailscale 的进程和域名",
    "{}. Check that Funnel is allowed in Tailscale Admin Console Access controls and that local "
    "proxy/VPN rules bypass Tailscale processes and domains",
    "{}。Tailscale 管理コンソールのアクセス制御で Funnel が許可されていること、およびローカルの"
    "プロキシ/VPN ルールが Tailscale のプロセスとドメインを除外していることを確認してください",
    "{}. Tailscale 관리 콘솔의 액세스 제어에서 Funnel이 허용되어 있는지, 로컬 프록시/VPN 규칙이 "
    "Tailscale 프로세스와 도메인을 우회하는지 확인하세요",
}};
constexpr Message kTailscaleNotDetected{{
    "未检测到 Tailscale；请先安装并登录",
    "Tailscale was not detected; install it and sign in first",
    "Tailscale が見つかりません。先にインストールしてサインインしてください",
    "Tailscale을 찾을 수 없습니다. 먼저 설치하고 로그인하세요",
}};

// The size test comes first, and callers rely on it: once this returns true they read args[1]
// without a check of their own.
bool is_serve_or_funnel(const std::vector<std::string>& args) {
  return args.size() >= 2 && (args[0] == "serve" || args[0] == "funnel");
}

std::string start_failure(const platform::SysError& e) {
  return localize_current(kFailedToStart,
                          platform::io_error_kind_description(platform::io_error_kind(e)));
}

// What one run shares with its two reader threads. Readers that outlive
// the run (not ended within the join time) keep it alive on their own.
struct RunState {
  struct Capture {
    std::string bytes;
    std::size_t capacity = 0;
  };
  Mutex mutex;
  CondVar changed;
  Capture out GUARDED_BY(mutex), err GUARDED_BY(mutex);
  std::deque<std::string> links GUARDED_BY(mutex);  // at most one per stream
  int readers_running GUARDED_BY(mutex) = 0;
};

// Drains one pipe. With `watch_links` it hands the first sign-in link it
// sees to the run: at once when the link is followed by a terminating
// character, or after `quiet` without further output when the link ends
// the output so far (it may still be arriving).
void read_output(std::shared_ptr<RunState> state, platform::PipeReader pipe,
                 RunState::Capture RunState::*capture, bool watch_links,
                 std::chrono::milliseconds quiet) {
  // Limits the stream to one link; once set, reads no longer time out and the output is only
  // collected.
  bool sent = false;
  // A link that touches the end of the output so far and may still be cut short.
  std::optional<std::string> pending;
  auto send = [&](std::string link) {
    sent = true;
    MutexLock lock(state->mutex);
    state->links.push_back(std::move(link));
    state->changed.notify_all();
  };
  char buf[kReadChunk];
  while (pipe.is_open()) {
    std::optional<std::chrono::milliseconds> timeout;
    // Only a pending link needs a time limit. Otherwise the read blocks until bytes arrive or the
    // pipe ends.
    if (pending && !sent) timeout = quiet;
    auto r = pipe.read(buf, timeout);
    if (!r) break;
    if (r->timed_out) {
      // The quiet time passed without another byte, so the pending link is taken as complete.
      // Reading goes on, since the child may still write.
      send(std::move(*pending));
      pending.reset();
      continue;
    }
    if (r->bytes == 0) break;
    std::optional<std::string> to_send;
    {
      MutexLock lock(state->mutex);
      auto& cap = (*state).*capture;
      // Bytes beyond the capacity are read and dropped, because a child whose pipe is no longer
      // drained can block on a write. With 65530 of 65536 bytes stored, a chunk of 2048 adds 6.
      if (cap.bytes.size() < cap.capacity)
        cap.bytes.append(buf, std::min(r->bytes, cap.capacity - cap.bytes.size()));
      if (watch_links && !sent) {
        // Searches the whole capture and not just the new chunk, so a link split over two reads is
        // still found.
        std::string text = utf8_lossy(cap.bytes);
        if (auto link = extract_login_url(text, true)) {
          to_send = std::move(link);
          pending.reset();
        } else {
          pending = extract_login_url(text, false);
        }
      }
    }
    // Waits until the scope above has released the mutex, because send locks it again.
    if (to_send) send(std::move(*to_send));
  }
  // After the end of the stream nothing can lengthen a link, so an unterminated one is sent
  // without the quiet time.
  if (watch_links && !sent) {
    std::optional<std::string> last = std::move(pending);
    if (!last) {
      MutexLock lock(state->mutex);
      last = extract_login_url(utf8_lossy(((*state).*capture).bytes), false);
    }
    if (last) send(std::move(*last));
  }
  // Comes last, so a count of zero tells the joining side that both captures are complete and any
  // link is queued.
  MutexLock lock(state->mutex);
  --state->readers_running;
  state->changed.notify_all();
}

// Waits up to `per_reader` for each reader still running (two at most),
// then copies both captures. A reader that does not end in time keeps
// running on its own.
std::pair<std::string, std::string> join_output_readers(RunState& state,
                                                        std::chrono::milliseconds per_reader) {
  MutexLock lock(state.mutex);
  // One common limit, not one wait per reader: at 500 ms each, two running readers give 1 s and
  // one gives 500 ms. With none running the wait returns at once.
  auto limit = Clock::now() + per_reader * std::max(1, state.readers_running);
  state.changed.wait_until(lock, limit, [&]() REQUIRES(state.mutex) { return state.readers_running == 0; });
  // Copied while the lock is held, since a reader that missed the limit may still append.
  return {utf8_lossy(state.out.bytes), utf8_lossy(state.err.bytes)};
}

// Standard error is searched first, so its link wins when both streams carry one.
std::optional<std::string> link_in(std::string_view err, std::string_view out) {
  if (auto l = extract_login_url(err, false)) return l;
  return extract_login_url(out, false);
}

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

}  // namespace

std::chrono::seconds tool_deadline(const std::vector<std::string>& args) {
  // "funnel status" gets 15 s and "funnel --bg 8080" gets 90 s. A lone "serve" has no second
  // argument and falls through to the last line.
  if (is_serve_or_funnel(args)) return args[1] == "status" ? 15s : 90s;
  if (args.size() >= 2 && args[0] == "tunnel" && (args[1] == "route" || args[1] == "create"))
    return 30s;
  return 15s;
}

ToolRunLimits ToolRunLimits::for_args(const std::vector<std::string>& args) {
  ToolRunLimits l;
  l.deadline = tool_deadline(args);
  return l;
}

bool is_serve_change_command(const std::vector<std::string>& args) {
  if (!is_serve_or_funnel(args) || args[1] == "status") return false;
  // "funnel --https=443 off" is therefore no change command, and its run neither watches for links
  // nor polls for them.
  for (const auto& a : args)
    if (a == "off" || a == "reset") return false;
  return true;
}

std::string command_label(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return "";
  if (args[0] == "serve" || args[0] == "funnel") {
    std::string label = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
      const auto& a = args[i];
      // Works as a list of permitted words, so any other argument stays out of the text shown to
      // the user: "funnel --bg --https=443 8080" becomes "funnel --bg --https=443".
      if (a == "--bg" || a == "status" || a == "--json" || a == "off" || a.starts_with("--https="))
        label += " " + a;
    }
    return label;
  }
  if (args.size() == 2 && args[0] == "status" && args[1] == "--json") return "status --json";
  if (args.size() >= 3 && args[0] == "tunnel" && args[1] == "route" && args[2] == "dns")
    return "tunnel route dns";
  if (args.size() >= 2 && args[0] == "tunnel") return "tunnel " + args[1];
  return args[0];
}

std::string tool_timeout_text(const std::vector<std::string>& args, std::chrono::seconds waited,
                              std::string_view err, std::string_view out) {
  std::string label = command_label(args);
  // A separate text for an empty label avoids empty parentheses in the message.
  std::string t = label.empty() ? localize_current(kTimedOut, waited.count())
                                : localize_current(kTimedOutLabelled, label, waited.count());
  // Anything the tool printed takes precedence over the Funnel hint, which appears only when both
  // streams are blank.
  if (!blank(err) || !blank(out)) {
    return localize_current(kWithOutput, t, mask_tool_output(summarize_tool_output(err, out), 240));
  }
  const bool funnel_change = is_serve_change_command(args) && args[0] == "funnel";
  return funnel_change ? localize_current(kFunnelHint, t) : t;
}

Result<std::string> run_tool_with_timeout(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) {
  return run_tool_with_timeout(program, args, ToolRunLimits::for_args(args));
}

Result<std::string> run_tool_with_timeout(const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          const ToolRunLimits& limits) {
  const bool change = is_serve_change_command(args);
  platform::SpawnOptions options;
  options.program = program;
  options.args = args;
  auto spawned = platform::ChildProcess::spawn(options);
  if (!spawned) return fail(start_failure(spawned.error()));
  platform::ChildProcess child = std::move(*spawned);

  auto state = std::make_shared<RunState>();
  {
    // Done before the threads start: a reader that ended early would otherwise count down from
    // zero, and one that started early would find a capacity of zero and drop its bytes.
    MutexLock lock(state->mutex);
    state->out.capacity = kStdoutCapacity;
    state->err.capacity = kStderrCapacity;
    state->readers_running = 2;
  }
  std::thread(read_output, state, child.take_stdout(), &RunState::out, change, limits.link_quiet)
      .detach();
  std::thread(read_output, state, child.take_stderr(), &RunState::err, change, limits.link_quiet)
      .detach();

  const auto deadline = Clock::now() + limits.deadline;
  // Only a change command can end by a link; the others wait for the exit
  // in one call.
  const auto slice = change ? std::chrono::milliseconds(10) : limits.deadline;
  // Starts as timed_out because the deadline check leaves the loop without setting it.
  enum class Ending { exited, linked, timed_out } ending = Ending::timed_out;
  std::expected<std::optional<platform::ExitStatus>, platform::SysError> status;
  std::optional<std::string> link;
  for (;;) {
    // Looked at before the clock, so a link queued during the last slice still wins over the
    // deadline.
    if (change) {
      MutexLock lock(state->mutex);
      if (!state->links.empty()) {
        link = state->links.front();
        ending = Ending::linked;
        break;
      }
    }
    auto now = Clock::now();
    if (now >= deadline) break;
    // Rounded up because a remainder of 0.4 ms would otherwise become a wait of 0 ms, and the loop
    // would spin until the deadline.
    status = child.wait_for(std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    // Two layers: no outer value means that the wait itself failed, while an empty inner one means
    // that the child is still running. A failed wait also ends the loop and is reported below.
    if (!status || status->has_value()) {
      ending = Ending::exited;
      break;
    }
  }

  auto kill_and_wait = [&] {
    (void)child.terminate();  // a failure to terminate is not reported
    (void)child.wait_for(limits.exit_wait);
  };

  switch (ending) {
    case Ending::exited: {
      auto [out, err] = join_output_readers(*state, limits.reader_join);
      if (!status) return fail(start_failure(status.error()));
      const platform::ExitStatus& st = **status;
      // An exit code of 0 returns the standard output even if a link was printed. A child without
      // an exit code fails this test and is shown as -1.
      if (st.code == 0) return out;
      // The tool may print its link and exit within one slice, before the loop sees the queue, so
      // the captures are searched as well.
      if (change)
        if (auto l = link_in(err, out)) return fail(tailnet_feature_disabled_message(args, *l));
      return fail(localize_current(kExitCode, st.code.value_or(-1),
                                   mask_tool_output(summarize_tool_output(err, out), 400)));
    }
    case Ending::linked: {
      // Leaves the tool a moment to finish what it is printing before it is stopped.
      std::this_thread::sleep_for(limits.link_grace);
      // The child is stopped before the join because its pipes normally stay open while it runs,
      // and the readers would use up their whole limit.
      kill_and_wait();
      auto [out, err] = join_output_readers(*state, limits.reader_join);
      // The whole output may hold a more complete copy of the link.
      if (auto l = link_in(err, out)) link = l;
      return fail(tailnet_feature_disabled_message(args, *link));
    }
    case Ending::timed_out: {
      kill_and_wait();
      auto [out, err] = join_output_readers(*state, limits.reader_join);
      // Catches a link that was still inside its quiet time when the deadline passed; it tells the
      // user more than a time-out text.
      if (change)
        if (auto l = link_in(err, out)) return fail(tailnet_feature_disabled_message(args, *l));
      // Cuts off fractions, so a custom limit of 1500 ms is shown as 1 second.
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.deadline);
      return fail(tool_timeout_text(args, seconds, err, out));
    }
  }
  std::unreachable();
}

std::expected<ProgramRun, ProgramRunFailure> run_program_captured(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::chrono::milliseconds deadline) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = args;
  auto spawned = platform::ChildProcess::spawn(options);
  if (!spawned) return std::unexpected(ProgramRunFailure::not_started);
  // One point in time bounds both the capture and the wait for the exit, so the second step gets
  // only what the first has left.
  const auto until = Clock::now() + deadline;
  auto captured = platform::capture_output(
      *spawned, until, {.stdout_bytes = kStdoutCapacity, .stderr_bytes = kStderrCapacity});
  // A failed capture gets the same answer as a passed deadline. The child may still be running in
  // either case, so it is told to stop.
  if (!captured || captured->timed_out) {
    (void)spawned->terminate();
    return std::unexpected(ProgramRunFailure::timed_out);
  }
  auto now = Clock::now();
  // The end of the output is not yet the exit, hence a second wait. If the deadline has just
  // passed, the negative remainder is raised to 0.
  auto status = spawned->wait_for(
      std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(until - now)));
  if (!status) return std::unexpected(ProgramRunFailure::not_started);
  if (!status->has_value()) {
    (void)spawned->terminate();
    return std::unexpected(ProgramRunFailure::timed_out);
  }
  return ProgramRun{.exit_code = (*status)->code.value_or(-1), .out = std::move(captured->out)};
}

Result<std::string> run_tool_by_name(const std::vector<std::string>& args) {
  // The tool is `tailscale` whatever the arguments say; a `cloudflared` run has to pass its own
  // path to run_tool_with_timeout.
  auto path = locate_tool_executable(TunnelTool::tailscale);
  if (!path) return fail(localized_text(kTailscaleNotDetected));
  return run_tool_with_timeout(*path, args);
}

}  // namespace qv::service::tunnel
