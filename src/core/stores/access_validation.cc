/*
 * Decides whether an access policy may be stored. validate_access_policy brings the folder paths
 * into one form, has the policy's shape and each folder checked, and then looks for duplicates,
 * write-protected folders and missing drives. The shape is checked before any chosen folder is
 * touched, and the first refusal ends the work. Inner checks answer a FolderCheck, which can carry
 * the kind of path refusal; the two functions for whole policies pass on the message alone.
 */
#include "core/stores/access_validation.h"

#include <algorithm>

#include <set>

#include "core/stores/policy_rules.h"
#include "core/files/handle.h"
#include "core/base/language.h"
#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/folders.h"
#include "core/base/text.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;

namespace {

// Each message lists its texts in one order: Chinese, English, Japanese, Korean. A new message
// must keep it, since nothing but the position tells the languages apart.
constexpr Message kFullDiskNeedsDisks{{"完整磁盘访问需要选择“管理本地磁盘”",
                                       "Full-disk access requires choosing Manage local disks",
                                       "ディスク全体へのアクセスには「ローカルディスクの管理」を選択する必要があります",
                                       "전체 디스크 접근은 ‘로컬 디스크 관리’를 선택해야 합니다"}};
constexpr Message kDisksNeedAllLocal{{"选择特定磁盘需要至少一项操作使用磁盘授权",
                                      "Choosing specific disks requires at least one operation to use disk authorization",
                                      "特定のディスクを選ぶには、少なくとも 1 つの操作でディスク単位の許可を使う必要があります",
                                      "특정 디스크를 선택하려면 하나 이상의 작업이 디스크 권한을 사용해야 합니다"}};
constexpr Message kSelectValidDisk{{"请至少选择一个有效的本地磁盘", "Select at least one valid local disk",
                                    "有効なローカルディスクを 1 つ以上選択してください",
                                    "유효한 로컬 디스크를 하나 이상 선택하세요"}};
constexpr Message kNetworkNeedsDisks{{"附加网络文件夹需要选择“管理本地磁盘”",
                                      "Additional network folders require choosing Manage local disks",
                                      "追加のネットワークフォルダーには「ローカルディスクの管理」を選択する必要があります",
                                      "추가 네트워크 폴더는 ‘로컬 디스크 관리’를 선택해야 합니다"}};
constexpr Message kSelectFolder{{"请至少选择一个文件夹", "Select at least one folder",
                                 "フォルダーを 1 つ以上選択してください", "폴더를 하나 이상 선택하세요"}};
constexpr Message kGrantsOneToOne{{"文件夹权限必须与所选文件夹一一对应",
                                   "Folder permissions must correspond one-to-one with the selected folders",
                                   "フォルダーの権限は選択したフォルダーと 1 対 1 で対応している必要があります",
                                   "폴더 권한은 선택한 폴더와 일대일로 대응해야 합니다"}};
constexpr Message kRootNotDirectory{{"根目录必须是已存在的绝对路径目录", "A root must be an existing absolute directory",
                                     "ルートは既存の絶対パスのディレクトリである必要があります",
                                     "루트는 존재하는 절대 경로 디렉터리여야 합니다"}};
constexpr Message kNetworkUnreachable{
    {"无法访问该网络文件夹，请确认共享在线且此账户可以访问",
     "Could not access the network folder; check that the share is online and accessible to this account",
     "ネットワークフォルダーにアクセスできませんでした。共有がオンラインで、このアカウントからアクセスできるか確認してください",
     "네트워크 폴더에 접근할 수 없습니다. 공유가 온라인이며 이 계정으로 접근할 수 있는지 확인하세요"}};
constexpr Message kAlreadyAdded{{"该文件夹已添加", "The folder was already added", "このフォルダーは既に追加されています",
                                 "이 폴더는 이미 추가되었습니다"}};
constexpr Message kNoLocalDisk{{"当前没有可用的本地磁盘", "No local disk is currently available",
                                "現在利用できるローカルディスクがありません", "현재 사용할 수 있는 로컬 디스크가 없습니다"}};
constexpr Message kDiskUnavailable{{"所选磁盘当前不可用，请重新选择",
                                    "The selected disk is currently unavailable; select it again",
                                    "選択したディスクは現在利用できません。もう一度選択してください",
                                    "선택한 디스크를 현재 사용할 수 없습니다. 다시 선택하세요"}};
constexpr Message kAliasInvalid{{"文件夹别名无效", "The folder alias is invalid", "フォルダーの別名が無効です",
                                 "폴더 별칭이 올바르지 않습니다"}};
constexpr Message kCannotAccessDirectory{{"无法访问该目录", "Could not access the directory",
                                          "ディレクトリにアクセスできませんでした", "디렉터리에 접근할 수 없습니다"}};
constexpr Message kDriveRootNeedsDisks{{"驱动器根目录需要通过“管理本地磁盘”授权",
                                        "A drive root requires authorization through Manage local disks",
                                        "ドライブのルートは「ローカルディスクの管理」で許可する必要があります",
                                        "드라이브 루트는 ‘로컬 디스크 관리’로 권한을 부여해야 합니다"}};
constexpr Message kNetworkAliasConflict{{"网络文件夹别名与现有磁盘或文件夹冲突",
                                         "The network folder alias conflicts with an existing disk or folder",
                                         "ネットワークフォルダーの別名が既存のディスクまたはフォルダーと重複しています",
                                         "네트워크 폴더 별칭이 기존 디스크 또는 폴더와 겹칩니다"}};
constexpr Message kNotNetworkShare{{"附加网络文件夹必须是有效的网络共享路径",
                                    "An additional network folder must be a valid network share path",
                                    "追加のネットワークフォルダーは有効なネットワーク共有パスである必要があります",
                                    "추가 네트워크 폴더는 유효한 네트워크 공유 경로여야 합니다"}};

// The loops over the modes rely on this list being complete; an operation left out would escape
// the rules on disks and folders.
constexpr files::FileOperation kOperations[] = {files::FileOperation::search, files::FileOperation::read, files::FileOperation::write};

// The second part stays empty because no path check stands behind these refusals; refuse_path
// fills it in.
std::unexpected<FolderRefusal> refuse(const Message& m) { return std::unexpected(FolderRefusal{localized_text(m), {}}); }
std::unexpected<FolderRefusal> refuse_path(files::PathRefusal r) {
  return std::unexpected(FolderRefusal{files::path_refusal_string(r), r});
}
// A folder check as a plain status (its message).
Status as_status(FolderCheck c) {
  if (!c) return fail(std::move(c.error().message));
  return {};
}

// Looks in one direction only: a folder inside a protected one is found, a folder that merely
// contains a protected one is not.
bool under_any(const fs::path& p, const files::ProtectedList& list) {
  for (const fs::path& entry : list)
    if (files::path_starts_with_ignore_case(p, entry)) return true;
  return false;
}

bool any_all_local(const AccessPolicy& p) {
  for (files::FileOperation op : kOperations)
    if (p.mode_for(op) == AccessMode::all_local) return true;
  return false;
}

// Only a clear "not found" counts as missing. On another error, such as denied access, the path
// passes here and the online check that follows gives the more exact refusal.
bool path_exists(const fs::path& p) {
  auto meta = platform::symlink_metadata(p);
  return meta || !platform::is_not_found(meta.error());
}

// Whether the policy in force already reaches the share: one of its
// folders and `folder` lie inside each other, letter case ignored.
bool authorized_by_current(const AccessValidationContext& ctx, const fs::path& folder) {
  if (!ctx.current) return false;
  for (const files::RootMap* map : {&ctx.current->roots, &ctx.current->network_roots})
    for (const auto& [alias, existing] : *map)
      if (files::path_starts_with_ignore_case(folder, existing) || files::path_starts_with_ignore_case(existing, folder))
        return true;
  return false;
}

// The checks every local or network folder ends with.
FolderCheck common_tail(const fs::path& folder, const AccessValidationContext& ctx) {
  auto canonical = files::canonical_path(folder);
  if (!canonical) return refuse(kCannotAccessDirectory);
  if (files::is_drive_root(files::strip_verbatim_prefix(*canonical))) return refuse(kDriveRootNeedsDisks);
  // Asked again on the canonical form, because a link or another spelling can lead into a
  // protected folder that the path as written does not show.
  if (under_any(*canonical, ctx.read_protected)) return refuse_path(files::PathRefusal::protected_path);
  if (auto r = dev_folder_refusal(*canonical, ctx.dev_data_dir)) return std::unexpected(FolderRefusal{std::move(*r), {}});
  return {};
}

}  // namespace

