// Sandbox tests run the real bubblewrap. Where a part they need is missing
// they skip, except in a run that must test the sandbox: scripts/test sets
// QV_REQUIRE_SANDBOX=1 (and CI=true counts the same), where a skip would
// hide that the sandbox went untested: there it is a failure.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sandbox.h"

namespace qv::test {

inline bool sandbox_required() {
  const char* ci = std::getenv("CI");
  const char* required = std::getenv("QV_REQUIRE_SANDBOX");
  return (ci && std::string_view(ci) == "true") || (required && std::string_view(required) == "1");
}

}  // namespace qv::test

#define SKIP_UNLESS(ok, why)                                                                    \
  do {                                                                                          \
    if (!(ok)) {                                                                                \
      if (::qv::test::sandbox_required()) FAIL() << "the sandbox must be tested here: " << why; \
      GTEST_SKIP() << why;                                                                      \
    }                                                                                           \
  } while (0)

// Skips the test (fails it where the sandbox is required) when bubblewrap cannot run here.
#define REQUIRE_SANDBOX()                                                                                   \
  do {                                                                                                      \
    static const ::qv::platform::SandboxProbe probe = ::qv::platform::probe_sandbox(                        \
        std::filesystem::temp_directory_path() / ("qv-probe-" + std::to_string(::getpid())));               \
    SKIP_UNLESS(probe.usable, "bubblewrap cannot run here: " << probe.detail);                               \
  } while (0)
