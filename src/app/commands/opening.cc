// Handing things to the desktop outside the program: folders and files to
// the file manager, help pages and sign-in links to the browser, and start
// at sign-in. Each checks what it hands over first.
#include <filesystem>

#include "app/shell/autostart.h"
#include "app/commands/families.h"
#include "app/snapshot/desktop_snapshot.h"
#include "core/access/access_runtime.h"
#include "core/access/root_maps.h"
#include "core/base/language.h"
#include "core/base/text.h"
#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/guard.h"
#include "core/files/profile_prefix.h"
#include "platform/fs.h"
#include "service/state/service_controller.h"
#include "service/tunnel/tool_text.h"

namespace qv::app {

namespace {

namespace fs = std::filesystem;

constexpr Message kFolderEmpty{
    {"文件夹路径为空", "The folder path is empty", "フォルダーのパスが空です", "폴더 경로가 비어 있습니다"}};
constexpr Message kFolderLink{{"此文件夹包含受限链接，无法打开",
                               "This folder contains a restricted link and cannot be opened",
                               "このフォルダーには制限されたリンクが含まれているため開けません",
                               "이 폴더에는 제한된 링크가 있어 열 수 없습니다"}};
constexpr Message kFolderMissing{{"文件夹不存在或无法访问", "The folder does not exist or cannot be accessed",
                                  "フォルダーが存在しないか、アクセスできません", "폴더가 없거나 접근할 수 없습니다"}};
constexpr Message kFolderProtected{{"受保护的文件夹不能直接打开", "Protected folders cannot be opened directly",
                                    "保護されたフォルダーは直接開けません", "보호된 폴더는 직접 열 수 없습니다"}};
constexpr Message kFolderNotAuthorized{{"只能打开已授权的文件夹", "Only authorized folders can be opened",
                                        "許可されたフォルダーのみ開けます", "허용된 폴더만 열 수 있습니다"}};
constexpr Message kFolderOpenFailed{{"无法在文件管理器中打开此文件夹", "Could not open this folder in the file manager",
                                     "このフォルダーをファイルマネージャーで開けませんでした",
                                     "이 폴더를 파일 관리자에서 열 수 없습니다"}};
constexpr Message kLocalFolderFailed{{"无法打开本地配置文件夹", "Could not open the local configuration folder",
                                      "ローカル設定フォルダーを開けませんでした", "로컬 구성 폴더를 열 수 없습니다"}};
constexpr Message kIndexFolderFailed{{"无法打开索引目录", "Could not open the index directory",
                                      "インデックスのディレクトリを開けませんでした",
                                      "색인 디렉터리를 열 수 없습니다"}};
constexpr Message kLogFileFailed{{"无法定位日志文件", "Could not locate the log file",
                                  "ログファイルが見つかりませんでした", "로그 파일을 찾을 수 없습니다"}};
constexpr Message kLogFolderFailed{{"无法打开日志目录", "Could not open the log directory",
                                    "ログのディレクトリを開けませんでした", "로그 디렉터리를 열 수 없습니다"}};
constexpr Message kLegacyFirst{{"请先在 设置 → 兼容 中启用旧版 /api 接口",
                                "Enable the legacy /api interface first in Settings → Compatibility",
                                "先に 設定 → 互換性 で従来の /api インターフェイスを有効にしてください",
                                "먼저 설정 → 호환성에서 기존 /api 인터페이스를 켜세요"}};
constexpr Message kLegacyTokenMissing{{"找不到旧版文件令牌", "Could not find the legacy file token",
                                       "従来のファイルトークンが見つかりませんでした",
                                       "기존 파일 토큰을 찾을 수 없습니다"}};
constexpr Message kUnknownHelp{
    {"未知的帮助条目", "Unknown help entry", "不明なヘルプ項目です", "알 수 없는 도움말 항목입니다"}};
constexpr Message kHelpFailed{{"无法打开帮助页面", "Could not open the help page", "ヘルプページを開けませんでした",
                               "도움말 페이지를 열 수 없습니다"}};
constexpr Message kAuthUrlUnsupported{{"不支持打开此授权链接", "Opening this authorization link is not supported",
                                       "この認証リンクを開くことはできません",
                                       "이 인증 링크를 여는 것은 지원되지 않습니다"}};
constexpr Message kAuthUrlFailed{{"无法打开 Tailscale 授权页面", "Could not open the Tailscale authorization page",
                                  "Tailscale の認証ページを開けませんでした",
                                  "Tailscale 인증 페이지를 열 수 없습니다"}};
constexpr Message kAutostartDev{
    {"开发模式使用模拟适配器；禁止修改生产任务、隧道和自启动项",
     "Development mode uses simulated adapters; changing production tasks, tunnels, and autostart entries is forbidden",
     "開発モードではシミュレートされたアダプターを使用します。本番のタスク、トンネル、自動起動の変更は禁止されています",
     "개발 모드는 시뮬레이션 어댑터를 사용합니다. 운영 작업, 터널, 자동 시작 항목은 변경할 수 없습니다"}};
constexpr Message kAutostartFailed{{"设置登录时启动失败", "Setting launch-at-login failed",
                                    "ログイン時の起動を設定できませんでした", "로그인 시 실행을 설정하지 못했습니다"}};
constexpr Message kAutostartUnverified{{"无法确认自启动状态", "Could not verify the autostart state",
                                        "自動起動の状態を確認できませんでした", "자동 시작 상태를 확인할 수 없습니다"}};
constexpr Message kAutostartMismatch{
    {"系统自启动状态与请求不一致", "The system autostart state does not match the request",
     "システムの自動起動の状態が要求と一致しません", "시스템 자동 시작 상태가 요청과 일치하지 않습니다"}};

std::string_view trim(std::string_view s) { return trim_white_space(s); }

bool is_plain_file(const fs::path& p) {
  auto meta = platform::symlink_metadata(p);
  return meta && meta->kind == platform::FileKind::file;
}
bool is_plain_folder(const fs::path& p) {
  auto meta = platform::symlink_metadata(p);
  return meta && meta->kind == platform::FileKind::directory;
}

// The folder in canonical form, or none when it cannot be had.
std::optional<fs::path> canonical_folder(const fs::path& p) {
  auto long_form = files::canonical_long_path(p);
  if (!long_form) return std::nullopt;
  auto c = files::canonical_path(*long_form);
  if (!c) return std::nullopt;
  return *c;
}

Status open_authorized_folder(service::ServiceController& c, DesktopHost& host, const std::string& path) {
  std::vector<fs::path> workspaces;
  if (c.exec)
    for (const auto& a : live_pending_approvals(*c.exec)) workspaces.push_back(files::path_from_text(a.workspace_path));
  const std::string_view text = trim(path);
  if (text.empty()) return fail(localized_text(kFolderEmpty));
  const fs::path asked = files::canonicalize_profile_prefix(files::path_from_text(text));
  if (!files::ensure_no_reparse_points(asked)) return fail(localized_text(kFolderLink));
  auto folder = files::canonical_long_path(asked);
  if (!folder || !is_plain_folder(*folder)) return fail(localized_text(kFolderMissing));
  // Protected lists keep their case-insensitive test on every system.
  for (const auto& p : c.access->read_protected)
    if (files::path_starts_with_ignore_case(*folder, p)) return fail(localized_text(kFolderProtected));
  // What grants opening compares as the file system does: exactly here.
  bool allowed = false;
  std::vector<fs::path> bases;
  for (const auto& [alias, root] : access::collect_authorized_roots(*c.access)) bases.push_back(root);
  bases.insert(bases.end(), workspaces.begin(), workspaces.end());
  for (const auto& base : bases) {
    auto b = canonical_folder(base);
    if (b && files::path_starts_with_host_case(*folder, *b)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) return fail(localized_text(kFolderNotAuthorized));
  if (!host.open_with_system(files::path_text(files::strip_verbatim_prefix(*folder))))
    return fail(localized_text(kFolderOpenFailed));
  return {};
}

std::optional<std::string> help_target(std::string_view tool) {
  static constexpr std::pair<std::string_view, std::string_view> kTargets[] = {
      {"everything", "https://www.voidtools.com/support/everything/installing_everything/"},
      {"cloudflared", "https://developers.cloudflare.com/cloudflare-one/connections/connect-networks/downloads/"},
      {"domains", "https://dash.cloudflare.com/"},
      {"tailscale", "https://tailscale.com/download/windows"},
      {"tailscale_login", "https://tailscale.com/docs/install/windows"},
      {"tailscale_serve", "https://tailscale.com/docs/features/tailscale-serve"},
      {"tailscale_funnel", "https://tailscale.com/docs/features/tailscale-funnel#enable-funnel"},
      {"tailscale_acls", "https://login.tailscale.com/admin/acls"},
      {"tailscale_dns", "https://login.tailscale.com/admin/dns"},
  };
  for (const auto& [word, target] : kTargets)
    if (word == tool) return std::string(target);
  return std::nullopt;
}

}  // namespace

void add_opening_commands(CommandRegistry& r) {
  const CommandEnv env = r.env();
  r.sync("open_authorized_folder", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(path, args.required<std::string>("path"));
    if (auto st = open_authorized_folder(*env.controller, *env.host, path); !st) return fail(st.error());
    return nullptr;
  });
  r.sync("open_local_folder", [env](const CommandArgs&) -> Result<CommandValue> {
    if (!env.host->open_with_system(files::path_text(env.controller->home.data_dir)))
      return fail(localized_text(kLocalFolderFailed));
    return nullptr;
  });
  r.sync("open_index_folder", [env](const CommandArgs&) -> Result<CommandValue> {
    const fs::path index = env.controller->access->search_indexes_dir;
    const fs::path target = is_plain_folder(index) ? index : env.controller->home.data_dir;
    if (!env.host->open_with_system(files::path_text(target))) return fail(localized_text(kIndexFolderFailed));
    return nullptr;
  });
  r.sync("open_logs_folder", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(kind, args.optional<std::string>("kind"));
    const fs::path& data = env.controller->home.data_dir;
    const fs::path file = data / (kind == "runtime" ? "server.log" : "audit.log");
    if (is_plain_file(file)) {
      if (!env.host->reveal_file(file)) return fail(localized_text(kLogFileFailed));
      return nullptr;
    }
    if (!env.host->open_with_system(files::path_text(data))) return fail(localized_text(kLogFolderFailed));
    return nullptr;
  });
  r.sync("open_legacy_token", [env](const CommandArgs&) -> Result<CommandValue> {
    service::ServiceController& c = *env.controller;
    const fs::path token = c.api_state->token_path;
    if (!c.api_state->legacy_api_enabled.load() || !c.legacy_ready || !is_plain_file(token))
      return fail(localized_text(kLegacyFirst));
    if (!env.host->reveal_file(token)) return fail(localized_text(kLegacyTokenMissing));
    return nullptr;
  });
  r.sync("open_tool_setup", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(tool, args.required<std::string>("tool"));
    auto target = help_target(tool);
    if (!target) return fail(localized_text(kUnknownHelp));
    if (!env.host->open_with_system(*target)) return fail(localized_text(kHelpFailed));
    return nullptr;
  });
  r.sync("open_tailscale_auth_url", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(url, args.required<std::string>("url"));
    const std::string link(trim(url));
    if (!service::tunnel::is_valid_login_url_tail(link)) return fail(localized_text(kAuthUrlUnsupported));
    if (!env.host->open_with_system(link)) return fail(localized_text(kAuthUrlFailed));
    return nullptr;
  });
  r.sync("set_autostart", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(enable, args.required<bool>("enable"));
    if (!env.controller->home.production()) return fail(localized_text(kAutostartDev));
    const Autostart* autostart = env.host->autostart();
    if (!autostart) return fail(localized_text(kAutostartFailed));
    if (!(enable ? autostart->enable() : autostart->disable())) return fail(localized_text(kAutostartFailed));
    auto now = autostart->is_enabled();
    if (!now) return fail(localized_text(kAutostartUnverified));
    if (*now != enable) return fail(localized_text(kAutostartMismatch));
    return enable;
  });
}

}  // namespace qv::app
