/*
 * Carries out the manager's requests with real processes. ProcessHost starts Everything.exe and
 * returns a ChildInstance that owns the child and is used to poll and stop it. Queries and the
 * exit command both go through es.exe, described by one EsTool that each child holds as a copy.
 * ProcessHost changes none of its members after construction.
 */
#include "core/search/everything/instance_host.h"

#include <thread>

#include "core/files/components.h"
#include "platform/everything_host.h"
#include "platform/process.h"

namespace qv::search::everything {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kExitWait = 4s;

std::string exit_text(const platform::ExitStatus& st) {
  if (st.code) return "exit code " + std::to_string(*st.code);
  return "signal " + std::to_string(st.signal);
}

class ChildInstance final : public InstanceProcess {
 public:
  ChildInstance(platform::ChildProcess child, std::string name, EsTool tool)
      : child_(std::move(child)), name_(std::move(name)), tool_(std::move(tool)) {}

  std::expected<std::optional<std::string>, std::string> poll() override {
    auto st = child_.try_wait();
    if (!st) return std::unexpected(st.error().message());
    // The outer result tells whether polling worked, the inner optional whether the process has
    // ended. Callers have to test both, in that order.
    if (!*st) return std::optional<std::string>();
    return exit_text(**st);
  }

  void stop() override {
    auto st = child_.try_wait();
    if (st && !*st) {
      platform::SpawnOptions exit_cmd;
      exit_cmd.program = tool_.es_path;
      // The instance name directs the command at this private instance; without it es.exe would
      // address the user's own Everything.
      exit_cmd.args = {"-instance", name_, "-exit"};
      exit_cmd.pipe_stdout = false;
      exit_cmd.pipe_stderr = false;
      exit_cmd.working_dir = tool_.index_dir;
      // One deadline covers both the es.exe command and the wait after it: if the command takes 1
      // s, 3 s remain for the instance to end.
      const auto deadline = Clock::now() + kExitWait;
      (void)run_with_deadline(exit_cmd, nullptr, deadline);
      while (Clock::now() < deadline) {
        auto polled = child_.try_wait();
        if (!polled || *polled) break;
        std::this_thread::sleep_for(15ms);
      }
      (void)child_.terminate();
    }
    (void)child_.wait();
  }

 private:
  platform::ChildProcess child_;
  std::string name_;
  EsTool tool_;
};

class ProcessHost final : public EverythingHost {
 public:
  ProcessHost(fs::path everything_dir, fs::path index_dir)
      : everything_dir_(std::move(everything_dir)), tool_{everything_dir_ / "es.exe", std::move(index_dir)} {}

  Clock::time_point now() override { return Clock::now(); }

  std::expected<std::unique_ptr<InstanceProcess>, std::string> start(const InstanceLaunch& l) override {
    platform::SpawnOptions cmd;
    cmd.program = everything_dir_ / "Everything.exe";
    // Own ini and database paths keep the instance off the user's settings and index. "-startup"
    // runs it in the background.
    cmd.args = {"-instance", l.instance_name, "-startup", "-config", files::path_text(l.ini),
                "-db", files::path_text(l.db)};
    cmd.working_dir = l.folder;
    cmd.pipe_stdout = false;
    cmd.pipe_stderr = false;
    // Asks for the child to end with this process, which covers an exit where stop() does not run.
    cmd.end_with_parent = true;
    auto child = platform::ChildProcess::spawn(cmd);
    if (!child) return std::unexpected(child.error().message());
    return std::make_unique<ChildInstance>(std::move(*child), l.instance_name, tool_);
  }

  EsQueryOutcome query(const std::optional<std::string>& instance, const std::optional<fs::path>& folder,
                       std::string_view term, std::uint32_t limit, const std::atomic<bool>* cancel,
                       Clock::time_point deadline) override {
    return run_es_query(tool_, instance, folder, term, limit, cancel, deadline);
  }

  bool service_running() override { return platform::everything_service_running(); }

  std::optional<std::string> ntfs_volume_guid_path(const fs::path& root) override {
    return platform::ntfs_volume_guid_path(root);
  }

 private:
  // Has to stay declared before tool_, whose initialiser reads it; members are initialised in
  // declaration order.
  const fs::path everything_dir_;
  const EsTool tool_;
};

}  // namespace

std::unique_ptr<EverythingHost> everything_process_host(fs::path everything_dir, fs::path index_dir) {
  return std::make_unique<ProcessHost>(std::move(everything_dir), std::move(index_dir));
}

}  // namespace qv::search::everything
