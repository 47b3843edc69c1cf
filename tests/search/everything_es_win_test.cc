// run_es_query through es.exe on Windows, against the project's mingw
// stand-in (tests/stand-ins/windows/es.cc): the argument vector as the
// client's own command-line parser reads it back, the outcome of each exit
// code and export, and a cancelled query. No engine window exists here, so
// every query falls back to the client.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "core/search/everything/es_query.h"
#include "support/es_stand_in.h"

namespace qv::search::everything {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EsStandInWin : public test::EsStandInTest {
 protected:
  EsStandInWin() : EsStandInTest(QV_ES_STANDIN, 20s) {}
};

TEST_F(EsStandInWin, FoundRowsAndTheArgumentsThatReachedTheClient) {
  answer({{"rows", {"C:\\data\\a.txt", "C:\\data\\b c.txt", "C:\\数据\\文档.md"}}, {"bom", true}});
  auto out = query("$(touch x) \"-n\" \\", fs::path(L"C:\\data\\a \"quoted\" dir\\"));
  ASSERT_EQ(out.status, EsStatus::found) << out.error;
  EXPECT_EQ(out.paths, (std::vector<fs::path>{L"C:\\data\\a.txt", L"C:\\data\\b c.txt", L"C:\\数据\\文档.md"}));
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  const auto& args = c[0];
  ASSERT_EQ(args.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 8),
            (std::vector<std::string>{"-instance", "VelkFiles-00-1", "-timeout", "100", "-n", "2048",
                                      "-no-result-error", "-path"}));
  EXPECT_EQ(args[8], "C:\\data\\a \"quoted\" dir\\");
  EXPECT_EQ(args[9], "-export-json");
  // The quotes and the trailing backslash arrive as one argument behind -regex.
  EXPECT_EQ(args[11], "-regex");
  EXPECT_EQ(args[12], "(?i)\\$\\(touch x\\) \"-n\" \\\\");
  EXPECT_EQ(index_files(), 0u);  // the export file is gone again
}

TEST_F(EsStandInWin, ExitCodesAndBrokenExports) {
  expect_exit_codes_and_broken_exports();
  tool_.es_path = tmp_ / "no-such-es.exe";
  EXPECT_EQ(query("x").status, EsStatus::not_ready);
}

TEST_F(EsStandInWin, CancelStopsTheClient) {
  const std::string event_name = "qv-es-started-" + std::to_string(::GetCurrentProcessId());
  HANDLE started = ::CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_TRUE(started);
  test::ScopedEnv event_env("QV_ES_STARTED", event_name);
  answer({{"hang", true}});
  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    ::WaitForSingleObject(started, 60'000);
    cancel = true;
  });
  // A deadline far off: only the cancel flag ends the client.
  auto out = run_es_query(tool_, std::string("VelkFiles-00-1"), std::nullopt, "x", 2048, &cancel, Clock::now() + 300s);
  stopper.join();
  ::CloseHandle(started);
  EXPECT_EQ(out.status, EsStatus::not_ready);
  EXPECT_EQ(out.error, "Everything query interrupted");
  EXPECT_EQ(index_files(), 0u);
}

}  // namespace
}  // namespace qv::search::everything
