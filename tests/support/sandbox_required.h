// Sandbox tests run the real bubblewrap. Where a part they need is missing
// they skip, except in CI (CI=true), where a skip would hide that the
// sandbox went untested: there it is a failure.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sandbox.h"

namespace qv::test {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

}  // namespace qv::test

#define SKIP_UNLESS(ok, why)                                \
  do {                                                      \
    if (!(ok)) {                                            \
      if (::qv::test::in_ci()) FAIL() << "in CI: " << why;  \
      GTEST_SKIP() << why;                                  \
    }                                                       \
  } while (0)

// Skips the test (fails it in CI) when bubblewrap cannot run here.
#define REQUIRE_SANDBOX()                                                                                   \
  do {                                                                                                      \
    static const ::qv::platform::SandboxProbe probe = ::qv::platform::probe_sandbox(                        \
        std::filesystem::temp_directory_path() / ("qv-probe-" + std::to_string(::getpid())));               \
    SKIP_UNLESS(probe.usable, "bubblewrap cannot run here: " << probe.detail);                               \
  } while (0)
