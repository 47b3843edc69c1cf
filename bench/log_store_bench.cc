// Log store throughput and masking cost.
//
//   BM_AppendRuntimeRecords/threads:N  runtime records appended per second by
//       N writers sharing one store that rotates at its real 10 MiB limit
//       (with a live listener on the record channel, as the window has).
//   BM_AuditEntryLine                  one request's audit line formatted (a
//       4 KiB read with its token).
//   BM_WriteAuditEntries/threads:N     request audit entries written (formatted,
//       masked, committed, kept and published) by N writers sharing the audit
//       store, with a listener; CPU time is the whole process's (see
//       items_per_second against the threads' CPU for the cost per request).
//   BM_QueueAuditEntry/made_later:M    the part of an audited read's audit
//       work done under its file permit: the entry queued under a commit
//       deferral, its line made at once (M=0) or left to after the permit
//       (M=1); the line's making and commit after it are not timed.
//   BM_RedactSecrets/<bytes>           redact_secrets over log-like text with
//       tokens, addresses, loopback ports and paths; "per_KiB" is the time
//       per KiB of input.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "core/stores/redact.h"
#include "core/base/secrets.h"

using namespace qv::stores;

namespace {

namespace fs = std::filesystem;

std::shared_ptr<qv::stores::LogStore> g_store;
std::unique_ptr<qv::BroadcastReceiver<qv::stores::BridgeLogLine>> g_listener;
fs::path g_dir;

void BM_AppendRuntimeRecords(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_dir = fs::temp_directory_path() / ("qv-log-bench-" + qv::generate_random_token().substr(0, 10));
    fs::create_directories(g_dir);
    g_store = qv::stores::open_log_store(g_dir / "server.log", "runtime");
    g_listener = std::make_unique<qv::BroadcastReceiver<qv::stores::BridgeLogLine>>(
        g_store->record_channel.subscribe());
  }
  const std::string message =
      "tunnel status changed: serving https on port 443 for writer " + std::to_string(state.thread_index()) +
      " with a message of ordinary length that resembles what the supervisor writes";
  for (auto _ : state) qv::stores::write_app_log_line(*g_store, "info", message);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["rotated_MiB"] = static_cast<double>(qv::stores::rotated_log_size(*g_store)) / (1 << 20);
    g_listener.reset();
    g_store.reset();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  }
}
BENCHMARK(BM_AppendRuntimeRecords)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

qv::stores::AuditEntry read_entry(int writer) {
  qv::stores::AuditEntry e;
  e.ts = "2026-01-31T09:21:33+00:00";
  e.client = "127.0.0.1";
  e.method = "GET";
  e.endpoint = "/agent/v1/read";
  e.authed = true;
  e.root = "files";
  e.path = "notes/writer-" + std::to_string(writer) + "/file-4k.txt";
  e.code = 200;
  e.bytes = 4096;
  e.token_id = "tok_7f3a9c2e41";
  e.token_name = "Velk (laptop)";
  return e;
}

void BM_AuditEntryLine(benchmark::State& state) {
  const qv::stores::AuditEntry e = read_entry(0);
  for (auto _ : state) {
    auto line = qv::stores::audit_entry_line(e);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuditEntryLine);

void BM_WriteAuditEntries(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_dir = fs::temp_directory_path() / ("qv-audit-bench-" + qv::generate_random_token().substr(0, 10));
    fs::create_directories(g_dir);
    g_store = qv::stores::open_log_store(g_dir / "audit.log", "audit");
    qv::stores::register_log_secret(*g_store, qv::generate_random_token());
    g_listener = std::make_unique<qv::BroadcastReceiver<qv::stores::BridgeLogLine>>(
        g_store->record_channel.subscribe());
  }
  const qv::stores::AuditEntry e = read_entry(state.thread_index());
  for (auto _ : state) qv::stores::write_request_audit_entry(*g_store, e);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    g_listener.reset();
    g_store.reset();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  }
}
BENCHMARK(BM_WriteAuditEntries)->Threads(1)->Threads(8)->Threads(32)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);

void BM_QueueAuditEntry(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("qv-audit-bench-" + qv::generate_random_token().substr(0, 10));
  fs::create_directories(dir);
  auto store = qv::stores::open_log_store(dir / "audit.log", "audit");
  qv::stores::register_log_secret(*store, qv::generate_random_token());
  const bool later = state.range(0) != 0;
  const qv::stores::AuditEntry e = read_entry(0);
  for (auto _ : state) {
    qv::stores::AuditEntry entry = e;  // the read builds its entry either way
    const auto start = std::chrono::steady_clock::now();
    qv::stores::DeferredLogLines lines;
    {
      qv::stores::LogCommitDeferral deferral;
      if (later) qv::stores::write_request_audit_entry(*store, std::move(entry));
      else qv::stores::write_request_audit_entry(*store, entry);
      lines = deferral.finish();
    }
    const auto queued = std::chrono::steady_clock::now();
    lines.settle();
    state.SetIterationTime(std::chrono::duration<double>(queued - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  store.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_QueueAuditEntry)->Arg(0)->Arg(1)->ArgName("made_later")->UseManualTime();

std::string log_like_text(std::size_t bytes) {
  const std::string token = std::string(qv::kAgentTokenPrefix) + std::string(43, 'T');
  const std::string chunk =
      "2026-01-31T09:21:33+00:00 probe http://127.0.0.1:18790/agent/v1/health answered 200; "
      "serve config at https://box.tailnet.ts.net/ for localhost:18790, token " +
      token + " read C:\\Program Files\\Quorvane\\app.exe and /home/user/.config/x. ";
  std::string out;
  while (out.size() < bytes) out += chunk;
  out.resize(bytes);
  return out;
}

void BM_RedactSecrets(benchmark::State& state) {
  const std::string text = log_like_text(static_cast<std::size_t>(state.range(0)));
  const bool paths = state.range(1) != 0;
  for (auto _ : state) {
    auto r = qv::stores::redact_secrets(text, paths, 1 << 30);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["per_KiB"] = benchmark::Counter(
      static_cast<double>(state.range(0)) / 1024.0,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RedactSecrets)->ArgsProduct({{1024, 65536}, {0, 1}})->ArgNames({"bytes", "paths"});

}  // namespace

BENCHMARK_MAIN();
