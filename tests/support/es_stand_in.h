// A fixture over the query client's stand-in (tests/stand-ins/es, and the
// mingw one on Windows): each run's argument vector is logged to QV_ES_LOG,
// and the stand-in answers as the state file (QV_ES_STATE) says.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/search/everything/es_query.h"
#include "support/scoped_env.h"

namespace qv::test {

class EsStandInTest : public ::testing::Test {
 protected:
  // `es_path`: the stand-in; `patience`: each query's deadline from now.
  EsStandInTest(std::filesystem::path es_path, std::chrono::seconds patience)
      : log_env_("QV_ES_LOG", (tmp_ / "log.jsonl").string()),
        state_env_("QV_ES_STATE", (tmp_ / "state.json").string()),
        patience_(patience) {
    tool_.es_path = std::move(es_path);
    tool_.index_dir = tmp_ / "everything";
    std::filesystem::create_directories(tool_.index_dir);
  }

  void answer(const nlohmann::json& state) { write_all(tmp_ / "state.json", state.dump()); }

  std::vector<std::vector<std::string>> calls() {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(tmp_ / "log.jsonl");
    for (std::string line; std::getline(in, line);)
      out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    return out;
  }

  search::everything::EsQueryOutcome query(std::string_view term,
                                           std::optional<std::filesystem::path> folder = std::nullopt,
                                           const std::atomic<bool>* cancel = nullptr) {
    return search::everything::run_es_query(tool_, std::string("VelkFiles-00-1"), folder, term, 2048, cancel,
                                            search::everything::Clock::now() + patience_);
  }

  // The exit codes and broken exports both clients read alike: each
  // answers with no paths and leaves no export file behind.
  void expect_exit_codes_and_broken_exports() {
    using search::everything::EsStatus;
    struct Case {
      nlohmann::json state;
      EsStatus status;
    };
    const Case cases[] = {
        {{{"exit_code", 8}}, EsStatus::not_ready},
        {{{"exit_code", 9}}, EsStatus::found},
        {{{"exit_code", 3}}, EsStatus::failed},
        {{{"raw_export", "[{\"name\":\"x\"}]"}}, EsStatus::failed},
        {{{"raw_export", "not json"}}, EsStatus::failed},
    };
    for (const auto& c : cases) {
      answer(c.state);
      auto out = query("report.pdf");
      EXPECT_EQ(out.status, c.status) << c.state.dump() << " " << out.error;
      EXPECT_TRUE(out.paths.empty());
    }
    EXPECT_EQ(index_files(), 0u);
  }

  // The files left in the client's working folder.
  std::size_t index_files() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tool_.index_dir),
                                                  std::filesystem::directory_iterator()));
  }

  TempDir tmp_;
  ScopedEnv log_env_;
  ScopedEnv state_env_;
  search::everything::EsTool tool_;

 private:
  std::chrono::seconds patience_;
};

}  // namespace qv::test
