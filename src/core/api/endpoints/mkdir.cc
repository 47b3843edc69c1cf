#include "core/api/endpoints/mkdir.h"

#include <shared_mutex>

#include "core/access/access_runtime.h"
#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/endpoints/files.h"
#include "core/api/finish.h"
#include "core/files/handle.h"

namespace qv::api {

namespace {
constexpr std::string_view kMkdirMembers[] = {"root", "path"};
}  // namespace

http::Response mkdir_blocking(ApiState& state, Caller& caller, const http::RequestHead& head, const nlohmann::json& body) {
  const http::ApiSurface surface = caller.surface;
  GateHold gate(state);
  std::shared_lock<SharedMutex> legacy_gate;
  if (!http::is_agent_surface(surface)) legacy_gate = std::shared_lock(state.legacy_token_gate);
  if (!recheck_caller(state, caller, head)) return unauthorized_response(state, surface, head);

  const std::string root = string_member_or(body, "root"), path = string_member_or(body, "path");
  auto details = [&](std::optional<std::uint64_t> bytes) {
    RequestDetails d = authed_details(caller, bytes);
    d.root = root;
    d.path = path;
    return d;
  };
  if (auto refusal = unknown_member_refusal(body, kMkdirMembers, "invalid mkdir request"))
    return finish_api_response(state, surface, head, 400, std::move(*refusal), details(std::nullopt));
  auto target = authorize_file_operation(state, caller, head, root, path, files::FileOperation::write);
  if (!target) return std::move(target.error());
  auto failed = [&](const platform::HandleError& e) {
    return file_error_response(state, caller, head, root, path, e, std::nullopt);
  };
  // The folders to create below the root; a target that does not lie
  // below its root is refused here as escaping it.
  auto relative = files::relative_part(*target);
  if (!relative) return failed(relative.error());
  // Every handle of the chain closes when it goes out of scope here.
  if (auto chain = files::open_below_root(*target, *relative); !chain) return failed(chain.error());

  if (gate.runtime)
    if (auto control = gate.runtime->index_control()) control->cancel_index_jobs();
  return finish_api_response(state, surface, head, 200, nlohmann::json{{"ok", true}}, details(0));
}

boost::asio::awaitable<http::Response> mkdir_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req) {
  auto pool = state->file_operation_semaphore;
  return run_admitted_body(std::move(state), surface, req, kMkdirBodyLimit, std::move(pool), &mkdir_blocking);
}

}  // namespace qv::api
