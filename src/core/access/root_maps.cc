/*
 * Works out which named folders an operation may use, as maps from key to folder. The policy
 * filter gives the base map, read-protected roots are taken out, and for a token the result is
 * narrowed by its scopes and folder keys. Policy and tokens are read under the read lock of
 * runtime.state; effective_token_roots takes no lock itself and relies on its caller to keep the
 * policy alive. Without a policy nothing is granted.
 */
#include "core/access/root_maps.h"

#include <set>

#include "core/stores/policy_rules.h"
#include "core/files/folders.h"

namespace qv::access {

namespace fs = std::filesystem;

namespace {

// Any operation other than search and read needs the write scope.
bool scope_allows(const stores::AgentTokenScopes& s, files::FileOperation op) {
  return op == files::FileOperation::search ? s.search : op == files::FileOperation::read ? s.read : s.write;
}

// Drives are listed only in all_local mode; for the other modes the filter gets an empty map.
files::RootMap drive_roots_if_needed(const AccessRuntime& runtime, const stores::AccessPolicy& policy, files::FileOperation op) {
  return policy.mode_for(op) == stores::AccessMode::all_local ? files::list_roots(runtime.dev_data_dir) : files::RootMap{};
}

// Folds "no roots left" into nullopt, so has_usable_agent_token can test the optional alone.
std::optional<files::RootMap> non_empty(files::RootMap m) {
  if (m.empty()) return std::nullopt;
  return m;
}

}  // namespace

bool shares_local_workspace(const std::optional<files::RootMap>& read, const std::optional<files::RootMap>& write) {
  if (!read || !write) return false;
  for (const auto& [key, folder] : *write) {
    if (files::is_network_folder(folder)) continue;
    // Key and folder must both agree: "work" read as D:\a but written as D:\b does not count.
    auto it = read->find(key);
    if (it != read->end() && files::paths_equal_exact(it->second, folder)) return true;
  }
  return false;
}

std::optional<files::RootMap> authorized_roots_for_operation(const AccessRuntime& runtime, files::FileOperation op) {
  auto st = runtime.state.read();
  if (!st->policy) return std::nullopt;
  auto map = stores::filter_root_map(*st->policy, op, drive_roots_if_needed(runtime, *st->policy, op));
  if (!map) return std::nullopt;
  // The read list is applied for every operation, write included. The map may end up empty and is
  // returned as such, unlike in effective_token_roots.
  std::erase_if(*map, [&](const auto& entry) { return !files::is_unprotected_path(runtime.read_protected, entry.second); });
  return map;
}

files::RootMap collect_authorized_roots(const AccessRuntime& runtime) {
  files::RootMap out;
  // insert keeps an entry that is already there, so for a key in several maps the read folder
  // wins, then the search folder.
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
  // No key list means the token is not narrowed. A list that is present but empty grants nothing,
  // as the loop below adds no entry.
  if (!token.roots) {
    for (const auto& [alias, folder] : *base)
      if (files::is_unprotected_path(runtime.read_protected, folder)) out.emplace(alias, folder);
    return non_empty(std::move(out));
  }
  for (const std::string& key : *token.roots) {
    const std::size_t slash = key.find('/');
    // "work/src/lib" splits into alias "work" and subfolder "src/lib". "work/" has nothing after
    // the slash and is looked up whole.
    const bool split = slash != std::string::npos && slash + 1 < key.size();
    const std::string alias = split ? key.substr(0, slash) : key;
    auto it = base->find(alias);
    // Keys the policy does not grant are skipped, so a token can narrow the policy but not widen
    // it.
    if (it == base->end()) continue;
    if (split) {
      // Stored under the full key, so a token holding just "work/src" gets no entry for "work". A
      // subfolder that does not resolve is left out and the other keys go on.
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
  // Has to stay in scope during the call below, which works on a reference into it.
  auto st = runtime.state.read();
  if (!st->policy) return std::nullopt;
  return effective_token_roots(runtime, *st->policy, token, op);
}

bool has_exec_workspace(const AccessRuntime& runtime, const stores::AgentTokenRecord& token) {
  // The exec scope alone is not enough: without the read and write scopes one of the maps is
  // nullopt and the answer is false.
  if (!token.scopes.exec) return false;
  return shares_local_workspace(read_effective_token_roots(runtime, token, files::FileOperation::read),
                                read_effective_token_roots(runtime, token, files::FileOperation::write));
}

bool has_usable_agent_token(const AccessRuntime& runtime) {
  // Held for the whole scan, which is why the loop calls effective_token_roots directly and not
  // the variant that locks again.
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
  // With store_counter 7 and three tokens, two of them enabled, the text is "7:3:2".
  return std::to_string(st->store_counter) + ":" + std::to_string(st->tokens.size()) + ":" + std::to_string(enabled);
}

}  // namespace qv::access
