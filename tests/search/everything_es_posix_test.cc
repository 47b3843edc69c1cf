// run_es_query against the es stand-in (tests/stand-ins/es): the argument
// vector that reaches the client and the outcome of each exit code.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "core/search/everything/es_query.h"
#include "support/es_stand_in.h"

namespace qv::search::everything {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EsStandIn : public test::EsStandInTest {
 protected:
  EsStandIn() : EsStandInTest(fs::path(QV_TEST_DATA_DIR).parent_path() / "stand-ins" / "es", 10s) {}
};

TEST_F(EsStandIn, FoundRowsAndTheArgumentsThatReachedTheClient) {
  answer({{"rows", {"/data/a.txt", "/data/b c.txt"}}, {"bom", true}});
  auto out = query("$(touch x) -n", fs::path("/data/a \"quoted\" dir"));
  ASSERT_EQ(out.status, EsStatus::found) << out.error;
  EXPECT_EQ(out.paths, (std::vector<fs::path>{"/data/a.txt", "/data/b c.txt"}));
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  const auto& args = c[0];
  ASSERT_EQ(args.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 9),
            (std::vector<std::string>{"-instance", "VelkFiles-00-1", "-timeout", "100", "-n", "2048",
                                      "-no-result-error", "-path", "/data/a \"quoted\" dir"}));
  EXPECT_EQ(args[9], "-export-json");
  EXPECT_TRUE(args[10].starts_with(tool_.index_dir.string() + "/result-")) << args[10];
  // The shell-looking term arrives as one argument behind -regex.
  EXPECT_EQ(args[11], "-regex");
  EXPECT_EQ(args[12], "(?i)\\$\\(touch x\\) -n");
  // The export file is gone again.
  EXPECT_EQ(index_files(), 0u);
}

TEST_F(EsStandIn, ExitCodesAndBrokenExports) {
  expect_exit_codes_and_broken_exports();
}

TEST_F(EsStandIn, CancelStopsTheClient) {
  answer({{"sleep_ms", 20000}});
  // The stand-in closes its log once it has written the call, before it
  // sleeps: the stopper waits for that close.
  const int events = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(events, 0);
  ASSERT_GE(inotify_add_watch(events, tmp_.path().c_str(), IN_CLOSE_WRITE), 0);
  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    alignas(inotify_event) char buf[4096];
    while (calls().empty()) {
      pollfd p{events, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0 || read(events, buf, sizeof buf) <= 0) break;
    }
    cancel = true;
  });
  const auto start = Clock::now();
  auto out = query("x", std::nullopt, &cancel);
  stopper.join();
  close(events);
  EXPECT_EQ(out.status, EsStatus::not_ready);
  EXPECT_EQ(out.error, "Everything query interrupted");
  EXPECT_LT(Clock::now() - start, 15s);
  // A deadline already past starts no client at all.
  EXPECT_EQ(run_es_query(tool_, std::nullopt, std::nullopt, "x", 1, nullptr, Clock::now()).status, EsStatus::not_ready);
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(EsStandIn, MissingClientIsNotReady) {
  tool_.es_path = tmp_ / "no-such-es";
  EXPECT_EQ(query("x").status, EsStatus::not_ready);
}

}  // namespace
}  // namespace qv::search::everything
