#include "core/api/endpoints/files.h"

#include <shared_mutex>

#include "core/access/access_runtime.h"
#include "core/access/authorize.h"
#include "core/api/admission.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/file_access_view.h"
#include "core/api/file_errors.h"
#include "core/api/finish.h"
#include "core/api/list_folder.h"
#include "core/http/query.h"
#include "core/api/read_file.h"
#include "core/api/stats.h"
#include "core/api/api_state.h"
#include "core/files/handle.h"
#include "core/files/components.h"
#include "core/files/read_opening.h"
#include "core/base/digest.h"
#include "core/base/text.h"

namespace qv::api {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string query_value(const http::QueryMap& q, const char* key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

ReadCaps read_caps(const ApiState& state) {
  return ReadCaps{state.limits.legacy_read_max_bytes, state.limits.agent_read_max_bytes,
                  state.limits.chunk_default_bytes, state.limits.chunk_max_bytes, state.limits.raw_read_max_bytes};
}

}  // namespace

std::expected<files::ResolvedTarget, http::Response> authorize_file_operation(ApiState& state, const Caller& caller,
                                                                 const http::RequestHead& head, std::string_view root,
                                                                 std::string_view path, files::FileOperation op) {
  const http::ApiSurface surface = caller.surface;
  access::AccessRuntime* runtime = state.attached_access_runtime();
  // Made in place: a target moved is four paths moved.
  access::FileAuthorization r =
      http::is_agent_surface(surface)
          ? access::authorize_agent_file_operation(runtime, caller.token ? &*caller.token : nullptr, root, path, op)
          : access::authorize_legacy_file_operation(runtime, current_file_access_view(state), root, path, op);
  if (r) return std::move(*r);
  RequestDetails d;
  d.authed = r.error().status != 401;
  if (d.authed) d.caller = &caller;
  if (r.error().record_target) {
    d.root = std::string(root);
    d.path = std::string(path);
  }
  json body{{"error", r.error().error}};
  if (!r.error().message.empty()) body["message"] = r.error().message;
  return std::unexpected(
      finish_api_response(state, surface, head, static_cast<unsigned>(r.error().status), body, d));
}

ShortFileAnswer read_file_body(ApiState& state, http::ApiSurface surface, const http::RequestHead& head,
                               const Result<ReadRequest>& req) {
  GateHold gate(state);
  auto caller = authorize_caller(state, surface, head);
  if (!caller) return std::move(caller.error());
  if (!req) return finish_api_response(state, surface, head, 400, json{{"error", req.error()}}, authed_details(*caller));
  // The guard's lookup of the file may be the read's open.
  files::ReadOpening opening;
  auto target = authorize_file_operation(state, *caller, head, req->root, req->path, files::FileOperation::read);
  if (!target) return std::move(target.error());
  std::optional<platform::FileVersion> version;
  auto file = files::open_file_for_read(*target, &version);
  if (!file) return file_error_response(state, *caller, head, req->root, req->path, file.error(), "not a file");

  ReadAnswer a = read_opened_file(std::move(*file), *req, surface, read_caps(state), version);
  RequestDetails d = authed_details(*caller);
  d.root = req->root;
  d.path = req->path;
  if (a.raw) {
    // The raw answer is not JSON: it is recorded here and its headers are
    // written once the permit is given back.
    d.bytes = a.bytes;
    record_api_request(state, surface, head, 200, d, std::nullopt);
    return ShortFileAnswer([raw = std::move(*a.raw)]() mutable { return raw_response(std::move(raw)); });
  }
  if (a.status == 200) d.bytes = a.bytes;
  http::Response answer = a.text ? finish_api_text_response(state, surface, head, a.status, std::move(*a.text), d)
                                 : finish_api_response(state, surface, head, a.status, a.body, d);
  // The file is closed after the permit.
  return ShortFileAnswer([answer = std::move(answer), file = std::move(a.file)]() mutable {
    file.reset();
    return std::move(answer);
  });
}

http::Response list_directory_body(ApiState& state, http::ApiSurface surface, const http::RequestHead& head,
                                   const http::QueryMap& q) {
  GateHold gate(state);
  auto caller = authorize_caller(state, surface, head);
  if (!caller) return std::move(caller.error());
  const std::string root = query_value(q, "root"), path = query_value(q, "path");
  auto target = authorize_file_operation(state, *caller, head, root, path, files::FileOperation::read);
  if (!target) return std::move(target.error());
  auto failed = [&](const platform::HandleError& e) {
    return file_error_response(state, *caller, head, root, path, e, "not a directory");
  };
  if (!files::path_starts_with_ignore_case(target->canonical_target, target->canonical_root))
    return failed({platform::HandleErrorKind::escapes_root, {}});
  auto dir = files::open_folder_for_list(*target);
  if (!dir) return failed(dir.error());

  const fs::path folder = target->canonical_target;
  const access::AccessRuntime* runtime = gate.runtime;
  // An entry folder/name lies at or below a protected path only when that
  // path lies at or below the folder, or holds the folder itself: the
  // others are left out of the per-entry comparison.
  std::vector<const fs::path*> holders;
  if (runtime)
    for (const auto& p : runtime->read_protected)
      if (files::path_starts_with_ignore_case(p, folder) || files::path_starts_with_ignore_case(folder, p)) holders.push_back(&p);
  auto keep = [&](const platform::DirRecord& r) {
    if (!http::is_agent_surface(surface)) return access::check_legacy_target(runtime, folder / fs::path(r.name), false);
    if (r.reparse_point) return false;
    if (holders.empty()) return true;
    const fs::path full = folder / fs::path(r.name);
    for (const fs::path* p : holders)
      if (files::path_starts_with_ignore_case(full, *p)) return false;
    return true;
  };
  auto listing = list_opened_folder(*dir, static_cast<std::size_t>(state.limits.list_max_entries), keep);
  dir->reset();
  if (!listing) return failed(listing.error());
  RequestDetails d = authed_details(*caller);
  d.root = root;
  d.path = path;
  return finish_api_text_response(state, surface, head, 200, std::move(*listing), d);
}

namespace {

// Whether the request's bearer is the service's own probe credential, in
// force now (access::is_probe_token).
bool presents_probe_credential(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  if (!http::is_agent_surface(surface)) return false;
  auto runtime = state.access_runtime();
  if (!runtime) return false;
  auto header = authorization_header(head);
  auto secret = header ? bearer_secret(*header) : std::nullopt;
  return secret && access::is_probe_token(*runtime, sha256_digest_hex(*secret).digest);
}

}  // namespace

http::Response health_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head, bool probe) {
  GateHold gate(state);
  const json ok{{"ok", true}, {"version", "1"}};
  RequestDetails authed;
  authed.authed = true;
  if (probe) {
    record_auth_attempt(state.stats, true, true);
    return finish_api_response(state, surface, head, 200, ok, authed);
  }
  auto caller = authorize_caller(state, surface, head);
  if (!caller) return std::move(caller.error());
  return finish_api_response(state, surface, head, 200, ok, authed_details(*caller));
}

