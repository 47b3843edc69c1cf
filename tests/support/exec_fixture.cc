#include "support/exec_fixture.h"

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"

using namespace qv::exec;

using namespace qv::access;

using namespace qv::stores;

namespace qv::test {

ExecFixture::ExecFixture() {
  exec = std::make_shared<ExecRuntime>(ExecRuntimeOptions{.scratch_dir = home() / "exec-tmp", .access = runtime});
  exec->install_audit_sink(audit_log_exec_sink(state->audit_log));
  state->attach_exec_runtime(exec);
}

HttpAnswer ExecFixture::post_exec(const nlohmann::json& body) { return post_exec_text(body.dump()); }

HttpAnswer ExecFixture::post_exec_text(const std::string& body) {
  return http_request(port, "POST", "/agent/v1/exec", bearer(agent_token), body);
}

HttpAnswer ExecFixture::get_job(const std::string& job_id, const std::string& query) {
  return http_request(port, "GET", "/agent/v1/exec/" + job_id + query, bearer(agent_token));
}

HttpAnswer ExecFixture::cancel_job(const std::string& job_id, const std::string& body) {
  return http_request(port, "POST", "/agent/v1/exec/" + job_id + "/cancel", bearer(agent_token), body);
}

void ExecFixture::grant_full() {
  auto st = exec->lock();
  TimedGrant g;
  g.grant_id = "tmg_test";
  g.token_id = "tok-agent";
  g.token_label = "test";
  g.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  g.duration_sec = 3600;
  g.expires_at_ms = unix_time_ms_after(3600);
  g.tier = TimedGrantTier::full;
  st->grants["tok-agent"] = g;
}

AgentTokenRecord ExecFixture::agent_record() const { return *find_enabled_agent_token(*runtime, "tok-agent"); }

}  // namespace qv::test
