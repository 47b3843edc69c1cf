// What the sandbox costs a command, through the agent endpoint: POST
// /agent/v1/exec of `true` sandboxed and unsandboxed (a full timed grant
// lets both start at once), jobs per second with eight clients at the
// default concurrency limit, and the two floors beside them: the machine's
// own posix_spawn of `true` and bubblewrap's own run of `true` with the
// job's arguments (platform::bubblewrap_command_line: its mounts with the
// profile's hidden and shown folders, namespaces, working folder and status
// descriptor), and eight at once also with the bare arguments (without the
// profile's folders and the status), whose extra mounts bubblewrap itself
// pays for. The "AfterAPause" cases run each
// command alone, a third of a second after the last (untimed), as an
// assistant's commands come: a cost the kernel spreads over commands that
// follow each other closely shows there. At the end it prints what the
// endpoint adds to each floor, both ways, and the machine's load. Beside
// them: the git check at a job's end in a folder of 20,000 folders.
//
//   build/bench/exec_bench [--benchmark_repetitions=N] [--benchmark_min_time=0.5 or 0.5s]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_server.h"
#include "core/api/api_state.h"
#include "core/base/secrets.h"
#include "core/exec/exec_runtime.h"
#include "core/exec/launcher.h"
#include "core/files/canonical.h"
#include "core/stores/data_dir.h"
#include "core/stores/log_store.h"
#include "platform/posix/git_metadata-posix.h"
#include "platform/sandbox.h"

using namespace qv::http;

using namespace qv::exec;

using namespace qv::access;

using namespace qv::stores;

using namespace qv::files;

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using namespace qv;

struct Server {
  std::filesystem::path home;
  unsigned short port = 0;
  std::string token;
  std::shared_ptr<ExecRuntime> exec;
  std::shared_ptr<AccessRuntime> access;
  asio::io_context io;
  std::vector<std::thread> workers;

