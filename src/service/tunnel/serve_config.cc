#include "service/tunnel/serve_config.h"

#include <algorithm>

#include "core/base/language.h"
#include "service/tunnel/tool_locate.h"
#include "service/tunnel/tool_runner.h"
#include "service/tunnel/tool_text.h"

namespace qv::service::tunnel {

namespace {

using nlohmann::json;

constexpr Message kUnparsableConfig{{
    "无法解析 Tailscale 配置；入口未被更改",
    "Could not parse the Tailscale configuration; the entry was not changed",
    "Tailscale の設定を解析できませんでした。エントリーは変更されていません",
    "Tailscale 구성을 해석하지 못했습니다. 항목은 변경되지 않았습니다",
}};
constexpr Message kInvalidStructure{{
    "Tailscale 路由结构无效",
    "Invalid Tailscale routing structure",
    "Tailscale のルーティング構造が無効です",
    "Tailscale 라우팅 구조가 올바르지 않습니다",
}};
constexpr Message kUnknownStructure{{
    "Tailscale 返回了未知的结构；转发未被更改",
    "Tailscale returned an unknown structure; forwarding was not changed",
    "Tailscale が不明な構造を返しました。転送は変更されていません",
    "Tailscale이 알 수 없는 구조를 반환했습니다. 전달 설정은 변경되지 않았습니다",
}};
constexpr Message kUnknownTopLevel{{
    "未知的 Tailscale 配置结构（顶层键：{}）；转发未被更改",
    "Unknown Tailscale configuration structure (top-level keys: {}); forwarding was not changed",
    "不明な Tailscale 設定構造です（トップレベルのキー: {}）。転送は変更されていません",
    "알 수 없는 Tailscale 구성 구조입니다(최상위 키: {}). 전달 설정은 변경되지 않았습니다",
}};
constexpr Message kPortStructureUnknown{{
    "HTTPS 端口 {} 的路由结构未知；转发未被更改",
    "The routing structure of HTTPS port {} is unknown; forwarding was not changed",
    "HTTPS ポート {} のルーティング構造が不明です。転送は変更されていません",
    "HTTPS 포트 {}의 라우팅 구조를 알 수 없습니다. 전달 설정은 변경되지 않았습니다",
}};
constexpr Message kForeignForwarding{{
    "HTTPS 端口 {} 上有其他应用的转发；已拒绝覆盖或撤销",
    "HTTPS port {} carries forwarding for another app; overwriting or revoking it was refused",
    "HTTPS ポート {} には別のアプリの転送が設定されています。上書きや取り消しは拒否されました",
    "HTTPS 포트 {}에 다른 앱의 전달 설정이 있습니다. 덮어쓰거나 해제하지 않았습니다",
}};
constexpr Message kTcpForwarding{{
    "HTTPS 端口 {} 已被其他 TCP 转发占用",
    "HTTPS port {} is in use by another TCP forwarding",
    "HTTPS ポート {} は別の TCP 転送で使用中です",
    "HTTPS 포트 {}은(는) 다른 TCP 전달에서 사용 중입니다",
}};
constexpr Message kServeConfiguredFunnelRefused{{
    "HTTPS 端口 {} 已配置为 Tailscale Serve（仅限 tailnet）；已拒绝自动开启公开的 Funnel。如只需在 "
    "tailnet 内访问，请在“连接”页面切换到 Tailscale Serve",
    "HTTPS port {} is already configured with Tailscale Serve (tailnet only); automatically enabling "
    "public Funnel was refused. For tailnet-only access, switch to Tailscale Serve on the Connection "
    "page",
    "HTTPS ポート {} はすでに Tailscale Serve（tailnet 内のみ）で設定されています。公開 Funnel の自動"
    "有効化は拒否されました。tailnet 内だけで使う場合は、［接続］ページで Tailscale Serve に切り替えてください",
    "HTTPS 포트 {}은(는) 이미 Tailscale Serve(tailnet 전용)로 구성되어 있습니다. 공개 Funnel 자동 "
    "활성화를 거부했습니다. tailnet 안에서만 사용하려면 연결 페이지에서 Tailscale Serve로 전환하세요",
}};
constexpr Message kFunnelOnServeRefused{{
    "HTTPS 端口 {} 当前已开启公开的 Tailscale Funnel；已拒绝以仅限 tailnet 模式接管。请先关闭 "
    "Funnel，或切换到 Tailscale Funnel 模式",
    "HTTPS port {} currently has public Tailscale Funnel on; taking it over in tailnet-only mode was "
    "refused. Turn Funnel off first or switch to Tailscale Funnel mode",
    "HTTPS ポート {} では現在、公開の Tailscale Funnel がオンになっています。tailnet 限定モードでの"
    "引き継ぎは拒否されました。先に Funnel をオフにするか、Tailscale Funnel モードに切り替えてください",
    "HTTPS 포트 {}에 현재 공개 Tailscale Funnel이 켜져 있습니다. tailnet 전용 모드로 인수하는 것을 "
    "거부했습니다. 먼저 Funnel을 끄거나 Tailscale Funnel 모드로 전환하세요",
}};

constexpr std::string_view kKnownTopLevel[] = {"TCP", "Web", "AllowFunnel", "Services",
                                               "Foreground", "ETag"};

// The member `name` of `v` when `v` is an object holding an object there.
const json* object_member(const json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  if (it == v.end() || !it->is_object()) return nullptr;
  return &*it;
}

bool is_true(const json* v) { return v && v->is_boolean() && v->get<bool>(); }

// "host:443" belongs to 443; "host:8443" does not.
bool key_belongs_to_port(std::string_view key, std::uint16_t port) {
  std::string digits = std::to_string(port);
  return key.size() > digits.size() && key.ends_with(digits) &&
         key[key.size() - digits.size() - 1] == ':';
}

const json* tcp_entry(const json& config, std::uint16_t port) {
  const json* tcp = object_member(config, "TCP");
  if (!tcp) return nullptr;
  auto it = tcp->find(std::to_string(port));
  return it == tcp->end() ? nullptr : &*it;
}

const json* allow_funnel_value(const json& config, const std::string& key) {
  const json* af = object_member(config, "AllowFunnel");
  if (!af) return nullptr;
  auto it = af->find(key);
  return it == af->end() ? nullptr : &*it;
}

// The handler "/" of a Web entry proxies to the local API.
bool root_handler_is_ours(const json& entry, std::uint16_t local_port) {
  const json* handlers = object_member(entry, "Handlers");
  if (!handlers) return false;
  auto root = handlers->find("/");
  if (root == handlers->end() || !root->is_object()) return false;
  auto proxy = root->find("Proxy");
  return proxy != root->end() && is_our_proxy_target(*proxy, local_port);
}

bool tcp_serves_https(const json& config, std::uint16_t https_port) {
  const json* tcp = tcp_entry(config, https_port);
  if (!tcp || !tcp->is_object()) return false;
  auto https = tcp->find("HTTPS");
  return https != tcp->end() && is_true(&*https);
}

// A Web entry of the port forwarding "/" to us, with AllowFunnel true
// (`funnel`) or not true.
bool has_route_to_us(const json& config, std::uint16_t local_port, std::uint16_t https_port,
                     bool funnel) {
  if (!tcp_serves_https(config, https_port)) return false;
  const json* web = object_member(config, "Web");
  if (!web) return false;
  for (auto it = web->begin(); it != web->end(); ++it) {
    if (!key_belongs_to_port(it.key(), https_port) || !root_handler_is_ours(*it, local_port))
      continue;
    if (is_true(allow_funnel_value(config, it.key())) == funnel) return true;
  }
  return false;
}

bool null_or_object(const json& config, std::string_view member) {
  auto it = config.find(member);
  return it == config.end() || it->is_null() || it->is_object();
}

}  // namespace

Result<json> query_serve_status(std::string_view sub_command) {
  auto path = locate_tool_executable(TunnelTool::tailscale);
  auto out = run_tool_by_name({std::string(sub_command), "status", "--json"});
  if (!out) return fail(out.error());
  return parse_tool_json(*out, localized_text(kUnparsableConfig), path);
}

bool is_our_proxy_target(const json& value, std::uint16_t local_port) {
  if (!value.is_string()) return false;
  std::string_view text = value.get_ref<const std::string&>();
  while (text.ends_with('/')) text.remove_suffix(1);
  return text == "http://127.0.0.1:" + std::to_string(local_port);
}

bool port_allows_funnel(const json& config, std::uint16_t https_port) {
  const json* af = object_member(config, "AllowFunnel");
  if (!af) return false;
  for (auto it = af->begin(); it != af->end(); ++it)
    if (key_belongs_to_port(it.key(), https_port) && is_true(&*it)) return true;
  return false;
}

bool has_serve_route_to_us(const json& config, std::uint16_t local_port, std::uint16_t https_port) {
  return has_route_to_us(config, local_port, https_port, false);
}

bool has_funnel_route_to_us(const json& config, std::uint16_t local_port,
                            std::uint16_t https_port) {
  return has_route_to_us(config, local_port, https_port, true);
}

std::optional<std::string> serve_entry_url(const json& config, std::uint16_t local_port,
                                           std::uint16_t https_port, bool funnel) {
  const json* web = object_member(config, "Web");
  if (!web) return std::nullopt;
  for (auto it = web->begin(); it != web->end(); ++it) {
    if (!key_belongs_to_port(it.key(), https_port) || !root_handler_is_ours(*it, local_port))
      continue;
    if (is_true(allow_funnel_value(config, it.key())) != funnel) continue;
    std::string_view host = it.key();
    if (https_port == 443)
      while (host.ends_with(":443")) host.remove_suffix(4);
    return "https://" + std::string(host);
  }
  return std::nullopt;
}

std::optional<std::string> classify_serve_port(const json& config, std::uint16_t local_port,
                                               std::uint16_t https_port, unsigned depth) {
  if (depth > 4) return localized_text(kInvalidStructure);
  if (!config.is_object())
    return localized_text(depth == 0 ? kUnknownStructure : kInvalidStructure);
  if (config.empty()) return std::nullopt;
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (std::find(std::begin(kKnownTopLevel), std::end(kKnownTopLevel), it.key()) !=
        std::end(kKnownTopLevel))
      continue;
    std::string keys;
    for (auto k = config.begin(); k != config.end(); ++k) {
      if (!keys.empty()) keys.append(", ");
      keys.append(k.key());
    }
    return localize_current(kUnknownTopLevel, keys);
  }
  for (auto member : {"Web", "TCP", "AllowFunnel", "Services", "Foreground"})
    if (!null_or_object(config, member)) return localized_text(kInvalidStructure);
  if (auto etag = config.find("ETag"); etag != config.end() && !etag->is_null() && !etag->is_string())
    return localized_text(kInvalidStructure);

