#include "service/tunnel/cloudflare_wizard.h"

#include <algorithm>

#include "core/base/language.h"
#include "core/base/strict_json.h"
#include "platform/process.h"
#include "service/tunnel/production_only.h"
#include "service/tunnel/publish.h"
#include "service/tunnel/tool_locate.h"
#include "service/tunnel/tool_runner.h"

namespace qv::service::tunnel {

namespace {

constexpr Message kInstallFirst{{"请先安装 cloudflared", "Install cloudflared first", "先に cloudflared をインストールしてください",
                                 "먼저 cloudflared를 설치하세요"}};
constexpr Message kUnknownAction{{"未知的连接向导操作", "Unknown connection wizard action", "不明な接続ウィザード操作です",
                                  "알 수 없는 연결 마법사 작업입니다"}};
constexpr Message kLoginNotStarted{{"无法启动浏览器授权", "Could not start the browser authorization",
                                    "ブラウザー認証を開始できませんでした", "브라우저 인증을 시작하지 못했습니다"}};
constexpr Message kLoginTimedOut{{
    "等待授权超时；请在浏览器中完成后重试", "Waiting for authorization timed out; finish in the browser and try again",
    "認証の待機がタイムアウトしました。ブラウザーで完了してから再試行してください",
    "인증 대기 시간이 초과되었습니다. 브라우저에서 완료한 후 다시 시도하세요"}};
constexpr Message kLoginDone{{"授权完成；请刷新隧道列表", "Authorization is complete; refresh the tunnel list",
                              "認証が完了しました。トンネル一覧を更新してください", "인증이 완료되었습니다. 터널 목록을 새로 고치세요"}};
constexpr Message kLoginFailed{{
    "Cloudflare 登录未完成；请检查浏览器授权和域名账户",
    "The Cloudflare sign-in did not complete; check the browser authorization and the domain account",
    "Cloudflare のサインインが完了しませんでした。ブラウザーの認証とドメインのアカウントを確認してください",
    "Cloudflare 로그인이 완료되지 않았습니다. 브라우저 인증과 도메인 계정을 확인하세요"}};
constexpr Message kListUnparsable{{"无法解析隧道列表", "Failed to parse the tunnel list", "トンネル一覧を解析できませんでした",
                                   "터널 목록을 해석하지 못했습니다"}};
constexpr Message kNameMissing{{"请输入新隧道的名称", "Enter a name for the new tunnel", "新しいトンネルの名前を入力してください",
                                "새 터널의 이름을 입력하세요"}};
constexpr Message kNameRule{{
    "隧道名称只能使用字母、数字、连字符和下划线", "Tunnel names may only use letters, digits, hyphens, and underscores",
    "トンネル名には英字、数字、ハイフン、アンダースコアのみ使用できます",
    "터널 이름에는 영문자, 숫자, 하이픈, 밑줄만 사용할 수 있습니다"}};
constexpr Message kCreated{{
    "隧道已创建；请刷新列表并选择它。凭据仅由 cloudflared 保存在本设备上",
    "The tunnel was created; refresh the list to select it. Credentials are kept on this device by cloudflared only",
    "トンネルを作成しました。一覧を更新して選択してください。資格情報は cloudflared によってこのデバイスにのみ保存されます",
    "터널을 만들었습니다. 목록을 새로 고쳐 선택하세요. 자격 증명은 cloudflared가 이 기기에만 보관합니다"}};
constexpr Message kSelectTunnel{{"请选择一个隧道", "Select a tunnel", "トンネルを選択してください", "터널을 선택하세요"}};
constexpr Message kEnterHostname{{"请输入主机名", "Enter a hostname", "ホスト名を入力してください", "호스트 이름을 입력하세요"}};
constexpr Message kRouted{{"主机名已绑定；现在可以保存并测试连接", "The hostname was bound; you can save and test the connection",
                           "ホスト名をバインドしました。接続を保存してテストできます",
                           "호스트 이름을 연결했습니다. 이제 연결을 저장하고 테스트할 수 있습니다"}};

nlohmann::ordered_json message(const Message& m) { return {{"message", localized_text(m)}}; }

Result<nlohmann::ordered_json> login(const std::filesystem::path& tool, std::chrono::milliseconds wait) {
  platform::SpawnOptions options;
  options.program = tool;
  options.args = {"tunnel", "login"};
  options.pipe_stdout = false;
  options.pipe_stderr = false;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return fail(localized_text(kLoginNotStarted));
  auto status = child->wait_for(wait);
  if (!status) return fail(localized_text(kLoginNotStarted));
  if (!status->has_value()) {
    (void)child->terminate();
    (void)child->wait_for(std::chrono::seconds(2));
    return fail(localized_text(kLoginTimedOut));
  }
  if ((*status)->code != 0) return fail(localized_text(kLoginFailed));
  return message(kLoginDone);
}

Result<nlohmann::ordered_json> list(const std::filesystem::path& tool) {
  auto out = run_tool_with_timeout(tool, {"tunnel", "list", "--output", "json"});
  if (!out) return fail(out.error());
  auto doc = json::parse_document(*out, {.strip_boms = false});
  if (!doc || !doc->root().is_array()) return fail(localized_text(kListUnparsable));
  nlohmann::ordered_json tunnels = nlohmann::ordered_json::array();
  for (const json::Value& t : doc->root()) {
    nlohmann::ordered_json entry = {{"id", nullptr}, {"name", nullptr}};
    if (t.is_object()) {
      if (auto it = t.find("id"); it != t.end()) entry["id"] = *it;
      if (auto it = t.find("name"); it != t.end()) entry["name"] = *it;
    }
    tunnels.push_back(std::move(entry));
  }
  return nlohmann::ordered_json{{"tunnels", std::move(tunnels)}};
}

}  // namespace

bool is_valid_tunnel_name(std::string_view name) {
  return std::ranges::all_of(name, [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

Result<nlohmann::ordered_json> cloudflare_action(bool production, const CloudflareWizardRequest& r,
                                                 std::chrono::milliseconds login_wait) {
  if (!production) return fail(development_mode_refusal());
  auto tool = locate_tool_executable(TunnelTool::cloudflared);
  if (!tool) return fail(localized_text(kInstallFirst));
  if (r.action == "login") return login(*tool, login_wait);
  if (r.action == "list") return list(*tool);
  if (r.action == "create") {
    if (!r.name) return fail(localized_text(kNameMissing));
    const std::string& name = *r.name;
    // A leading "-" would reach cloudflared as an option.
    if (name.empty() || name.size() > 64 || !is_valid_tunnel_name(name) || name.front() == '-')
      return fail(localized_text(kNameRule));
    if (auto out = run_tool_with_timeout(*tool, {"tunnel", "create", name}); !out) return fail(out.error());
    return message(kCreated);
  }
  if (r.action == "route") {
    if (!r.name) return fail(localized_text(kSelectTunnel));
    if (!r.hostname) return fail(localized_text(kEnterHostname));
    if (Status valid = validate_provider_settings({stores::TunnelProvider::cloudflare_named, *r.name, *r.hostname, 443}); !valid)
      return fail(valid.error());
    if (auto out = run_tool_with_timeout(*tool, {"tunnel", "route", "dns", *r.name, *r.hostname}); !out)
      return fail(out.error());
    return message(kRouted);
  }
  return fail(localized_text(kUnknownAction));
}

}  // namespace qv::service::tunnel
