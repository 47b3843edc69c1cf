/*
 * Combines a token's stored record with the roots worked out for it under the current policy, then
 * writes that view as JSON. The root maps are computed once per operation, and the effective flags
 * and the merged key list are all derived from those same three maps, so they agree with each
 * other.
 */
#include "core/access/token_view.h"

#include <set>

#include "core/access/root_maps.h"

namespace qv::access {

AgentTokenView build_agent_token_view(AccessRuntime& runtime, const stores::AccessPolicy* policy,
                                      const stores::AgentTokenRecord& token, bool exec_offered) {
  // Indexed in the order search, read, write. Without a policy all three stay empty, and so every
  // effective flag below is false.
  std::optional<files::RootMap> maps[3];
  if (policy) {
    maps[0] = effective_token_roots(runtime, *policy, token, files::FileOperation::search);
    maps[1] = effective_token_roots(runtime, *policy, token, files::FileOperation::read);
    maps[2] = effective_token_roots(runtime, *policy, token, files::FileOperation::write);
  }
  AgentTokenView v;
  v.id = token.id;
  v.velk_name = token.velk_name;
  v.previous_velk_name = token.previous_velk_name;
  v.velk_name_updated_at = token.velk_name_updated_at;
  v.note = token.note;
  v.token_hint = token.token_hint;
  v.enabled = token.enabled;
  v.scopes = token.scopes;
  // Absent roots stay absent instead of becoming an empty list, because a token without keys is
  // given every usable root.
  if (token.roots) v.roots = std::vector<std::string>(token.roots->begin(), token.roots->end());
  v.created_at = token.created_at;
  v.last_used_at = token.last_used_at;
  v.effective_search = maps[0].has_value();
  v.effective_read = maps[1].has_value();
  v.effective_write = maps[2].has_value();
  // Exec needs the offer, an enabled token, its own scope, and one local folder that is both
  // readable and writable.
  v.effective_exec = exec_offered && token.enabled && token.scopes.exec && shares_local_workspace(maps[1], maps[2]);
  // The set removes duplicates and sorts: search {b, a} with read {b} gives a, b.
  std::set<std::string> keys;
  for (const auto& m : maps)
    if (m)
      for (const auto& [key, folder] : *m) keys.insert(key);
  v.effective_roots.assign(keys.begin(), keys.end());
  // Exec needs no term of its own, as it already requires both a read and a write map.
  v.has_effective_grant = v.effective_search || v.effective_read || v.effective_write;
  // Only the presence of a pending secret is reported; the secret itself never enters the view.
  v.has_pending_secret = runtime.pending_secrets.lock()->contains(token.id);
  return v;
}

json::Value agent_token_view_to_json(const AgentTokenView& v) {
  using json::Value;
  auto text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); };
  Value out = Value::object();
  out["id"] = v.id;
  out["velk_name"] = text(v.velk_name);
  out["previous_velk_name"] = text(v.previous_velk_name);
  out["velk_name_updated_at"] = text(v.velk_name_updated_at);
  out["note"] = v.note;
  out["token_hint"] = v.token_hint;
  out["enabled"] = v.enabled;
  out["scopes"] = Value{{"search", v.scopes.search}, {"read", v.scopes.read}, {"write", v.scopes.write},
                        {"exec", v.scopes.exec}};
  // Null means that the record has no root list, which readers can tell from an empty array.
  out["roots"] = v.roots ? Value(*v.roots) : Value(nullptr);
  out["created_at"] = v.created_at;
  out["last_used_at"] = text(v.last_used_at);
  out["effective_search"] = v.effective_search;
  out["effective_read"] = v.effective_read;
  out["effective_write"] = v.effective_write;
  out["effective_exec"] = v.effective_exec;
  out["effective_roots"] = v.effective_roots;
  out["has_effective_grant"] = v.has_effective_grant;
  out["has_pending_secret"] = v.has_pending_secret;
  return out;
}

}  // namespace qv::access