http::Response agent_fallback_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  auto caller = authorize_request(state, surface, head);
  record_auth_attempt(state.stats, caller.has_value(), true);
  RequestDetails d;
  d.authed = caller.has_value();
  if (caller) d.caller = &*caller;
  if (!caller) return finish_api_response(state, surface, head, auth_outcome_status(caller.error()),
                                          json{{"error", auth_outcome_error(caller.error())}}, d);
  if (head.allowed_methods.empty()) return finish_api_response(state, surface, head, 404, json{{"error", "not found"}}, d);
  // A known path asked with another method: the caller learns which.
  std::string allow;
  for (beast_http::verb m : head.allowed_methods) {
    if (!allow.empty()) allow += ", ";
    allow += std::string_view(beast_http::to_string(m));
  }
  http::Response answer = finish_api_response(state, surface, head, 405, json{{"error", "method not allowed"}, {"allow", allow}}, d);
  answer.set(beast_http::field::allow, allow);
  return answer;
}

boost::asio::awaitable<http::Response> read_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req) {
  auto pool = state->file_operation_semaphore;
  // The parameters are text work: read before the permit, answered (a 400)
  // under it, after the caller is authorized.
  ShortFileBody body = [parsed = parse_read_request(http::parse_query(req.head.query), surface, req.head)](
                           ApiState& s, http::ApiSurface surf, const http::RequestHead& head) {
    return read_file_body(s, surf, head, parsed);
  };
  co_return co_await run_short_file_body(std::move(state), surface, req, std::move(pool), std::move(body));
}

boost::asio::awaitable<http::Response> list_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req) {
  auto pool = state->file_operation_semaphore;
  ShortFileBody body = [q = http::parse_query(req.head.query)](ApiState& s, http::ApiSurface surf,
                                                               const http::RequestHead& head) {
    return list_directory_body(s, surf, head, q);
  };
  co_return co_await run_short_file_body(std::move(state), surface, req, std::move(pool), std::move(body));
}

boost::asio::awaitable<http::Response> health_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req) {
  // Matched as the request arrives: a busy server may keep it waiting for
  // a permit and the blocking pool past its credential's life.
  const bool probe = presents_probe_credential(*state, surface, req.head);
  auto pool = state->file_service_semaphore;
  auto job = [state, surface, head = req.head, probe] { return health_blocking(*state, surface, head, probe); };
  co_return co_await run_with_permit(std::move(pool), std::move(job));
}

boost::asio::awaitable<http::Response> agent_fallback_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                              http::Request& req) {
  auto pool = state->file_service_semaphore;
  co_return co_await run_body(std::move(state), surface, req, std::move(pool), &agent_fallback_blocking);
}

}  // namespace qv::api
