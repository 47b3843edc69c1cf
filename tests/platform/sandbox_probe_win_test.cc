// The sandbox check of the restricted token. Wine enforces neither the
// token, nor the access entries, nor the job limits, so there the check
// must find every one of those promises broken; on Windows itself they
// hold, and each one taken away on its own is named.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "core/files/components.h"
#include "platform/sandbox.h"
#include "support/scoped_env.h"
#include "support/test_child.h"

namespace qv::platform {
namespace {

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

const char* const kWroteOutside = "a contained command wrote outside the folders granted to it";
const char* const kReadOnlyWrote = "a read-only contained command wrote in its working folder";
const char* const kMovedAside = "a contained command moved the repository's folder aside";
const char* const kConfigChanged = "a contained command changed the repository's config";
const char* const kHooksChanged = "a contained command changed the repository's hooks";
const char* const kNestedChanged = "a contained command changed a nested repository's config or hooks";
const char* const kMemoryOverrun = "a contained command committed 1 GiB where its memory limit is 512 MiB";
const char* const kProcessOverrun = "a contained command started 16 processes where its limit is 6";

bool names(const SandboxProbe& probe, const std::string& reason) {
  return probe.detail.find(reason) != std::string::npos;
}

// The check's memory job runs in PowerShell, which Wine has only as a
// stub that does nothing: the test binary commits the same blocks in its
// place, so that the job's limit is tried under Wine too.
ContainedCommand with_commit_child(const ContainedCommand& c) {
  std::wstring name = c.launch.program.filename().wstring();
  std::transform(name.begin(), name.end(), name.begin(), [](wchar_t ch) { return std::towlower(ch); });
  if (name != L"powershell.exe") return c;
  const SpawnOptions child = test::test_child({"commit:1048576", "commit:1073741824"});
  auto launch = resolve_launch(LaunchShell::none, files::path_text(child.program), child.args, "");
  EXPECT_TRUE(launch) << launch.error().text;
  ContainedCommand changed = c;
  if (launch) changed.launch = *launch;
  return changed;
}

TEST(SandboxProbeWin, TheCheckSeesWhetherTheTokenContains) {
  test::TempDir dir;
  const SandboxProbe probe = probe_sandbox(dir / "probe");
  EXPECT_EQ(probe.backend, SandboxBackend::windows_restricted_token);
  if (under_wine()) {
    EXPECT_FALSE(probe.usable) << probe.detail;
    for (const char* reason : {kWroteOutside, kReadOnlyWrote, kConfigChanged, kHooksChanged, kNestedChanged})
      EXPECT_TRUE(names(probe, reason)) << reason << " in: " << probe.detail;
    // Wine's PowerShell runs nothing, so the memory job proves nothing.
    EXPECT_TRUE(names(probe, "the check could not try the memory limit (it uses PowerShell)")) << probe.detail;
  } else {
    EXPECT_TRUE(probe.usable) << probe.detail;
  }
  // Nothing of the check stays: not its folders, its repository, nor its
  // hidden file.
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(dir / "probe", ec)) << "the probe's folder was left";
}

// Each promise the token and the job make, taken away on its own, is named
// by the check. Under Wine, which keeps none of them, the whole check names
// every one even when nothing is taken away.
TEST(SandboxProbeWin, EachPromiseTakenAwayIsNamed) {
  struct Case {
    const char* taken;
    void (*change)(ContainedCommand&);
    std::vector<const char*> reasons;
  } cases[] = {
      {"nothing", [](ContainedCommand&) {}, {}},
      {"the token and the access entries",
       [](ContainedCommand& c) { c.contained = false; },
       {kWroteOutside, kReadOnlyWrote, kMovedAside, kConfigChanged, kHooksChanged, kNestedChanged, kMemoryOverrun,
        kProcessOverrun}},
      {"the read-only working folder", [](ContainedCommand& c) { c.writable_working_dir = true; }, {kReadOnlyWrote}},
      {"the memory limit", [](ContainedCommand& c) { c.memory_bytes.reset(); }, {kMemoryOverrun}},
      {"the process limit", [](ContainedCommand& c) { c.max_processes.reset(); }, {kProcessOverrun}},
  };
  const bool wine = under_wine();
  for (const auto& c : cases) {
    test::TempDir dir;
    const SandboxProbe probe = probe_containment(SandboxBackend::windows_restricted_token, dir / "probe",
                                                 [&](const ContainedCommand& command) {
                                                   ContainedCommand changed = with_commit_child(command);
                                                   c.change(changed);
                                                   return run_contained(changed);
                                                 });
    std::vector<const char*> expected = c.reasons;
    if (wine)
      expected.insert(expected.end(),
                      {kWroteOutside, kReadOnlyWrote, kConfigChanged, kHooksChanged, kNestedChanged, kMemoryOverrun});
    for (const char* reason : expected)
      EXPECT_TRUE(names(probe, reason)) << c.taken << ": " << reason << " in: " << probe.detail;
    if (!wine) {
      std::string joined;
      for (const char* r : c.reasons) joined += (joined.empty() ? "" : "; ") + std::string(r);
      EXPECT_EQ(probe.detail, c.reasons.empty() ? "windows_restricted_token contains commands" : joined) << c.taken;
    }
    EXPECT_EQ(probe.usable, !wine && c.reasons.empty()) << c.taken << ": " << probe.detail;
  }
}

}  // namespace
}  // namespace qv::platform
