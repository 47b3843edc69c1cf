// The main window's browser under Wine, with the project's stand-in
// browser (a launcher that hands over to a child making a real top-level
// window): the window found among the job's processes, what the program
// does to it as the window's own side reads it back, and its end noticed.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/window_process.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// The stand-in is another process: its state is polled until it agrees.
bool eventually(const std::function<bool()>& holds, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return holds();
}

nlohmann::json window_state(const fs::path& profile) {
  std::error_code ec;
  if (!fs::exists(profile / "window-state.json", ec)) return nlohmann::json::object();
  return nlohmann::json::parse(test::read_all(profile / "window-state.json"), nullptr, false);
}

TEST(BrowserJobOnDisplay, TheAppWindowIsFoundAmongTheJobsProcessesAndFollowsTheProgram) {
  test::TempDir profile;
  const std::string app = "http://127.0.0.1:1/?ticket=t";
  auto job = BrowserJob::start(QV_BROWSER_STANDIN, {"--app=" + app, "--user-data-dir=" + profile.path().string()});
  ASSERT_TRUE(job) << job.error().message();

  std::optional<ForeignWindow> window;
  ASSERT_TRUE(eventually([&] { return (window = job->main_window()).has_value(); })) << "no app window";
  nlohmann::json state;
  auto agrees = [&](const std::function<bool(const nlohmann::json&)>& want) {
    return eventually([&] {
      state = window_state(profile.path());
      return state.is_object() && state.contains("pid") && want(state);
    });
  };
  // The launcher has ended; the window is its child's, found through the
  // job, and it is the captioned one, not the hidden helper.
  ASSERT_TRUE(agrees([&](const auto& s) { return s.value("visible", false); })) << state.dump();
  EXPECT_EQ(state["app"], app);
  ASSERT_TRUE(eventually([&] { return job->processes().size() == 1; }));
  EXPECT_EQ(job->processes().front(), state["pid"].get<std::uint32_t>());
  DWORD owner = 0;
  ::GetWindowThreadProcessId(static_cast<HWND>(window->handle), &owner);
  EXPECT_EQ(owner, state["pid"].get<DWORD>());
  EXPECT_TRUE(visible(*window));

  set_title(*window, "Quorvane (开发)");
  EXPECT_TRUE(agrees([](const auto& s) { return s["title"] == "Quorvane (开发)"; })) << state.dump();
  set_topmost(*window, true);
  EXPECT_TRUE(agrees([](const auto& s) { return s["topmost"] == true; })) << state.dump();
  set_topmost(*window, false);
  EXPECT_TRUE(agrees([](const auto& s) { return s["topmost"] == false; })) << state.dump();

  EXPECT_TRUE(hide(*window));
  EXPECT_TRUE(agrees([](const auto& s) { return s["visible"] == false; })) << state.dump();
  EXPECT_TRUE(eventually([&] { return !visible(*window); }));
  // Hidden, it is no longer the app window a search finds, but the one
  // found before is still there to show again.
  EXPECT_FALSE(job->main_window());
  show_and_focus(*window);
  EXPECT_TRUE(agrees([](const auto& s) { return s["visible"] == true; })) << state.dump();
  ::ShowWindow(static_cast<HWND>(window->handle), SW_MINIMIZE);
  EXPECT_TRUE(agrees([](const auto& s) { return s["iconic"] == true; })) << state.dump();
  show_and_focus(*window);
  EXPECT_TRUE(agrees([](const auto& s) { return s["iconic"] == false && s["visible"] == true; })) << state.dump();

  // Wine's FlashWindowEx leaves another process's window alone, so the
  // flash is only asked here: it must neither block nor harm the window.
  flash(*window, true);
  flash(*window, false);
  EXPECT_TRUE(visible(*window));

  close(*window);
  EXPECT_TRUE(agrees([](const auto& s) { return s["closed"] == true; })) << state.dump();
  EXPECT_TRUE(eventually([&] { return !alive(*window); }));
  EXPECT_TRUE(eventually([&] { return !job->running(); }));
  EXPECT_TRUE(job->processes().empty());
  // What is asked of a window that has gone does nothing.
  EXPECT_FALSE(hide(*window));
  set_title(*window, "gone");
}

TEST(BrowserJobOnDisplay, AProgramThatCannotStartIsAnError) {
  test::TempDir tmp;
  EXPECT_FALSE(BrowserJob::start((tmp / "missing.exe").string(), {}));
}

}  // namespace
}  // namespace qv::platform
