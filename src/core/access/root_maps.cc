#include "core/access/root_maps.h"

#include <set>

#include "core/stores/policy_rules.h"
#include "core/files/folders.h"

namespace qv::access {

namespace fs = std::filesystem;

namespace {

bool scope_allows(const stores::AgentTokenScopes& s, files::FileOperation op) {
  return op == files::FileOperation::search ? s.search : op == files::FileOperation::read ? s.read : s.write;
}

files::RootMap drive_roots_if_needed(const AccessRuntime& runtime, const stores::AccessPolicy& policy, files::FileOperation op) {
  return policy.mode_for(op) == stores::AccessMode::all_local ? files::list_roots(runtime.dev_data_dir) : files::RootMap{};
}

// A write entry that is a local folder and the same folder for read.
bool shares_local_workspace(const std::optional<files::RootMap>& read, const std::optional<files::RootMap>& write) {
  if (!read || !write) return false;
  for (const auto& [key, folder] : *write) {
    if (files::is_network_folder(folder)) continue;
    auto it = read->find(key);
    if (it != read->end() && files::paths_equal_exact(it->second, folder)) return true;
  }
  return false;
}

std::optional<files::RootMap> non_empty(files::RootMap m) {
  if (m.empty()) return std::nullopt;
  return m;
}

}  // namespace

std::optional<files::RootMap> authorized_roots_for_operation(const AccessRuntime& runtime, files::FileOperation op) {
  auto st = runtime.state.read();
  if (!st->policy) return std::nullopt;
  auto map = stores::filter_root_map(*st->policy, op, drive_roots_if_needed(runtime, *st->policy, op));
  if (!map) return std::nullopt;
  std::erase_if(*map, [&](const auto& entry) { return !files::is_unprotected_path(runtime.read_protected, entry.second); });
  return map;
}

files::RootMap collect_authorized_roots(const AccessRuntime& runtime) {
  files::RootMap out;
  for (files::FileOperation op : {files::FileOperation::read, files::FileOperation::search, files::FileOperation::write})
    if (auto m = authorized_roots_for_operation(runtime, op)) out.insert(m->begin(), m->end());
  return out;
}

std::optional<files::RootMap> effective_token_roots(const AccessRuntime& runtime, const stores::AccessPolicy& policy,
                                             const stores::AgentTokenRecord& token, files::FileOperation op) {
  if (!scope_allows(token.scopes, op)) return std::nullopt;
  auto base = stores::filter_root_map(policy, op, drive_roots_if_needed(runtime, policy, op));
  if (!base) return std::nullopt;
  files::RootMap out;
  if (!token.roots) {
    for (const auto& [alias, folder] : *base)
      if (files::is_unprotected_path(runtime.read_protected, folder)) out.emplace(alias, folder);
    return non_empty(std::move(out));
  }
  for (const std::string& key : *token.roots) {
    const std::size_t slash = key.find('/');
    const bool split = slash != std::string::npos && slash + 1 < key.size();
    const std::string alias = split ? key.substr(0, slash) : key;
    auto it = base->find(alias);
    if (it == base->end()) continue;
    if (split) {
      if (auto sub = files::resolve_authorized_subfolder(runtime.read_protected, runtime.write_protected, it->second,
                                                  std::string_view(key).substr(slash + 1), op))
        out.emplace(key, *sub);
    } else if (files::is_unprotected_path(runtime.read_protected, it->second)) {
      out.emplace(alias, it->second);
    }
  }
  return non_empty(std::move(out));
}

std::optional<files::RootMap> read_effective_token_roots(const AccessRuntime& runtime, const stores::AgentTokenRecord& token,
                                                  files::FileOperation op) {
  auto st = runtime.state.read();
  if (!st->policy) return std::nullopt;
  return effective_token_roots(runtime, *st->policy, token, op);
}

bool has_exec_workspace(const AccessRuntime& runtime, const stores::AgentTokenRecord& token) {
  if (!token.scopes.exec) return false;
  return shares_local_workspace(read_effective_token_roots(runtime, token, files::FileOperation::read),
                                read_effective_token_roots(runtime, token, files::FileOperation::write));
}

bool has_usable_agent_token(const AccessRuntime& runtime) {
  auto st = runtime.state.read();
  if (!st->policy || !stores::policy_can_authorize_anything(*st->policy)) return false;
  for (const stores::AgentTokenRecord& t : st->tokens) {
    if (!t.enabled) continue;
    for (files::FileOperation op : {files::FileOperation::search, files::FileOperation::read, files::FileOperation::write})
      if (effective_token_roots(runtime, *st->policy, t, op)) return true;
  }
  return false;
}

std::optional<std::string> token_store_fingerprint(const AccessRuntime& runtime) {
  auto st = runtime.state.read();
  if (st->tokens.empty()) return std::nullopt;
  const auto enabled = std::count_if(st->tokens.begin(), st->tokens.end(), [](const auto& t) { return t.enabled; });
  return std::to_string(st->store_counter) + ":" + std::to_string(st->tokens.size()) + ":" + std::to_string(enabled);
}

AgentTokenView build_agent_token_view(AccessRuntime& runtime, const stores::AccessPolicy* policy,
                                      const stores::AgentTokenRecord& token, bool exec_offered) {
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
  if (token.roots) v.roots = std::vector<std::string>(token.roots->begin(), token.roots->end());
  v.created_at = token.created_at;
  v.last_used_at = token.last_used_at;
  v.effective_search = maps[0].has_value();
  v.effective_read = maps[1].has_value();
  v.effective_write = maps[2].has_value();
  v.effective_exec = exec_offered && token.enabled && token.scopes.exec && shares_local_workspace(maps[1], maps[2]);
  std::set<std::string> keys;
  for (const auto& m : maps)
    if (m)
      for (const auto& [key, folder] : *m) keys.insert(key);
  v.effective_roots.assign(keys.begin(), keys.end());
  v.has_effective_grant = v.effective_search || v.effective_read || v.effective_write;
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
