#include "service/toggles/legacy_switch.h"

#include <filesystem>
#include <system_error>

#include "core/stores/access_settings.h"
#include "core/access/access_runtime.h"
#include "core/stores/log_records.h"
#include "core/stores/redact.h"
#include "core/stores/atomic_write.h"
#include "core/stores/bridge_config.h"
#include "core/stores/credential_file.h"
#include "core/stores/startup_files.h"
#include "core/base/language.h"
#include "core/base/secrets.h"
#include "service/state/desktop_save.h"
#include "service/lifecycle/stop.h"

namespace qv::service {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr Message kTemporarilyUnavailable{{
    "连接暂时不可用", "The connection is temporarily unavailable", "接続は一時的に利用できません",
    "연결을 일시적으로 사용할 수 없습니다",
}};
constexpr Message kNeedsFolders{{
    "请先在“文件权限”中保存指定文件夹授权（旧版 /api 仅支持指定文件夹）",
    "Save a specific-folder authorization in File Permissions first (the legacy /api only supports "
    "specific folders)",
    "先に「ファイル権限」で特定フォルダーの許可を保存してください（旧 /api は特定フォルダーのみ対応）",
    "먼저 파일 권한에서 특정 폴더 권한을 저장하세요(이전 /api는 특정 폴더만 지원합니다)",
}};
constexpr Message kMissingRoot{{
    "授权的文件夹不存在或不是真实文件夹：{}",
    "An authorized folder does not exist or is not a real folder: {}",
    "許可されたフォルダーが存在しないか、実際のフォルダーではありません: {}",
    "허용된 폴더가 없거나 실제 폴더가 아닙니다: {}",
}};
constexpr Message kConfigSaveFailed{{
    "无法保存文件配置：{}", "Could not save the file configuration: {}",
    "ファイル構成を保存できませんでした: {}", "파일 구성을 저장하지 못했습니다: {}",
}};
constexpr Message kTokenInitFailed{{
    "令牌初始化失败，请重试", "Token initialization failed; try again",
    "トークンの初期化に失敗しました。もう一度お試しください", "토큰 초기화에 실패했습니다. 다시 시도하세요",
}};
constexpr Message kTokenUnreadable{{
    "无法读取本地令牌；请检查令牌文件。", "Could not read the local token; check the token file.",
    "ローカル トークンを読み取れませんでした。トークン ファイルを確認してください。",
    "로컬 토큰을 읽지 못했습니다. 토큰 파일을 확인하세요.",
}};
constexpr Message kOnLine{{
    "旧版 /api 兼容接口已开启（使用独立的文件令牌）",
    "The legacy /api compatibility interface is on (using a separate file token)",
    "旧 /api 互換インターフェースがオンになりました（別のファイル トークンを使用）",
    "이전 /api 호환 인터페이스가 켜졌습니다(별도의 파일 토큰 사용)",
}};
constexpr Message kOffLine{{
    "旧版 /api 兼容接口已关闭", "The legacy /api compatibility interface is off",
    "旧 /api 互換インターフェースがオフになりました", "이전 /api 호환 인터페이스가 꺼졌습니다",
}};
constexpr Message kOffPauseFailed{{
    "旧版 /api 兼容接口已关闭；暂停连接时出现问题：{}",
    "The legacy /api compatibility interface is off; a problem occurred while pausing the connection: {}",
    "旧 /api 互換インターフェースはオフになりましたが、接続の一時停止中に問題が発生しました: {}",
    "이전 /api 호환 인터페이스는 꺼졌지만 연결을 일시 중지하는 중 문제가 발생했습니다: {}",
}};

// The first configured folder that is not an existing folder reached
// without a link.
std::optional<std::string> first_missing_root(const stores::BridgeConfig& config) {
  for (const auto& [alias, folder] : config.roots) {
    std::error_code ec;
    auto st = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(st)) return localize_current(kMissingRoot, folder);
  }
  return std::nullopt;
}

