#include "core/api/desktop_location.h"

#include "core/access/authorize.h"
#include "core/access/root_maps.h"
#include "core/api/file_access_view.h"
#include "core/files/components.h"
#include "core/files/profile_prefix.h"
#include "core/files/relative_path.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qv::api {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> desktop_candidate(const access::AccessRuntime& runtime) {
  std::optional<fs::path> folder;
  if (runtime.dev_data_dir) folder = *runtime.dev_data_dir / "files";
  else folder = platform::known_folder(platform::KnownFolder::desktop);
  if (!folder) return std::nullopt;
  return files::canonicalize_profile_prefix(std::move(*folder));
}

// The Desktop folder's place below one root folder, when the root holds it
// and a request on that root and path would reach it.
std::optional<std::string> relative_below(const access::AccessRuntime& runtime, const stores::AgentTokenRecord& token,
                                          files::FileOperation op, const std::string& name, const fs::path& folder,
                                          const fs::path& canonical_desktop) {
  // An offline share could stall the answer.
  if (files::is_network_folder(folder)) return std::nullopt;
  auto canonical_root = platform::canonical(folder);
  if (!canonical_root || !files::path_starts_with_ignore_case(canonical_desktop, *canonical_root)) return std::nullopt;
  // The components past the root's, counted alike on both sides (a
  // prefix and the root separator count one each).
  auto desktop_text = files::path_to_utf8(canonical_desktop);
  if (!desktop_text) return std::nullopt;
  const auto root_comps = files::path_components(files::path_text(*canonical_root), files::kHostPathStyle);
  const auto desktop_comps = files::path_components(*desktop_text, files::kHostPathStyle);
  std::string rel;
  for (std::size_t i = root_comps.size(); i < desktop_comps.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += desktop_comps[i].text;
  }
  auto target = access::normalize_request_path(runtime, token, op, name, rel);
  if (!target || !same_canonical_path(target->canonical_target, canonical_desktop)) return std::nullopt;
  return rel;
}

}  // namespace

nlohmann::json desktop_location_json(const DesktopLocation& location) {
  return nlohmann::json{
      {"absolute_path", location.absolute_path}, {"path", location.path}, {"root", location.root}};
}

std::optional<DesktopLocation> resolve_desktop_folder(const access::AccessRuntime& runtime,
                                                      const stores::AgentTokenRecord& token) {
  const auto candidate = desktop_candidate(runtime);
  if (!candidate || !files::ensure_no_reparse_points(*candidate)) return std::nullopt;
  auto canonical = platform::canonical(*candidate);
  if (!canonical) return std::nullopt;
  auto meta = platform::symlink_metadata(*canonical);
  if (!meta || meta->kind != platform::FileKind::directory) return std::nullopt;
  auto absolute = files::path_to_utf8(*candidate);
  if (!absolute) return std::nullopt;

  for (files::FileOperation op : {files::FileOperation::read, files::FileOperation::search}) {
    auto roots = access::read_effective_token_roots(runtime, token, op);
    if (!roots) continue;
    for (const auto& [name, folder] : *roots)
      if (auto rel = relative_below(runtime, token, op, name, folder, *canonical))
        return DesktopLocation{name, std::move(*rel), *absolute};
  }
  return std::nullopt;
}

}  // namespace qv::api
