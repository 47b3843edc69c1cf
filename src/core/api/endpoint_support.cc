#include "core/api/endpoint_support.h"

#include <nlohmann/json.hpp>

#include "core/access_runtime/access_runtime.h"
#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/file_errors.h"
#include "core/api/finish.h"

namespace qv::api {

GateHold::GateHold(ApiState& state) : runtime(state.access_runtime()) {
  if (runtime) lock = std::shared_lock(runtime->request_gate);
}

Response file_error_response(ApiState& state, ApiSurface surface, const RequestHead& head, const std::string& root,
                             const std::string& path, const platform::HandleError& e,
                             std::optional<std::string_view> not_found_text) {
  FileErrorAnswer a = file_error_answer(e, not_found_text);
  RequestDetails d;
  d.authed = true;
  d.root = root;
  d.path = path;
  return finish_api_response(state, surface, head, a.status, nlohmann::json{{"error", a.error}}, d);
}

boost::asio::awaitable<Response> run_body(std::shared_ptr<ApiState> state, ApiSurface surface, const Request& req,
                                          std::shared_ptr<async::AsyncSemaphore> pool, EndpointBody body) {
  auto job = [state, surface, head = req.head, body] { return body(*state, surface, head); };
  co_return co_await run_with_permit(std::move(pool), std::move(job));
}

}  // namespace qv::api
