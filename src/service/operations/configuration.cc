#include "service/operations/configuration.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/api/api_state.h"
#include "core/base/blocking.h"
#include "core/stores/log_records.h"
#include "core/stores/redact.h"
#include "core/stores/atomic_write.h"
#include "core/stores/credential_file.h"
#include "core/stores/startup_files.h"
#include "core/exec/exec_runtime.h"
#include "core/base/language.h"
#include "core/files/components.h"
#include "core/base/secrets.h"
#include "platform/fs.h"
#include "service/lifecycle/start.h"
#include "service/lifecycle/stop.h"

namespace qv::service::operations {

namespace {

namespace fs = std::filesystem;

constexpr Message kKeepOneFolderApply{{"至少保留一个开放目录", "Keep at least one shared folder",
                                       "共有フォルダーを少なくとも1つ残してください",
                                       "공유 폴더를 하나 이상 유지하세요"}};
constexpr Message kKeepOneFolderActivate{{"至少保留一个开放目录", "Keep at least one shared folder",
                                          "少なくとも 1 つの共有フォルダーを残してください",
                                          "최소 하나의 공유 폴더를 유지해야 합니다"}};
constexpr Message kRootNotDirectory{{"根目录必须是已存在的绝对路径目录", "A root must be an existing absolute directory",
                                     "ルートは既存の絶対パスのディレクトリである必要があります",
                                     "루트는 존재하는 절대 경로 디렉터리여야 합니다"}};
constexpr Message kConfigSaveFailed{{"保存文件配置失败，原配置已保留",
                                     "Saving the file configuration failed; the original configuration was kept",
                                     "ファイル設定を保存できませんでした。元の設定を維持しました",
                                     "파일 구성을 저장하지 못했습니다. 기존 구성을 유지했습니다"}};
constexpr Message kLegacyOff{{"请先在“设置 → 兼容性”中启用旧版 /api 接口",
                              "Enable the legacy /api interface first in Settings → Compatibility",
                              "先に「設定 → 互換性」で従来の /api インターフェースを有効にしてください",
                              "먼저 설정 → 호환성에서 레거시 /api 인터페이스를 켜세요"}};
constexpr Message kPortRange{{"端口必须在 1 到 65535 之间", "The port must be between 1 and 65535",
                              "ポートは 1 から 65535 の範囲で指定してください",
                              "포트는 1에서 65535 사이여야 합니다"}};
constexpr Message kAliasInvalid{{"文件夹别名不能为空，也不能包含路径分隔符",
                                 "A folder alias cannot be empty or contain path separators",
                                 "フォルダーの別名は空にできず、パス区切り文字も含められません",
                                 "폴더 별칭은 비워 둘 수 없으며 경로 구분자를 포함할 수 없습니다"}};
constexpr Message kTokenInitFailed{{"令牌初始化失败，请重试", "Token initialization failed; try again",
                                    "トークンの初期化に失敗しました。もう一度お試しください",
                                    "토큰 초기화에 실패했습니다. 다시 시도하세요"}};
constexpr Message kTokenReadFailed{{"无法读取本地令牌", "Could not read the local token",
                                    "ローカルトークンを読み取れませんでした", "로컬 토큰을 읽을 수 없습니다"}};
constexpr Message kActivationFailed{{"新配置无法生效，已尝试恢复原配置：{}",
                                     "The new configuration could not be activated; restoring the old configuration was attempted: {}",
                                     "新しい設定を有効にできませんでした。元の設定の復元を試みました: {}",
                                     "새 구성을 적용하지 못했습니다. 기존 구성 복원을 시도했습니다: {}"}};
constexpr Message kConfigSaved{{"文件配置已保存；开放目录未被删除", "The file configuration was saved; shared folders were not deleted",
                                "ファイル設定を保存しました。共有フォルダーは削除されていません",
                                "파일 구성을 저장했습니다. 공유 폴더는 삭제되지 않았습니다"}};
constexpr Message kTokenSaveFailed{{"保存令牌失败；原令牌仍然有效", "Saving the token failed; the original token is still valid",
                                    "トークンを保存できませんでした。元のトークンは引き続き有効です",
                                    "토큰을 저장하지 못했습니다. 기존 토큰이 계속 유효합니다"}};
constexpr Message kRotateIncomplete{{"轮换文件令牌未完成", "Rotating the file token did not complete",
                                     "ファイルトークンの再発行が完了しませんでした",
                                     "파일 토큰 교체가 완료되지 않았습니다"}};
constexpr Message kTokenRotated{{"文件令牌已轮换；请更新此设备上的安全卡片",
                                 "The file token was rotated; update the security card on this device",
                                 "ファイルトークンを再発行しました。このデバイスのセキュリティカードを更新してください",
                                 "파일 토큰을 교체했습니다. 이 기기의 보안 카드를 업데이트하세요"}};
constexpr Message kServiceEnding{{"服务正在退出", "The service is shutting down", "サービスを終了しています",
                                  "서비스를 종료하는 중입니다"}};

bool alias_ok(std::string_view alias) {
  if (alias.empty() || alias.size() > 64) return false;
  for (std::size_t i = 0; i < alias.size(); ++i) {
    const auto c = static_cast<unsigned char>(alias[i]);
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < alias.size()) {
      const auto d = static_cast<unsigned char>(alias[i + 1]);
      if (d >= 0x80 && d <= 0x9f) return false;
    }
  }
  return true;
}

void hand_limits_to_exec(ServiceController& c, const stores::BridgeConfig& config) {
  if (!c.exec) return;
  c.exec->set_concurrency_limit(config.exec_concurrency_limit);
  c.exec->update_exec_runtime_settings(config.exec_memory_limit_mb);
}

// The legacy token of a first configuration: `token` created when it does
// not exist, read and installed.
Status install_first_file_token(ServiceController& c) {
  api::ApiState& api = *c.api_state;
  const fs::path path = c.home.data_dir / stores::kApiTokenFileName;
  auto meta = platform::symlink_metadata(path);
  if (!meta && platform::is_not_found(meta.error())) {
    if (!stores::write_file_atomic(path, generate_random_token())) return fail(localized_text(kTokenInitFailed));
  }
  auto text = stores::read_credential_text(path, std::nullopt);
  if (!text) return fail(localized_text(kTokenReadFailed));
  set_file_token(api, *text);
  if (c.runtime_log) stores::register_log_secret(*c.runtime_log, *text);
  c.legacy_credential_installed.store(true);
  return {};
}

}  // namespace

