// The predecessor's task adapter over the PowerShell and schtasks
// stand-ins (scripts on Linux, mingw programs under Wine): the task states
// the stand-ins share, and an adapter wrapper that notes the recorded phase
// before each change.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/language.h"
#include "service/standin_fixture.h"
#include "service/takeover/legacy_tasks.h"
#include "service/takeover/migration_record.h"

namespace qv::service::takeover {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr const char* kWatchdog = "VelkFileBridge Watchdog";
inline constexpr const char* kApi = "VelkFileBridge API";
inline constexpr const char* kTunnel = "VelkFileBridge Tunnel";

// The stand-ins' tasks: each entry {enabled, running}; absent names are
// not registered.
inline json tasks_state(bool wd, bool api, bool tunnel) {
  json t = json::object();
  if (wd) t[kWatchdog] = {{"enabled", true}, {"running", true}, {"xml", "<Task>wd</Task>"}};
  if (api) t[kApi] = {{"enabled", true}, {"running", true}, {"xml", "<Task>api</Task>"}};
  if (tunnel) t[kTunnel] = {{"enabled", true}, {"running", false}, {"xml", "<Task>tn</Task>"}};
  return t;
}

// Records the phase on disk whenever a task is about to change.
class PhaseWatch final : public LegacyTasks {
 public:
  PhaseWatch(LegacyTasks& inner, fs::path dir) : inner_(inner), dir_(std::move(dir)) {}
  bool present() const override { return true; }
  Result<std::vector<TaskRecord>> probe() override { return inner_.probe(); }
  Status run(std::string_view name, TaskAction a) override {
    auto r = load_migration_record(dir_);
    phases.push_back(r ? r->phase : "none");
    return inner_.run(name, a);
  }
  std::vector<std::string> phases;

 private:
  LegacyTasks& inner_;
  fs::path dir_;
};

class TakeoverTest : public test::StandInTest {
 protected:
  TakeoverTest() { set_ui_language(Language::en); }
  void set_tasks(const json& tasks, const json& extra = json::object()) {
    json s = extra;
    s["tasks"] = tasks;
    set_state(s);
  }
  json tasks_now() { return state()["tasks"]; }
  std::vector<std::string> scheduler_calls() {
    std::vector<std::string> out;
    for (const std::string& c : calls())
      if (c.starts_with("schtasks ")) out.push_back(c.substr(9));
    return out;
  }
  MigrationRecord record() {
    auto r = load_migration_record(home_);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : MigrationRecord{};
  }

  ScheduledTaskTool tool_{tool("powershell"), tool("schtasks")};
  fs::path home_ = dir_ / "home";
};

}  // namespace qv::service::takeover
