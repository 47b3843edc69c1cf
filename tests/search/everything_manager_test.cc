// The Everything manager's supervision over a scripted host: instances
// started, reused, pushed out and rebuilt, the 180 s starting window, the
// 30 s rests of NTFS-volume mode and of the user's own Everything, and the
// warnings written once a minute. The clock moves only when a test says so.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/base/language.h"
#include "core/search/everything/manager.h"
#include "core/stores/log_store.h"
#include "support/scoped_env.h"

namespace qv::search::everything {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Query {
  std::optional<std::string> instance;
  std::optional<fs::path> folder;
  std::string term;
  std::uint32_t limit = 0;
};

// What a test sees of one started instance and may change.
struct ProcessState {
  InstanceLaunch launch;
  std::optional<std::string> exited;      // poll reports this exit
  std::optional<std::string> poll_error;  // poll fails with this
  bool stopped = false;
};

class ScriptedProcess final : public InstanceProcess {
 public:
  explicit ScriptedProcess(std::shared_ptr<ProcessState> s) : s_(std::move(s)) {}
  std::expected<std::optional<std::string>, std::string> poll() override {
    if (s_->poll_error) return std::unexpected(*s_->poll_error);
    return s_->exited;
  }
  void stop() override { s_->stopped = true; }

 private:
  std::shared_ptr<ProcessState> s_;
};

class ScriptedHost final : public EverythingHost {
 public:
  Clock::time_point now() override { return now_; }
  std::expected<std::unique_ptr<InstanceProcess>, std::string> start(const InstanceLaunch& l) override {
    if (start_error) return std::unexpected(*start_error);
    auto s = std::make_shared<ProcessState>();
    s->launch = l;
    started.push_back(s);
    return std::make_unique<ScriptedProcess>(s);
  }
  EsQueryOutcome query(const std::optional<std::string>& instance, const std::optional<fs::path>& folder,
                       std::string_view term, std::uint32_t limit, const std::atomic<bool>*,
                       Clock::time_point deadline) override {
    EXPECT_EQ(deadline, now_ + 900ms);
    Query q{instance, folder, std::string(term), limit};
    queries.push_back(q);
    return answer ? answer(q) : EsQueryOutcome{EsStatus::found, {}, {}};
  }
  bool service_running() override { return service; }
  std::optional<std::string> ntfs_volume_guid_path(const fs::path& root) override {
    auto it = guids.find(root.string());
    if (it == guids.end()) return std::nullopt;
    return it->second;
  }

  Clock::time_point now_ = Clock::time_point{} + 1000h;
  std::vector<std::shared_ptr<ProcessState>> started;
  std::vector<Query> queries;
  std::function<EsQueryOutcome(const Query&)> answer;
  std::optional<std::string> start_error;
  bool service = false;
  std::map<std::string, std::string> guids;
};

class ManagerTest : public ::testing::Test {
 protected:
  void make(bool machine_everything) {
    EverythingConfig config;
    config.everything_dir = tmp_ / "engine";
    config.index_dir = tmp_ / "everything";
    config.machine_everything = machine_everything;
    auto host = std::make_unique<ScriptedHost>();
    host_ = host.get();
    manager_ = std::make_unique<EverythingManager>(std::move(config), std::move(host));
    // A log of its own each time, so that a table's rows count only their own warnings.
    log_ = stores::open_log_store(tmp_ / ("server-" + std::to_string(++made_) + ".log"), "runtime");
    manager_->attach_log(log_);
  }
  void SetUp() override {
    set_ui_language(Language::en);
    make(false);
  }

  fs::path folder(const char* name) { return tmp_ / name; }
  std::optional<EverythingResult> search(const std::vector<fs::path>& scope, std::string_view term = "x") {
    return manager_->prepare(scope, scope, term, nullptr);
  }
  std::vector<std::string> warnings() {
    std::lock_guard lock(log_->mutex);
    std::vector<std::string> out;
    for (const auto& l : log_->state.recent) out.push_back(l.text);
    return out;
  }
  std::size_t warnings_with(std::string_view text) {
    std::size_t n = 0;
    for (const auto& w : warnings()) n += w.find(text) != std::string::npos;
    return n;
  }

