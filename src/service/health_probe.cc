#include "service/health_probe.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/base/blocking.h"
#include "core/base/text.h"

namespace qv {

namespace asio = boost::asio;

namespace {

constexpr RawHttpLimits kProbeLimits{std::chrono::milliseconds(5000), 2048, 16384};

}  // namespace


Status judge_health_answer(std::string_view answer, std::string_view path,
                           std::string_view expected_version) {
  auto header_end = answer.size() < 4 ? std::string_view::npos : answer.find("\r\n\r\n");
  if (header_end == std::string_view::npos)
    return fail(fmt::format(
        "stage=status incomplete HTTP response (path={}, received={}B, status=\"{}\")", path,
        answer.size(), status_line_excerpt(answer)));
  std::string header = utf8_lossy(answer.substr(0, header_end + 4));
  std::string status = status_line_excerpt(header);
  if (status.size() < 12 || !(status.starts_with("HTTP/1.1 200") || status.starts_with("HTTP/1.0 200")))
    return fail(fmt::format("stage=status unexpected HTTP status \"{}\" (path={})", status, path));
  std::string_view raw_body = answer.substr(header_end + 4);
  std::string body;
  if (is_chunked_transfer(header)) {
    auto decoded = decode_chunked_body(raw_body);
    if (!decoded)
      return fail(fmt::format("stage=body incomplete chunked payload ({}B, path={})",
                              raw_body.size(), path));
    body = std::move(*decoded);
  } else if (auto len = find_content_length(header)) {
    if (raw_body.size() < *len)
      return fail(fmt::format("stage=body truncated payload (got {}B, expected {}B, path={})",
                              raw_body.size(), *len, path));
    body = std::string(raw_body.substr(0, *len));
  } else {
    body = std::string(raw_body);
  }
  auto value = nlohmann::json::parse(body, nullptr, false);
  bool healthy = value.is_object() && value.contains("ok") && value["ok"].is_boolean() &&
                 value["ok"].get<bool>() && value.contains("version") &&
                 value["version"].is_string() &&
                 value["version"].get_ref<const std::string&>() == expected_version;
  if (!healthy)
    return fail(fmt::format("stage=body invalid health payload ({}B, path={})", body.size(), path));
  return {};
}

namespace {

std::string health_request(std::uint16_t port, std::string_view path, std::string_view credential) {
  return fmt::format(
      "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nConnection: close\r\n\r\n",
      path, port, credential);
}

Status judge_outcome(const RawHttpOutcome& out, std::string_view path,
                     std::string_view expected_version) {
  if (out.timed_out) {
    std::string status = out.bytes.empty()
                             ? std::string()
                             : fmt::format(", status=\"{}\"", status_line_excerpt(out.bytes));
    return fail(fmt::format("timeout after {}ms at stage={} (path={}, received={}B{})",
                            kProbeLimits.deadline.count(), stage_name(out.stage), path,
                            out.bytes.size(), status));
  }
  if (out.error) {
    std::string err = io_error_text(*out.error);
    if (out.stage == RawHttpOutcome::Stage::Read)
      return fail(fmt::format("stage=read received={}B error={} (path={})", out.bytes.size(), err, path));
    return fail(fmt::format("stage={} error={} (path={})", stage_name(out.stage), err, path));
  }
  return judge_health_answer(out.bytes, path, expected_version);
}

}  // namespace

Status probe_api_health_blocking(std::uint16_t port, std::string path, std::string credential,
                                 std::string expected_version) {
  auto out = raw_http_exchange_blocking(port, health_request(port, path, credential), kProbeLimits);
  return judge_outcome(out, path, expected_version);
}

namespace {

// Withdraws the probe credential when the probe ends, unless a newer
// probe has replaced it meanwhile.
struct ProbeCredential {
  IssuedProbe issued;
  ~ProbeCredential() {
    auto slot = issued.runtime->probe_token.lock();
    if (*slot && (*slot)->digest == issued.digest) slot->reset();
  }
};

}  // namespace

asio::awaitable<Status> probe_local_api_health(std::shared_ptr<AccessRuntime> access,
                                               const ApiState& api, std::uint16_t port) {
  const bool agent_surface = access && !access->state.read()->tokens.empty();
  auto probe = [port](std::string path, std::string credential, std::string version) {
    return async::run_blocking([=] { return probe_api_health_blocking(port, path, credential, version); });
  };
  std::optional<Status> result;
  if (agent_surface) {
    ProbeCredential credential{issue_probe_token(access)};
    result = co_await probe("/agent/v1/health", credential.issued.secret, "1");
  } else if (api.legacy_api_enabled.load()) {
    result = co_await probe("/api/health?compact=1", api.legacy_token(), "0.3");
  } else {
    co_return fail(std::string("no local API surface enabled (agent=false, legacy=false)"));
  }
  if (!result) co_return fail(std::string("stage=connect error=Other (probe job ended without an answer)"));
  co_return std::move(*result);
}

}  // namespace qv
