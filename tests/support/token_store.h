// Agent-token stores for tests that start the service from a data folder.
#pragma once

#include <filesystem>
#include <string>

namespace qv::test {

struct StoredToken {
  std::string id;
  std::string secret;
};

// Writes `agent-tokens.json` into `data_dir` with one enabled token that has
// the search and read scopes and `note`; a failed write fails the test.
StoredToken write_single_agent_token(const std::filesystem::path& data_dir, const std::string& note);

}  // namespace qv::test
