#include "service/operations/folders.h"

#include <algorithm>

#include "core/access/root_maps.h"
#include "core/stores/startup_files.h"
#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/folders.h"
#include "core/files/guard.h"
#include "core/files/handle.h"
#include "core/base/text.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/unicode.h"

namespace qv::service::operations {

namespace {

namespace fs = std::filesystem;

constexpr Message kRootNotFound{{"未找到对应的授权文件夹", "The corresponding authorized folder was not found",
                                 "対応する許可済みフォルダーが見つかりません", "해당 허용 폴더를 찾을 수 없습니다"}};
constexpr Message kSubfolderInvalid{{"子文件夹路径无效", "The subfolder path is invalid", "サブフォルダーのパスが無効です",
                                     "하위 폴더 경로가 올바르지 않습니다"}};
constexpr Message kSubfolderInaccessible{{"无法访问此子文件夹", "Could not access this subfolder",
                                          "このサブフォルダーにアクセスできませんでした", "이 하위 폴더에 접근할 수 없습니다"}};
constexpr Message kSubfoldersUnreadable{{"无法读取此文件夹的子文件夹", "Could not read the subfolders of this folder",
                                         "このフォルダーのサブフォルダーを読み取れませんでした",
                                         "이 폴더의 하위 폴더를 읽을 수 없습니다"}};
constexpr Message kEnterShare{{"请输入网络共享路径（例如 \\\\server\\share\\folder）",
                               "Enter a network share path (for example \\\\server\\share\\folder)",
                               "ネットワーク共有のパスを入力してください（例: \\\\server\\share\\folder）",
                               "네트워크 공유 경로를 입력하세요(예: \\\\server\\share\\folder)"}};
constexpr Message kNotUnc{{"请输入有效的 UNC 网络路径（如 \\\\server\\share\\folder）或映射的网络驱动器路径",
                           "Enter a valid UNC network path (such as \\\\server\\share\\folder) or a mapped network drive path",
                           "有効な UNC ネットワークパス（\\\\server\\share\\folder など）または割り当て済みネットワークドライブのパスを入力してください",
                           "올바른 UNC 네트워크 경로(예: \\\\server\\share\\folder) 또는 연결된 네트워크 드라이브 경로를 입력하세요"}};
constexpr Message kShareUnreachable{
    {"无法访问该网络文件夹，请确认共享在线且此账户可以访问",
     "Could not access the network folder; check that the share is online and accessible to this account",
     "ネットワークフォルダーにアクセスできませんでした。共有がオンラインで、このアカウントからアクセスできるか確認してください",
     "네트워크 폴더에 접근할 수 없습니다. 공유가 온라인이며 이 계정으로 접근할 수 있는지 확인하세요"}};
constexpr Message kShareHasLink{{"此网络文件夹包含受限链接，无法授权", "This network folder contains a restricted link and cannot be authorized",
                                 "このネットワークフォルダーには制限されたリンクが含まれているため、許可できません",
                                 "이 네트워크 폴더에는 제한된 링크가 있어 허용할 수 없습니다"}};
constexpr Message kConvertFailed{{"无法转换所选文件夹", "Could not convert the selected folder",
                                  "選択したフォルダーを変換できませんでした", "선택한 폴더를 변환할 수 없습니다"}};
constexpr Message kPickerTitle{{"选择 Velk 可以访问的文件夹", "Choose a folder Velk can access",
                                "Velk がアクセスできるフォルダーを選択", "Velk가 접근할 수 있는 폴더 선택"}};

bool usable_name(std::string_view name) {
  return is_valid_utf8(name) && name.find_first_of("/:\\") == std::string_view::npos;
}

// The first entry of `existing` that names the same share as `canon`.
std::optional<std::string> same_share(const fs::path& canon, const std::vector<std::string>& existing) {
  for (const std::string& e : existing) {
    const fs::path p = files::path_from_text(e);
    if (!files::is_unc_path(p)) continue;
    auto c = files::canonical_long_path(p);
    if (c && files::paths_equal_ignore_case(*c, canon)) return e;
  }
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json folder_entries_json(const std::vector<FolderEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    out.push_back({{"name", e.name},
                   {"alias", e.alias},
                   {"relative", e.relative},
                   {"scope", e.scope},
                   {"path", e.path},
                   {"has_children", e.has_children}});
  }
  return out;
}

bool has_subfolders(const access::AccessRuntime& access, const fs::path& folder) {
  auto listing = platform::DirListing::open(folder);
  if (!listing) return false;
  for (std::size_t seen = 0; seen < kChildProbeLimit;) {
    auto item = listing->next();
    if (!item) continue;  // a read error is reported once
    if (!*item) return false;
    ++seen;
    if ((*item)->directory && !(*item)->reparse_point && files::is_unprotected_path(access.read_protected, folder / (*item)->name))
      return true;
  }
  return false;
}

std::vector<FolderEntry> list_authorized_roots(const access::AccessRuntime& access) {
  std::vector<FolderEntry> out;
  for (const auto& [alias, folder] : access::collect_authorized_roots(access)) {
    FolderEntry e;
    e.name = e.alias = e.scope = alias;
    e.path = files::path_to_display(folder);
    e.has_children = files::is_unc_path(folder) || has_subfolders(access, folder);
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<FolderEntry>> list_authorized_subfolders(const access::AccessRuntime& access, std::string_view alias,
                                                            const std::optional<std::string>& relative) {
  const files::RootMap roots = access::collect_authorized_roots(access);
  auto root = roots.find(std::string(alias));
  if (root == roots.end()) return fail(localized_text(kRootNotFound));
  std::string rel = relative.value_or("");
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const auto first = rel.find_first_not_of('/');
  rel = first == std::string::npos ? std::string() : rel.substr(first, rel.find_last_not_of('/') - first + 1);
  fs::path folder = root->second;
  if (!rel.empty()) {
    for (std::size_t start = 0; start <= rel.size();) {
      const auto end = std::min(rel.find('/', start), rel.size());
      const std::string_view part(rel.data() + start, end - start);
      if (part.empty() || part == "." || part == "..") return fail(localized_text(kSubfolderInvalid));
      start = end + 1;
    }
    auto sub = files::resolve_authorized_subfolder(access.read_protected, access.write_protected, root->second, rel,
                                            files::FileOperation::read);
    if (!sub) return fail(localized_text(kSubfolderInaccessible));
    folder = *sub;
  }
  auto listing = platform::DirListing::open(folder);
  if (!listing) return fail(localized_text(kSubfoldersUnreadable));
  const bool network_root = files::is_unc_path(root->second);
  std::vector<FolderEntry> out;
  while (out.size() < kFolderListLimit) {
    auto item = listing->next();
    if (!item) continue;
    if (!*item) break;
    const platform::DirItem& it = **item;
    if (!it.directory || it.reparse_point) continue;
    const std::string name = files::path_text(it.name);
    if (!usable_name(name)) continue;
    const fs::path child = folder / it.name;
    const bool linked = network_root ? !files::check_network_path(root->second, child) : !files::ensure_no_reparse_points(child);
    if (linked || !files::is_unprotected_path(access.read_protected, child)) continue;
    FolderEntry e;
    e.name = name;
    e.alias = std::string(alias);
    e.relative = rel.empty() ? name : rel + "/" + name;
    e.scope = e.alias + "/" + e.relative;
    e.has_children = has_subfolders(access, child);
    e.path = files::path_to_display(child);
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return platform::lowercase_full(a.name) < platform::lowercase_full(b.name);
  });
  return out;
}

std::vector<std::string> list_local_disks(const access::AccessRuntime& access) {
  std::vector<std::string> out;
  for (const auto& [id, root] : files::list_roots(access.dev_data_dir)) out.push_back(id);
  return out;
}

Result<std::string> resolve_network_folder(const access::AccessRuntime& access, std::string_view typed,
                                           const std::vector<std::string>& existing) {
  std::string_view text = typed;
  for (std::size_t before = text.size() + 1; before != text.size();) {
    before = text.size();
    text = trim_white_space(text);
    if (!text.empty() && text.front() == '"') text.remove_prefix(1);
    if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  }
  if (text.empty()) return fail(localized_text(kEnterShare));
  const std::optional<std::string> display = files::unc_display_text(text, files::PathStyle::windows);
  const fs::path folder = files::path_from_text(display.value_or(std::string(text)));
  if (!display && !files::is_network_folder(folder)) return fail(localized_text(kNotUnc));
  if (access.dev_data_dir) return fail(localized_text(stores::kDevRootOutsideDevHome));
  auto meta = platform::symlink_metadata(folder);
  if (!meta) return fail(localized_text(kShareUnreachable));
  if (meta->kind == platform::FileKind::symlink) return fail(localized_text(kShareHasLink));
  if (meta->kind != platform::FileKind::directory) return fail(localized_text(kShareUnreachable));
  if (auto online = files::check_network_folder_online(folder); !online) {
    return fail(localized_text(online.error() == files::PathRefusal::reparse_points_not_authorized ? kShareHasLink
                                                                                       : kShareUnreachable));
  }
  if (!files::open_canonical_folder(folder)) return fail(localized_text(kShareUnreachable));
  auto canon = files::canonical_long_path(folder);
  if (!canon) return fail(localized_text(kShareUnreachable));
  if (auto same = same_share(*canon, existing)) return *same;
  return files::normalize_display_path(*canon);
}

Result<std::string> picked_folder_text(const fs::path& chosen, const std::vector<std::string>& existing) {
  const std::string text = files::path_text(chosen);
  if (!is_valid_utf8(text)) return fail(localized_text(kConvertFailed));
  if (files::is_unc_path(chosen)) {
    if (auto canon = files::canonical_long_path(chosen))
      if (auto same = same_share(*canon, existing)) return *same;
  }
  return files::normalize_display_path(chosen);
}

std::string folder_picker_title(Language language) { return localize(language, kPickerTitle); }

}  // namespace qv::service::operations
