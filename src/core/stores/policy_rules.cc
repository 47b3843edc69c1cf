/*
 * Turns an access policy into the roots that one operation may reach. Both larger functions ask
 * the policy for its mode for the operation and settle folder mode through
 * policy_allows_root_operation, so the filter and the yes-or-no question agree on grants.
 */
#include "core/stores/policy_rules.h"

namespace qv::stores {

namespace {

bool grant_flag(const FolderGrant& g, files::FileOperation op) {
  switch (op) {
    case files::FileOperation::search: return g.search;
    case files::FileOperation::read: return g.read;
    case files::FileOperation::write: return g.write;
  }
  // An operation without a case above is refused.
  return false;
}

constexpr files::FileOperation kOperations[] = {files::FileOperation::search, files::FileOperation::read, files::FileOperation::write};

}  // namespace

bool policy_allows_root_operation(const AccessPolicy& policy, std::string_view alias, files::FileOperation op) {
  if (!policy.roots.contains(std::string(alias))) return false;
  if (!policy.folder_grants) return true;
  auto it = policy.folder_grants->find(std::string(alias));
  // Once a grant map exists, a root without an entry in it gets nothing: with a grant for "docs"
  // alone, a root "src" is refused even for search.
  return it != policy.folder_grants->end() && grant_flag(it->second, op);
}

std::optional<files::RootMap> filter_root_map(const AccessPolicy& policy, files::FileOperation op, const files::RootMap& drive_roots) {
  switch (policy.mode_for(op)) {
    case AccessMode::off: return std::nullopt;
    case AccessMode::folders: {
      files::RootMap out;
      for (const auto& [alias, folder] : policy.roots)
        if (policy_allows_root_operation(policy, alias, op)) out.emplace(alias, folder);
      return out;
    }
    case AccessMode::all_local: break;
  }
  if (policy.mode == FolderScope::folders) return std::nullopt;
  files::RootMap out;
  for (const auto& [alias, folder] : drive_roots)
    if (!policy.disks || policy.disks->contains(alias)) out.emplace(alias, folder);
  for (const auto& [alias, folder] : policy.network_roots) out.emplace(alias, folder);  // keeps a drive's entry
  return out;
}

bool policy_can_authorize_anything(const AccessPolicy& policy) {
  // Without listed roots, folder mode has nothing to offer, so only all_local under full scope can
  // count.
  if (policy.roots.empty()) {
    if (policy.mode != FolderScope::full) return false;
    for (files::FileOperation op : kOperations)
      if (policy.mode_for(op) == AccessMode::all_local) return true;
    return false;
  }
  for (files::FileOperation op : kOperations) {
    switch (policy.mode_for(op)) {
      case AccessMode::off: break;
      case AccessMode::folders:
        for (const auto& [alias, folder] : policy.roots)
          if (policy_allows_root_operation(policy, alias, op)) return true;
        break;
      case AccessMode::all_local:
        // Mode and scope decide alone; the disks are not looked at, so this can be true while
        // filter_root_map gives an empty map.
        if (policy.mode == FolderScope::full) return true;
        break;
    }
  }
  return false;
}

}  // namespace qv::stores
