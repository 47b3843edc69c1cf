#include "support/api_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_server.h"
#include "core/api/api_state.h"
#include "core/http/server.h"
#include "core/stores/log_store.h"
#include "core/stores/data_dir.h"
#include "core/base/secrets.h"
#include "core/console/router.h"
#include "core/exec/exec_runtime.h"
#include "core/console/approval_runtime.h"
#include "platform/env.h"
#include "platform/sandbox.h"

using namespace qv::http;

using namespace qv::exec;

using namespace qv::access;

using namespace qv::stores;

namespace qv::test {

namespace asio = boost::asio;

namespace {

AgentTokenRecord token_record(const std::string& id, const NewAgentTokenSecret& s, bool enabled) {
  AgentTokenRecord r;
  r.id = id;
  r.note = "test " + id;
  r.token_hash = s.token_hash;
  r.token_digest = s.token_digest;
  r.token_hint = s.token_hint;
  r.enabled = enabled;
  r.scopes = AgentTokenScopes{true, true, true, true};
  r.created_at = "2026-01-01T00:00:00+00:00";
  return r;
}

}  // namespace

ApiFixture::ApiFixture() : ApiFixture(Options{}) {}

ApiFixture::ApiFixture(Options options) {
  files_ = home_ / "files";
  std::filesystem::create_directories(files_);
  bool stand_ins = false;
  for (const char* name : {"git", "true", "python3"}) {
    if (platform::resolve_launch(platform::LaunchShell::none, name, {}, "")) continue;
#ifdef _WIN32
    write_all(programs_ / (std::string(name) + ".exe"), "");
#else
    write_all(programs_ / name, "");
    std::filesystem::permissions(programs_ / name, std::filesystem::perms::owner_all);
#endif
    stand_ins = true;
  }
  if (stand_ins) {
#ifdef _WIN32
    constexpr char kSeparator = ';';
#else
    constexpr char kSeparator = ':';
#endif
    const std::string old = platform::get_env("PATH").value_or("");
    path_.emplace("PATH", programs_.path().string() + (old.empty() ? "" : kSeparator + old));
  }

  RunProfile profile{ProfileKind::development, home_.path()};
  OpenedAccessRuntime opened = open_access_runtime_with(profile, ProtectedLists{});
  runtime = opened.runtime;
  auto agent = new_agent_token_secret();
  auto off = new_agent_token_secret();
  agent_token = agent.secret;
  disabled_token = off.secret;
  {
    auto st = runtime->state.write();
    st->tokens = {token_record("tok-agent", agent, true), token_record("tok-off", off, false)};
    AccessPolicy policy;
    policy.mode = FolderScope::folders;
    policy.roots["files"] = files_;
    policy.read = AccessMode::folders;
    policy.write = AccessMode::folders;
    policy.search = AccessMode::folders;
    st->policy = policy;
    st->store_unreadable = false;
  }

  BridgeConfig config;
  config.roots["files"] = files_.string();
  legacy_token = generate_random_token();
  state = std::make_shared<api::ApiState>(config, legacy_token, open_log_store(home_ / "audit.log", "audit"));
  state->legacy_api_enabled = options.legacy_api_enabled;
  if (options.attach_access_runtime) state->attach_access_runtime(runtime);
  if (options.before_start) options.before_start(*state, home_.path());

  std::optional<http::Router> console;
  if (options.console) {
    exec = std::make_shared<ExecRuntime>(ExecRuntimeOptions{.scratch_dir = home_ / "exec-tmp", .access = runtime});
    approval = std::make_shared<console::RemoteApprovalRuntime>(home_ / "remote-approval.json", RemoteApprovalStore{},
                                                       console::ApprovalClock::now(), RemoteApprovalMode::remote_preferred, true);
    std::weak_ptr<ExecRuntime> weak_exec = exec;
    approval->install_change_listener([weak_exec] {
      if (auto e = weak_exec.lock()) notify_exec_state_changed(e->changes());
    });
    state->attach_exec_runtime(exec);
    state->attach_approval_runtime(approval);
    auto ctx = std::make_shared<console::Context>();
    ctx->api = state;
    console = console::build_console_router(ctx);
  }

  auto acceptor = http::bind_loopback(rt_.executor(), 0);
  if (!acceptor) {
    ADD_FAILURE() << acceptor.error();
    return;
  }
  port = acceptor->local_endpoint().port();
  stop_ = std::make_shared<Watch<bool>>(false);
  api::ShutdownReceiver rx{stop_, stop_->version()};
  done_ = asio::co_spawn(
      rt_.executor(),
      [acceptor = std::move(*acceptor), st = state, rx, console = std::move(console)]() mutable -> asio::awaitable<void> {
        co_await api::api_server_task(std::move(acceptor), st, http::ApiSurface::legacy, rx, {}, std::move(console));
      },
      asio::use_future);
}

ApiFixture::~ApiFixture() {
  if (!stop_) return;
  stop_->set(true);
  if (done_.valid()) {
    EXPECT_EQ(done_.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the server did not stop";
  }
}

HttpAnswer ApiFixture::get(const std::string& target, const std::optional<std::string>& token, Headers headers) {
  if (token) headers.emplace_back("Authorization", "Bearer " + *token);
  return http_request(port, "GET", target, headers);
}

std::vector<nlohmann::json> ApiFixture::audit_lines() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(home_ / "audit.log");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace qv::test