  if (const json* web = object_member(config, "Web")) {
    for (auto it = web->begin(); it != web->end(); ++it) {
      if (!key_belongs_to_port(it.key(), https_port)) continue;
      const json* handlers = object_member(*it, "Handlers");
      if (!handlers) return localize_current(kPortStructureUnknown, https_port);
      for (auto h = handlers->begin(); h != handlers->end(); ++h) {
        bool ours = h.key() == "/" && h->is_object() && h->contains("Proxy") &&
                    is_our_proxy_target((*h)["Proxy"], local_port);
        if (!ours) return localize_current(kForeignForwarding, https_port);
      }
    }
  }
  if (const json* tcp = tcp_entry(config, https_port); tcp && tcp->is_object() && tcp->contains("TCPForward"))
    return localize_current(kTcpForwarding, https_port);
  if (const json* fg = object_member(config, "Foreground"); fg && !fg->empty()) {
    for (auto it = fg->begin(); it != fg->end(); ++it) {
      if (it->is_null()) continue;
      if (auto refusal = classify_serve_port(*it, local_port, https_port, depth + 1)) return refusal;
    }
  }
  return std::nullopt;
}

ServeTakeover check_serve_takeover(const json& config, std::uint16_t local_port,
                                   std::uint16_t https_port, bool funnel) {
  if (auto refusal = classify_serve_port(config, local_port, https_port, 0))
    return ServeTakeover::refused(std::move(*refusal));
  json web_entries = json::object();
  json funnel_entries = json::object();
  if (const json* web = object_member(config, "Web"))
    for (auto it = web->begin(); it != web->end(); ++it)
      if (key_belongs_to_port(it.key(), https_port)) web_entries[it.key()] = *it;
  if (const json* af = object_member(config, "AllowFunnel"))
    for (auto it = af->begin(); it != af->end(); ++it)
      if (key_belongs_to_port(it.key(), https_port)) funnel_entries[it.key()] = *it;
  const json* tcp = tcp_entry(config, https_port);

  if ((!tcp || tcp->is_null()) && web_entries.empty() && funnel_entries.empty())
    return ServeTakeover::free();

  if (web_entries.size() == 1) {
    const std::string& key = web_entries.begin().key();
    bool same_keys = true;
    for (auto it = funnel_entries.begin(); it != funnel_entries.end(); ++it)
      same_keys = same_keys && it.key() == key;
    bool right_kind = funnel ? has_funnel_route_to_us(config, local_port, https_port)
                             : has_serve_route_to_us(config, local_port, https_port) &&
                                   !port_allows_funnel(config, https_port);
    if (same_keys && right_kind) {
      json mapping = json::object();
      mapping["TCP"] = tcp ? *tcp : json(nullptr);
      mapping["Web"] = std::move(web_entries);
      mapping["AllowFunnel"] = std::move(funnel_entries);
      return ServeTakeover::ours(std::move(mapping));
    }
  }
  if (funnel && has_serve_route_to_us(config, local_port, https_port))
    return ServeTakeover::refused(localize_current(kServeConfiguredFunnelRefused, https_port));
  if (!funnel && port_allows_funnel(config, https_port))
    return ServeTakeover::refused(localize_current(kFunnelOnServeRefused, https_port));
  return ServeTakeover::refused(localize_current(kPortStructureUnknown, https_port));
}

}  // namespace qv::service::tunnel
