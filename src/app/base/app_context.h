// The application context: the constant description from which the desktop
// shell is built (identity and version, the one window, the page's content
// security policy, the shell commands the page may call, the updater's
// settings, the embedded page and the window icon). Built once at start-up;
// start-up adjusts the identifier, the title and the window's creation for
// the run profile before the shell takes it, and nothing changes it after.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace qv::app {

inline constexpr std::string_view kProductName = "Quorvane";
// The program's version, the project's (base/version.cc). A program built
// with another version links a copy of that file of its own (src/CMakeLists.txt).
extern const std::string_view kVersionText;

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const SemVer&, const SemVer&) = default;
};
// "MAJOR.MINOR.PATCH" with decimal parts and nothing else.
std::optional<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // within the embedded page
  std::string title = std::string(kProductName);
  int width = 720, height = 680;          // logical pixels
  int min_width = 480, min_height = 400;  // no maximum
  bool dark_theme = true;
  bool create_at_start = true;
  bool visible = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, focus = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, content_protected = false, skip_taskbar = false;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the release manifest
  std::string public_key;              // base64 of the signer's public-key file; empty: unconfigured
  std::string windows_install_mode = "passive";
};

// The origins under which the shell serves the page and takes its commands.
inline constexpr std::string_view kPageScheme = "quorvane";
inline constexpr std::string_view kPageOrigin = "quorvane://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

struct AppContext {
  std::string product_name = std::string(kProductName);
  SemVer version;
  std::string identifier;
  std::string main_binary_name = "velk-connector";
  std::string description;
  std::vector<WindowConfig> windows;
  std::vector<CspDirective> csp;
  // Shell commands ("group|name") that the window `main` may call; the
  // program's own commands are not subject to this list.
  std::vector<std::string> page_shell_commands;
  std::vector<std::string> opener_url_schemes;
  UpdaterSettings updater;
  std::string dev_server_url = "http://127.0.0.1:1420";
  std::optional<std::string> window_icon_png;  // none: the window has no icon

  const WindowConfig* window(std::string_view label) const;
  WindowConfig* window(std::string_view label);
  bool page_may_call(std::string_view shell_command) const;
};

// The updater's settings as built in: the manifest on the release host,
// the signing key (empty when the build has none).
UpdaterSettings updater_settings();

// Builds the context. Fails only when the embedded data is unusable.
Result<AppContext> generate_app_context();

// The policy as one header value: the context's directives, `script-src`
// extended with the document's script hashes and the shell's nonces.
std::string content_security_policy(const AppContext& ctx, const std::vector<std::string>& script_hashes,
                                    const std::vector<std::string>& nonces);

}  // namespace qv::app