// No value means that the folder is not refused, which is also the answer outside development. In
// development a network folder is refused whatever it points to, and so is a folder whose
// canonical form cannot be found. Only a local folder inside the canonical data folder passes.
std::optional<std::string> dev_folder_refusal(const fs::path& folder, const std::optional<fs::path>& dev_data_dir) {
  if (!dev_data_dir) return std::nullopt;
  auto dev = platform::canonical(*dev_data_dir);
  if (!dev) return localized_text(kDevDirUnavailableMessage);
  if (!files::is_network_folder(folder)) {
    auto canonical = files::canonical_path(folder);
    if (canonical && files::path_starts_with_ignore_case(*canonical, *dev)) return std::nullopt;
  }
  return localize_current(kDevFolderOutsideDataDir, files::path_to_display(folder), files::path_to_display(*dev));
}

bool is_valid_folder_alias(std::string_view alias) {
  // The limit counts UTF-8 bytes, not characters: 21 characters of three bytes make 63 and pass,
  // 22 make 66 and fail. White space at either end shortens the trimmed text and so refuses the
  // alias.
  if (alias.empty() || alias.size() > 64 || trim_white_space(alias).size() != alias.size()) return false;
  // Separators and the colon are kept out, as are the control characters 0 to 31 and 127 to 159.
  for (char32_t c : utf8_decode(alias))
    if (c == '/' || c == ':' || c == '\\' || c < 32 || (c >= 127 && c <= 159)) return false;
  return true;
}

