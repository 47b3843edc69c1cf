// The API over real files: a temporary data home with an audit log, a
// folder "files" authorized as the root "files" (read and write), an
// access runtime with an enabled agent token, a disabled one and a legacy
// token, and the server task on a free 127.0.0.1 port. Tests speak HTTP
// to it.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/watch.h"
#include "support/async_runtime.h"
#include "support/http_client.h"
#include "support/scoped_env.h"

namespace qv::access {
class AccessRuntime;
}  // namespace qv::access

namespace qv::exec {
class ExecRuntime;
}  // namespace qv::exec

namespace qv::api {
struct ApiState;
}

namespace qv::console {
struct RemoteApprovalRuntime;
}

namespace qv::test {

class ApiFixture {
 public:
  struct Options {
    bool legacy_api_enabled = true;
    bool attach_access_runtime = true;
    // Runs once the state is complete, before the server starts (the
    // service's hooks and routes go in here).
    std::function<void(api::ApiState& state, const std::filesystem::path& home)> before_start;
    // Serve the approval console with a remote-approval runtime (switched
    // on, data file in the home) and an exec runtime attached.
    bool console = false;
  };
  ApiFixture();
  explicit ApiFixture(Options options);
  ~ApiFixture();  // stops the server and waits for it
  ApiFixture(const ApiFixture&) = delete;
  ApiFixture& operator=(const ApiFixture&) = delete;

  HttpAnswer get(const std::string& target, const std::optional<std::string>& token = std::nullopt,
                 Headers headers = {});

  // The audit log's lines, parsed, in file order.
  std::vector<nlohmann::json> audit_lines() const;

  const std::filesystem::path& files() const { return files_; }
  const std::filesystem::path& home() const { return home_.path(); }

  unsigned short port = 0;
  std::string agent_token;     // enabled, every scope, id "tok-agent"
  std::string disabled_token;  // disabled, id "tok-off"
  std::string legacy_token;
  std::shared_ptr<api::ApiState> state;
  std::shared_ptr<access::AccessRuntime> runtime;
  std::shared_ptr<console::RemoteApprovalRuntime> approval;  // with Options::console
  std::shared_ptr<exec::ExecRuntime> exec;                // with Options::console

 private:
  TempDir home_;
  std::filesystem::path files_;
  AsyncRuntime rt_{4};
  std::shared_ptr<Watch<bool>> stop_;
  std::future<void> done_;
};

}  // namespace qv::test
