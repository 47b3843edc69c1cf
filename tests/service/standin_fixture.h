// Runs the tunnel code against the stand-ins in tests/stand-ins (under
// Wine the mingw programs of tests/stand-ins/windows, built into
// QV_WIN_STANDIN_DIR): PATH holds only their folder, and their JSON state
// file lives in a fresh temporary folder.
//
// Both variables are set before anything else of the test starts and put
// back after TearDown: glibc's getenv may crash on an environment that a
// concurrent setenv or unsetenv changes. A fixture that starts the service
// therefore ends its sandbox check in TearDown, after the stop: the check
// started with the service runs on the blocking pool past the stop and
// reads PATH. Ended, not settled: a check not started yet would otherwise
// run its probe commands here, found on a PATH of stand-ins.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scoped_env.h"

namespace qv::test {

class StandInTest : public ::testing::Test {
 protected:
  StandInTest()
      : path_("PATH", folder().string()),
        state_env_("QV_STANDIN_STATE", (dir_ / "standin-state.json").string()) {}

  std::filesystem::path state_file() const { return dir_ / "standin-state.json"; }
  void set_state(const nlohmann::json& state) const { write_all(state_file(), state.dump(2)); }
  nlohmann::json state() const { return nlohmann::json::parse(read_all(state_file())); }

  // Every argument vector the stand-ins were started with, in order, as
  // "tool arg arg ...".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::string text = read_all(state_file().string() + ".calls");
    std::size_t at = 0;
    while (at < text.size()) {
      auto nl = text.find('\n', at);
      auto line = nlohmann::json::parse(text.substr(at, nl - at));
      std::string call = line["tool"];
      for (const auto& a : line["args"]) {
        call += ' ';
        call += a.get<std::string>();
      }
      out.push_back(call);
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }

  std::filesystem::path tool(const char* name) const {
#if defined(_WIN32)
    return folder() / (std::string(name) + ".exe");
#else
    return folder() / name;
#endif
  }

  static std::filesystem::path folder() {
#if defined(_WIN32)
    return QV_WIN_STANDIN_DIR;
#else
    return QV_STANDIN_DIR;
#endif
  }

  TempDir dir_;

 private:
  ScopedEnv path_;
  ScopedEnv state_env_;
};

}  // namespace qv::test
