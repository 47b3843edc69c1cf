/*
 * Exercises the shared state of command execution: jobs, pending approvals, sessions and timed
 * grants, which tests reach through the handle that lock() returns. The first tests cover small
 * helpers such as clamping, time sums, ids and the recent list. The fixture then fills the state
 * by hand and checks how a token purge, a shutdown or a failed sandbox check ends live work and
 * which single event is announced. The remaining tests follow the deferred sandbox check, using
 * promises to hold it at a known point while other threads read, replace or destroy the runtime.
 */
#include "core/exec/exec_runtime.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

using namespace qv::exec;

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(ExecTypes, ConcurrencyLimitIsClampedToOneToThirtyTwo) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1}, {1, 1}, {8, 8}, {32, 32}, {33, 32}, {100, 32}};
  for (auto [in, want] : cases) EXPECT_EQ(clamp_exec_concurrency(in), want) << in;
  // The constructor and the setter both apply the clamp, so a reader of concurrency_limit() never
  // sees 0 or 100.
  ExecRuntime rt({.concurrency_limit = 0});
  EXPECT_EQ(rt.concurrency_limit(), 1u);
  rt.set_concurrency_limit(100);
  EXPECT_EQ(rt.concurrency_limit(), 32u);
}

TEST(ExecTypes, TimeAfterGivesZeroOnOverflowOrBefore1970) {
  // The start is in milliseconds and the delay in seconds: 1'000 + 2 * 1000 = 3'000.
  EXPECT_EQ(unix_time_ms_after_from(1'000, 2), 3'000u);
  EXPECT_EQ(unix_time_ms_after_from(1'000, 0), 1'000u);
  EXPECT_EQ(unix_time_ms_after_from(-1, 5), 0u);
  // One second more than fits: the multiplication by 1000 would wrap around and give a time in the
  // past.
  EXPECT_EQ(unix_time_ms_after_from(1'000, UINT64_MAX / 1000 + 1), 0u);
  // Here the product still fits in 64 bits, but adding the start overflows, so the sum needs its
  // own check.
  EXPECT_EQ(unix_time_ms_after_from(INT64_MAX, UINT64_MAX / 1000), 0u);
  // This line reads the real clock, so it needs a machine whose clock is set later than the bound.
  EXPECT_GT(unix_time_ms_after(0), 1'700'000'000'000u);
}

TEST(ExecTypes, IdsHaveTheirPrefixAndTwentyUrlSafeCharacters) {
  for (auto [id, prefix] : {std::pair{new_exec_job_id(), "job_"}, std::pair{new_exec_approval_id(), "apr_"}}) {
    // Four characters of prefix and twenty of id; the assertion also guards the substr and the
    // search from index 4 below.
    ASSERT_EQ(id.size(), 24u);
    EXPECT_EQ(id.substr(0, 4), prefix);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
              std::string::npos)
        << id;
  }
  EXPECT_NE(new_exec_job_id(), new_exec_job_id());
}

TEST(ExecTypes, StatusNamesAndLiveness) {
  EXPECT_EQ(exec_job_status_json(ExecJobStatus::awaiting_approval), "awaiting_approval");
  EXPECT_EQ(exec_job_status_audit_name(ExecJobStatus::awaiting_approval), "AwaitingApproval");
  EXPECT_EQ(exec_job_status_json(ExecJobStatus::timed_out), "timed_out");
  EXPECT_EQ(exec_job_status_audit_name(ExecJobStatus::timed_out), "TimedOut");
  // The enumerator ends in an underscore because auto is a keyword; the JSON name does not.
  EXPECT_EQ(exec_approval_tier_json(ExecApprovalTier::auto_), "auto");
  int live = 0;
  // Walks the statuses by number and adds up the true answers, so it fixes how many are live and
  // not which. A status numbered above 7 would have to be added to the range.
  for (int s = 0; s <= 7; ++s) live += exec_job_status_is_live(static_cast<ExecJobStatus>(s));
  EXPECT_EQ(live, 2);
}

RecentExec recent(std::string job) {
  RecentExec r;
  r.job_id = std::move(job);
  return r;
}

TEST(ExecRecent, KeepsThirtyNewestFirstAndUpdatesInPlace) {
  std::deque<RecentExec> list;
  for (int i = 0; i < 30; ++i) upsert_recent_exec(list, recent("job" + std::to_string(i)));
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front().job_id, "job29");
  RecentExec again = recent("job10");
  again.approval_source = "denied";
  upsert_recent_exec(list, again);
  EXPECT_EQ(list.size(), 30u);
  // With job29 at index 0, job10 sits at 29 - 10 = 19. The update must leave it there and not move
  // it to the front.
  EXPECT_EQ(list[19].job_id, "job10");
  EXPECT_EQ(list[19].approval_source, "denied");
  // A new id at the full length of thirty pushes out the entry at the back.
  upsert_recent_exec(list, recent("job30"));
  EXPECT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front().job_id, "job30");
  EXPECT_EQ(list.back().job_id, "job1");  // job0 fell out
}

// Gives each test its own runtime over a temporary folder and records the events it fires, in
// order.
class ExecRuntimeTest : public ::testing::Test {
 protected:
  ExecRuntimeTest() : runtime_({.scratch_dir = dir_.path() / "exec-tmp"}) {
    // Installed in the constructor's body, when events_ already exists; the callback writes to it.
    runtime_.install_event_listener([this](ExecEventKind k) { events_.push_back(k); });
  }

  // Puts a job straight into the state, past submission and launch, so no command runs. A waiting
  // job gets the approval id "apr_" plus its own id; a test that wants the matching entry adds it
  // with add_pending under that name.
  void add_job(const std::string& id, const std::string& token, ExecJobStatus status) {
    ExecJob job;
    job.job_id = id;
    job.token_id = token;
    job.status = status;
    if (status == ExecJobStatus::awaiting_approval) job.approval_id = "apr_" + id;
    // The handle from lock() is a temporary, so the lock lasts to the end of this statement and no
    // longer.
    runtime_.lock()->jobs.emplace(id, std::move(job));
  }
  void add_pending(const std::string& id, const std::string& token) {
    PendingApproval p;
    p.id = id;
    p.token_id = token;
    runtime_.lock()->pending.emplace(id, std::move(p));
  }
  // Returns a copy, so a test can look at the job after the lock is released. An unknown id
  // throws.
  ExecJob job(const std::string& id) { return runtime_.lock()->jobs.at(id); }

  // Must stay declared before runtime_, whose initializer takes the scratch folder from it.
  test::TempDir dir_;
  ExecRuntime runtime_;
  std::vector<ExecEventKind> events_;
};

TEST_F(ExecRuntimeTest, PurgeEndsOnlyThatTokensWorkAndClearsItsApprovals) {
  add_job("wait", "tok_a", ExecJobStatus::awaiting_approval);
  add_job("run", "tok_a", ExecJobStatus::running);
  add_job("done", "tok_a", ExecJobStatus::completed);
  add_job("other", "tok_b", ExecJobStatus::running);
  add_pending("apr_wait", "tok_a");
  {
    // The braces release the lock before the purge, which has to reach the same state.
    auto s = runtime_.lock();
    s->sessions.push_back({.owner_token_id = "tok_a", .workspace_key = "c:\\w"});
    // Both sessions share one workspace key, so the purge has to pick by owner token and not by
    // folder.
    s->sessions.push_back({.owner_token_id = "tok_b", .workspace_key = "c:\\w"});
    s->grants["tok_a"] = TimedGrant{.grant_id = "tmg_1", .token_id = "tok_a"};
  }
  const std::uint64_t before = runtime_.changes().version();
  const std::uint64_t job_before = job("wait").channel->version();
  bool aborted = false;
  runtime_.install_expiry_task([&] { aborted = true; });

  // True means that something was ended or removed.
  EXPECT_TRUE(purge_token_exec_state(runtime_, "tok_a", "token revoked"));

  EXPECT_EQ(job("wait").status, ExecJobStatus::denied);
  EXPECT_EQ(job("run").status, ExecJobStatus::cancelled);
  for (const char* id : {"wait", "run"}) {
    ExecJob j = job(id);
    EXPECT_EQ(j.error, "token revoked") << id;
    EXPECT_TRUE(j.cancel->load()) << id;
    // A deadline of now makes this a plain question: it is true just when the stop was already
    // requested.
    EXPECT_TRUE(j.stop->wait_until(std::chrono::steady_clock::now())) << id;
    EXPECT_FALSE(j.approval_id) << id;
  }
  // Someone waiting on the job's own channel must be woken, not just those who watch the runtime.
  EXPECT_GT(job("wait").channel->version(), job_before);
  EXPECT_EQ(job("done").status, ExecJobStatus::completed);
  EXPECT_EQ(job("done").error, std::nullopt);
  EXPECT_EQ(job("other").status, ExecJobStatus::running);
  {
    auto s = runtime_.lock();
    EXPECT_TRUE(s->pending.empty());
    ASSERT_EQ(s->sessions.size(), 1u);
    EXPECT_EQ(s->sessions[0].owner_token_id, "tok_b");
    EXPECT_TRUE(s->grants.empty());
  }
  EXPECT_TRUE(aborted) << "no grant left, so the expiry task stops";
  // Two jobs, an approval, a session and a grant were ended, yet one event is fired. It is
  // approvals_cleared because no approval is left for any token.
  EXPECT_EQ(events_, std::vector{ExecEventKind::approvals_cleared});
  EXPECT_GT(runtime_.changes().version(), before);

  events_.clear();
  // Nothing of this token is left to end, so the repeat reports false, stays silent and does not
  // overwrite the first reason.
  EXPECT_FALSE(purge_token_exec_state(runtime_, "tok_a", "again"));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(job("run").error, "token revoked");
}

TEST_F(ExecRuntimeTest, PurgeFiresStateChangedWhileOtherApprovalsRemain) {
  add_pending("apr_1", "tok_a");
  add_pending("apr_2", "tok_b");
  // There is no job here: a pending approval alone is enough for the purge to count as a change.
  EXPECT_TRUE(purge_token_exec_state(runtime_, "tok_a", "token disabled"));
  // The other token's approval is still open, so a listener must not be told that approvals are
  // cleared.
  EXPECT_EQ(events_, std::vector{ExecEventKind::state_changed});
  EXPECT_EQ(count_token_pending_approvals(runtime_.lock()->pending, "tok_b"), 1u);
}

TEST_F(ExecRuntimeTest, ShutdownEndsEverythingAndRemovesTheScratchFolder) {
  add_job("wait", "tok_a", ExecJobStatus::awaiting_approval);
  add_job("run", "tok_b", ExecJobStatus::running);
  add_job("late", "tok_b", ExecJobStatus::timed_out);
  add_pending("apr_wait", "tok_a");
  runtime_.lock()->grants["tok_b"] = TimedGrant{.token_id = "tok_b"};
  runtime_.lock()->sessions.push_back({.owner_token_id = "tok_b"});
  bool aborted = false;
  runtime_.install_expiry_task([&] { aborted = true; });
  std::filesystem::create_directories(runtime_.scratch_dir() / "job_x" / "sub");
  // The stream is a temporary and closes at the end of the statement, so no open file hinders the
  // removal of the folder. The nested path makes the removal recursive.
  std::ofstream(runtime_.scratch_dir() / "job_x" / "sub" / "out.txt") << "x";

  shutdown_exec_runtime(runtime_, "Connection paused");

  EXPECT_EQ(job("wait").status, ExecJobStatus::denied);
  EXPECT_EQ(job("wait").error, "Connection paused");
  EXPECT_EQ(job("run").status, ExecJobStatus::cancelled);
  EXPECT_EQ(job("run").error, "Connection paused");
  // A job that has already ended keeps its own result.
  EXPECT_EQ(job("late").status, ExecJobStatus::timed_out);
  {
    auto s = runtime_.lock();
    EXPECT_TRUE(s->pending.empty());
    EXPECT_TRUE(s->grants.empty());
    EXPECT_TRUE(s->sessions.empty());
  }
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(runtime_.expiry_task_running());
  EXPECT_EQ(events_, std::vector{ExecEventKind::approvals_cleared});
  EXPECT_FALSE(std::filesystem::exists(runtime_.scratch_dir()));

  events_.clear();
  // A repeated shutdown still announces itself, unlike a repeated purge; with no approval to
  // clear, the event is state_changed.
  shutdown_exec_runtime(runtime_, "Connection paused");
  EXPECT_EQ(events_, std::vector{ExecEventKind::state_changed});
}

// A check that finds the sandbox not containing ends the work it would
// run; an unchanged answer does nothing and a recovery is announced.
TEST_F(ExecRuntimeTest, AFailedSandboxCheckEndsTheWorkAndAnyOtherChangeIsAnnounced) {
  add_job("wait", "tok_a", ExecJobStatus::awaiting_approval);
  add_job("run", "tok_b", ExecJobStatus::running);
  add_pending("apr_wait", "tok_a");
  const platform::SandboxBackend native = platform::native_sandbox_backend();
  // The runtime already starts with the native back end, so this answer changes nothing. The
  // return value tells whether the sandbox is usable, not whether something changed.
  EXPECT_TRUE(apply_sandbox_check(runtime_, native));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(job("run").status, ExecJobStatus::running);

  // Ends live work of all tokens, unlike the purge, which takes one.
  EXPECT_FALSE(apply_sandbox_check(runtime_, platform::SandboxBackend::unsupported));
  EXPECT_EQ(job("wait").status, ExecJobStatus::denied);
  EXPECT_EQ(job("run").status, ExecJobStatus::cancelled);
  EXPECT_EQ(job("run").error, "sandbox unavailable");
  EXPECT_TRUE(runtime_.lock()->pending.empty());
  EXPECT_EQ(events_, std::vector{ExecEventKind::approvals_cleared});

  events_.clear();
  // The same bad answer again is no change, so it stays silent but is still reported as unusable.
  EXPECT_FALSE(apply_sandbox_check(runtime_, platform::SandboxBackend::unsupported));
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(apply_sandbox_check(runtime_, native));
  EXPECT_EQ(events_, std::vector{ExecEventKind::state_changed});
  EXPECT_EQ(runtime_.sandbox_backend(), native);
}

TEST(ExecAvailability, NeedsEnabledAndAUsableSandbox) {
  ExecRuntime rt({.enabled = false});
  EXPECT_FALSE(exec_is_available(rt));
  rt.set_enabled(true);
  // A new runtime counts its sandbox as usable until told otherwise, so enabling it is enough.
  EXPECT_TRUE(exec_is_available(rt));
  rt.set_sandbox_backend(platform::SandboxBackend::linux_bubblewrap);
  EXPECT_TRUE(exec_is_available(rt));
  rt.set_sandbox_backend(platform::SandboxBackend::unsupported);
  EXPECT_FALSE(exec_is_available(rt));
}

// The start-up's sandbox check runs once, in the background or in the
// first reader; every other reader waits for its answer.
TEST(ExecSandboxCheck, ReadersWaitForTheOneDeferredCheck) {
  ExecRuntime rt({.enabled = true});
  std::promise<void> started;
  std::promise<platform::SandboxBackend> answer;
  std::shared_future<platform::SandboxBackend> answer_f = answer.get_future().share();
  std::atomic<int> runs = 0;
  rt.defer_sandbox_check([&] {
    ++runs;
    started.set_value();
    return answer_f.get();
  });
  ASSERT_TRUE(rt.sandbox_check_open());
  auto background = std::async(std::launch::async, [&] { rt.settle_sandbox_check(); });
  // Waits until the check is really running, so that the readers below meet a check in progress
  // and do not start it themselves.
  started.get_future().wait();
  auto reader = std::async(std::launch::async, [&] { return exec_is_available(rt); });
  auto status_reader = std::async(std::launch::async, [&] { return rt.sandbox_backend(); });
  // The back end from before the check (usable) is never answered.
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  answer.set_value(platform::SandboxBackend::unsupported);
  EXPECT_FALSE(reader.get());
  EXPECT_EQ(status_reader.get(), platform::SandboxBackend::unsupported);
  background.get();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(rt.sandbox_check_open());
  // A reader with nothing deferred runs no check.
  EXPECT_FALSE(exec_is_available(rt));
  EXPECT_EQ(runs, 1);
}

// The start hands the deferred check to the blocking pool: it runs there
// once without any reader asking, and a second start finds none left.
TEST(ExecSandboxCheck, TheStartSettlesTheCheckOnTheBlockingPool) {
  auto rt = std::make_shared<ExecRuntime>(ExecRuntimeOptions{.enabled = true});
  std::promise<std::thread::id> ran_on;
  std::atomic<int> runs = 0;
  rt->defer_sandbox_check([&] {
    ++runs;
    ran_on.set_value(std::this_thread::get_id());
    return platform::SandboxBackend::unsupported;
  });
  ExecRuntime::start_deferred_sandbox_check(rt);
  // Waiting for the promise proves that the pool ran the check before any reader asked for the
  // back end.
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
  // The check may have signalled without having returned yet; this read waits for its answer.
  EXPECT_EQ(rt->sandbox_backend(), platform::SandboxBackend::unsupported);
  ExecRuntime::start_deferred_sandbox_check(rt);
  // A null runtime is accepted and does nothing.
  ExecRuntime::start_deferred_sandbox_check(nullptr);
  EXPECT_EQ(runs, 1);
}

// The check on the pool belongs to the runtime: its job keeps no reference,
// and the runtime's end waits for it, so that neither the check nor what it
// holds (the log store, the data folder) outlives the owner, at a short
// program's exit least of all.
TEST(ExecSandboxCheck, TheRuntimesEndWaitsForTheCheckOnThePool) {
  auto rt = std::make_shared<ExecRuntime>(ExecRuntimeOptions{.enabled = true});
  const std::weak_ptr<ExecRuntime> runtime_seen = rt;
  auto held = std::make_shared<int>(0);  // what the check holds
  const std::weak_ptr<int> held_seen = held;
  std::promise<void> started;
  std::promise<void> go;
  // The reference moves into the closure, so held_seen expires exactly when the check itself is
  // destroyed. share() keeps the closure copyable, which a plain future would prevent.
  rt->defer_sandbox_check([&started, go_f = go.get_future().share(), held = std::move(held)] {
    started.set_value();
    go_f.wait();
    return platform::SandboxBackend::unsupported;
  });
  ExecRuntime::start_deferred_sandbox_check(rt);
  started.get_future().wait();

  std::atomic<bool> released = false;
  bool held_gone_at_release = false;
  // The release needs its own thread: it blocks until the check ends, and the check ends when this
  // thread sets go.
  std::thread owner([&] {
    rt.reset();
    held_gone_at_release = held_seen.expired();
    released = true;
  });
  // Either the runtime's last reference is gone (its end now waits for the
  // check) or the owner's release came back with the job still holding it.
  while (!runtime_seen.expired() && !released.load()) std::this_thread::yield();
  // This has to be a non-fatal expectation: returning here would destroy a thread that was not
  // joined, which ends the program.
  EXPECT_TRUE(runtime_seen.expired()) << "the pool's job keeps the runtime past its owner";
  go.set_value();
  owner.join();
  // Read after the join, so the plain bool needs no lock.
  EXPECT_TRUE(held_gone_at_release) << "the check was still running when its owner let go";
}

TEST(ExecSandboxCheck, ALaterAnswerWinsAndAFailedCheckIsUnavailable) {
  {
    // Not started yet: replaced, never run.
    ExecRuntime rt({});
    bool ran = false;
    rt.defer_sandbox_check([&] {
      ran = true;
      return platform::SandboxBackend::unsupported;
    });
    // An answer set from outside closes the open check, so later readers take it at once.
    rt.set_sandbox_backend(platform::SandboxBackend::linux_bubblewrap);
    EXPECT_FALSE(rt.sandbox_check_open());
    EXPECT_EQ(rt.sandbox_backend(), platform::SandboxBackend::linux_bubblewrap);
    EXPECT_FALSE(ran);
  }
  {
    // Running: its older answer is dropped.
    ExecRuntime rt({});
    std::promise<void> started;
    std::promise<platform::SandboxBackend> answer;
    std::shared_future<platform::SandboxBackend> answer_f = answer.get_future().share();
    rt.defer_sandbox_check([&] {
      started.set_value();
      return answer_f.get();
    });
    auto background = std::async(std::launch::async, [&] { rt.settle_sandbox_check(); });
    started.get_future().wait();
    // Setting the answer does not wait for the running check; that check is still blocked on the
    // promise.
    rt.set_sandbox_backend(platform::SandboxBackend::linux_bubblewrap);
    answer.set_value(platform::SandboxBackend::unsupported);
    // Makes sure the older answer has been delivered and dropped before the back end is read.
    background.get();
    EXPECT_EQ(rt.sandbox_backend(), platform::SandboxBackend::linux_bubblewrap);
  }
  {
    ExecRuntime rt({});
    rt.defer_sandbox_check([]() -> platform::SandboxBackend { throw std::runtime_error("probe failed"); });
    // The reader runs the check itself here. The exception does not reach it; a check that throws
    // counts as an unusable sandbox.
    EXPECT_EQ(rt.sandbox_backend(), platform::SandboxBackend::unsupported);
  }
  {
    // Ended before anybody took it (the program exits): never run, and
    // nothing was proved.
    ExecRuntime rt({});
    bool ran = false;
    rt.defer_sandbox_check([&] {
      ran = true;
      return platform::SandboxBackend::linux_bubblewrap;
    });
    rt.end_deferred_sandbox_check();
    EXPECT_FALSE(rt.sandbox_check_open());
    // The runtime began with a usable back end, yet a check ended before it ran leaves unsupported
    // behind, since the starting value was never confirmed.
    EXPECT_EQ(rt.sandbox_backend(), platform::SandboxBackend::unsupported);
    EXPECT_FALSE(ran);
  }
}

TEST(ExecSlots, AuditSinkAndListenerAreFilledOnce) {
  ExecRuntime rt({});
  int first = 0, second = 0;
  rt.install_event_listener([&](ExecEventKind) { ++first; });
  // The slot is already filled, so this second listener is ignored and does not replace the first.
  rt.install_event_listener([&](ExecEventKind) { ++second; });
  fire_exec_event(rt, ExecEventKind::state_changed);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // Firing an event also raises the change version by one; installing the listeners did not.
  EXPECT_EQ(rt.changes().version(), 1u);
}

}  // namespace
}  // namespace qv