Status check_config_roots(const stores::BridgeConfig& config) {
  for (const auto& [alias, folder] : config.roots) {
    const fs::path p = files::path_from_text(folder);
    if (!files::is_absolute_path(folder, files::kHostPathStyle)) return fail(localized_text(kRootNotDirectory));
    auto meta = platform::symlink_metadata(p);
    if (!meta || meta->kind != platform::FileKind::directory) return fail(localized_text(kRootNotDirectory));
  }
  return {};
}

Status apply_bridge_config(api::ApiState& api, const stores::BridgeConfig& config) {
  if (config.roots.empty()) return fail(localized_text(kKeepOneFolderApply));
  if (auto ok = check_config_roots(config); !ok) return ok;
  if (!stores::save_config_file(config, api.config_path)) return fail(localized_text(kConfigSaveFailed));
  api.set_config(config);
  return {};
}

boost::asio::awaitable<Status> apply_config_with_rollback(std::shared_ptr<ServiceController> c, stores::BridgeConfig next) {
  api::ApiState& api = *c->api_state;
  if (!api.legacy_api_enabled.load()) co_return fail(localized_text(kLegacyOff));
  if (!c->home.production()) next.port = stores::kDevelopmentApiPort;
  else if (next.port == 0) co_return fail(localized_text(kPortRange));
  for (const auto& [alias, folder] : next.roots)
    if (!alias_ok(alias)) co_return fail(localized_text(kAliasInvalid));
  if (next.roots.empty()) co_return fail(localized_text(kKeepOneFolderActivate));
  if (auto ok = check_config_roots(next); !ok) co_return ok;
  if (auto ok = stores::check_dev_roots_inside_dev_home(c->home, next); !ok) co_return ok;

  auto rt = co_await c->service.lock();
  if (!rt) co_return fail(localized_text(kServiceEnding));
  const stores::BridgeConfig old = api::read_api_state(api);
  const bool desired = c->desktop_state.read()->desired_enabled;
  if (service::server_running(**rt)) {
    if (auto stopped = co_await service::stop_file_service(c, **rt); !stopped) co_return stopped;
  }
  if (auto applied = apply_bridge_config(api, next); !applied) {
    if (desired) (void)co_await service::start_builtin_api(c, **rt, false);
    co_return applied;
  }
  hand_limits_to_exec(*c, next);
  c->file_config_active.store(true);
  if (!c->legacy_credential_installed.load()) {
    // N stays in force; the service is not started again on this road.
    if (auto ok = install_first_file_token(*c); !ok) co_return ok;
  }
  if (desired) {
    auto started = co_await service::start_builtin_api(c, **rt, false);
    if (!started) {
      (void)co_await service::stop_file_service(c, **rt);
      if (apply_bridge_config(api, old)) {
        hand_limits_to_exec(*c, old);
        (void)co_await service::start_builtin_api(c, **rt, false);
      }
      co_return fail(localize(ui_language(), kActivationFailed, started.error()));
    }
  }
  if (c->runtime_log) stores::write_app_log_line(*c->runtime_log, "info", localized_text(kConfigSaved));
  co_return Status{};
}

void set_file_token(api::ApiState& api, std::string token) {
  std::unique_lock gate(api.legacy_token_gate);
  if (api.audit_log) stores::register_log_secret(*api.audit_log, token);
  api.set_legacy_token(std::move(token));
}

Status write_file_token(api::ApiState& api) {
  std::unique_lock gate(api.legacy_token_gate);
  std::string token = generate_random_token();
  if (!stores::write_file_atomic(api.token_path, token)) return fail(localized_text(kTokenSaveFailed));
  if (api.audit_log) stores::register_log_secret(*api.audit_log, token);
  api.set_legacy_token(std::move(token));
  return {};
}

boost::asio::awaitable<Status> rotate_file_token(std::shared_ptr<ServiceController> c) {
  auto rt = co_await c->service.lock();
  if (!rt) co_return fail(localized_text(kRotateIncomplete));
  if (!c->api_state->legacy_api_enabled.load() || !c->legacy_credential_installed.load())
    co_return fail(localized_text(kLegacyOff));
  auto job = [api = c->api_state] { return write_file_token(*api); };
  auto done = co_await async::run_blocking(std::move(job));
  if (!done) co_return fail(localized_text(kRotateIncomplete));
  if (!*done) co_return *done;
  if (c->runtime_log) {
    stores::register_log_secret(*c->runtime_log, c->api_state->legacy_token());
    stores::write_app_log_line(*c->runtime_log, "info", localized_text(kTokenRotated));
  }
  co_return Status{};
}

}  // namespace qv::service::operations
