#include "core/access/authorize.h"

#include "core/stores/policy_rules.h"
#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/folders.h"
#include "core/files/git_metadata_guard.h"
#include "platform/fs.h"

namespace qv::access {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNetworkExec = "command execution is not supported on network folders";
constexpr std::string_view kCwdNotDirectory = "cwd is not an existing directory";
constexpr std::string_view kCwdDriveRoot =
    "cannot execute directly on a drive root; specify an existing subfolder in cwd (for example from GET "
    "/agent/v1/locations/desktop or GET /agent/v1/list) and retry";

bool scope_allows(const stores::AgentTokenScopes& s, files::FileOperation op) {
  return op == files::FileOperation::search ? s.search : op == files::FileOperation::read ? s.read : s.write;
}

bool hides_reason(files::PathRefusal e) {
  return e == files::PathRefusal::unknown_root || e == files::PathRefusal::protected_path || e == files::PathRefusal::operation_not_authorized ||
         e == files::PathRefusal::reparse_points_not_authorized;
}

bool under_any(const fs::path& p, const files::ProtectedList& list) { return list.holds(p); }

bool under_canonical_of_any(const fs::path& target, const files::RootMap& roots) {
  for (const auto& [alias, folder] : roots)
    if (auto c = files::canonical_path(folder); c && files::path_starts_with_ignore_case(target, *c)) return true;
  return false;
}

std::unexpected<files::PathRefusal> refuse(files::PathRefusal r) { return std::unexpected(r); }

// The text with the host's separators as "/" (on Linux "\\" is a character
// of a name and stays), so that sub-roots compare as the guard splits.
std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (files::is_path_separator(c, files::kHostPathStyle)) c = '/';
  return out;
}

// A write or a new folder where something runs later as the user, or
// where git keeps a repository's own files: refused with the reason, so
// that a right to write files never becomes a right to run commands. The
// target is tested in its canonical form and as the root and path name it.
std::optional<FileAccessRefusal> refuse_what_runs_later(const AccessRuntime& runtime, const files::ResolvedTarget& t) {
  const fs::path named = t.root_path / t.relative_path;
  auto what = runtime.runs_later.match(t.canonical_target);
  if (!what) what = runtime.runs_later.match(named);
  if (what) {
    FileAccessRefusal r = file_access_denied();
    r.message = "this path holds " + std::string(files::runs_later_text(*what)) +
                ", which run later as the user; the file API does not create or change them";
    return r;
  }
  auto git = files::git_metadata_by_name(files::path_text(named), files::kHostPathStyle);
  if (!git) git = files::git_metadata_write(t.canonical_target);
  if (git) {
    FileAccessRefusal r = file_access_denied();
    r.message = "git metadata is written only by git, not through the file API: " +
                std::string(files::git_metadata_text(*git));
    return r;
  }
  return std::nullopt;
}

}  // namespace

FileAccessRefusal file_access_denied() { return FileAccessRefusal{403, "file access denied", false}; }

FileAccessRefusal refusal_for_path_error(files::PathRefusal e) {
  if (e == files::PathRefusal::unknown_root) {
    // The token's roots are no secret to it (GET /roots); naming this
    // refusal tells a mistyped alias from a folder it may not touch.
    FileAccessRefusal r = file_access_denied();
    r.message = "unknown root; GET /agent/v1/roots lists the roots of this token";
    return r;
  }
  if (hides_reason(e)) return file_access_denied();
  if (e == files::PathRefusal::network_folder_offline) return FileAccessRefusal{503, files::path_refusal_string(e), true};
  return FileAccessRefusal{400, files::path_refusal_string(e), false};
}

