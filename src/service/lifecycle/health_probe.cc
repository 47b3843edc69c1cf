#include "service/lifecycle/health_probe.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/base/blocking.h"
#include "core/base/text.h"

namespace qv::service {

namespace asio = boost::asio;

namespace {

constexpr http::LocalHttpLimits kProbeLimits{std::chrono::milliseconds(5000), 16384};

}  // namespace


Status judge_health_answer(std::string_view bytes, const http::ParsedAnswer& answer, std::string_view path,
                           std::string_view expected_version) {
  if (!answer.header_done && !answer.malformed)
    return fail(fmt::format(
        "stage=status incomplete HTTP response (path={}, received={}B, status=\"{}\")", path,
        bytes.size(), http::status_line_excerpt(bytes)));
  if (!answer.header_done || answer.status != 200)
    return fail(fmt::format("stage=status unexpected HTTP status \"{}\" (path={})",
                            http::status_line_excerpt(bytes), path));
  if (!answer.complete && answer.chunked)
    return fail(fmt::format("stage=body incomplete chunked payload ({}B, path={})",
                            bytes.size() - answer.head_bytes, path));
  if (!answer.complete && answer.content_length)
    return fail(fmt::format("stage=body truncated payload (got {}B, expected {}B, path={})",
                            answer.body.size(), *answer.content_length, path));
  // A body that runs to the close is judged on what arrived.
  auto value = nlohmann::json::parse(answer.body, nullptr, false);
  bool healthy = value.is_object() && value.contains("ok") && value["ok"].is_boolean() &&
                 value["ok"].get<bool>() && value.contains("version") &&
                 value["version"].is_string() &&
                 value["version"].get_ref<const std::string&>() == expected_version;
  if (!healthy)
    return fail(fmt::format("stage=body invalid health payload ({}B, path={})", answer.body.size(), path));
  return {};
}

namespace {

http::LocalRequest health_request(std::uint16_t port, std::string_view path, std::string_view credential) {
  return http::local_get_request(path, {{"Host", fmt::format("127.0.0.1:{}", port)},
                                  {"Authorization", fmt::format("Bearer {}", credential)},
                                  {"Connection", "close"}});
}

Status judge_outcome(const http::LocalHttpOutcome& out, std::string_view path,
                     std::string_view expected_version) {
  if (out.timed_out) {
    std::string status = out.bytes.empty()
                             ? std::string()
                             : fmt::format(", status=\"{}\"", http::status_line_excerpt(out.bytes));
    return fail(fmt::format("timeout after {}ms at stage={} (path={}, received={}B{})",
                            kProbeLimits.deadline.count(), http::stage_name(out.stage), path,
                            out.bytes.size(), status));
  }
  if (out.error) {
    std::string err = http::io_error_text(*out.error);
    if (out.stage == http::LocalHttpOutcome::Stage::read)
      return fail(fmt::format("stage=read received={}B error={} (path={})", out.bytes.size(), err, path));
    return fail(fmt::format("stage={} error={} (path={})", http::stage_name(out.stage), err, path));
  }
  return judge_health_answer(out.bytes, out.answer, path, expected_version);
}

}  // namespace

HealthProbe probe_api_health_blocking(std::uint16_t port, std::string path, std::string credential,
                                      std::string expected_version) {
  auto out = http::local_http_exchange_blocking(port, health_request(port, path, credential), kProbeLimits);
  HealthProbe probe{judge_outcome(out, path, expected_version)};
  probe.no_listener = out.error && !out.timed_out && out.stage == http::LocalHttpOutcome::Stage::connect;
  probe.timed_out = out.timed_out;
  return probe;
}

namespace {

// Withdraws the probe credential when the probe ends, unless a newer
// probe has replaced it meanwhile. A request the prober gave up on may
// still wait in the server: its credential then runs out on its own.
struct ProbeCredential {
  access::IssuedProbe issued;
  bool keep = false;
  ~ProbeCredential() {
    if (keep) return;
    auto slot = issued.runtime->probe_token.lock();
    if (*slot && (*slot)->digest == issued.digest) slot->reset();
  }
};

}  // namespace

asio::awaitable<HealthProbe> probe_local_api_health(std::shared_ptr<access::AccessRuntime> access,
                                                    const api::ApiState& api, std::uint16_t port) {
  const bool agent_surface = access && !access->state.read()->tokens.empty();
  auto probe = [port](std::string path, std::string credential, std::string version) {
    return async::run_blocking([=] { return probe_api_health_blocking(port, path, credential, version); });
  };
  std::optional<HealthProbe> result;
  if (agent_surface) {
    ProbeCredential credential{access::issue_probe_token(access)};
    result = co_await probe("/agent/v1/health", credential.issued.secret, "1");
    credential.keep = result && result->timed_out;
  } else if (api.legacy_api_enabled.load()) {
    result = co_await probe("/api/health?compact=1", api.legacy_token(), "0.3");
  } else {
    co_return HealthProbe{fail(std::string("no local API surface enabled (agent=false, legacy=false)"))};
  }
  if (!result) co_return HealthProbe{fail(std::string("stage=connect error=Other (probe job ended without an answer)"))};
  co_return std::move(*result);
}

}  // namespace qv::service
