#include "core/api/endpoints/write.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/access/access_runtime.h"
#include "core/base/aside.h"
#include "core/base/text.h"
#include "core/api/admission.h"
#include "core/api/api_server.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/endpoints/files.h"
#include "core/api/file_errors.h"
#include "core/api/finish.h"
#include "core/api/read_file.h"
#include "core/files/replace_file.h"
#include "core/files/components.h"
#include "core/base/encoding.h"

namespace qv::api {

namespace {

using nlohmann::json;

constexpr std::string_view kEditVersionPrefix = "sha256-";
constexpr std::string_view kEditVersionChanged = "edit version changed; reread";
// The members a write reads (the legacy surface ignores `if_version`).
constexpr std::string_view kWriteMembers[] = {"root", "path", "content", "encoding", "if_version"};

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }


// The write's answers, each with the request's root and path.
struct WriteContext {
  ApiState& state;
  const Caller& caller;
  const http::RequestHead& head;
  std::string root;
  std::string path;

  RequestDetails details(std::optional<std::uint64_t> bytes = std::nullopt) const {
    RequestDetails d = authed_details(caller, bytes);
    d.root = root;
    d.path = path;
    return d;
  }
  http::Response error_response(unsigned status, std::string_view text) const {
    return finish_api_response(state, caller.surface, head, status, json{{"error", text}}, details());
  }
  http::Response file_error(const platform::HandleError& e) const {
    return file_error_response(state, caller, head, root, path, e, std::nullopt);
  }
};

// The current file must still have the content the agent read, else the
// refusal.
std::expected<void, http::Response> check_edit_version(const WriteContext& ctx, const files::ResolvedTarget& write_target,
                                                 const std::string& expected) {
  auto refuse = [](http::Response r) { return std::expected<void, http::Response>(std::unexpect, std::move(r)); };
  auto target = authorize_file_operation(ctx.state, ctx.caller, ctx.head, ctx.root, ctx.path, files::FileOperation::read);
  if (!target) return refuse(std::move(target.error()));
  if (!files::paths_equal_exact(target->canonical_target, write_target.canonical_target))
    return refuse(ctx.error_response(409, kPathChangedRetry));
  auto file = files::open_file_for_read(*target);
  if (!file) {
    if (file.error().kind == platform::HandleErrorKind::not_found)
      return refuse(ctx.error_response(412, kEditVersionChanged));
    return refuse(ctx.file_error(file.error()));
  }
  const std::uint64_t cap = ctx.state.limits.agent_read_max_bytes;
  auto hash = files::hash_file_contents(*file, cap == UINT64_MAX ? cap : cap + 1);
  if (!hash) return refuse(ctx.file_error({platform::HandleErrorKind::io, hash.error()}));
  if (hash->bytes > cap ||
      std::string(kEditVersionPrefix) + hex_lower(hash->digest) != ascii_lower(expected))
    return refuse(ctx.error_response(412, kEditVersionChanged));
  return {};
}

}  // namespace

std::optional<std::string> decode_base64_content(std::string_view content) {
  std::string compact;
  compact.reserve(content.size());
  for (char c : content)
    if (!is_ascii_white_space(c)) compact += c;
  auto bytes = base64_decode(compact);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool parse_edit_version(std::string_view text) {
  if (text.size() != kEditVersionPrefix.size() + 64 || !text.starts_with(kEditVersionPrefix)) return false;
  for (char c : text.substr(kEditVersionPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

http::Response write_file_blocking(ApiState& state, Caller& caller, const http::RequestHead& head, const json& body) {
  const http::ApiSurface surface = caller.surface;
  GateHold gate(state);
  std::shared_lock<SharedMutex> legacy_gate;
  if (!http::is_agent_surface(surface)) legacy_gate = std::shared_lock(state.legacy_token_gate);
  if (!recheck_caller(state, caller, head)) return unauthorized_response(state, surface, head);

  WriteContext ctx{state, caller, head, string_member_or(body, "root"), string_member_or(body, "path")};
  if (auto refusal = unknown_member_refusal(body, kWriteMembers, "invalid write request"))
    return finish_api_response(state, surface, head, 400, std::move(*refusal), ctx.details());
  auto target = authorize_file_operation(state, caller, head, ctx.root, ctx.path, files::FileOperation::write);
  if (!target) return std::move(target.error());

  const std::string encoding = string_member_or(body, "encoding", "text");
  if (http::is_agent_surface(surface) && encoding != "text" && encoding != "base64")
    return ctx.error_response(400, "encoding must be text or base64");
  const json* content = nullptr;
  if (body.is_object())
    if (auto it = body.find("content"); it != body.end() && it->is_string()) content = &*it;
  if (!content) return ctx.error_response(400, "content must be a string");
  // Text is written from the body's own string, never copied.
  std::string_view bytes = content->get_ref<const std::string&>();
  std::optional<std::string> decoded;
  if (encoding != "text") {
    decoded = decode_base64_content(bytes);
    if (!decoded) return ctx.error_response(400, "bad content encoding");
    bytes = *decoded;
  }
  if (bytes.size() > state.limits.write_max_bytes) {
    json answer = too_large_detail("the content", state.limits.write_max_bytes);
    answer["error"] = "content too large";
    return finish_api_response(state, surface, head, 413, std::move(answer), ctx.details());
  }

  const json* if_version = nullptr;
  if (http::is_agent_surface(surface) && body.is_object())
    if (auto it = body.find("if_version"); it != body.end() && !it->is_null()) if_version = &*it;
  std::unique_lock<SharedMutex> exclusive_edit;
  std::shared_lock<SharedMutex> shared_edit;
  if (if_version) {
    exclusive_edit = std::unique_lock(state.edit_lock);
    if (!if_version->is_string() || !parse_edit_version(if_version->get_ref<const std::string&>()))
      return ctx.error_response(400, "invalid edit version");
    if (auto same = check_edit_version(ctx, *target, if_version->get<std::string>()); !same)
      return std::move(same.error());
  } else {
    shared_edit = std::shared_lock(state.edit_lock);
  }

  // The digest of a large content takes about as long as the file's
  // flush: it is worked out on another pool thread meanwhile.
  std::optional<async::Aside<std::string>> version;
  if (http::is_agent_surface(surface)) version.emplace([bytes] { return edit_version_of(bytes); });
  if (auto written = files::write_bytes_replacing(*target, bytes); !written) return ctx.file_error(written.error());
  if (gate.runtime)
    if (auto control = gate.runtime->index_control()) control->cancel_index_jobs();

  json answer{{"bytes", bytes.size()}, {"ok", true}};
  if (version) answer["edit_version"] = version->take();
  return finish_api_response(state, surface, head, 200, answer, ctx.details(bytes.size()));
}

boost::asio::awaitable<http::Response> write_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req) {
  const std::uint64_t limit = write_body_limit(state->limits.write_max_bytes);
  auto pool = state->file_operation_semaphore;
  return run_admitted_body(std::move(state), surface, req, limit, std::move(pool), &write_file_blocking);
}

}  // namespace qv::api
