#include "core/api/file_access_view.h"

#include "core/stores/policy_rules.h"
#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/folders.h"

namespace qv::api {
namespace {

namespace fs = std::filesystem;

bool under_any(const fs::path& folder, const files::RootMap& areas) {
  for (const auto& [alias, area] : areas)
    if (files::path_starts_with_ignore_case(folder, area)) return true;
  return false;
}

}  // namespace

bool any_root_allows(const std::map<std::string, std::string>& roots, const stores::AccessPolicy& policy,
                     files::FileOperation op) {
  for (const auto& [alias, folder] : roots)
    if (stores::policy_allows_root_operation(policy, alias, op)) return true;
  return false;
}

bool same_canonical_path(const fs::path& a, const fs::path& b) {
  auto ca = files::canonical_path(a);
  auto cb = files::canonical_path(b);
  if (!ca || !cb) return false;
  return files::paths_equal_exact(*ca, *cb);
}

nlohmann::json json_string_array(const std::vector<std::string>& texts) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

stores::BridgeConfig current_file_access_view(ApiState& state) {
  stores::BridgeConfig view = read_api_state(state);
  auto runtime = state.access_runtime();
  if (!runtime) return view;
  auto st = runtime->state.read();
  if (st->store_unreadable) {
    view.roots.clear();
    view.read_only = true;
    return view;
  }
  if (!st->policy) return view;
  const stores::AccessPolicy& policy = *st->policy;

  switch (policy.read) {
    case stores::AccessMode::off:
      view.roots.clear();
      break;
    case stores::AccessMode::folders:
      if (policy.mode == stores::FolderScope::folders) {
        view.roots.clear();
        for (const auto& [alias, folder] : policy.roots)
          if (stores::policy_allows_root_operation(policy, alias, files::FileOperation::read)) view.roots[alias] = folder.string();
      } else {
        std::erase_if(view.roots, [&](const auto& kv) {
          auto it = policy.roots.find(kv.first);
          return !stores::policy_allows_root_operation(policy, kv.first, files::FileOperation::read) || it == policy.roots.end() ||
                 !same_canonical_path(kv.second, it->second);
        });
      }
      break;
    case stores::AccessMode::all_local: {
      auto readable = stores::filter_root_map(policy, files::FileOperation::read, files::list_roots(runtime->dev_data_dir));
      files::RootMap areas = readable.value_or(files::RootMap{});
      std::erase_if(view.roots, [&](const auto& kv) {
        fs::path folder = kv.second;
        if (under_any(folder, areas)) return false;
        auto longer = files::canonical_long_path(folder);
        return !(longer && under_any(*longer, areas));
      });
      break;
    }
  }
  std::erase_if(view.roots, [&](const auto& kv) {
    for (const auto& p : runtime->read_protected)
      if (files::path_starts_with_ignore_case(fs::path(kv.second), p)) return true;
    return false;
  });

  if (!(view.read_only && st->preserve_legacy_read_only)) {
    if (policy.write == stores::AccessMode::off) {
      view.read_only = true;
    } else if (policy.write == stores::AccessMode::folders && policy.mode == stores::FolderScope::folders) {
      view.read_only = !any_root_allows(view.roots, policy, files::FileOperation::write);
    }
  }
  return view;
}

}  // namespace qv::api