  Server() {
    home = std::filesystem::temp_directory_path() / ("qv-exec-bench-" + generate_random_token().substr(0, 8));
    std::filesystem::create_directories(home / "files");
    const auto files = *canonical_path(home / "files");
    OpenedAccessRuntime opened = open_access_runtime_with(RunProfile{ProfileKind::development, home}, ProtectedLists{});
    auto secret = new_agent_token_secret();
    token = secret.secret;
    {
      auto st = opened.runtime->state.write();
      AgentTokenRecord t;
      t.id = "bench";
      t.note = "bench";
      t.token_hash = secret.token_hash;
      t.token_digest = secret.token_digest;
      t.token_hint = secret.token_hint;
      t.scopes = AgentTokenScopes{true, true, true, true};
      t.created_at = "2026-01-01T00:00:00+00:00";
      st->tokens = {t};
      AccessPolicy policy;
      policy.mode = FolderScope::folders;
      policy.roots["files"] = files;
      policy.read = AccessMode::folders;
      policy.write = AccessMode::folders;
      st->policy = policy;
      st->store_unreadable = false;
    }
    access = opened.runtime;
    auto audit = open_log_store(home / "audit.log", "audit");
    auto state = std::make_shared<qv::api::ApiState>(BridgeConfig{}, "", audit);
    state->attach_access_runtime(opened.runtime);
    exec = std::make_shared<ExecRuntime>(ExecRuntimeOptions{.scratch_dir = home / "exec-tmp", .access = opened.runtime});
    // Each job writes its audit line as the program's do.
    exec->install_audit_sink(audit_log_exec_sink(audit));
    exec->update_exec_runtime_settings(512);
    state->attach_exec_runtime(exec);
    {
      auto st = exec->lock();
      TimedGrant g;
      g.grant_id = "tmg_bench";
      g.token_id = "bench";
      g.deadline = std::chrono::steady_clock::now() + std::chrono::hours(10);
      g.expires_at_ms = unix_time_ms_after(36'000);
      g.tier = TimedGrantTier::full;
      st->grants["bench"] = g;
    }
    auto acceptor = http::bind_loopback(io.get_executor(), 0);
    port = acceptor->local_endpoint().port();
    auto stop = std::make_shared<Watch<bool>>(false);
    asio::co_spawn(io, api::api_server_task(std::move(*acceptor), state, http::ApiSurface::agent, {stop, stop->version()}),
                   asio::detached);
    for (unsigned i = 0; i < 4; ++i) workers.emplace_back([this] { io.run(); });
  }
  ~Server() {
    io.stop();
    for (auto& w : workers) w.join();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // One submission that waits for its job; false unless it completed.
  bool run_true(bool sandboxed) {
    asio::io_context ctx;
    asio::ip::tcp::socket socket(ctx);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    beast_http::request<beast_http::string_body> req{beast_http::verb::post, "/agent/v1/exec", 11};
    req.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(beast_http::field::authorization, "Bearer " + token);
    req.set(beast_http::field::content_type, "application/json");
    req.body() = nlohmann::json{{"root", "files"}, {"program", "true"}, {"unsandboxed", !sandboxed}}.dump();
    req.prepare_payload();
    beast_http::write(socket, req);
    beast::flat_buffer buf;
    beast_http::response<beast_http::string_body> res;
    beast_http::read(socket, buf, res);
    return res.result_int() == 200 && res.body().find("\"completed\"") != std::string::npos;
  }
};

Server* started_server = nullptr;

Server& server() {
  static Server* s = started_server = new Server();  // lives until the process ends
  return *s;
}

// The pause before each timed run of the "AfterAPause" cases.
void pause_untimed(benchmark::State& state) {
  state.PauseTiming();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  state.ResumeTiming();
}

void BM_DirectSpawnTrue(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("posix_spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_DirectSpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command line a sandboxed job of `true` in the working folder runs
// bubblewrap with: the profile's hidden and shown folders, the status
// descriptor.
std::vector<std::string> job_bubblewrap_line() {
  platform::ContainedCommand c;
  c.launch = *platform::resolve_launch(platform::LaunchShell::none, "true", {}, "");
  c.working_dir = *canonical_path(server().home / "files");
  c.scratch_dir = server().home / "bwrap-tmp";
  set_sandbox_views(*server().access, c);
  return platform::bubblewrap_command_line(c);
}

// bubblewrap's arguments without the profile's hidden and shown folders
// and the status descriptor, for comparison.
std::vector<std::string> bare_bubblewrap_line() {
  const std::string work = (server().home / "files").string(), scratch = (server().home / "bwrap-tmp").string();
  return {"/usr/bin/bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp",
          "--bind", work, work, "--bind", scratch, scratch, "--unshare-all", "--share-net", "--die-with-parent",
          "--new-session", "--cap-drop", "ALL", "--chdir", work, "--", "/bin/true"};
}

// bubblewrap by itself, started with `line` for `true`, its status
// descriptor (3) on the null device.
void run_bubblewrap_true(benchmark::State& state, std::vector<std::string> line, bool pause) {
  std::filesystem::create_directories(server().home / "bwrap-tmp");
  if (line.empty()) {
    state.SkipWithError("bubblewrap is not installed");
    return;
  }
  std::vector<char*> argv;
  for (auto& a : line) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t status_fd;
  posix_spawn_file_actions_init(&status_fd);
  posix_spawn_file_actions_addopen(&status_fd, 3, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    if (pause) pause_untimed(state);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &status_fd, nullptr, argv.data(), environ) != 0) state.SkipWithError("bwrap");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("bwrap did not run true");
  }
  posix_spawn_file_actions_destroy(&status_fd);
}
void BM_BubblewrapTrue(benchmark::State& state) { run_bubblewrap_true(state, job_bubblewrap_line(), false); }
BENCHMARK(BM_BubblewrapTrue)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BubblewrapTrueAfterAPause(benchmark::State& state) { run_bubblewrap_true(state, job_bubblewrap_line(), true); }
BENCHMARK(BM_BubblewrapTrueAfterAPause)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eight bubblewrap runs at once, for the jobs-per-second floor at the limit.
void BM_BubblewrapTrueEightAtOnce(benchmark::State& state) {
  BM_BubblewrapTrue(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BubblewrapTrueEightAtOnce)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BubblewrapBareTrueEightAtOnce(benchmark::State& state) {
  run_bubblewrap_true(state, bare_bubblewrap_line(), false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BubblewrapBareTrueEightAtOnce)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectSpawnTrueAfterAPause(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pause_untimed(state);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("posix_spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_DirectSpawnTrueAfterAPause)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndpointTrueUnsandboxed(benchmark::State& state) {
  for (auto _ : state)
    if (!server().run_true(false)) state.SkipWithError("job did not complete");
}
BENCHMARK(BM_EndpointTrueUnsandboxed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndpointTrueSandboxed(benchmark::State& state) {
  for (auto _ : state)
    if (!server().run_true(true)) state.SkipWithError("job did not complete");
}
BENCHMARK(BM_EndpointTrueSandboxed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndpointTrueUnsandboxedAfterAPause(benchmark::State& state) {
  for (auto _ : state) {
    pause_untimed(state);
    if (!server().run_true(false)) state.SkipWithError("job did not complete");
  }
}
BENCHMARK(BM_EndpointTrueUnsandboxedAfterAPause)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndpointTrueSandboxedAfterAPause(benchmark::State& state) {
  for (auto _ : state) {
    pause_untimed(state);
    if (!server().run_true(true)) state.SkipWithError("job did not complete");
  }
}
BENCHMARK(BM_EndpointTrueSandboxedAfterAPause)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eight clients at once: the default concurrency limit of eight jobs.
void BM_EndpointSandboxedAtTheLimit(benchmark::State& state) {
  for (auto _ : state)
    if (!server().run_true(true)) state.SkipWithError("job did not complete");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EndpointSandboxedAtTheLimit)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The git check at a sandboxed job's end in a working folder of 20,000
// folders holding 20 repositories the job did not change: it looks at every
// folder, so this is what each job's end costs there (items: folders).
void BM_GitCheckOfTwentyThousandFolders(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path root = server().home / "git-check-tree";
  constexpr int kOuter = 200, kInner = 100, kRepositories = 20;
  if (!fs::exists(root)) {
    for (int a = 0; a < kOuter; ++a)
      for (int b = 0; b < kInner; ++b) fs::create_directories(root / std::to_string(a) / std::to_string(b));
    for (int r = 0; r < kRepositories; ++r) {
      const fs::path git = root / std::to_string(r) / "0" / ".git";
      fs::create_directories(git / "objects");
      fs::create_directories(git / "refs");
      fs::create_directories(git / "hooks");
      std::FILE* head = std::fopen((git / "HEAD").c_str(), "w");
      if (head) std::fclose(head);
    }
  }
  const fs::path folder = *canonical_path(root);
  for (auto _ : state) {
    platform::GitChangeWindow window;
    const auto check = platform::quarantine_new_git_metadata(folder, server().home / "no-scratch", {}, window);
    if (!check.moved.empty() || !check.unchecked.empty()) state.SkipWithError("the check moved or missed something");
  }
  state.SetItemsProcessed(state.iterations() * (kOuter * (kInner + 1) + 1));
}
BENCHMARK(BM_GitCheckOfTwentyThousandFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time of every run (the median when repeated) by name.
class Collecting : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const bool median = r.aggregate_name == "median";
      if (r.run_type == Run::RT_Iteration && !medians_.contains(r.run_name.function_name))
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
      if (median) {
        medians_.insert(r.run_name.function_name);
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

// This library's --benchmark_min_time takes plain seconds; the newer unit
// form ("0.5s") is taken too, its unit dropped.
void accept_seconds_unit(int argc, char** argv) {
  static const std::string flag = "--benchmark_min_time=";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(flag) && a.ends_with('s') && a.size() > flag.size() + 1) argv[i][a.size() - 1] = '\0';
  }
}

std::string machine_load() {
  double one = 0, five = 0, fifteen = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) != 3) one = five = fifteen = 0;
    std::fclose(f);
  }
  char text[128];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f (1/5/15 min) on %u cores", one, five, fifteen,
                std::thread::hardware_concurrency());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  accept_seconds_unit(argc, argv);
  benchmark::Initialize(&argc, argv);
  const std::string load_before = machine_load();
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double direct = reporter.time("BM_DirectSpawnTrue"), bwrap = reporter.time("BM_BubblewrapTrue");
  const double unsandboxed = reporter.time("BM_EndpointTrueUnsandboxed");
  const double sandboxed = reporter.time("BM_EndpointTrueSandboxed");
  std::printf("\nfloors: direct posix_spawn of true %.2f ms, bubblewrap's own run of true %.2f ms\n", direct, bwrap);
  std::printf("the endpoint adds %.2f ms to the direct spawn (unsandboxed; goal: at most 2 ms)\n", unsandboxed - direct);
  std::printf("the endpoint adds %.2f ms to bubblewrap's own run (sandboxed; goal: at most 3 ms)\n", sandboxed - bwrap);
  const double direct_alone = reporter.time("BM_DirectSpawnTrueAfterAPause");
  const double bwrap_alone = reporter.time("BM_BubblewrapTrueAfterAPause");
  std::printf("each after a pause: the endpoint adds %.2f ms to the direct spawn (unsandboxed), %.2f ms to bubblewrap's run (sandboxed)\n",
              reporter.time("BM_EndpointTrueUnsandboxedAfterAPause") - direct_alone,
              reporter.time("BM_EndpointTrueSandboxedAfterAPause") - bwrap_alone);
  // An eight-thread case's time is per job of all eight: jobs per second
  // is its inverse.
  auto per_second = [&](const char* name) {
    const double ms = reporter.time(name);
    return ms > 0 ? 1000 / ms : 0;
  };
  const double at_limit = per_second("BM_EndpointSandboxedAtTheLimit");
  const double bwrap_eight = per_second("BM_BubblewrapTrueEightAtOnce");
  const double bare_eight = per_second("BM_BubblewrapBareTrueEightAtOnce");
  std::printf("jobs per second at the limit: %.0f, %.2f x bubblewrap's own eight at once with the job's arguments "
              "(%.0f/s; goal: at least 0.9 x), %.2f x with the bare arguments (%.0f/s)\n",
              at_limit, bwrap_eight > 0 ? at_limit / bwrap_eight : 0, bwrap_eight,
              bare_eight > 0 ? at_limit / bare_eight : 0, bare_eight);
  std::printf("machine load before: %s; after: %s\n", load_before.c_str(), machine_load().c_str());
  benchmark::Shutdown();
  // The server is never destroyed (its threads run to the end): its
  // folder is removed here.
  std::error_code ec;
  if (started_server) std::filesystem::remove_all(started_server->home, ec);
  return 0;
}
