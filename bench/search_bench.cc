// The built-in file-name index over a generated tree of 1,000,000 files in
// 50,000 folders, against plocate over the same tree, in one run:
//   build time, resident memory of the index, cache-file size and load
//   time, and the median and p99 of name queries (prefix, substring,
//   extension) through POST /agent/v1/search; updatedb time and plocate
//   query time; the ratios. Run by bench/search, never as a test.
//
//   search_bench WORK_DIR [files] [folders]
//   search_bench --build-only WORK_DIR [files] [folders]
//     only the build and the cache write, for timing the whole process
//     beside updatedb over the same tree (which writes its database too).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_server.h"
#include "core/api/api_state.h"
#include "core/stores/log_store.h"
#include "core/files/canonical.h"
#include "core/search/index_build.h"
#include "core/search/index_cache.h"
#include "core/search/index_manager.h"
#include "core/search/service.h"
#include "core/base/secrets.h"
#include "platform/process.h"

using namespace qv::http;

using namespace qv::access;

using namespace qv::stores;

using namespace qv::files;

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using qv::search::Clock;

namespace {

// make_tree picks from both arrays with % 8, so each must keep exactly eight entries.
const char* kExts[] = {"txt", "pdf", "jpg", "cc", "md", "xlsx", "png", "log"};
const char* kWords[] = {"alpha", "report", "invoice", "photo", "notes", "budget", "draft", "summary"};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long rss_kib() {
  std::ifstream in("/proc/self/status");
  // The number starts after the six characters of "VmRSS:"; stol skips the blanks before it and
  // stops at the unit, so the result is in KiB. Without such a line the answer is 0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// 50 top folders x (folders / 50) sub-folders, files spread evenly; the
// top folders are filled on several threads, each file created relative
// to its open folder.
void make_tree(const fs::path& root, long files, long folders) {
  // The marker is written only after every thread has finished, so a tree left half made by an
  // interrupted run has none and is wiped and built anew.
  const fs::path marker = root / ".complete";
  if (fs::exists(marker)) return;
  fs::remove_all(root);
  // Whole-number divisions: the default 1,000,000 files in 50,000 folders give 1000 sub-folders
  // per top folder and 20 files in each. Remainders are dropped, so odd arguments yield a slightly
  // smaller tree than asked for.
  const long top = 50, per_top = folders / top, per_folder = files / folders;
  std::atomic<long> next_top{0};
  auto fill = [&] {
    // fetch_add hands each top folder to exactly one thread, so no two threads create files in the
    // same folder and no lock is needed.
    for (long t; (t = next_top.fetch_add(1)) < top;) {
      for (long s = 0; s < per_top; ++s) {
        const fs::path dir = root / ("t" + std::to_string(t)) / ("s" + std::to_string(s));
        fs::create_directories(dir);
        // With the folder open, openat below resolves only the short file name instead of the
        // whole path for each file.
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (long f = 0; f < per_folder; ++f) {
          // A number unique in the whole tree. With the defaults, t=1, s=2, f=3 gives
          // (1*1000+2)*20+3 = 20043; 20043 % 8 = 3 picks "photo" and 2505 % 8 = 1 picks "pdf",
          // hence photo_20043.pdf.
          const long n = (t * per_top + s) * per_folder + f;
          const std::string name = std::string(kWords[n % 8]) + "_" + std::to_string(n) + "." + kExts[(n / 8) % 8];
          // The files stay empty, since the benchmark compares searches by name only.
          int fd = ::openat(dfd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
          if (fd >= 0) ::close(fd);
        }
        ::close(dfd);
      }
    }
  };
  std::vector<std::thread> threads;
  // Between two and eight threads; hardware_concurrency may answer 0 when it can't tell, and the
  // outer max then still gives two.
  for (unsigned i = 0; i < std::max(2u, std::min(8u, std::thread::hardware_concurrency())); ++i) threads.emplace_back(fill);
  for (auto& t : threads) t.join();
  std::ofstream(marker) << top * per_top * per_folder;
}

struct Stats {
  double median = 0, p99 = 0;
};

// Takes a copy because it sorts. An empty input gives zeros, which the final table treats as "no
// figure".
Stats stats_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Stats s;
  if (v.empty()) return s;
  // For an even count this is the upper of the two middle values: 200 samples give v[100]. The p99
  // of 200 samples is v[198], the second largest; of 50 samples it is v[49], the largest.
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.99))];
  return s;
}

