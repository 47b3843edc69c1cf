/*
 * Turns an already parsed node status into a host name for HTTPS or a short health summary. Both
 * functions test the JSON type of a value before reading it, so a missing or oddly typed field
 * counts as absent and does not raise an exception. A health message is first cleaned, then
 * compared with the coordination fragments, then redacted, and only the redacted form is returned.
 * Nothing is kept between calls.
 */
#include "service/tunnel/tailscale_status.h"

#include "core/stores/redact.h"
#include "core/base/language.h"
#include "core/base/text.h"
#include "service/tunnel/tool_text.h"

namespace qv::service::tunnel {

namespace {

constexpr Message kNotSignedIn{{
    "Tailscale 未登录或未运行；请先在 Tailscale 客户端中登录，然后重试",
    "Tailscale is not signed in or not running; sign in in the Tailscale client first, then retry",
    "Tailscale にサインインしていないか、実行されていません。Tailscale クライアントでサインインしてから再試行してください",
    "Tailscale에 로그인되어 있지 않거나 실행 중이 아닙니다. 먼저 Tailscale 클라이언트에서 로그인한 후 다시 시도하세요",
}};
constexpr Message kNoHttpsCertificates{{
    "此 tailnet 未启用 HTTPS 证书，无法为 Serve/Funnel 签发证书；请先在 Tailscale 管理控制台的 DNS "
    "页面启用 HTTPS 证书，然后重试",
    "HTTPS Certificates are not enabled for this tailnet, so no certificate can be issued for "
    "Serve/Funnel; enable HTTPS Certificates on the DNS page of the Tailscale admin console first, "
    "then retry",
    "この tailnet では HTTPS 証明書が有効になっていないため、Serve/Funnel 用の証明書を発行できません。"
    "Tailscale 管理コンソールの DNS ページで HTTPS 証明書を有効にしてから再試行してください",
    "이 tailnet에 HTTPS 인증서가 활성화되어 있지 않아 Serve/Funnel용 인증서를 발급할 수 없습니다. "
    "먼저 Tailscale 관리 콘솔의 DNS 페이지에서 HTTPS 인증서를 활성화한 후 다시 시도하세요",
}};

// Searched as substrings of ASCII-lowered text, so an entry with a capital letter would never
// match.
constexpr std::string_view kCoordinationFragments[] = {
    "coordination server", "out of sync",  "not in map poll",
    "map poll",            "controlplane", "control server",
    "unable to connect to control", "could not connect to control", "derp",
    "relay server",
};

// Control characters dropped (TAB kept), then white-space runs collapsed.
std::string clean_health_text(std::string_view raw) {
  // Works on code points, not bytes: U+0085 is the two bytes C2 85 in UTF-8, and a byte filter
  // would also hit continuation bytes of ordinary letters.
  std::string kept;
  for (char32_t c : utf8_decode(raw)) {
    if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) continue;
    utf8_append(kept, c);
  }
  return one_line(kept);
}

}  // namespace

Result<std::string> tailscale_cert_domain(const nlohmann::json& status) {
  if (status.is_object()) {
    // Tested before the domains so that a signed-out node is told to sign in and not to enable
    // certificates. A missing or non-text state is let through.
    auto state = status.find("BackendState");
    if (state != status.end() && state->is_string() && state->get_ref<const std::string&>() != "Running")
      return fail(localized_text(kNotSignedIn));
    auto domains = status.find("CertDomains");
    if (domains != status.end() && domains->is_array()) {
      for (const auto& d : *domains) {
        if (!d.is_string()) continue;
        std::string_view trimmed = trim_white_space(d.get_ref<const std::string&>());
        if (!trimmed.empty()) return std::string(trimmed);
      }
    }
  }
  return fail(localized_text(kNoHttpsCertificates));
}

TailscaleHealth classify_tailscale_health(const nlohmann::json& status) {
  TailscaleHealth h;
  if (!status.is_object()) return h;
  auto health = status.find("Health");
  if (health == status.end() || !health->is_array()) return h;
  for (const auto& message : *health) {
    if (!message.is_string()) continue;
    std::string cleaned = clean_health_text(message.get_ref<const std::string&>());
    if (cleaned.empty()) continue;
    std::string lower = ascii_lower(cleaned);
    // Runs on the unredacted text, before masking can alter a fragment, and outside the limit of
    // four below.
    for (auto fragment : kCoordinationFragments)
      if (lower.find(fragment) != std::string::npos) h.coordination_issue = true;
    if (h.warnings.size() < 4) {
      std::string masked(trim_white_space(stores::redact_secrets(cleaned, true, 200).text));
      // A message left blank by masking takes none of the four places.
      if (!masked.empty()) h.warnings.push_back(std::move(masked));
    }
  }
  return h;
}

}  // namespace qv::service::tunnel
