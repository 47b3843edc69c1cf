#include "core/access/velk_identity.h"

#include <algorithm>
#include <mutex>

#include "core/base/secrets.h"
#include "core/base/time.h"

namespace qv::access {

namespace {

// True when the call may go on; the count stays raised when it may not.
bool count_identity_update(AccessRuntime& runtime, std::string_view token_id) {
  auto windows = runtime.identity_update_windows.lock();
  const auto now = runtime.monotonic_now();
  auto [it, created] = windows->try_emplace(std::string(token_id));
  auto& w = it->second;
  if (created) w = {now, 0};
  if (now - w.start >= kIdentityUpdateWindow) {
    w = {now, 1};
    return true;
  }
  return ++w.count <= kIdentityUpdatesPerWindow;
}

}  // namespace

VelkIdentityResult update_velk_identity(AccessRuntime& runtime, std::string_view token_id,
                                        std::string_view name) {
  auto valid = validate_display_name(name);
  if (!valid) return InvalidVelkName{valid.error()};
  if (!count_identity_update(runtime, token_id)) return VelkIdentityFailure::throttled;

  WriterLock gate(runtime.request_gate);
  WriterLock writer(runtime.token_write_lock);
  // Held from the copy to the installation, the save included, so that no
  // other change of the list (a last-used stamp among them) is lost.
  auto st = runtime.state.write();
  std::vector<stores::AgentTokenRecord> tokens = st->tokens;
  auto it = std::find_if(tokens.begin(), tokens.end(),
                         [&](const stores::AgentTokenRecord& t) { return t.id == token_id; });
  if (it == tokens.end()) return VelkIdentityFailure::missing_token;
  if (it->velk_name && *it->velk_name == *valid) return VelkIdentityChange{*valid, *valid, false};

  std::optional<std::string> previous = it->velk_name;
  if (previous) it->previous_velk_name = previous;
  it->velk_name = *valid;
  it->velk_name_updated_at = now_rfc3339_utc();
  if (!stores::write_agent_token_store(runtime.token_store_path, tokens))
    return VelkIdentityFailure::save_failed;
  st->tokens = std::move(tokens);
  ++st->store_counter;
  return VelkIdentityChange{*valid, std::move(previous), true};
}

}  // namespace qv::access
