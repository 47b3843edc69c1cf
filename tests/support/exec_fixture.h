// The API fixture with command execution: an exec runtime (scratch folder
// in the data home, audit sink on the audit log) attached to the API state,
// and helpers to submit, to read jobs and to give the agent token a timed
// grant that starts every command at once.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/stores/agent_token_store.h"
#include "core/exec/exec_runtime.h"
#include "support/api_fixture.h"

namespace qv::test {

class ExecFixture : public ApiFixture {
 public:
  ExecFixture();

  // POST /agent/v1/exec with the agent token.
  HttpAnswer post_exec(const nlohmann::json& body);
  HttpAnswer post_exec_text(const std::string& body);
  HttpAnswer get_job(const std::string& job_id, const std::string& query = "");
  HttpAnswer cancel_job(const std::string& job_id, const std::string& body = "");

  // A live full timed grant for the agent token: anything it submits runs.
  void grant_full();
  stores::AgentTokenRecord agent_record() const;

  std::shared_ptr<exec::ExecRuntime> exec;
};

}  // namespace qv::test
