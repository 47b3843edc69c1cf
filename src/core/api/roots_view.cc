#include "core/api/roots_view.h"

#include "core/access/root_maps.h"
#include "core/exec/exec_runtime.h"
#include "core/files/components.h"

namespace qv::api {

namespace {

constexpr files::FileOperation kOperations[] = {files::FileOperation::search, files::FileOperation::read, files::FileOperation::write};

std::vector<std::string> names_of(const std::optional<files::RootMap>& roots) {
  std::vector<std::string> out;
  if (roots)
    for (const auto& [name, folder] : *roots) out.push_back(name);
  return out;
}

}  // namespace

RootClasses classify_root_folders(const access::AccessRuntime& runtime, const stores::AgentTokenRecord& token) {
  files::RootMap merged;
  for (files::FileOperation op : kOperations)
    if (auto roots = access::read_effective_token_roots(runtime, token, op))
      merged.insert(roots->begin(), roots->end());  // an existing name keeps its folder
  RootClasses out;
  for (const auto& [name, folder] : merged) {
    if (files::is_network_folder(folder)) out.network.push_back(name);
    else if (files::is_drive_root(folder)) out.drive_roots.push_back(name);
  }
  return out;
}

nlohmann::json roots_view(const access::AccessRuntime& runtime, const stores::AgentTokenRecord& token, const exec::ExecRuntime* exec) {
  const RootClasses classes = classify_root_folders(runtime, token);
  nlohmann::json roots = nlohmann::json::object();
  roots["search"] = names_of(access::read_effective_token_roots(runtime, token, files::FileOperation::search));
  roots["read"] = names_of(access::read_effective_token_roots(runtime, token, files::FileOperation::read));
  roots["write"] = names_of(access::read_effective_token_roots(runtime, token, files::FileOperation::write));
  const bool may_exec = exec && exec::exec_is_available(*exec) && access::has_exec_workspace(runtime, token);
  return nlohmann::json{{"exec", may_exec},
                        {"exec_cwd_required_roots", classes.drive_roots},
                        {"logs", true},
                        {"network_roots", classes.network},
                        {"roots", std::move(roots)},
                        {"version", "1"}};
}

}  // namespace qv::api