files::PathResult<files::ResolvedTarget> authorize_path(const AccessRuntime& runtime, files::FileOperation op, std::string_view root,
                                          std::string_view path) {
  auto st = runtime.state.read();
  if (!st->policy) return refuse(files::PathRefusal::operation_not_authorized);
  const stores::AccessPolicy& p = *st->policy;
  const files::ProtectedList& protected_list =
      op == files::FileOperation::write ? runtime.write_protected : runtime.read_protected;
  switch (p.mode_for(op)) {
    case stores::AccessMode::off: return refuse(files::PathRefusal::operation_not_authorized);
    case stores::AccessMode::folders: {
      auto it = p.roots.find(std::string(root));
      if (it == p.roots.end()) return refuse(files::PathRefusal::unknown_root);
      if (!stores::policy_allows_root_operation(p, root, op)) return refuse(files::PathRefusal::operation_not_authorized);
      return files::check_target_path(p.roots, it->second, protected_list, root, path);
    }
    case stores::AccessMode::all_local: break;
  }
  if (p.mode != stores::FolderScope::full) return refuse(files::PathRefusal::operation_not_authorized);
  const files::RootMap drives = files::list_roots(runtime.dev_data_dir);
  if (auto it = drives.find(std::string(root)); it != drives.end()) {
    if (p.disks && !p.disks->contains(it->first)) return refuse(files::PathRefusal::operation_not_authorized);
    return files::check_target_path(drives, it->second, protected_list, root, path);
  }
  if (auto it = p.network_roots.find(std::string(root)); it != p.network_roots.end())
    return files::check_target_path(p.network_roots, it->second, protected_list, root, path);
  return refuse(files::PathRefusal::unknown_root);
}

files::PathResult<files::ResolvedTarget> normalize_request_path(const AccessRuntime& runtime, const stores::AgentTokenRecord& token,
                                                  files::FileOperation op, std::string_view root, std::string_view path) {
  if (!scope_allows(token.scopes, op)) return refuse(files::PathRefusal::operation_not_authorized);
  if (path.size() > files::kMaxRelativePathBytes) return refuse(files::PathRefusal::invalid_path);
  if (!token.roots) return authorize_path(runtime, op, root, path);

  if (auto key = token.roots->find(std::string(root)); key != token.roots->end()) {
    const std::size_t slash = key->find('/');
    if (slash == std::string::npos || slash + 1 == key->size()) return authorize_path(runtime, op, root, path);
    const std::string_view alias = std::string_view(*key).substr(0, slash);
    const std::string_view sub = std::string_view(*key).substr(slash + 1);
    std::string_view rest = path;
    while (!rest.empty() && files::is_path_separator(rest.front(), files::kHostPathStyle)) rest.remove_prefix(1);
    if (rest.empty()) return authorize_path(runtime, op, alias, sub);
    return authorize_path(runtime, op, alias, std::string(sub) + "/" + std::string(rest));
  }

  // The path must name something below one of the token's sub-roots of
  // this alias.
  std::string trimmed = slashes(path);
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(0, 1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) return refuse(files::PathRefusal::operation_not_authorized);
  for (std::size_t start = 0;;) {
    const std::size_t end = trimmed.find('/', start);
    const std::string_view c = std::string_view(trimmed).substr(start, end - start);
    if (c.empty() || c == "." || c == "..") return refuse(files::PathRefusal::operation_not_authorized);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const std::string& key : *token.roots) {
    const std::size_t slash = key.find('/');
    if (slash == std::string::npos || std::string_view(key).substr(0, slash) != root) continue;
    const std::string_view sub = std::string_view(key).substr(slash + 1);
    if (trimmed == sub || (trimmed.size() > sub.size() && trimmed.starts_with(sub) && trimmed[sub.size()] == '/'))
      return authorize_path(runtime, op, root, path);
  }
  return refuse(files::PathRefusal::operation_not_authorized);
}

FileAuthorization authorize_agent_file_operation(const AccessRuntime* runtime, const stores::AgentTokenRecord* token,
                                                 std::string_view root, std::string_view path, files::FileOperation op) {
  if (!runtime || !token) return std::unexpected(FileAccessRefusal{401, "unauthorized", false});
  if (root.empty()) return std::unexpected(FileAccessRefusal{400, "root is required", false});
  auto target = normalize_request_path(*runtime, *token, op, root, path);
  if (!target) return std::unexpected(refusal_for_path_error(target.error()));
  if (op == files::FileOperation::write)
    if (auto refused = refuse_what_runs_later(*runtime, *target)) return std::unexpected(std::move(*refused));
  return std::move(*target);
}

