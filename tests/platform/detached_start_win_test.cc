// Programs started to outlive this one (the update installer) and how the
// running copy was installed, on Windows under Wine: the arguments that
// reach a stand-in installer through the command line, and the uninstaller
// beside the program that marks an installed copy.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/detached_start.h"
#include "platform/install_origin.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> split_zero_ended(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

TEST(DetachedStart, TheInstallerGetsItsArgumentsAsGiven) {
  test::TempDir tmp;
  const std::string event_name = "qv-recorded-" + std::to_string(::GetCurrentProcessId());
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_TRUE(event);
  test::ScopedEnv out_env("QV_RECORDED_ARGS", (tmp / "args").string());
  test::ScopedEnv event_env("QV_RECORDED_EVENT", event_name);
  const std::vector<std::string> args = {"/PASSIVE", "with space", "quote\"inside", "trailing\\", "", "文档"};
  ASSERT_TRUE(start_detached(QV_RECORD_ARGS_STANDIN, args));
  ASSERT_EQ(::WaitForSingleObject(event, 60'000), WAIT_OBJECT_0) << "the stand-in installer did not report";
  ::CloseHandle(event);
  EXPECT_EQ(split_zero_ended(test::read_all(tmp / "args")), args);

  EXPECT_FALSE(start_detached(tmp / "missing-setup.exe", {"/PASSIVE"}));
}

TEST(InstallOrigin, TheUninstallerBesideTheProgramMarksAnInstalledCopy) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& folder);
    InstallOrigin origin;
  };
  const Case cases[] = {
      {"uninstaller file", [](const fs::path& d) { test::write_all(d / "uninstall.exe", "MZ"); },
       InstallOrigin::installer},
      {"a folder of that name", [](const fs::path& d) { fs::create_directories(d / "uninstall.exe"); },
       InstallOrigin::other},
      {"none", [](const fs::path&) {}, InstallOrigin::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    test::write_all(tmp / "quorvane.exe", "MZ");
    c.make(tmp.path());
    EXPECT_EQ(detect_install_origin(tmp / "quorvane.exe"), c.origin);
  }
  // The test binary itself sits in a build folder without an uninstaller.
  EXPECT_EQ(detect_install_origin(), InstallOrigin::other);
}

}  // namespace
}  // namespace qv::platform