// One POST over a fresh connection; the body of the answer.
std::string post(unsigned short port, const std::string& token, const std::string& body) {
  // The context is never run: connect, write and read here all block. They are the throwing
  // overloads, so a network failure ends the benchmark instead of yielding a bogus time. The HTTP
  // status is not looked at.
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect({asio::ip::make_address("127.0.0.1"), port});
  beast_http::request<beast_http::string_body> req{beast_http::verb::post, "/agent/v1/search", 11};
  req.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(beast_http::field::authorization, "Bearer " + token);
  req.set(beast_http::field::content_type, "application/json");
  req.body() = body;
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  req.prepare_payload();
  beast_http::write(sock, req);
  boost::beast::flat_buffer buf;
  beast_http::response<beast_http::string_body> res;
  beast_http::read(sock, buf, res);
  return res.body();
}

// Wall time of one run of a program, in milliseconds; -1 when it failed.
double run_ms(const fs::path& program, std::vector<std::string> args) {
  qv::platform::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.pipe_stdout = false;
  o.pipe_stderr = false;
  // The clock starts before the spawn, so process start-up is part of the figure.
  const auto t = Clock::now();
  auto child = qv::platform::ChildProcess::spawn(o);
  if (!child) return -1;
  auto st = child->wait();
  if (!st || !st->code || (*st->code != 0 && *st->code != 1)) return -1;  // 1: plocate found nothing
  return ms_since(t);
}

}  // namespace