bool is_valid_disk_id(std::string_view id, bool development) {
  if (development) return id == "test-disk";
  if (id == "root") return true;
  // `mount-` takes 6 of the 64 bytes, which leaves 1 to 58 for the word. `mount-data-2` passes;
  // `mount-` alone, `mount--a` and `mount-Data` do not.
  if (id.starts_with("mount-") && id.size() > 6 && id.size() <= 64) {
    const std::string_view word = id.substr(6);
    return word.front() != '-' && word.back() != '-' && std::all_of(word.begin(), word.end(), [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
  }
  // The length is tested first, so id[6] is there to read: `drive-c` passes, `drive-` and
  // `drive-cd` fail.
  return id.size() == 7 && id.starts_with("drive-") && id[6] >= 'a' && id[6] <= 'z';
}

FolderCheck validate_directory(std::string_view alias, const fs::path& folder, const AccessValidationContext& ctx) {
  if (!is_valid_folder_alias(alias)) return refuse(kAliasInvalid);
  // Refused only when both tests deny it; a path that just one of them takes for absolute goes on.
  if (!folder.is_absolute() && !files::is_absolute_path(files::path_text(folder), files::kHostPathStyle)) return refuse(kRootNotDirectory);
  if (files::is_network_folder(folder)) {
    // Comes before the steps that reach for the share: in development the refusal is certain, so
    // no time goes into a server that may not answer.
    if (auto r = dev_folder_refusal(folder, ctx.dev_data_dir)) return std::unexpected(FolderRefusal{std::move(*r), {}});
    if (under_any(folder, ctx.read_protected)) return refuse_path(files::PathRefusal::protected_path);
    // A share tied to the policy in force skips the online checks here. validate_access_policy
    // still opens it later, so there it must be reachable all the same.
    if (authorized_by_current(ctx, folder)) return {};
    if (!path_exists(folder)) return refuse(kNetworkUnreachable);
    if (auto ok = files::check_network_folder_online(folder); !ok) return refuse_path(ok.error());
    return common_tail(folder, ctx);
  }
  if (under_any(folder, ctx.read_protected)) return refuse_path(files::PathRefusal::protected_path);
  auto meta = platform::symlink_metadata(folder);
  if (!meta || meta->kind != platform::FileKind::directory) return refuse(kRootNotDirectory);
  // Has to look at the path as written; common_tail works on the canonical path, in which links
  // are already resolved.
  if (auto ok = files::ensure_no_reparse_points(folder); !ok) return refuse_path(ok.error());
  return common_tail(folder, ctx);
}

FolderCheck validate_network_folder(std::string_view alias, const fs::path& folder, const files::RootMap& roots,
                                    const AccessValidationContext& ctx) {
  if (!is_valid_folder_alias(alias)) return refuse(kAliasInvalid);
  // Network aliases share one name space with disks and local folders, so `root`, `drive-c` and an
  // alias in `roots` are all taken. `test-disk` is named separately because is_valid_disk_id
  // accepts it only in development.
  if (alias == "root" || alias == "test-disk" || is_valid_disk_id(alias, false) || roots.contains(std::string(alias)))
    return refuse(kNetworkAliasConflict);
  // Stricter than validate_directory, which also takes local folders. There is no development
  // check here; validate_folder_grants_check has already refused network folders in that case.
  if (!folder.is_absolute() || !files::is_network_folder(folder)) return refuse(kNotNetworkShare);
  if (under_any(folder, ctx.read_protected)) return refuse_path(files::PathRefusal::protected_path);
  if (authorized_by_current(ctx, folder)) return {};
  if (!path_exists(folder)) return refuse(kNetworkUnreachable);
  if (auto ok = files::check_network_folder_online(folder); !ok) return refuse_path(ok.error());
  auto canonical = files::canonical_path(folder);
  if (!canonical) return refuse(kCannotAccessDirectory);
  if (under_any(*canonical, ctx.read_protected)) return refuse_path(files::PathRefusal::protected_path);
  return {};
}

namespace {

// Goes from the modes to the disks, the network folders, the grants and at last the folders
// themselves, so a policy that contradicts itself is refused without waiting for a drive or share.
FolderCheck validate_folder_grants_check(const AccessPolicy& p, const AccessValidationContext& ctx) {
  const bool development = ctx.dev_data_dir.has_value();
  const bool all_local = any_all_local(p);
  if (p.mode == FolderScope::folders && all_local) return refuse(kFullDiskNeedsDisks);
  if (p.disks) {
    // A disk list needs full scope and at least one operation set to all_local. With search on
    // all_local and the others off, {drive-c} passes this step; with every operation on `folders`
    // it is refused, since no operation would use the list.
    if (p.mode == FolderScope::folders || !all_local) return refuse(kDisksNeedAllLocal);
    if (p.disks->empty()) return refuse(kSelectValidDisk);
    for (const std::string& id : *p.disks)
      if (!is_valid_disk_id(id, development)) return refuse(kSelectValidDisk);
  }
  if (!p.network_roots.empty()) {
    if (p.mode == FolderScope::folders || !all_local) return refuse(kNetworkNeedsDisks);
    if (development) return refuse(kDevOnlyTestFoldersMessage);
  }
  bool any_folders = false;
  for (files::FileOperation op : kOperations) any_folders |= p.mode_for(op) == AccessMode::folders;
  // An empty folder list is fine as long as no operation is set to `folders`, for example when all
  // three are off.
  if (any_folders && p.roots.empty()) return refuse(kSelectFolder);
  if (p.folder_grants) {
    std::set<std::string> grant_keys, root_keys;
    for (const auto& [alias, g] : *p.folder_grants) grant_keys.insert(alias);
    for (const auto& [alias, f] : p.roots) root_keys.insert(alias);
    // The aliases must match in both directions: with folders docs and work, grants for docs alone
    // are refused, and so are grants for a third alias. An empty grants map therefore passes only
    // when there are no folders.
    if (grant_keys != root_keys) return refuse(kGrantsOneToOne);
  }
  // The development folder must exist: a folder that is not there cannot
  // hold the test folders.
  if (development && !platform::canonical(*ctx.dev_data_dir)) return refuse(kDevDirUnavailableMessage);
  for (const auto& [alias, folder] : p.roots)
    if (auto ok = validate_directory(alias, folder, ctx); !ok) return ok;
  for (const auto& [alias, folder] : p.network_roots)
    if (auto ok = validate_network_folder(alias, folder, p.roots, ctx); !ok) return ok;
  return {};
}

}  // namespace

Status validate_folder_grants(const AccessPolicy& p, const AccessValidationContext& ctx) {
  return as_status(validate_folder_grants_check(p, ctx));
}

// The answer is the normalized copy, not `sent`. Callers have to store what is returned, because
// the checks were made on those paths.
Result<AccessPolicy> validate_access_policy(const AccessValidationContext& ctx, const AccessPolicy& sent) {
  AccessPolicy p = sent;
  for (files::RootMap* map : {&p.roots, &p.network_roots})
    for (auto& [alias, folder] : *map) folder = files::path_from_text(files::normalize_display_path(folder));
  if (auto ok = validate_folder_grants(p, ctx); !ok) return fail(ok.error());

  // Every folder once: by the identity of its opened directory and by its
  // display text.
  std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
  std::vector<fs::path> seen;
  for (const files::RootMap* map : {&p.roots, &p.network_roots}) {
    const bool network = map == &p.network_roots;
    for (const auto& [alias, folder] : *map) {
      // Asks for the attributes only, which is enough to learn the identity. Something that opens
      // but is no directory leaves `info` empty and is refused like a folder that cannot be
      // opened.
      auto handle = files::open_path_direct(folder, platform::kAccessReadAttributes);
      std::optional<platform::HandleInfo> info;
      if (handle) {
        if (auto i = platform::query_handle_info(*handle); i && i->kind == platform::FileKind::directory) info = *i;
      }
      if (!info) return fail(localized_text(network || files::is_network_folder(folder) ? kNetworkUnreachable : kRootNotDirectory));
      // emplace answers false in `second` when the pair is already in the set, so the first folder
      // with an identity passes and the next one is refused.
      bool duplicate = !identities.emplace(info->volume, info->file_id).second;
      for (const fs::path& s : seen) duplicate |= files::paths_equal_ignore_case(s, folder);
      if (duplicate) return fail(localized_text(kAlreadyAdded));
      seen.push_back(folder);
    }
  }

  if (p.write != AccessMode::off) {
    for (const auto& [alias, folder] : p.roots) {
      // A folder whose grant leaves out writing may lie in a write-protected place and still be
      // searched and read.
      if (!policy_allows_root_operation(p, alias, files::FileOperation::write)) continue;
      bool protected_folder = under_any(folder, ctx.write_protected);
      // Adds to the test of the written path: either form inside a protected folder is enough to
      // refuse, and without a canonical form the written one decides.
      if (auto canonical = files::canonical_path(folder)) protected_folder |= under_any(*canonical, ctx.write_protected);
      if (protected_folder) return fail(files::path_refusal_string(files::PathRefusal::protected_path));
    }
  }

  if (any_all_local(p)) {
    // The drives present now are compared with the chosen ones. `drive-z` has a valid form and
    // passes the earlier check, yet is refused here while no such drive is listed. Without a disk
    // list a single available drive is enough.
    const files::RootMap drives = files::list_roots(ctx.dev_data_dir);
    if (drives.empty()) return fail(localized_text(kNoLocalDisk));
    if (p.disks)
      for (const std::string& id : *p.disks)
        if (!drives.contains(id)) return fail(localized_text(kDiskUnavailable));
  }
  return p;
}

}  // namespace qv::stores
