// The private Everything instances over real processes, under Wine on a
// display: the project's stand-in Everything.exe (the engine stand-in
// started as the connector starts an instance) beside the es.exe stand-in.
// The instance host starts it with its files, queries it through its
// window and stops it through es.exe; the manager starts one instance per
// scope, answers from it once its window is up, pushes the least recently
// used one out past three and stops the rest at its end. Besides, the
// Windows checks of NTFS-volume mode: a drive root's volume path and the
// Everything service, run from a service stand-in in the prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/components.h"
#include "core/search/everything/instance_host.h"
#include "core/search/everything/manager.h"
#include "core/search/service.h"
#include "platform/everything_host.h"
#include "support/api_fixture.h"
#include "support/scoped_env.h"
#include "support/search_tree.h"
#include "support/signal_wait.h"

namespace qv::search::everything {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::vector<std::string>>;

Lines read_lines(const fs::path& file) {
  Lines out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
  return out;
}

bool window_up(const std::string& instance) {
  const std::wstring cls = L"EVERYTHING_TASKBAR_NOTIFICATION_(" + fs::path(instance).wstring() + L")";
  return ::FindWindowW(cls.c_str(), nullptr) != nullptr;
}

// The prefix's "Everything" service, held by one test of any run in the
// prefix at a time: one test registers it, and while it runs the manager of
// another takes the NTFS-volume road, so two runs at once would meet.
class EverythingServiceTurn {
 public:
  EverythingServiceTurn() : mutex_(::CreateMutexW(nullptr, FALSE, L"qv-test-everything-service")) {
    const DWORD got = mutex_ ? ::WaitForSingleObject(mutex_, 300'000) : WAIT_FAILED;
    held_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
    if (!held_) ADD_FAILURE() << "another run kept the Everything service for 300 s";
  }
  ~EverythingServiceTurn() {
    if (held_) ::ReleaseMutex(mutex_);
    if (mutex_) ::CloseHandle(mutex_);
  }
  EverythingServiceTurn(const EverythingServiceTurn&) = delete;
  EverythingServiceTurn& operator=(const EverythingServiceTurn&) = delete;

 private:
  HANDLE mutex_;
  bool held_ = false;
};

class EverythingInstanceOnDisplay : public ::testing::Test {
 protected:
  EverythingInstanceOnDisplay()
      : ready_name_("qv-everything-ready-" + std::to_string(::GetCurrentProcessId())),
        ready_(::CreateEventA(nullptr, FALSE, FALSE, ready_name_.c_str())),
        env_{{"QV_EVERYTHING_LOG", (tmp_ / "instances.jsonl").string()},
             {"QV_EVERYTHING_STATE", (tmp_ / "instance.json").string()},
             {"QV_EVERYTHING_READY", ready_name_},
             {"QV_ES_LOG", (tmp_ / "es.jsonl").string()},
             {"QV_ES_STATE", (tmp_ / "es.json").string()}} {
    // es.exe, asked while no window answers, reports the database not loaded.
    test::write_all(tmp_ / "es.json", R"({"exit_code": 8})");
  }
  ~EverythingInstanceOnDisplay() override { ::CloseHandle(ready_); }

