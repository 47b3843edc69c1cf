/*
 * Creates the folders of a path below an authorized root and records the request. mkdir_handler
 * admits the JSON body, then hands mkdir_blocking to run_with_permit with the file-operation
 * semaphore. The blocking part checks the bearer first, then the write permission, and only then
 * touches the file system; each failure returns its own response at once.
 */
#include "core/api/mkdir_endpoint.h"

#include <shared_mutex>

#include "core/access_runtime/access_runtime.h"
#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/file_endpoints.h"
#include "core/api/finish.h"
#include "core/handle/handle.h"

namespace qv::api {

namespace {

using nlohmann::json;

std::string string_member(const json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Response mkdir_blocking(ApiState& state, ApiSurface surface, const RequestHead& head, const json& body) {
  GateHold gate(state);
  // Stays empty on the agent surface; on others the shared lock is taken before the bearer check
  // and held until the response is built.
  std::shared_lock<std::shared_mutex> legacy_gate;
  if (!is_agent_surface(surface)) legacy_gate = std::shared_lock(state.legacy_token_gate);
  if (!bearer_matches(state, surface, head)) return unauthorized_response(state, surface, head);

  // A missing or non-string member reads as empty text, and authorize_file_operation gets it like
  // any other value.
  const std::string root = string_member(body, "root"), path = string_member(body, "path");
  auto target = authorize_file_operation(state, surface, head, root, path, FileOperation::Write);
  if (!target) return std::move(target.error());
  auto failed = [&](const platform::HandleError& e) {
    return file_error_response(state, surface, head, root, path, e, std::nullopt);
  };
  // The folders to create below the root; a target that does not lie
  // below its root is refused here as escaping it.
  auto relative = relative_part(*target);
  if (!relative) return failed(relative.error());
  // Every handle of the chain closes when it goes out of scope here.
  if (auto chain = open_below_root(*target, *relative); !chain) return failed(chain.error());

  // Reached only once the chain was opened, so a refused or failed request leaves running index
  // jobs alone.
  if (gate.runtime)
    if (auto control = gate.runtime->index_control()) control->cancel_index_jobs();
  RequestDetails d;
  d.authed = true;
  d.root = root;
  d.path = path;
  d.bytes = 0;
  return finish_api_response(state, surface, head, 200, json{{"ok", true}}, d);
}

boost::asio::awaitable<Response> mkdir_handler(std::shared_ptr<ApiState> state, ApiSurface surface, Request& req) {
  auto admitted = co_await admit_json_request(state, surface, req, kMkdirBodyLimit);
  if (auto* refused = std::get_if<Response>(&admitted)) co_return std::move(*refused);
  // The job owns its head and body and shares the state, so it does not depend on `req`. Taking
  // the json out relies on the refusal check above.
  auto job = [state, surface, head = req.head, body = std::move(std::get<json>(admitted))] {
    return mkdir_blocking(*state, surface, head, body);
  };
  auto pool = state->file_operation_semaphore;
  co_return co_await run_with_permit(std::move(pool), std::move(job));
}

}  // namespace qv::api
