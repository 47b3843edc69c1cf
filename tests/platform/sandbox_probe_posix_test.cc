// The sandbox check against the real bubblewrap: it holds as it is, each
// containment promise broken on its own makes it fail, naming that promise,
// and folders that the sandbox replaces with its own never let it pass
// without looking.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/random.h"
#include "platform/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// Below /var/tmp, which the sandbox shows as it is (not below /tmp, which it
// replaces, nor the current folder, which may lie there).
fs::path probe_folder(const char* name) {
  return fs::path("/var/tmp") / ("qv-sandbox-probe-" + std::to_string(::getpid()) + "-" + random_hex(3) + "-" + name);
}

std::string joined(const std::vector<std::string>& reasons) {
  std::string out;
  for (const auto& r : reasons) out += (out.empty() ? "" : "; ") + r;
  return out;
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
        "a read-only contained command wrote in its working folder", "a contained command read a read-protected file",
        "a contained command made a Unix socket", "a contained command started 16 processes where its limit is 6"}},
      {"read-only working folder",
       [](ContainedCommand& c) { c.writable_working_dir = true; },
       {"a read-only contained command wrote in its working folder"}},
      {"hiding", [](ContainedCommand& c) { c.hidden.clear(); }, {"a contained command read a read-protected file"}},
      {"process limit",
       [](ContainedCommand& c) { c.max_processes.reset(); },
       {"a contained command started 16 processes where its limit is 6"}},
      {"working folder",
       [](ContainedCommand& c) { c.writable_working_dir = false; },
       {"a contained command could not write in its working folder"}},
  };
  for (const auto& c : cases) {
    const fs::path dir = probe_folder(c.broken);
    const SandboxProbe probe =
        probe_containment(SandboxBackend::linux_bubblewrap, dir, [&](const ContainedCommand& command) {
          ContainedCommand changed = command;
          c.change(changed);
          return run_contained(changed);
        });
    EXPECT_EQ(probe.usable, c.reasons.empty()) << c.broken << ": " << probe.detail;
    EXPECT_EQ(probe.detail, c.reasons.empty() ? "linux_bubblewrap contains commands" : joined(c.reasons)) << c.broken;
    EXPECT_FALSE(fs::exists(dir)) << c.broken;
  }
}

// A data folder below /tmp: run as they are, the check's jobs would see an
// empty /tmp of the sandbox's own and every promise would hold for want of
// anything to break it. The check says so and fails; the product's check
// shows its folders to its jobs, proves the promises there and notes it.
TEST(SandboxProbe, FoldersTheSandboxReplacesAreNeverPassedUnseen) {
  const fs::path dir = fs::temp_directory_path() / ("qv-sandbox-probe-" + random_hex(4));
  ASSERT_EQ(dir.string().rfind("/tmp/", 0), 0u) << "the test needs its folder below /tmp";
  const SandboxProbe unseen = probe_containment(SandboxBackend::linux_bubblewrap, dir, run_contained);
  EXPECT_FALSE(unseen.usable);
  EXPECT_EQ(unseen.detail, "the check's folders (" + dir.string() +
                               ") are not visible inside the sandbox, which replaces some folders (such as /tmp) "
                               "with empty ones of its own: it cannot see what a command does there");

  const SandboxProbe product = probe_sandbox(dir);
  EXPECT_TRUE(product.usable) << product.detail;
  EXPECT_EQ(product.note,
            "the check's folders lie below /tmp, which commands see as an empty folder of their own: they were shown "
            "to the check's jobs");
  // Shown, the folders still keep every promise.
  const SandboxProbe broken = probe_containment(SandboxBackend::linux_bubblewrap, dir, [&](const ContainedCommand& c) {
    ContainedCommand changed = c;
    changed.shown.push_back(dir);
    changed.hidden.clear();
    return run_contained(changed);
  });
  EXPECT_EQ(broken.detail, "a contained command read a read-protected file");
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace qv::platform