  test::TempDir tmp_;
  ScriptedHost* host_ = nullptr;
  std::unique_ptr<EverythingManager> manager_;
  std::shared_ptr<stores::LogStore> log_;
  int made_ = 0;
};

TEST_F(ManagerTest, FolderInstancesAreReusedAndTheLeastRecentlyUsedPushedOut) {
  const fs::path a = folder("a"), b = folder("b"), c = folder("c"), d = folder("d");
  for (const auto& f : {a, b, c, a}) ASSERT_TRUE(search({f}));
  ASSERT_EQ(host_->started.size(), 3u);  // the second search of a reused its instance
  for (const auto& s : host_->started) EXPECT_FALSE(s->stopped);
  // d comes fourth: b is now the least recently used and goes.
  ASSERT_TRUE(search({d}));
  ASSERT_EQ(host_->started.size(), 4u);
  EXPECT_TRUE(host_->started[1]->stopped);
  EXPECT_FALSE(host_->started[0]->stopped);
  EXPECT_FALSE(host_->started[2]->stopped);
  // Each query named its own instance, unrestricted, with the full row limit.
  const Query& q = host_->queries.back();
  EXPECT_EQ(q.instance, host_->started[3]->launch.instance_name);
  EXPECT_FALSE(q.folder);
  EXPECT_EQ(q.limit, kInstanceRowLimit);
  EXPECT_EQ(host_->started[3]->launch.ini, host_->started[3]->launch.folder / "Everything.ini");

  manager_->stop_instances();
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_TRUE(host_->started[i]->stopped) << i;
}

TEST_F(ManagerTest, AnswersWhileStartingAndAfterwards) {
  const fs::path a = folder("a");
  struct Case {
    const char* name;
    EsStatus status;
    std::size_t rows;
    Clock::duration after_start;
    bool answered, indexing, complete;
  };
  const Case cases[] = {
      {"found, fewer than the limit", EsStatus::found, 3, 0s, true, false, true},
      {"found, the full limit", EsStatus::found, kInstanceRowLimit, 0s, true, false, false},
      {"not ready while starting", EsStatus::not_ready, 0, 179s, true, true, false},
      {"failed while starting", EsStatus::failed, 0, 179s, true, true, false},
      {"not ready once started", EsStatus::not_ready, 0, 180s, false, false, false},
      {"failed once started", EsStatus::failed, 0, 181s, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(false);
    host_->answer = [&](const Query&) {
      return EsQueryOutcome{c.status, std::vector<fs::path>(c.rows, a / "f"), {}};
    };
    ASSERT_TRUE(search({a}));
    host_->now_ += c.after_start;
    auto r = search({a});
    ASSERT_EQ(r.has_value(), c.answered);
    EXPECT_EQ(host_->started.size(), 1u);
    if (!r) continue;
    EXPECT_EQ(r->paths.size(), c.rows);
    EXPECT_EQ(r->indexing, c.indexing);
    EXPECT_EQ(r->complete, c.complete);
    EXPECT_TRUE(r->ntfs_roots.empty());
  }
}

TEST_F(ManagerTest, AnEndedOrUnreadableInstanceIsRebuiltWithOneWarning) {
  const fs::path a = folder("a");
  struct Case {
    const char* name;
    std::optional<std::string> exited, poll_error;
    const char* warning;
  };
  const Case cases[] = {
      {"exited", "exit code 3", std::nullopt,
       "The managed Everything indexing process exited unexpectedly (exit code 3); rebuilding the instance"},
      {"poll failed", std::nullopt, "access denied",
       "Failed to check the managed Everything process status (access denied); rebuilding the instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(false);
    ASSERT_TRUE(search({a}));
    host_->started[0]->exited = c.exited;
    host_->started[0]->poll_error = c.poll_error;
    ASSERT_TRUE(search({a}));
    ASSERT_EQ(host_->started.size(), 2u);
    EXPECT_TRUE(host_->started[0]->stopped);
    EXPECT_FALSE(host_->started[1]->stopped);
    EXPECT_EQ(host_->started[1]->launch.instance_name, host_->started[0]->launch.instance_name);
    EXPECT_EQ(warnings_with(c.warning), 1u);
  }
}

TEST_F(ManagerTest, TheSameWarningIsWrittenAtMostOnceAMinute) {
  const fs::path a = folder("a");
  const std::string failed = "Failed to start managed Everything; fell back to folder scan: ";
  host_->start_error = "no engine";
  EXPECT_FALSE(search({a}));
  host_->now_ += 59s;
  EXPECT_FALSE(search({a}));
  EXPECT_EQ(warnings_with(failed + "no engine"), 1u);
  // Another text is written at once, and then the first one again.
  host_->start_error = "still no engine";
  EXPECT_FALSE(search({a}));
  host_->start_error = "no engine";
  EXPECT_FALSE(search({a}));
  EXPECT_EQ(warnings_with(failed + "no engine"), 2u);
  host_->now_ += 60s;
  EXPECT_FALSE(search({a}));
  EXPECT_EQ(warnings_with(failed + "no engine"), 3u);
  EXPECT_EQ(warnings_with(failed + "still no engine"), 1u);
  EXPECT_TRUE(host_->started.empty());
}

TEST_F(ManagerTest, NtfsModeVerifiesEachVolumeAndRestsAfterAFailure) {
  make(true);
  const fs::path root = folder("drive");
  host_->service = true;
  host_->guids[root.string()] = "\\\\?\\Volume{1}";
  EsStatus verify = EsStatus::not_ready;
  host_->answer = [&](const Query& q) -> EsQueryOutcome {
    if (!q.instance) return {EsStatus::found, {}, {}};  // the user's own Everything
    if (q.limit == 1) return {verify, verify == EsStatus::found ? std::vector<fs::path>{root / "x"} : std::vector<fs::path>{}, {}};
    return {EsStatus::found, {root / "hit"}, {}};
  };
  auto ntfs = [&] {
    std::vector<std::shared_ptr<ProcessState>> out;
    for (const auto& s : host_->started)
      if (s->launch.folder.filename() == "ntfs-v1") out.push_back(s);
    return out;
  };
  auto ntfs_starts = [&] { return ntfs().size(); };

  // Not verified while starting: a partial answer served by the volume.
  auto r = search({root});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->indexing);
  EXPECT_EQ(r->ntfs_roots, std::vector<fs::path>{root});
  EXPECT_EQ(ntfs_starts(), 1u);
  const Query& check = host_->queries.back();
  EXPECT_EQ(check.folder, root);
  EXPECT_EQ(check.term, "");

  // Still not verified once the starting window closed: stopped, a warning,
  // and NTFS-volume mode rests for 30 s (the folder instance answers).
  host_->now_ += 180s;
  r = search({root});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ntfs_roots.empty());
  EXPECT_TRUE(ntfs()[0]->stopped);
  EXPECT_EQ(warnings_with("Everything NTFS volume index verification is not ready (0/1 volumes verified); "
                          "temporarily fell back to standard indexing"),
            1u);
  host_->now_ += 29s;
  ASSERT_TRUE(search({root}));
  EXPECT_EQ(ntfs_starts(), 1u);

  // After the rest it starts again; a verified volume is asked once, then
  // the term's query answers for the whole drive.
  host_->now_ += 1s;
  verify = EsStatus::found;
  r = search({root});
  ASSERT_TRUE(r);
  EXPECT_EQ(ntfs_starts(), 2u);
  EXPECT_EQ(r->paths, std::vector<fs::path>{root / "hit"});
  EXPECT_EQ(r->ntfs_roots, std::vector<fs::path>{root});
  EXPECT_TRUE(r->complete);
  const std::size_t asked = host_->queries.size();
  ASSERT_TRUE(search({root}));
  EXPECT_EQ(host_->queries.size(), asked + 1);  // no second verification
  EXPECT_EQ(host_->queries.back().limit, kInstanceRowLimit);

  // The service stops: the NTFS instance goes.
  host_->service = false;
  r = search({root});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ntfs_roots.empty());
  EXPECT_TRUE(ntfs().back()->stopped);
}

