/*
 * Assembles the constant description the desktop shell starts from and renders its security policy
 * as header text. generate_app_context parses the built-in version, checks that the page is
 * embedded, then fills in the window, policy, command list and updater settings. It fails on a bad
 * version or a missing page. The lookups and content_security_policy only read a context that is
 * already filled.
 */
#include "app/base/app_context.h"

#include <charconv>

#include "app/base/embedded_assets.h"

#ifndef QV_RELEASE_HOST
// The build may define its own value. The path appended to it starts with a slash, so the host
// must not end with one.
#define QV_RELEASE_HOST "https://github.com"
#endif
#ifndef QV_UPDATER_PUBLIC_KEY
#define QV_UPDATER_PUBLIC_KEY ""
#endif

namespace qv::app {

// from_chars into an unsigned takes no sign or blank and reports overflow, so such parts are
// refused. "1.2.3" parses; "1.2", "01.2.3" and "1.2.3-rc1" do not.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return std::nullopt;
    // No leading zeros in a part other than "0" itself.
    if (*p == '0' && next - p > 1) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return v;
}

// The pointer leads into the windows vector and is valid only until that vector grows or is
// replaced; null means no such label.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

WindowConfig* AppContext::window(std::string_view label) {
  for (auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

// Compares the full "group|name" text exactly; there are no wildcards.
bool AppContext::page_may_call(std::string_view shell_command) const {
  for (const auto& c : page_shell_commands)
    if (c == shell_command) return true;
  return false;
}

UpdaterSettings updater_settings() {
  UpdaterSettings u;
  u.endpoints = {std::string(QV_RELEASE_HOST) + "/Osrek/Quorvane/releases/latest/download/latest.json"};
  u.public_key = QV_UPDATER_PUBLIC_KEY;
  return u;
}

Result<AppContext> generate_app_context() {
  AppContext ctx;
  auto version = parse_semver(kVersionText);
  if (!version) return fail("the application version is not a semantic version");
  ctx.version = *version;
  ctx.identifier = "app.quorvane.connector";
  ctx.description =
      "Quorvane securely connects Velk to Windows, Linux, and macOS via Velk's official custom connector (no Velk "
      "account credentials) \u2014 per-Velk folder-tree tokens, OS-handle file isolation, native write-restricted "
      "command sandboxes, and out-of-band remote approval with PIN.";
  ctx.windows.push_back(WindowConfig{});
  if (!PageAssets::get("/index.html")) return fail("the embedded page has no /index.html");

  ctx.csp = {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "asset:", "http://asset.localhost", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"frame-ancestors", {"'none'"}},
  };
  // The shell commands this shell offers the page; any other is refused.
  ctx.page_shell_commands = {
#define QV_SHELL_COMMAND(group, name) #group "|" #name,
#include "app/base/shell_command_table.inc"
#undef QV_SHELL_COMMAND
  };
  ctx.opener_url_schemes = {"mailto", "tel", "http", "https"};
  ctx.updater = updater_settings();
  // Stored unchecked: a missing icon does not fail the context.
  ctx.window_icon_png = icon_png("128x128.png");
  return ctx;
}

std::string content_security_policy(const AppContext& ctx, const std::vector<std::string>& script_hashes,
                                    const std::vector<std::string>& nonces) {
  std::string out;
  for (const auto& d : ctx.csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
    // Only this directive is extended. Hashes are added as given, so they must arrive already
    // quoted, while nonces are wrapped here: nonce abc gives script-src 'self' 'nonce-abc'.
    if (d.name == "script-src") {
      for (const auto& h : script_hashes) out += " " + h;
      for (const auto& n : nonces) out += " 'nonce-" + n + "'";
    }
  }
  return out;
}

}  // namespace qv::app