bool check_legacy_target(const AccessRuntime* runtime, const fs::path& target, bool writes) {
  // Without the access runtime neither the protected folders nor the
  // policy are known: nothing is allowed.
  if (!runtime) return false;
  if (under_any(target, writes ? runtime->write_protected : runtime->read_protected)) return false;
  auto st = runtime->state.read();
  if (st->store_unreadable) return false;
  if (!st->policy) return true;
  const stores::AccessPolicy& p = *st->policy;
  const files::FileOperation op = writes ? files::FileOperation::write : files::FileOperation::read;
  if (p.disks) {
    auto roots = stores::filter_root_map(p, op, files::list_roots(runtime->dev_data_dir));
    return roots && under_canonical_of_any(target, *roots);
  }
  if (!writes) return true;
  switch (p.write) {
    case stores::AccessMode::all_local: return under_canonical_of_any(target, files::list_roots(runtime->dev_data_dir));
    case stores::AccessMode::folders: {
      files::RootMap allowed;
      for (const auto& [alias, folder] : p.roots)
        if (stores::policy_allows_root_operation(p, alias, files::FileOperation::write)) allowed.emplace(alias, folder);
      return under_canonical_of_any(target, allowed);
    }
    case stores::AccessMode::off: return false;
  }
  return false;
}

FileAuthorization authorize_legacy_file_operation(const AccessRuntime* runtime, const stores::BridgeConfig& view,
                                                  std::string_view root, std::string_view path, files::FileOperation op) {
  const bool writes = op == files::FileOperation::write;
  if (writes && view.read_only)
    return std::unexpected(FileAccessRefusal{403, "read-only mode (set read_only=false in config.json)", false});
  files::RootMap roots;
  for (const auto& [alias, folder] : view.roots) roots.emplace(alias, files::path_from_text(folder));
  auto target = files::resolve_under_root(roots, root, path);
  if (!target) return std::unexpected(FileAccessRefusal{400, files::path_refusal_string(target.error()), false});
  if (!roots.empty() && runtime) {
    auto it = roots.find(std::string(root));
    if (it != roots.end() && policy_snapshot(*runtime)) {
      const fs::path joined = it->second / files::path_from_text(slashes(path));
      if (auto ok = files::ensure_no_reparse_points(joined); !ok)
        return std::unexpected(FileAccessRefusal{400, files::path_refusal_string(ok.error()), false});
      target->reparse_free = true;
    }
  }
  if (!check_legacy_target(runtime, target->canonical_target, writes)) return std::unexpected(file_access_denied());
  if (writes)
    if (auto refused = refuse_what_runs_later(*runtime, *target)) return std::unexpected(std::move(*refused));
  return std::move(*target);
}

std::expected<ExecCwd, ExecCwdError> authorize_exec_cwd(const AccessRuntime& runtime, const stores::AgentTokenRecord& token,
                                                        std::string_view root, std::string_view path) {
  auto refused = [](std::string_view m) { return std::unexpected(ExecCwdError{2, std::string(m)}); };
  auto refused_path = [&](files::PathRefusal r) { return refused(files::path_refusal_text(r)); };
  if (!token.scopes.exec) return refused_path(files::PathRefusal::operation_not_authorized);
  const std::string alias(root.substr(0, root.find('/')));
  {
    auto st = runtime.state.read();
    if (st->policy) {
      const fs::path* folder = nullptr;
      if (auto it = st->policy->roots.find(alias); it != st->policy->roots.end()) folder = &it->second;
      else if (auto n = st->policy->network_roots.find(alias); n != st->policy->network_roots.end()) folder = &n->second;
      if (folder && files::is_network_folder(*folder)) return refused(kNetworkExec);
    }
  }
  auto read = normalize_request_path(runtime, token, files::FileOperation::read, root, path);
  if (!read) return std::unexpected(ExecCwdError{hides_reason(read.error()) ? 2 : 1, files::path_refusal_string(read.error())});
  if (files::is_network_folder(read->canonical_root) || files::is_network_folder(read->canonical_target)) return refused(kNetworkExec);
  auto meta = platform::symlink_metadata(read->canonical_target);
  if (!meta || meta->kind != platform::FileKind::directory)
    return std::unexpected(ExecCwdError{1, std::string(kCwdNotDirectory)});
  if (files::is_drive_root(files::strip_verbatim_prefix(read->canonical_target))) return refused(kCwdDriveRoot);
  const bool protected_cwd = under_any(read->canonical_target, runtime.write_protected);
  auto write = normalize_request_path(runtime, token, files::FileOperation::write, root, path);
  if (write || (write.error() == files::PathRefusal::protected_path && protected_cwd)) return ExecCwd{std::move(*read), protected_cwd};
  return refused_path(files::PathRefusal::operation_not_authorized);
}

}  // namespace qv::access
