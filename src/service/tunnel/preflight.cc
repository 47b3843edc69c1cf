/*
 * Finds the Tailscale tool, runs its status command and condenses the output into one state with
 * supporting details. check_tailscale_preflight does the outside work and the caching, while
 * preflight_answer only judges the values it is given. The cache lock is held for the lookup and
 * again for the store, but not while the tool runs, so simultaneous callers may each run it and
 * the last one to finish sets the cached answer.
 */
#include "service/tunnel/preflight.h"

#include "core/base/text.h"
#include "core/base/time.h"
#include "service/state/service_controller.h"
#include "service/tunnel/tailscale_status.h"
#include "service/tunnel/tool_locate.h"
#include "service/tunnel/tool_report.h"
#include "service/tunnel/tool_runner.h"

namespace qv::service::tunnel {

namespace {

using namespace std::chrono_literals;

std::string_view state_word(PreflightState s) {
  switch (s) {
    case PreflightState::not_installed: return "not_installed";
    case PreflightState::logged_out: return "logged_out";
    case PreflightState::out_of_sync: return "out_of_sync";
    case PreflightState::https_disabled: return "https_disabled";
    case PreflightState::ready: return "ready";
    case PreflightState::unknown: return "unknown";
  }
  return "unknown";
}

// Blank entries don't count: ["", " "] gives false, and so does a missing or non-array value.
bool has_cert_domain(const nlohmann::json& status) {
  auto it = status.find("CertDomains");
  if (it == status.end() || !it->is_array()) return false;
  for (const auto& d : *it)
    if (d.is_string() && !trim_white_space(d.get<std::string>()).empty()) return true;
  return false;
}

}  // namespace

nlohmann::ordered_json preflight_answer(bool installed, const std::optional<nlohmann::json>& status,
                                        const std::string& checked_at) {
  // An installed tool without a usable status keeps "unknown", since the block below is then
  // skipped.
  PreflightState state = installed ? PreflightState::unknown : PreflightState::not_installed;
  nlohmann::ordered_json backend = nullptr;
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  bool issue = false;
  if (installed && status) {
    const nlohmann::json& s = *status;
    const bool object = s.is_object();
    std::optional<std::string> backend_text;
    if (object)
      if (auto it = s.find("BackendState"); it != s.end() && it->is_string()) backend_text = it->get<std::string>();
    if (backend_text) backend = *backend_text;
    TailscaleHealth health = classify_tailscale_health(s);
    for (const auto& w : health.warnings) warnings.push_back(w);
    // Only an explicit false for Online counts as offline; a missing or mistyped value is no
    // evidence either way.
    bool offline = false;
    if (object)
      if (auto self = s.find("Self"); self != s.end() && self->is_object())
        if (auto online = self->find("Online"); online != self->end() && online->is_boolean())
          offline = !online->get<bool>();
    issue = health.coordination_issue || offline;
    // The order sets the priority. With a BackendState of "Stopped" and Online false the state is
    // "logged_out", although coordination_issue is still true. A missing BackendState passes on to
    // the next test.
    if (backend_text && *backend_text != "Running") state = PreflightState::logged_out;
    else if (issue) state = PreflightState::out_of_sync;
    else if (object && has_cert_domain(s)) state = PreflightState::ready;
    else state = PreflightState::https_disabled;
  }
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["state"] = state_word(state);
  v["backend_state"] = backend;
  v["health_warnings"] = warnings;
  v["coordination_issue"] = issue;
  v["checked_at"] = checked_at;
  return v;
}

nlohmann::ordered_json check_tailscale_preflight(service::ServiceController& c, bool force) {
  if (!c.home.production()) return nullptr;
  const auto now = std::chrono::steady_clock::now();
  if (force) {
    clear_tunnel_status_cache(c);
  } else {
    auto cache = c.preflight_cache.lock();
    if (cache->answer) {
      const bool ready = (*cache->answer)["state"] == "ready";
      // `now` was taken before the lock, so another caller may have stored a newer answer
      // meanwhile; the first comparison treats that answer as fresh.
      if (now < cache->stored_at || now - cache->stored_at < (ready ? 30s : 10s)) return *cache->answer;
    }
  }
  auto tool = locate_tool_executable(TunnelTool::tailscale);
  std::optional<nlohmann::json> status;
  if (tool)
    if (auto out = run_tool_with_timeout(*tool, {"status", "--json"})) {
      // Exceptions are turned off, so malformed output leaves `status` empty instead of throwing.
      auto parsed = nlohmann::json::parse(*out, nullptr, false);
      if (!parsed.is_discarded()) status = std::move(parsed);
    }
  nlohmann::ordered_json answer = preflight_answer(tool.has_value(), status, now_rfc3339_utc());
  auto cache = c.preflight_cache.lock();
  cache->answer = answer;
  // The clock is read again because the tool run may have taken seconds, which would otherwise
  // shorten the answer's life.
  cache->stored_at = std::chrono::steady_clock::now();
  return answer;
}

}  // namespace qv::service::tunnel
