// The sandbox check of the restricted token. Wine enforces neither the
// token nor the job limits, so there the check must find the back end
// unavailable; on Windows itself the token holds.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/sandbox.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

TEST(SandboxProbeWin, TheCheckSeesWhetherTheTokenContains) {
  test::TempDir dir;
  const SandboxProbe probe = probe_sandbox(dir / "probe");
  EXPECT_EQ(probe.backend, SandboxBackend::windows_restricted_token);
  if (under_wine()) {
    EXPECT_FALSE(probe.usable) << probe.detail;
    EXPECT_NE(probe.detail.find("a contained command wrote outside the folders granted to it"), std::string::npos)
        << probe.detail;
  } else {
    EXPECT_TRUE(probe.usable) << probe.detail;
  }
  // Nothing of the check stays: not its folders, not its hidden file.
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(dir / "probe", ec)) << "the probe's folder was left";
}

}  // namespace
}  // namespace qv::platform
