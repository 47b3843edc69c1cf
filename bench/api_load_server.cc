// The service side of bench/api-load: the agent API over a data home with
// one agent token allowed to read the folder given as the root "files".
// Prints "port=N token=T" once it listens, then serves until killed.
//
//   api_load_server DATA_HOME FILES_FOLDER
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_server.h"
#include "core/api/api_state.h"
#include "core/stores/log_store.h"
#include "core/stores/data_dir.h"
#include "core/files/canonical.h"
#include "core/base/secrets.h"

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  using namespace qv;
  if (argc != 3) {
    std::fprintf(stderr, "usage: api_load_server DATA_HOME FILES_FOLDER\n");
    return 2;
  }
  const std::filesystem::path home = argv[1];
  auto files = canonical_path(argv[2]);
  if (!files) {
    std::fprintf(stderr, "%s\n", files.error().c_str());
    return 2;
  }
  OpenedAccessRuntime opened = open_access_runtime_with(RunProfile{ProfileKind::Development, home}, ProtectedLists{});
  auto secret = new_agent_token_secret();
  {
    auto st = opened.runtime->state.write();
    AgentTokenRecord t;
    t.id = "bench";
    t.note = "bench";
    t.token_hash = secret.token_hash;
    t.token_digest = secret.token_digest;
    t.token_hint = secret.token_hint;
    t.scopes.read = true;
    t.created_at = "2026-01-01T00:00:00+00:00";
    st->tokens = {t};
    AccessPolicy policy;
    policy.roots["files"] = *files;
    policy.read = AccessMode::Folders;
    st->policy = policy;
    st->store_unreadable = false;
  }
  auto state = std::make_shared<ApiState>(BridgeConfig{}, "", open_log_store(home / "audit.log", "audit"));
  state->attach_access_runtime(opened.runtime);

  asio::io_context io;
  auto acceptor = api::bind_loopback(io.get_executor(), 0);
  if (!acceptor) {
    std::fprintf(stderr, "%s\n", acceptor.error().c_str());
    return 1;
  }
  std::printf("port=%u token=%s\n", static_cast<unsigned>(acceptor->local_endpoint().port()), secret.secret.c_str());
  std::fflush(stdout);
  auto stop = std::make_shared<Watch<bool>>(false);
  asio::co_spawn(io, api::api_server_task(std::move(*acceptor), state, api::ApiSurface::legacy, {stop, stop->version()}),
                 asio::detached);
  std::vector<std::thread> workers;
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 1; i < n; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& w : workers) w.join();
  return 0;
}