// A file configuration made from the access policy, activated.
Status activate_config_from_policy(ServiceController& c) {
  auto policy = access::policy_snapshot(*c.access);
  if (!policy || policy->mode != stores::FolderScope::folders || policy->read != stores::AccessMode::folders ||
      policy->roots.empty())
    return fail(localized_text(kNeedsFolders));
  stores::BridgeConfig config = api::read_api_state(*c.api_state);
  config.roots.clear();
  for (const auto& [alias, folder] : policy->roots) config.roots[alias] = folder.string();
  config.read_only = true;
  if (!c.home.production()) config.port = stores::kDevelopmentApiPort;
  if (auto missing = first_missing_root(config)) return fail(std::move(*missing));
  if (!c.home.production())
    if (Status s = stores::check_dev_roots_inside_dev_home(c.home, config); !s) return s;
  if (auto saved = stores::save_config_file(config, c.home.data_dir / stores::kConfigFileName); !saved)
    return fail(localize_current(kConfigSaveFailed, saved.error().message()));
  c.api_state->set_config(std::move(config));
  return {};
}

// The text of the token file, created when it does not exist.
Result<std::string> legacy_credential(const fs::path& data_dir) {
  const fs::path file = data_dir / stores::kApiTokenFileName;
  std::error_code ec;
  (void)fs::symlink_status(file, ec);
  if (ec) {
    std::string token = generate_random_token();
    if (!stores::write_file_atomic(file, token)) return fail(localized_text(kTokenInitFailed));
    return token;
  }
  auto text = stores::read_credential_text(file, 4096);
  if (!text) return fail(localized_text(kTokenUnreadable));
  return std::move(*text);
}

}  // namespace

void reset_entry_health_check(ServiceController& c) {
  c.status_channel.modify([](ServiceStatus& s) { s.public_verified.reset(); });
}

asio::awaitable<Status> set_legacy_api_enabled_impl(std::shared_ptr<ServiceController> c, bool enabled) {
  auto access = co_await c->access_lock.lock();
  if (!access) co_return fail(localized_text(kTemporarilyUnavailable));
  auto rt = co_await c->service.lock();
  if (!rt) co_return fail(localized_text(kTemporarilyUnavailable));

  if (enabled) {
    if (auto reason = c->start_block_reason.copy()) co_return fail(std::move(*reason));
    if (!c->file_config_active.load()) {
      if (Status s = activate_config_from_policy(*c); !s) co_return s;
      c->file_config_active.store(true);
    }
    auto token = legacy_credential(c->home.data_dir);
    if (!token) co_return fail(std::move(token.error()));
    if (Status s = update_desktop_state(*c, [](stores::DesktopState& d) { d.legacy_api_enabled = true; }); !s)
      co_return s;
    c->api_state->set_legacy_token(*token);
    if (c->runtime_log) stores::register_log_secret(*c->runtime_log, *token);
    if (c->api_state->audit_log) stores::register_log_secret(*c->api_state->audit_log, *token);
    c->legacy_credential_installed.store(true);
    c->start_block_reason.replace(std::nullopt);
    c->api_state->legacy_api_enabled.store(true);
    if (c->runtime_log) stores::write_app_log_line(*c->runtime_log, "info", localized_text(kOnLine));
    reset_entry_health_check(*c);
    co_return Status{};
  }

  const bool no_tokens = c->access->state.read()->tokens.empty();
  const bool pause = no_tokens && (c->desktop_state.read()->desired_enabled || (*rt)->server_task);
  if (Status s = update_desktop_state(*c,
                                      [pause](stores::DesktopState& d) {
                                        d.legacy_api_enabled = false;
                                        if (pause) d.desired_enabled = false;
                                      });
      !s)
    co_return s;
  c->api_state->legacy_api_enabled.store(false);
  if (c->runtime_log) stores::write_app_log_line(*c->runtime_log, "info", localized_text(kOffLine));
  if (pause) {
    if (Status stopped = co_await stop_file_service(c, **rt); !stopped)
      co_return fail(localize_current(kOffPauseFailed, stopped.error()));
  } else {
    reset_entry_health_check(*c);
  }
  co_return Status{};
}

}  // namespace qv::service