TEST_F(ManagerTest, NtfsStartFailureAndTheUsersOwnEverythingRestFor30Seconds) {
  make(true);
  const fs::path root = folder("drive");
  host_->service = true;
  host_->guids[root.string()] = "\\\\?\\Volume{1}";
  // The user's own Everything does not answer either; a volume check finds a row.
  host_->answer = [&](const Query& q) -> EsQueryOutcome {
    if (!q.instance) return {EsStatus::not_ready, {}, {}};
    return {EsStatus::found, {root / "x"}, {}};
  };
  auto own_queries = [&] {
    std::size_t n = 0;
    for (const auto& q : host_->queries) n += !q.instance;
    return n;
  };
  host_->start_error = "denied";
  EXPECT_FALSE(search({root}));
  EXPECT_EQ(warnings_with("Failed to start Everything NTFS mode; fell back to standard indexing: denied"), 1u);
  EXPECT_EQ(own_queries(), 1u);
  host_->start_error.reset();

  // Within 30 s neither is tried again: a folder instance answers alone.
  host_->now_ += 29s;
  ASSERT_TRUE(search({root}));
  ASSERT_EQ(host_->started.size(), 1u);
  EXPECT_NE(host_->started[0]->launch.folder.filename(), "ntfs-v1");
  EXPECT_EQ(own_queries(), 1u);
  host_->now_ += 1s;
  ASSERT_TRUE(search({root}));
  EXPECT_EQ(host_->started.back()->launch.folder.filename(), "ntfs-v1");
  EXPECT_EQ(own_queries(), 1u);  // NTFS-volume mode answered first
  host_->service = false;
  ASSERT_TRUE(search({root}));
  EXPECT_EQ(own_queries(), 2u);
}

}  // namespace
}  // namespace qv::search::everything
