// The sandbox check against the real bubblewrap: it holds as it is, and
// each containment promise broken on its own makes it fail, naming that
// promise.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/sandbox.h"

namespace qv::platform {
namespace {

// Not below /tmp, which the sandbox replaces with an empty one: the probe's
// folders must be in the view the sandbox keeps, as the data folder is.
std::filesystem::path probe_folder(const char* name) {
  return std::filesystem::current_path() / ("sandbox-probe-" + std::to_string(::getpid()) + "-" + name);
}

TEST(SandboxProbe, EachBrokenPromiseMakesTheBackEndUnavailable) {
  struct Case {
    const char* broken;
    void (*change)(ContainedCommand&);
    std::vector<std::string> reasons;
  } cases[] = {
      {"nothing", [](ContainedCommand&) {}, {}},
      {"containment",
       [](ContainedCommand& c) { c.contained = false; },
       {"a contained command wrote outside the folders granted to it",
        "a contained command read a read-protected file", "a contained command started 16 processes where its limit is 6"}},
      {"hiding", [](ContainedCommand& c) { c.hidden.clear(); }, {"a contained command read a read-protected file"}},
      {"process limit",
       [](ContainedCommand& c) { c.max_processes.reset(); },
       {"a contained command started 16 processes where its limit is 6"}},
      {"working folder",
       [](ContainedCommand& c) { c.writable_working_dir = false; },
       {"a contained command could not write in its working folder"}},
  };
  for (const auto& c : cases) {
    const std::filesystem::path dir = probe_folder(c.broken);
    const SandboxProbe probe =
        probe_containment(SandboxBackend::linux_bubblewrap, dir, [&](const ContainedCommand& command) {
          ContainedCommand changed = command;
          c.change(changed);
          return run_contained(changed);
        });
    EXPECT_EQ(probe.usable, c.reasons.empty()) << c.broken << ": " << probe.detail;
    std::string expected;
    for (const auto& r : c.reasons) expected += (expected.empty() ? "" : "; ") + r;
    EXPECT_EQ(probe.detail, c.reasons.empty() ? "linux_bubblewrap contains commands" : expected) << c.broken;
    EXPECT_FALSE(std::filesystem::exists(dir)) << c.broken;
  }
}

}  // namespace
}  // namespace qv::platform
