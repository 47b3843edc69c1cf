#include "service/tunnel/connection_test.h"

#include <algorithm>

#include "core/access/access_runtime.h"
#include "core/access/root_maps.h"
#include "core/base/blocking.h"
#include "core/base/language.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "platform/https_get.h"
#include "service/tunnel/production_only.h"

namespace qv::service::tunnel {

namespace asio = boost::asio;

namespace {

struct Worded {
  Message tailnet;
  Message public_;
  const Message& pick(bool t) const { return t ? tailnet : public_; }
};

constexpr Message kNotConfigured{{"请先开启并配置连接", "Turn on and configure the connection first",
                                  "先に接続をオンにして設定してください", "먼저 연결을 켜고 구성하세요"}};
constexpr Worded kNoAddress{{{"还没有 tailnet 地址", "No tailnet address yet", "tailnet アドレスはまだありません",
                              "아직 tailnet 주소가 없습니다"}},
                            {{"还没有公网地址", "No public address yet", "公開アドレスはまだありません", "아직 공개 주소가 없습니다"}}};
constexpr Worded kInvalidAddress{{{"tailnet 地址无效", "The tailnet address is invalid", "tailnet アドレスが無効です",
                                   "tailnet 주소가 올바르지 않습니다"}},
                                 {{"公网地址无效", "The public address is invalid", "公開アドレスが無効です",
                                   "공개 주소가 올바르지 않습니다"}}};
constexpr Message kNotTlsRoot{{"连接测试只能使用已配置的 TLS 入口", "Connection tests may only use the configured TLS entry",
                               "接続テストでは設定済みの TLS エントリのみ使用できます",
                               "연결 테스트는 구성된 TLS 항목만 사용할 수 있습니다"}};
constexpr Message kNeedsToken{{"请先保存文件授权并创建一个已启用的 Velk 令牌",
                               "Save the file authorization and create an enabled Velk token first",
                               "先にファイルの許可を保存し、有効な Velk トークンを作成してください",
                               "먼저 파일 권한을 저장하고 사용 중인 Velk 토큰을 만드세요"}};
constexpr Message kNeedsLegacy{{"请先生成 Velk 令牌，或在“设置 → 兼容性”中开启旧版 /api 接口",
                                "Generate a Velk token first, or enable the legacy /api interface in Settings → "
                                "Compatibility",
                                "先に Velk トークンを生成するか、［設定 → 互換性］で旧 /api インターフェースを有効にしてください",
                                "먼저 Velk 토큰을 생성하거나 설정 → 호환성에서 이전 /api 인터페이스를 켜세요"}};
constexpr Worded kLegacyConnect{
    {{"tailnet 请求失败；请检查 Tailscale 登录、DNS 和证书",
      "The tailnet request failed; check the Tailscale sign-in, DNS, and certificate",
      "tailnet へのリクエストに失敗しました。Tailscale のサインイン、DNS、証明書を確認してください",
      "tailnet 요청에 실패했습니다. Tailscale 로그인, DNS, 인증서를 확인하세요"}},
    {{"公网请求失败；请检查网络、DNS 和证书", "The public request failed; check the network, DNS, and certificate",
      "公開リクエストに失敗しました。ネットワーク、DNS、証明書を確認してください",
      "공개 요청에 실패했습니다. 네트워크, DNS, 인증서를 확인하세요"}}};
constexpr Worded kAgentConnect{
    {{"本机自检无法确认 tailnet 入口（通常是本地代理/VPN 路由或回环限制所致，并不表示对端无法访问）；请直接从 Velk 验证",
      "Local self-check could not confirm the tailnet entry (often due to local proxy/VPN routing or loopback limits, "
      "not peer unreachability); verify directly from Velk",
      "ローカルの自己チェックでは tailnet エントリを確認できませんでした（多くはローカルのプロキシ/VPN "
      "ルーティングやループバックの制限によるもので、相手から到達できないわけではありません）。Velk から直接確認してください",
      "로컬 자체 점검으로 tailnet 항목을 확인하지 못했습니다(대개 로컬 프록시/VPN 라우팅이나 루프백 제한 때문이며 상대가 "
      "접속할 수 없다는 뜻은 아닙니다). Velk에서 직접 확인하세요"}},
    {{"本机自检无法确认公网入口（通常是本地代理/VPN 或缺少 NAT 回环所致，并不表示对端无法访问）；请直接从 Velk 验证",
      "Local self-check could not confirm the public entry (often due to local proxy/VPN or lack of NAT hairpinning, "
      "not peer unreachability); verify directly from Velk",
      "ローカルの自己チェックでは公開エントリを確認できませんでした（多くはローカルのプロキシ/VPN や NAT "
      "ヘアピンの欠如によるもので、相手から到達できないわけではありません）。Velk から直接確認してください",
      "로컬 자체 점검으로 공개 항목을 확인하지 못했습니다(대개 로컬 프록시/VPN이나 NAT 헤어피닝 미지원 때문이며 상대가 "
      "접속할 수 없다는 뜻은 아닙니다). Velk에서 직접 확인하세요"}}};
constexpr Worded kBadStatus{{{"tailnet 入口没有返回成功的健康响应", "The tailnet entry did not return a successful health response",
                              "tailnet エントリが正常なヘルス応答を返しませんでした",
                              "tailnet 항목이 정상 상태 응답을 반환하지 않았습니다"}},
                            {{"公网入口没有返回成功的健康响应", "The public entry did not return a successful health response",
                              "公開エントリが正常なヘルス応答を返しませんでした",
                              "공개 항목이 정상 상태 응답을 반환하지 않았습니다"}}};
constexpr Worded kReadFailed{{{"读取 tailnet 响应失败", "Reading the tailnet response failed",
                               "tailnet の応答の読み取りに失敗しました", "tailnet 응답을 읽지 못했습니다"}},
                             {{"读取公网响应失败", "Reading the public response failed", "公開応答の読み取りに失敗しました",
                               "공개 응답을 읽지 못했습니다"}}};
constexpr Worded kTooLarge{{{"tailnet 响应超出健康端点的限制", "The tailnet response exceeds the health endpoint limit",
                             "tailnet の応答がヘルス エンドポイントの上限を超えています",
                             "tailnet 응답이 상태 엔드포인트 한도를 넘었습니다"}},
                           {{"公网响应超出健康端点的限制", "The public response exceeds the health endpoint limit",
                             "公開応答がヘルス エンドポイントの上限を超えています",
                             "공개 응답이 상태 엔드포인트 한도를 넘었습니다"}}};
constexpr Worded kNotJson{{{"tailnet 响应不是文件服务的 JSON", "The tailnet response is not file-service JSON",
                            "tailnet の応答はファイル サービスの JSON ではありません",
                            "tailnet 응답이 파일 서비스 JSON이 아닙니다"}},
                          {{"公网响应不是文件服务的 JSON", "The public response is not file-service JSON",
                            "公開応答はファイル サービスの JSON ではありません", "공개 응답이 파일 서비스 JSON이 아닙니다"}}};
constexpr Worded kProtocol{{{"tailnet 响应与文件协议不符", "The tailnet response does not match the file protocol",
                             "tailnet の応答がファイル プロトコルと一致しません",
                             "tailnet 응답이 파일 프로토콜과 맞지 않습니다"}},
                           {{"公网响应与文件协议不符", "The public response does not match the file protocol",
                             "公開応答がファイル プロトコルと一致しません", "공개 응답이 파일 프로토콜과 맞지 않습니다"}}};
constexpr Worded kLegacyNote{
    {{"tailnet 健康端点已验证；仍需 Velk 端的读写验收",
      "The tailnet health endpoint is verified; Velk-side read/write acceptance is still required",
      "tailnet のヘルス エンドポイントを確認しました。Velk 側の読み書き確認はまだ必要です",
      "tailnet 상태 엔드포인트를 확인했습니다. Velk 쪽 읽기/쓰기 확인이 아직 필요합니다"}},
    {{"公网健康端点已验证；仍需 Velk 端的读写验收",
      "The public health endpoint is verified; Velk-side read/write acceptance is still required",
      "公開ヘルス エンドポイントを確認しました。Velk 側の読み書き確認はまだ必要です",
      "공개 상태 엔드포인트를 확인했습니다. Velk 쪽 읽기/쓰기 확인이 아직 필요합니다"}}};
constexpr Worded kLegacyPassed{
    {{"tailnet 健康端点已通过验证；这不能代替 Velk 的读写验收",
      "The tailnet health endpoint passed verification; this does not replace Velk read/write acceptance",
      "tailnet のヘルス エンドポイントは確認に合格しました。Velk の読み書き確認の代わりにはなりません",
      "tailnet 상태 엔드포인트가 확인을 통과했습니다. Velk 읽기/쓰기 확인을 대신하지는 않습니다"}},
    {{"公网健康端点已通过验证；这不能代替 Velk 的读写验收",
      "The public health endpoint passed verification; this does not replace Velk read/write acceptance",
      "公開ヘルス エンドポイントは確認に合格しました。Velk の読み書き確認の代わりにはなりません",
      "공개 상태 엔드포인트가 확인을 통과했습니다. Velk 읽기/쓰기 확인을 대신하지는 않습니다"}}};
constexpr Worded kAgentPassed{{{"Velk 令牌已通过 tailnet 验证", "The Velk token passed tailnet verification",
                                "Velk トークンは tailnet の確認に合格しました", "Velk 토큰이 tailnet 확인을 통과했습니다"}},
                              {{"Velk 令牌已通过公网验证", "The Velk token passed public verification",
                                "Velk トークンは公開の確認に合格しました", "Velk 토큰이 공개 확인을 통과했습니다"}}};
constexpr Message kConnectionChanged{{"测试期间连接发生了变化；请重新测试当前入口",
                                      "The connection changed during the test; test the current entry again",
                                      "テスト中に接続が変わりました。現在のエントリをもう一度テストしてください",
                                      "테스트 중에 연결이 바뀌었습니다. 현재 항목을 다시 테스트하세요"}};
constexpr Message kTokensChanged{{"测试期间授权或令牌发生了变化；请重新测试",
                                  "The authorization or token changed during the test; test again",
                                  "テスト中に許可またはトークンが変わりました。もう一度テストしてください",
                                  "테스트 중에 권한 또는 토큰이 바뀌었습니다. 다시 테스트하세요"}};
constexpr Message kUnavailable{{"连接暂时不可用", "The connection is temporarily unavailable", "接続は一時的に利用できません",
                                "연결을 일시적으로 사용할 수 없습니다"}};
constexpr Message kLogLegacyPassed{{"入口健康检查通过（旧版 /api）", "Entry health check passed (legacy /api)",
                                    "エントリのヘルス チェックに合格しました（旧 /api）", "항목 상태 점검 통과(이전 /api)"}};
constexpr Message kLogLegacyFailed{{"入口健康检查失败（旧版 /api，{}）", "Entry health check failed (legacy /api, {})",
                                    "エントリのヘルス チェックに失敗しました（旧 /api、{}）", "항목 상태 점검 실패(이전 /api, {})"}};
constexpr Message kLogPassed{{"入口健康检查通过", "Entry health check passed", "エントリのヘルス チェックに合格しました",
                              "항목 상태 점검 통과"}};
constexpr Message kLogInconclusiveDetail{
    {"本机入口自检无法得出结论（{}）；这并不表示对端无法连接——请直接从 Velk 验证",
     "Local entry self-check was inconclusive ({}); this does not mean peers cannot connect—verify from Velk directly",
     "ローカルのエントリ自己チェックは判定できませんでした（{}）。相手が接続できないという意味ではありません。Velk "
     "から直接確認してください",
     "로컬 항목 자체 점검 결과가 불확실합니다({}). 상대가 연결할 수 없다는 뜻은 아닙니다. Velk에서 직접 확인하세요"}};
constexpr Message kLogInconclusive{
    {"本机入口自检无法得出结论；这并不表示对端无法连接——请直接从 Velk 验证",
     "Local entry self-check was inconclusive; this does not mean peers cannot connect—verify from Velk directly",
     "ローカルのエントリ自己チェックは判定できませんでした。相手が接続できないという意味ではありません。Velk "
     "から直接確認してください",
     "로컬 항목 자체 점검 결과가 불확실합니다. 상대가 연결할 수 없다는 뜻은 아닙니다. Velk에서 직접 확인하세요"}};
constexpr Message kLogFailedDetail{{"入口健康检查失败（{}）", "Entry health check failed ({})",
                                    "エントリのヘルス チェックに失敗しました（{}）", "항목 상태 점검 실패({})"}};
constexpr Message kLogFailed{{"入口健康检查失败", "Entry health check failed", "エントリのヘルス チェックに失敗しました",
                              "항목 상태 점검 실패"}};

constexpr std::size_t kBodyLimit = 65'536;

struct ProbeOutcome {
  std::optional<std::string> failure;  // none: success
  std::string detail;
  bool inconclusive = false;
};

ProbeOutcome judge(const std::expected<platform::HttpsAnswer, platform::HttpsGetFailure>& got, bool tailnet,
                   bool agent) {
  using Stage = platform::HttpsGetFailure::Stage;
  if (!got) {
    const auto& f = got.error();
    if (f.stage == Stage::connect)
      return {localized_text((agent ? kAgentConnect : kLegacyConnect).pick(tailnet)), "stage=connect " + f.detail, true};
    if (f.status != 0 && f.status != 200)
      return {localized_text(kBadStatus.pick(tailnet)), "stage=status http=" + std::to_string(f.status), false};
    if (f.stage == Stage::too_large)
      return {localized_text(kTooLarge.pick(tailnet)), "stage=read payload_too_large>65536B", false};
    return {localized_text(kReadFailed.pick(tailnet)),
            "stage=read received=" + std::to_string(f.received) + "B " + f.detail, true};
  }
  if (got->status != 200)
    return {localized_text(kBadStatus.pick(tailnet)), "stage=status http=" + std::to_string(got->status), false};
  const std::string bytes = std::to_string(got->body.size());
  auto v = nlohmann::json::parse(got->body, nullptr, false);
  if (v.is_discarded()) return {localized_text(kNotJson.pick(tailnet)), "stage=json invalid_json bytes=" + bytes, false};
  const char* version = agent ? "1" : "0.3";
  const bool ok = v.is_object() && v.contains("ok") && v["ok"].is_boolean() && v["ok"].get<bool>() &&
                  v.contains("version") && v["version"].is_string() && v["version"].get<std::string>() == version;
  if (!ok)
    return {localized_text(kProtocol.pick(tailnet)), "stage=protocol unexpected_payload bytes=" + bytes, false};
  return {};
}

bool status_still(const service::ServiceStatus& now, const service::ServiceStatus& snapshot) {
  return now.url == snapshot.url && now.api_port == snapshot.api_port && now.api_up && now.funnel_up;
}

void log_health(service::ServiceController& c, std::string_view level, std::string_view text) {
  if (c.runtime_log) stores::write_log(*c.runtime_log, stores::LogCategory::health, level, text);
}

nlohmann::ordered_json verdict(bool verified, bool inconclusive, std::string message) {
  return {{"verified", verified}, {"inconclusive", inconclusive}, {"message", std::move(message)}};
}

}  // namespace

bool is_tailnet_host(std::string_view host) { return ascii_lower(host).ends_with(".ts.net"); }

std::expected<EntryUrl, EntryRefusal> parse_entry_url(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::unexpected(EntryRefusal::invalid);
  std::string_view scheme = url.substr(0, colon);
  if (!std::ranges::all_of(scheme, [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.'; }))
    return std::unexpected(EntryRefusal::invalid);
  std::string_view rest = url.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty() || authority.find_first_of(" \t\r\n") != std::string_view::npos)
    return std::unexpected(EntryRefusal::invalid);
  std::string_view host = authority;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) host = authority.substr(at + 1);
  std::string_view name = host;
  if (auto c = host.rfind(':'); c != std::string_view::npos && host.find(']') == std::string_view::npos) {
    std::string_view port = host.substr(c + 1);
    if (!std::ranges::all_of(port, [](char ch) { return ch >= '0' && ch <= '9'; }) || port.size() > 5 ||
        (!port.empty() && std::stoul(std::string(port)) > 65535))
      return std::unexpected(EntryRefusal::invalid);
    name = host.substr(0, c);
  }
  if (name.empty()) return std::unexpected(EntryRefusal::invalid);
  // "https://host" is the root as much as "https://host/": the tunnels
  // publish their entries without the slash.
  if (ascii_lower(scheme) != "https" || scheme != "https" || host.size() != authority.size() ||
      !(tail.empty() || tail == "/"))
    return std::unexpected(EntryRefusal::not_root);
  return EntryUrl{std::string(host), std::string(name)};
}

Status publish_entry_health_result(service::ServiceController& c, const service::ServiceStatus& snapshot, bool verified,
                                   std::string note) {
  bool published = false;
  c.status_channel.modify([&](service::ServiceStatus& s) {
    if (!status_still(s, snapshot)) return;
    s.public_verified = verified;
    s.note = std::move(note);
    published = true;
  });
  if (!published) return fail(localized_text(kConnectionChanged));
  return {};
}

asio::awaitable<Result<nlohmann::ordered_json>> run_connection_test(std::shared_ptr<service::ServiceController> c, bool agent,
                                                                    ConnectionTestOptions options) {
  if (!c->home.production()) co_return fail(development_mode_refusal());
  const service::ServiceStatus snapshot = c->status_channel.get();
  if (!snapshot.api_up || !snapshot.funnel_up) co_return fail(localized_text(kNotConfigured));
  const bool tailnet = c->desktop_state.read()->provider.kind == stores::TunnelProvider::tailscale_serve;
  if (!snapshot.url) co_return fail(localized_text(kNoAddress.pick(tailnet)));
  auto entry = parse_entry_url(*snapshot.url);
  if (!entry)
    co_return fail(localized_text(entry.error() == EntryRefusal::invalid ? kInvalidAddress.pick(tailnet) : kNotTlsRoot));

  platform::HttpsGetRequest request;
  request.bypass_proxy = is_tailnet_host(entry->host_name);
  request.body_limit = kBodyLimit;
  request.ca_file = options.ca_file;
  std::optional<stores::AccessPolicy> policy;
  std::optional<std::string> fingerprint;
  if (agent) {
    auto lock = co_await c->access_lock.lock();
    if (!lock) co_return fail(localized_text(kUnavailable));
    policy = access::policy_snapshot(*c->access);
    if (!policy || !access::has_usable_agent_token(*c->access)) co_return fail(localized_text(kNeedsToken));
    fingerprint = access::token_store_fingerprint(*c->access);
    request.authorization = "Bearer " + access::issue_probe_token(c->access).secret;
    request.url = "https://" + entry->host + "/agent/v1/health";
  } else {
    if (!c->api_state->legacy_api_enabled.load() || !c->legacy_credential_installed.load())
      co_return fail(localized_text(kNeedsLegacy));
    request.authorization = "Bearer " + c->api_state->legacy_token();
    request.url = "https://" + entry->host + "/api/health?compact=1";
  }

  auto job = [request] { return platform::https_get(request); };
  auto got = co_await async::run_blocking(std::move(job));
  ProbeOutcome outcome =
      got ? judge(*got, tailnet, agent)
          : ProbeOutcome{localized_text((agent ? kAgentConnect : kLegacyConnect).pick(tailnet)), "stage=connect kind=transport", true};

  if (!agent) {
    if (!outcome.failure) {
      if (Status s = publish_entry_health_result(*c, snapshot, true, localized_text(kLegacyNote.pick(tailnet))); !s)
        co_return fail(std::move(s.error()));
      log_health(*c, "info", localized_text(kLogLegacyPassed));
      co_return verdict(true, false, localized_text(kLegacyPassed.pick(tailnet)));
    }
    log_health(*c, "warning", localize_current(kLogLegacyFailed, outcome.detail));
    if (Status s = publish_entry_health_result(*c, snapshot, false, *outcome.failure); !s)
      co_return fail(std::move(s.error()));
    co_return fail(std::move(*outcome.failure));
  }

  auto lock = co_await c->access_lock.lock();
  if (!lock) co_return fail(localized_text(kUnavailable));
  if (access::policy_snapshot(*c->access) != policy || !access::has_usable_agent_token(*c->access) ||
      access::token_store_fingerprint(*c->access) != fingerprint)
    co_return fail(localized_text(kTokensChanged));
  bool published = false;
  c->status_channel.modify([&](service::ServiceStatus& s) {
    if (!status_still(s, snapshot)) return;
    s.agent_probe_at = now_rfc3339_utc();
    s.agent_public_verified = !outcome.failure.has_value();
    s.agent_probe_inconclusive = outcome.failure && outcome.inconclusive;
    published = true;
  });
  if (!published) co_return fail(localized_text(kConnectionChanged));
  if (!outcome.failure) {
    log_health(*c, "info", localized_text(kLogPassed));
    co_return verdict(true, false, localized_text(kAgentPassed.pick(tailnet)));
  }
  if (outcome.inconclusive) {
    log_health(*c, "warning", outcome.detail.empty() ? localized_text(kLogInconclusive)
                                                     : localize_current(kLogInconclusiveDetail, outcome.detail));
    co_return verdict(false, true, std::move(*outcome.failure));
  }
  log_health(*c, "warning", outcome.detail.empty() ? localized_text(kLogFailed)
                                                   : localize_current(kLogFailedDetail, outcome.detail));
  co_return fail(std::move(*outcome.failure));
}

}  // namespace qv::service::tunnel
