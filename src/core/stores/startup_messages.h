// What the start-up load tells the user: the set-up hint shown in the
// window, and the runtime-log line that reports a damaged store. Only the
// kind of a failure is ever logged, never a path or a system text.
#pragma once

#include <optional>
#include <string>

#include "core/base/language.h"

namespace qv::stores {

inline constexpr Message kSetupConfigAndTokenUnreadable{
    {"无法读取现有的目录配置和本地令牌；请检查 config.json 和令牌文件。",
     "Could not read the existing directory configuration and local token; check config.json and the token file.",
     "既存のフォルダー設定とローカルトークンを読み込めませんでした。config.json とトークンファイルを確認してください。",
     "기존 폴더 구성과 로컬 토큰을 읽을 수 없습니다. config.json과 토큰 파일을 확인하세요."}};
inline constexpr Message kSetupConfigUnreadable{
    {"无法读取现有的目录配置；请检查 config.json 和共享文件夹。",
     "Could not read the existing directory configuration; check config.json and the shared folders.",
     "既存のフォルダー設定を読み込めませんでした。config.json と共有フォルダーを確認してください。",
     "기존 폴더 구성을 읽을 수 없습니다. config.json과 공유 폴더를 확인하세요."}};
inline constexpr Message kSetupTokenUnreadable{
    {"无法读取本地令牌；请检查令牌文件。", "Could not read the local token; check the token file.",
     "ローカルトークンを読み込めませんでした。トークンファイルを確認してください。",
     "로컬 토큰을 읽을 수 없습니다. 토큰 파일을 확인하세요."}};
inline constexpr Message kSetupChooseFolder{
    {"请选择一个共享文件夹。", "Choose a shared folder.", "共有フォルダーを選んでください。", "공유 폴더를 선택하세요."}};

inline constexpr Message kStartupCheckFailedWithDetails{
    {"启动配置检查失败：{}（{}）", "Startup configuration check failed: {} ({})", "起動時の設定チェックに失敗しました: {}（{}）",
     "시작 구성 확인에 실패했습니다: {} ({})"}};
inline constexpr Message kStartupCheckFailed{
    {"启动配置检查失败：{}", "Startup configuration check failed: {}", "起動時の設定チェックに失敗しました: {}",
     "시작 구성 확인에 실패했습니다: {}"}};

inline constexpr Message kRemoteApprovalStoreUnsafe{
    {"无法安全读取远程审批设备配置；远程审批保持关闭",
     "Could not read the remote approval device configuration safely; remote approval stayed off",
     "リモート承認デバイスの設定を安全に読み込めなかったため、リモート承認はオフのままです",
     "원격 승인 기기 구성을 안전하게 읽을 수 없어 원격 승인이 꺼진 상태로 유지되었습니다"}};
inline constexpr Message kLegacyTokenUpgraded{
    {"现有的 Velk 令牌已升级为多令牌哈希存储；现有连接无需重新配置",
     "The existing Velk token was upgraded to multi-token hashed storage; existing connections need no reconfiguration",
     "既存の Velk トークンは複数トークンのハッシュ保存に移行しました。既存の接続を設定し直す必要はありません",
     "기존 Velk 토큰이 다중 토큰 해시 저장 방식으로 업그레이드되었습니다. 기존 연결은 다시 구성할 필요가 없습니다"}};

struct SetupInputs {
  bool legacy_api_enabled = false;
  bool config_failed = false;
  bool config_failed_not_found = false;  // the failure's kind is "not found"
  bool token_failed = false;
  bool fresh_install = false;
  bool has_policy = false;  // a file-access policy exists
};

// The set-up hint by the decision table when no earlier failure gave one
// (first matching row wins); none when nothing needs saying.
const Message* setup_message_for(const SetupInputs& in);

// The runtime-log line for a set-up message and the two details ("config="
// and "token=" parts, each only when present).
std::string startup_check_log_text(const std::string& message, const std::optional<std::string>& config_detail,
                                   const std::optional<std::string>& token_detail);

}  // namespace qv::stores