// The stages depend on each other: the tree is built, then indexed, the index is written as a
// cache file, the server starts from that file, and plocate comes last over the same tree. Exit
// code 2 means wrong usage, 1 a failed cache write or listen.
int main(int argc, char** argv) {
  const bool build_only = argc > 1 && std::string(argv[1]) == "--build-only";
  // Dropping the flag shifts the arguments, so WORK_DIR, files and folders sit at the same
  // positions in both modes.
  if (build_only) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_bench [--build-only] WORK_DIR [files] [folders]\n");
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  const long files = argc > 2 ? std::stol(argv[2]) : 1'000'000;
  const long folders = argc > 3 ? std::stol(argv[3]) : 50'000;
  const fs::path tree = work / "tree";
  const fs::path home = work / "home";
  fs::create_directories(home);
  // Line buffering lets progress appear as it happens even when the output goes to a file or pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (double load[3]; ::getloadavg(load, 3) == 3)
    std::printf("machine load average %.1f %.1f %.1f on %u cores\n", load[0], load[1], load[2],
                std::thread::hardware_concurrency());
  std::printf("tree: %ld files in %ld folders at %s\n", files, folders, tree.c_str());
  auto t0 = Clock::now();
  make_tree(tree, files, folders);
  std::printf("tree ready in %.1f s (created once, reused)\n", ms_since(t0) / 1000);
  // This one canonical root goes into the index scope, the access policy and the updatedb call, so
  // both sides cover the same tree.
  const fs::path root = *qv::files::canonical_path(tree);

  // ---- the index build, slice by slice ----
  qv::search::FileNameIndex ix;
  {
    qv::search::Scope s;
    s.roots = {{"files", root}};
    ix.scope = std::make_shared<const qv::search::Scope>(std::move(s));
    qv::search::IndexBuild b;
    b.root_queue = {0};
    ix.build = std::move(b);
  }
  qv::search::ClockFn clock = [] { return Clock::now(); };
  // Read after the tree is made and right before the build, so the difference counts only what the
  // build adds to resident memory.
  const long rss_before = rss_kib();
  t0 = Clock::now();
  int slices = 0;
  auto last_slice = Clock::now();
  while (qv::search::build_index_snapshot(ix, nullptr, clock) == qv::search::SliceResult::not_finished) {
    ++slices;
    // Reset after each unfinished slice, so finish_ms below covers only the call that completes
    // the index. That call is not counted in slices, hence the + 1 when printing.
    last_slice = Clock::now();
  }
  const double build_ms = ms_since(t0);
  const double finish_ms = ms_since(last_slice);
  const long rss_after = rss_kib();
  // At least 1, so an empty index does not divide by zero in the per-entry figures. Memory growth
  // is in KiB: 102,400 KiB over 1,000,000 entries prints as 100.0 MiB and 105 bytes per entry.
  const double entries = static_cast<double>(std::max<std::size_t>(ix.published->entries.size(), 1));
  std::printf("built-in index: %zu entries, %d slices, %.0f ms (the last slice, with the sort and the name column, "
              "%.0f ms), resident +%.1f MiB (%.0f bytes per entry; the entry list itself %.0f)\n",
              ix.published->entries.size(), slices + 1, build_ms, finish_ms, (rss_after - rss_before) / 1024.0,
              (rss_after - rss_before) * 1024.0 / entries, ix.published->entries.memory_bytes() / entries);

  const fs::path cache = home / "file-name-index.json";
  t0 = Clock::now();
  if (auto r = qv::search::write_index_cache_file(cache, *ix.scope, *ix.published); !r) {
    std::fprintf(stderr, "cache write failed: %s\n", r.error().c_str());
    return 1;
  }
  const double save_ms = ms_since(t0);
  // Stops before the load and the server, so that timing the process from outside covers just the
  // walk and the write, as updatedb does.
  if (build_only) {
    std::printf("cache file: %.1f MiB, saved in %.0f ms\n", fs::file_size(cache) / 1048576.0, save_ms);
    return 0;
  }
  t0 = Clock::now();
  auto loaded = qv::search::load_index_cache(cache, *ix.scope);
  const double load_ms = ms_since(t0);
  std::printf("cache file: %.1f MiB, saved in %.0f ms, loaded in %.0f ms (%s)\n", fs::file_size(cache) / 1048576.0,
              save_ms, load_ms, loaded ? "accepted" : "REFUSED");
  // Frees both copies of the index before the server makes its own. Their sizes are already
  // measured, and nothing below may use ix.published any more.
  loaded.reset();
  ix = qv::search::FileNameIndex{};

  // ---- queries through the endpoint ----
  qv::access::OpenedAccessRuntime opened =
      qv::access::open_access_runtime_with(qv::stores::RunProfile{qv::stores::ProfileKind::development, home}, qv::access::ProtectedLists{});
  // The plain secret stays here for the Bearer header; the token record gets only its hash, digest
  // and hint.
  auto secret = qv::new_agent_token_secret();
  {
    // The block ends this write access before the service is installed on the same runtime.
    auto st = opened.runtime->state.write();
    qv::stores::AgentTokenRecord t;
    t.id = "bench";
    t.token_hash = secret.token_hash;
    t.token_digest = secret.token_digest;
    t.token_hint = secret.token_hint;
    t.enabled = true;
    t.scopes.search = true;
    t.created_at = "2026-01-01T00:00:00+00:00";
    st->tokens = {t};
    qv::stores::AccessPolicy policy;
    // The same name and root as in the scope the cache was written for.
    policy.roots["files"] = root;
    policy.search = qv::stores::AccessMode::folders;
    st->policy = policy;
    st->store_unreadable = false;
  }
  qv::search::SearchServiceConfig config;
  config.data_dir = opened.runtime->data_dir;
  // Copies only between different folders, because copy_file reports an error when source and
  // target are the same file. The cache must be in place before the service is installed.
  if (!fs::equivalent(cache.parent_path(), config.data_dir))
    fs::copy_file(cache, config.data_dir / "file-name-index.json", fs::copy_options::overwrite_existing);
  auto service = qv::search::install_search_service(*opened.runtime, config);
  auto state = std::make_shared<qv::api::ApiState>(qv::stores::BridgeConfig{}, "", qv::stores::open_log_store(home / "audit.log", "audit"));
  state->attach_access_runtime(opened.runtime);
  asio::io_context io;
  // Port 0 lets the system choose a free port. It has to be read back before the acceptor is moved
  // into the server task.
  auto acceptor = qv::http::bind_loopback(io.get_executor(), 0);
  if (!acceptor) return 1;
  const unsigned short port = acceptor->local_endpoint().port();
  auto stop = std::make_shared<qv::Watch<bool>>(false);
  // Spawned before the workers start: run() returns at once on a context that has no work.
  asio::co_spawn(io,
                 qv::api::api_server_task(std::move(*acceptor), state, qv::http::ApiSurface::agent,
                                          {stop, stop->version()}),
                 asio::detached);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&io] { io.run(); });

  // The server loads the cache, then walks the tree again in the
  // background; queries are timed once it is ready.
  t0 = Clock::now();
  int waits = 0;
  // An empty query serves as the readiness probe. An answer without "scanning" counts as still
  // scanning, so an error object keeps the loop waiting. The ready time is only as fine as the 200
  // ms pause.
  while (nlohmann::json::parse(post(port, secret.secret, "{}")).value("scanning", true)) {
    ++waits;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("server index ready in %.1f s (cache loaded, tree walked again in the background)\n",
              ms_since(t0) / 1000);

  struct Query {
    const char* kind;
    std::string body;
    std::vector<std::string> plocate;
  };
  // In this tree the words occur only at the start of a file name, so plocate's match-anywhere
  // pattern invoice_12 finds prefix hits such as invoice_122.log. The substring port_99 finds
  // names such as report_993.md.
  const std::string db = (work / "plocate.db").string();
  const std::vector<Query> queries = {
      {"prefix", R"({"name":"invoice_12"})", {"-d", db, "-l", "30", "invoice_12"}},
      {"substring", R"({"name":"port_99"})", {"-d", db, "-l", "30", "port_99"}},
      {"extension", R"({"extensions":["xlsx"]})", {"-d", db, "-l", "30", "-r", "\\.xlsx$"}},
  };
  const int runs = 200;
  std::vector<Stats> ours;
  for (const auto& q : queries) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      auto t = Clock::now();
      auto body = post(port, secret.secret, q.body);
      // Taken before any JSON parsing, so a sample covers connecting, the request and the answer,
      // but not the hit count printed for the first run.
      times.push_back(ms_since(t));
      if (i == 0) {
        auto j = nlohmann::json::parse(body);
        std::printf("  %-9s %zu hits, complete %s\n", q.kind, j["hits"].size(), j["complete"].dump().c_str());
      }
    }
    ours.push_back(stats_of(times));
  }
  stop->set(true);
  // Makes run() return in all four workers even with work pending. They must be joined before io
  // and the thread objects are destroyed.
  io.stop();
  for (auto& w : workers) w.join();

  // ---- plocate over the same tree ----
  const fs::path updatedb = fs::exists("/usr/bin/updatedb") ? "/usr/bin/updatedb" : "/usr/sbin/updatedb.plocate";
  const fs::path plocate = "/usr/bin/plocate";
  double updatedb_ms = -1;
  std::vector<Stats> theirs;
  // Without both programs theirs stays empty and updatedb_ms stays -1, and the table then shows
  // ratios of 0.00.
  if (fs::exists(updatedb) && fs::exists(plocate)) {
    // The emptied prune options keep the system's updatedb configuration from leaving out parts of
    // the tree; "-l 0" turns off the visibility requirement for the database.
    updatedb_ms = run_ms(updatedb, {"-U", root.string(), "-o", db, "-l", "0", "--prune-bind-mounts", "no",
                                    "--prunepaths", "", "--prunenames", "", "--prunefs", ""});
    for (const auto& q : queries) {
      std::vector<double> times;
      // 50 runs against 200 for the built-in index, each one a new process.
      for (int i = 0; i < runs / 4; ++i) times.push_back(run_ms(plocate, q.plocate));
      theirs.push_back(stats_of(times));
    }
  }

  std::printf("\n%-26s %12s %12s %8s\n", "", "built-in", "plocate", "ratio");
  // Ratios are built-in time over plocate time, so below 1 the built-in index is faster: 600 ms
  // against 1200 ms prints 0.50.
  std::printf("%-26s %10.0f ms %10.0f ms %8.2f\n", "build / updatedb", build_ms, updatedb_ms,
              updatedb_ms > 0 ? build_ms / updatedb_ms : 0.0);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Stats& t = i < theirs.size() ? theirs[i] : Stats{};
    std::printf("%-26s %10.2f ms %10.2f ms %8.2f\n", (std::string(queries[i].kind) + " median").c_str(), ours[i].median,
                t.median, t.median > 0 ? ours[i].median / t.median : 0.0);
    std::printf("%-26s %10.2f ms %10.2f ms %8.2f\n", (std::string(queries[i].kind) + " p99").c_str(), ours[i].p99, t.p99,
                t.p99 > 0 ? ours[i].p99 / t.p99 : 0.0);
  }
  std::printf("(index memory +%.1f MiB, cache %.1f MiB; plocate database %.1f MiB; plocate times include "
              "starting its process)\n",
              (rss_after - rss_before) / 1024.0, fs::file_size(cache) / 1048576.0,
              fs::exists(db) ? fs::file_size(db) / 1048576.0 : 0.0);
  return 0;
}
