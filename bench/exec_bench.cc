// What the sandbox costs a command, through the agent endpoint: POST
// /agent/v1/exec of `true` sandboxed and unsandboxed (a full timed grant
// lets both start at once), jobs per second with eight clients at the
// default concurrency limit, and the machine's own posix_spawn of `true` as
// the reference. At the end it prints the median added time of a sandboxed
// job (goal: at most 15 ms).
//
//   build/bench/exec_bench [--benchmark_repetitions=N]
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
#include "core/files/canonical.h"
#include "core/stores/data_dir.h"
#include "core/stores/log_store.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace qv;

struct Server {
  std::filesystem::path home;
  unsigned short port = 0;
  std::string token;
  std::shared_ptr<ExecRuntime> exec;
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
    auto state = std::make_shared<qv::api::ApiState>(BridgeConfig{}, "", open_log_store(home / "audit.log", "audit"));
    state->attach_access_runtime(opened.runtime);
    exec = std::make_shared<ExecRuntime>(ExecRuntimeOptions{.scratch_dir = home / "exec-tmp", .access = opened.runtime});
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
    auto acceptor = api::bind_loopback(io.get_executor(), 0);
    port = acceptor->local_endpoint().port();
    auto stop = std::make_shared<Watch<bool>>(false);
    asio::co_spawn(io, api::api_server_task(std::move(*acceptor), state, api::ApiSurface::agent, {stop, stop->version()}),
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
    http::request<http::string_body> req{http::verb::post, "/agent/v1/exec", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token);
    req.set(http::field::content_type, "application/json");
    req.body() = nlohmann::json{{"root", "files"}, {"program", "true"}, {"unsandboxed", !sandboxed}}.dump();
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(socket, buf, res);
    return res.result_int() == 200 && res.body().find("\"completed\"") != std::string::npos;
  }
};

Server& server() {
  static Server* s = new Server();  // lives until the process ends
  return *s;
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

// Eight clients at once: the default concurrency limit of eight jobs.
void BM_EndpointSandboxedAtTheLimit(benchmark::State& state) {
  for (auto _ : state)
    if (!server().run_true(true)) state.SkipWithError("job did not complete");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EndpointSandboxedAtTheLimit)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double added = reporter.time("BM_EndpointTrueSandboxed") - reporter.time("BM_EndpointTrueUnsandboxed");
  std::printf("\nadded per sandboxed job: %.2f ms (goal: at most 15 ms); direct posix_spawn of true: %.2f ms\n",
              added, reporter.time("BM_DirectSpawnTrue"));
  benchmark::Shutdown();
  return 0;
}
