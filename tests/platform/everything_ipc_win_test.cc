// The Everything window-message interface against the project's stand-in
// engine window (tests/stand-ins/windows/everything_engine.cc), a process
// of its own: the batch outcomes and the paging of run_es_query. Windows
// need a display: these run under Xvfb (the windows_display_tests entry).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/search/everything/es_query.h"
#include "platform/everything_ipc.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stand-in engine of one instance, ready once it said so.
std::optional<ChildProcess> start_engine(const std::string& instance, const std::string& mode, const std::vector<std::string>& rows) {
  SpawnOptions o;
  o.program = QV_EVERYTHING_ENGINE_STANDIN;
  o.args = {instance, mode};
  o.args.insert(o.args.end(), rows.begin(), rows.end());
  o.pipe_stdout = true;
  o.pipe_stderr = false;
  auto child = ChildProcess::spawn(o);
  EXPECT_TRUE(child) << (child ? "" : child.error().message());
  if (!child) return std::nullopt;
  PipeReader out = child->take_stdout();
  std::string said;
  char buf[64];
  while (said.find("ready") == std::string::npos) {
    auto r = out.read(buf, 30s);
    if (!r || r->bytes == 0 || r->timed_out) break;
    said.append(buf, r->bytes);
  }
  EXPECT_NE(said.find("ready"), std::string::npos) << "the stand-in engine did not start";
  return std::move(child).value();
}

// An instance name of this run alone: the engine's window is found by its
// class name among the windows of every program in the Wine prefix, so two
// runs at once (or one run's engine still closing) must never share one.
std::string own_instance(const std::string& what) {
  return "QvTest-" + std::to_string(current_process_id()) + "-" + what;
}

// The rows as paths, read as UTF-8.
std::vector<fs::path> paths(const std::vector<std::string>& rows) {
  std::vector<fs::path> out;
  for (const auto& r : rows) out.emplace_back(std::u8string(r.begin(), r.end()));
  return out;
}

TEST(EverythingMessagesOnDisplay, BatchOutcomes) {
  const std::vector<std::string> rows = {"C:\\data\\a.txt", "C:\\data\\b c.txt", "C:\\data\\文档.md"};
  struct Case {
    const char* name;
    const char* mode;  // none: no engine window
    std::uint32_t offset, max_rows;
    Clock::duration wait;
    bool cancelled;
    EverythingBatchStatus status;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"answered", "answer", 0, 256, 10s, false, EverythingBatchStatus::answered, rows},
      {"answered from an offset", "answer", 1, 1, 10s, false, EverythingBatchStatus::answered, {rows[1]}},
      {"database not loaded", "not_loaded", 0, 256, 10s, false, EverythingBatchStatus::not_loaded, {}},
      {"no window", nullptr, 0, 256, 10s, false, EverythingBatchStatus::unavailable, {}},
      {"a reply with another id, then the right one", "other_id_first", 0, 256, 10s, false,
       EverythingBatchStatus::answered, rows},
      {"a malformed reply only", "malformed", 0, 256, 500ms, false, EverythingBatchStatus::unavailable, {}},
      {"the query refused", "refuse", 0, 256, 10s, false, EverythingBatchStatus::unavailable, {}},
      {"no reply before the deadline", "silent", 0, 256, 500ms, false, EverythingBatchStatus::unavailable, {}},
      // A deadline far off: only the cancel flag ends the wait.
      {"cancel set", "silent", 0, 256, 300s, true, EverythingBatchStatus::unavailable, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string instance = own_instance(std::to_string(++n));
    std::optional<ChildProcess> engine;
    if (c.mode) engine = start_engine(instance, c.mode, rows);
    std::atomic<bool> cancel{c.cancelled};
    auto got = everything_ipc_batch(instance, "x", c.offset, c.max_rows, Clock::now() + c.wait, &cancel);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.rows, paths(c.want));
  }
}

TEST(EverythingMessagesOnDisplay, QueriesPageThroughBatchesWithoutTheClient) {
  std::vector<std::string> rows;
  for (int i = 0; i < 300; ++i) rows.push_back("C:\\r\\" + std::to_string(i));
  const std::string instance = own_instance("paging");
  auto engine = start_engine(instance, "answer", rows);
  test::TempDir tmp;
  // No client program: an answer can only have come through the messages.
  const search::everything::EsTool tool{tmp / "missing-es.exe", tmp.path()};
  auto out = search::everything::run_es_query(tool, instance, std::nullopt, "x", 2048, nullptr, Clock::now() + 20s);
  ASSERT_EQ(out.status, search::everything::EsStatus::found) << out.error;
  EXPECT_EQ(out.paths, paths(rows));
  // The row limit holds across batches.
  out = search::everything::run_es_query(tool, instance, std::nullopt, "x", 260, nullptr, Clock::now() + 20s);
  ASSERT_EQ(out.status, search::everything::EsStatus::found);
  EXPECT_EQ(out.paths, paths(std::vector<std::string>(rows.begin(), rows.begin() + 260)));
}

}  // namespace
}  // namespace qv::platform