  void instance_rows(const std::vector<std::string>& rows) {
    test::write_all(tmp_ / "instance.json", nlohmann::json{{"mode", "answer"}, {"rows", rows}}.dump());
  }
  bool wait_ready() { return ::WaitForSingleObject(ready_, 60'000) == WAIT_OBJECT_0; }
  Lines instance_starts() { return read_lines(tmp_ / "instances.jsonl"); }
  Lines es_calls() { return read_lines(tmp_ / "es.jsonl"); }

  EverythingServiceTurn service_turn_;
  test::TempDir tmp_;
  std::string ready_name_;
  HANDLE ready_;
  test::ScopedEnv env_[5];
};

TEST_F(EverythingInstanceOnDisplay, TheHostStartsQueriesAndStopsAnInstance) {
  instance_rows({"C:\\data\\a.txt", "C:\\data\\b.txt"});
  auto host = everything_process_host(QV_EVERYTHING_STANDIN_DIR, tmp_ / "everything");
  fs::create_directories(tmp_ / "everything" / "inst");
  const InstanceLaunch launch{"VelkFiles-test-1", tmp_ / "everything" / "inst", tmp_ / "everything" / "inst" / "Everything.ini",
                              tmp_ / "everything" / "inst" / "Everything.db"};
  auto process = host->start(launch);
  ASSERT_TRUE(process) << process.error();
  ASSERT_TRUE(wait_ready()) << "the instance never showed its window";
  auto running = (*process)->poll();
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);
  EXPECT_EQ(instance_starts(), (Lines{{"-instance", "VelkFiles-test-1", "-startup", "-config",
                                       files::path_text(launch.ini), "-db", files::path_text(launch.db)}}));

  const auto found = host->query("VelkFiles-test-1", std::nullopt, "a", 10, nullptr, Clock::now() + 20s);
  EXPECT_EQ(found.status, EsStatus::found) << found.error;
  EXPECT_EQ(found.paths, (std::vector<fs::path>{"C:\\data\\a.txt", "C:\\data\\b.txt"}));
  EXPECT_TRUE(es_calls().empty()) << "the window answered, es.exe was not needed";

  // Stopped by its own exit on es.exe's request, not killed.
  (*process)->stop();
  EXPECT_EQ(es_calls(), (Lines{{"-instance", "VelkFiles-test-1", "-exit"}}));
  auto ended = (*process)->poll();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, "exit code 0");
  EXPECT_FALSE(window_up("VelkFiles-test-1"));
}

TEST_F(EverythingInstanceOnDisplay, TheManagerKeepsThreeFolderInstancesAndStopsThemAtItsEnd) {
  std::vector<fs::path> folders;
  for (const char* name : {"one", "two", "three", "four"}) {
    folders.push_back(tmp_ / name);
    fs::create_directories(folders.back());
  }
  const fs::path hit = folders[0] / "report.txt";
  instance_rows({files::path_text(hit)});
  Lines starts;
  {
    EverythingManager manager({QV_EVERYTHING_STANDIN_DIR, tmp_ / "index", false});
    auto first = manager.prepare({folders[0]}, {folders[0]}, "report", nullptr);
    ASSERT_TRUE(first) << "a starting instance is waited for, not given up";
    ASSERT_TRUE(wait_ready());
    auto answered = manager.prepare({folders[0]}, {folders[0]}, "report", nullptr);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->indexing);
    EXPECT_TRUE(answered->complete);
    EXPECT_EQ(answered->paths, std::vector<fs::path>{hit});
    ASSERT_EQ(instance_starts().size(), 1u) << "the running instance was asked again";
    // The instance indexes its scope's folder, named without the long-path prefix.
    const std::string ini = test::read_all(fs::path(instance_starts()[0][4]));
    std::string folder = files::path_text(folders[0]);
    if (folder.starts_with("\\\\?\\")) folder.erase(0, 4);
    EXPECT_NE(ini.find("folders=" + folder + "\r\n"), std::string::npos) << ini;

    for (std::size_t i = 1; i < folders.size(); ++i) {
      ASSERT_TRUE(manager.prepare({folders[i]}, {folders[i]}, "report", nullptr));
      ASSERT_TRUE(wait_ready());
    }
    starts = instance_starts();
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_FALSE(window_up(starts[0][1])) << "the least recently used instance still runs";
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_TRUE(window_up(starts[i][1])) << starts[i][1];
  }
  for (const auto& s : starts) EXPECT_FALSE(window_up(s[1])) << s[1] << " outlived its manager";
}

// An agent's search takes the Everything road when the back end is there:
// the engine's rows are the candidates, and only those inside the root
// and still on disk come back, under the engine's back-end name.
TEST_F(EverythingInstanceOnDisplay, AnAgentsSearchTakesTheEnginesRoadAndChecksItsRowsOnDisk) {
  test::ApiFixture api;
  SearchServiceConfig config;
  config.data_dir = api.runtime->data_dir;
  config.everything =
      std::make_shared<EverythingManager>(EverythingConfig{QV_EVERYTHING_STANDIN_DIR, tmp_ / "index", false});
  auto service = install_search_service(*api.runtime, config);
  const fs::path kept = api.files() / "docs" / "report.txt";
  test::make_file(kept, "kept", 2'000'000);
  test::make_file(tmp_ / "outside" / "report.txt", "outside the root");
  // The engine's own answer: one row the disk holds, one it no longer
  // holds, one outside the root.
  instance_rows({files::path_text(kept), files::path_text(api.files() / "gone-report.txt"),
                 files::path_text(tmp_ / "outside" / "report.txt")});

  auto search = [&] {
    auto a = test::http_request(api.port, "POST", "/agent/v1/search", test::bearer(api.agent_token),
                                nlohmann::json{{"name", "report"}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return nlohmann::json::parse(a.body, nullptr, false);
  };
  nlohmann::json page = search();
  ASSERT_TRUE(page.is_object());
  ASSERT_TRUE(wait_ready()) << "the search started no instance: " << page.dump();
  const bool answered = test::wait_on_signal(
      service->gate->work_ended,
      [&] {
        page = search();
        return page.is_object() && !page.value("scanning", false);
      },
      std::chrono::seconds(60), std::chrono::seconds(1));
  ASSERT_TRUE(answered) << page.dump();
  EXPECT_EQ(page["backend"], "everything") << page.dump();
  EXPECT_EQ(page["complete"], true);
  ASSERT_EQ(page["hits"].size(), 1u) << page.dump();
  EXPECT_EQ(page["hits"][0]["path"], "docs/report.txt");
  EXPECT_EQ(page["hits"][0]["size"], 4);
  ASSERT_EQ(instance_starts().size(), 1u);
  service->shut_down_index_worker();
}

TEST(EverythingHostWin, OnlyAFixedDriveRootHasAVolumePath) {
  // Wine reports its fixed drives as NTFS.
  const auto c = platform::ntfs_volume_guid_path("C:\\");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->starts_with("\\\\?\\Volume{") && c->ends_with("}")) << *c;
  EXPECT_EQ(platform::ntfs_volume_guid_path("\\\\?\\C:\\"), c);
  for (const char* other : {"C:", "C:\\users", "Q:\\", "relative", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(platform::ntfs_volume_guid_path(other));
  }
}

bool reaches(SC_HANDLE svc, DWORD state) {
  SERVICE_STATUS st{};
  for (int i = 0; i < 6'000; ++i) {
    if (!::QueryServiceStatus(svc, &st)) return false;
    if (st.dwCurrentState == state) return true;
    ::Sleep(10);
  }
  return false;
}

// A service registered as "Everything" in this prefix's service manager,
// run from the project's service stand-in.
TEST(EverythingHostWin, TheServiceCountsOnlyWhileItRuns) {
  EverythingServiceTurn turn;
  EXPECT_FALSE(platform::everything_service_running());
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_TRUE(scm);
  const std::wstring binary = L"\"" + fs::path(QV_SERVICE_STANDIN).wstring() + L"\"";
  SC_HANDLE svc = ::CreateServiceW(scm, L"Everything", L"Everything", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, binary.c_str(), nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
  ASSERT_TRUE(svc) << ::GetLastError();
  EXPECT_FALSE(platform::everything_service_running()) << "registered but not started";
  ASSERT_TRUE(::StartServiceW(svc, 0, nullptr)) << ::GetLastError();
  ASSERT_TRUE(reaches(svc, SERVICE_RUNNING)) << "the service stand-in did not start";
  EXPECT_TRUE(platform::everything_service_running());
  SERVICE_STATUS st{};
  EXPECT_TRUE(::ControlService(svc, SERVICE_CONTROL_STOP, &st));
  EXPECT_FALSE(platform::everything_service_running());
  EXPECT_TRUE(reaches(svc, SERVICE_STOPPED));
  ::DeleteService(svc);
  ::CloseServiceHandle(svc);
  ::CloseServiceHandle(scm);
}

}  // namespace
}  // namespace qv::search::everything
