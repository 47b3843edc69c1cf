// Whether a new file-access policy may be saved, and the structural
// checks that start-up applies to the stored one. Every refusal is one
// message: localized, except the plain guard texts ("protected path",
// "network folder is currently offline or unreachable", "reparse points
// are not authorized"), which pass through unchanged. The first failing
// rule ends the check. Checks touch the file system but change nothing.
#pragma once

#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/stores/access_settings.h"
#include "core/base/language.h"
#include "core/files/guard.h"
#include "core/base/result.h"

namespace qv::stores {

inline constexpr Message kDevOnlyTestFoldersMessage{
    {"开发模式只能共享独立开发数据目录中的测试文件夹",
     "Development mode may only share test folders inside the separate development data directory",
     "開発モードで共有できるのは、専用の開発データディレクトリ内のテストフォルダーだけです",
     "개발 모드에서는 별도 개발 데이터 디렉터리 안의 테스트 폴더만 공유할 수 있습니다"}};
inline constexpr Message kDevFolderOutsideDataDir{
    {"开发模式只能共享独立开发数据目录中的测试文件夹：{} 不在开发数据目录 {} 中。要共享其他文件夹，请用 --profile production 启动",
     "Development mode may only share test folders inside the separate development data directory: {} is not inside "
     "the development data directory {}. To share other folders, start with --profile production",
     "開発モードで共有できるのは、専用の開発データディレクトリ内のテストフォルダーだけです: {} は開発データディレクトリ {} "
     "の中にありません。ほかのフォルダーを共有するには --profile production で起動してください",
     "개발 모드에서는 별도 개발 데이터 디렉터리 안의 테스트 폴더만 공유할 수 있습니다: {}은(는) 개발 데이터 디렉터리 {} "
     "안에 있지 않습니다. 다른 폴더를 공유하려면 --profile production으로 시작하세요"}};
inline constexpr Message kDevDirUnavailableMessage{{"开发数据目录不可用", "The development data directory is unavailable",
                                                    "開発データディレクトリを利用できません",
                                                    "개발 데이터 디렉터리를 사용할 수 없습니다"}};

// A refused folder: its message, and the guard's refusal when the guard's
// rule refused it (the message is then that refusal's text).
struct FolderRefusal {
  std::string message;
  std::optional<files::PathRefusal> guard;
};
using FolderCheck = std::expected<void, FolderRefusal>;

struct AccessValidationContext {
  const files::ProtectedList& read_protected;
  const files::ProtectedList& write_protected;
  std::optional<std::filesystem::path> dev_data_dir;  // set outside production
  const AccessPolicy* current = nullptr;              // the policy in force, if any
};

// Not empty, no white space at either end, at most 64 bytes, none of
// "/", ":", "\", no control character below 32 and none from 127 to 159.
bool is_valid_folder_alias(std::string_view alias);

// "root", "drive-" and one lower-case letter, or "mount-" and a word of
// lower-case letters, digits and inner hyphens (a Linux file system
// mounted below "/"); outside production only "test-disk".
bool is_valid_disk_id(std::string_view id, bool development);

// Outside production (`dev_data_dir` set), a folder must lie inside the
// development data folder; the refusal names the folder, that data folder
// and the way out. A missing folder is judged by its nearest existing
// ancestor, so the folder picker can refuse before anything is saved.
std::optional<std::string> dev_folder_refusal(const std::filesystem::path& folder,
                                              const std::optional<std::filesystem::path>& dev_data_dir);

// One entry of `roots`: a valid alias and an existing absolute directory
// reached without links, not a drive root, outside the protected list and
// (outside production) inside the development data folder. A network
// folder that the policy in force already authorizes is accepted without
// touching the network.
FolderCheck validate_directory(std::string_view alias, const std::filesystem::path& folder,
                               const AccessValidationContext& ctx);

// One entry of `network_roots`: a valid alias that names no disk and no
// folder of `roots`, an absolute network share that is online and outside
// the protected list.
FolderCheck validate_network_folder(std::string_view alias, const std::filesystem::path& folder, const files::RootMap& roots,
                                    const AccessValidationContext& ctx);

// The structural rules: modes against scope, disks and network folders,
// at least one folder, grants one to one with the folders, a resolvable
// development folder, then every folder by the two checks above.
Status validate_folder_grants(const AccessPolicy& policy, const AccessValidationContext& ctx);

// The whole check of a policy sent by the File Access page: display forms
// of the folders, the structural rules, every folder opened (no folder
// twice), no write root in the write-protected list, the chosen disks
// present. Returns the accepted policy (with the display forms).
Result<AccessPolicy> validate_access_policy(const AccessValidationContext& ctx, const AccessPolicy& policy);

}  // namespace qv::stores
