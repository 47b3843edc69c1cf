// The first half of the start-up load: the desktop state, the
// provisioning of the development profiles, config.json and the legacy
// file token, read once from the data folder before any shared object
// exists. Nothing here fails: each unusable file becomes a safe default
// plus what the user must be told, and no damaged file is rewritten.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/stores/bridge_config.h"
#include "core/stores/data_dir.h"
#include "core/stores/desktop_state.h"
#include "core/stores/store_file.h"
#include "core/base/language.h"

namespace qv::stores {

inline constexpr Message kDevTokenInitFailed{
    {"初始化开发令牌失败", "Failed to initialize the development token", "開発用トークンを初期化できませんでした",
     "개발용 토큰을 초기화하지 못했습니다"}};
inline constexpr Message kQaDirOutsideDevHome{
    {"QA 目录必须位于独立的开发数据目录内", "The QA directory must be inside the separate development data directory",
     "QA フォルダーは独立した開発用データフォルダー内に置く必要があります",
     "QA 폴더는 별도의 개발 데이터 폴더 안에 있어야 합니다"}};
inline constexpr Message kNoDirectoryAllowlist{
    {"没有可用的目录白名单", "No directory allowlist is available", "利用できるフォルダーの許可リストがありません",
     "사용할 수 있는 폴더 허용 목록이 없습니다"}};
inline constexpr Message kDevDataDirUnavailable{
    {"开发数据目录不可用", "The development data directory is unavailable", "開発用データフォルダーを利用できません",
     "개발 데이터 폴더를 사용할 수 없습니다"}};
inline constexpr Message kDevTestDirMissing{
    {"开发测试目录不存在", "The development test directory does not exist", "開発用テストフォルダーが存在しません",
     "개발용 테스트 폴더가 없습니다"}};
inline constexpr Message kDevRootOutsideDevHome{
    {"开发模式只能共享独立开发数据目录内的测试文件夹",
     "Development mode may only share test folders inside the separate development data directory",
     "開発モードで共有できるのは、独立した開発用データフォルダー内のテストフォルダーだけです",
     "개발 모드에서는 별도의 개발 데이터 폴더 안에 있는 테스트 폴더만 공유할 수 있습니다"}};

// In the production profile, success. Otherwise every root must resolve to
// a canonical folder inside the canonical data folder (the folder itself
// included); the first that does not gives the localized refusal.
Status check_dev_roots_inside_dev_home(const RunProfile& home, const BridgeConfig& config);

// The development profiles' folders and files (nothing in production):
// "development"/"dev" gets config.json (port 18795, read-only, the single
// root "development" on <data>/files) and a random `token` unless they
// exist; "onboarding-qa" gets <data>/files/hello.txt once. Answers the
// failure text to remember (or none) and whether config.json or token was
// written now.
struct Provisioning {
  std::optional<std::string> failure;
  bool wrote_legacy_files = false;
};
Provisioning provision_development_home(const RunProfile& home);

// config.json as the start-up uses it: read strictly, roots rebuilt from
// the folders that exist (none left fails with "No directory allowlist is
// available"), the development check, and 18795 as the port outside
// production. Failures keep their kind; the refusals above count as Other.
std::expected<BridgeConfig, StoreError> read_startup_config(const RunProfile& home);

struct StartupFiles {
  DesktopState desktop;
  bool desktop_read = false;          // desktop-state.json was read (or was missing)
  bool has_legacy_api_key = false;    // it held `legacy_api_enabled` (or provisioning recorded it)
  std::optional<std::string> desktop_failure;
  std::optional<std::string> provisioning_failure;
  std::expected<BridgeConfig, StoreError> config = std::unexpected(StoreError{});
  std::expected<std::string, StoreError> token = std::unexpected(StoreError{});
  bool fresh_install = false;
};

// Steps one to six of the load: language, desktop state (the UI language
// follows it), provisioning, configuration, file token, fresh-install test.
StartupFiles read_startup_files(const RunProfile& home);

// The configuration in force when config.json failed: read-only, no
// roots, 8 concurrent commands, the profile's port.
BridgeConfig safe_startup_config(const RunProfile& home);

// " (os=N)"-style detail of a failure for the start-up log line: none for
// "not found", else the kind's name, with " (os=N)" for a system error.
std::optional<std::string> startup_failure_detail(const StoreError& error);

}  // namespace qv::stores
