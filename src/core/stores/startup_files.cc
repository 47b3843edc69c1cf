/*
 * Loads what a start needs from the data folder and keeps failures as values in StartupFiles
 * instead of stopping at the first. The order matters: the desktop state comes first because its
 * language governs the later messages, then provisioning creates missing development files, and
 * only then are config.json and the token read, so a first development start finds what was just
 * written. The UI language is shared state that changes on the way.
 */
#include "core/stores/startup_files.h"

#include <map>
#include <utility>

#include "core/stores/atomic_write.h"
#include "core/stores/credential_file.h"
#include "core/base/secrets.h"
#include "platform/error_kind.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProvisionedFolder = "files";
constexpr std::string_view kDevelopmentAlias = "development";
constexpr std::string_view kQaFileName = "hello.txt";
constexpr std::string_view kQaFileContent = "Hello, Velk!\n";

// Gives a refusal the kind "other", so that a config.json that was read but cannot be used is not
// mistaken for a missing one in the fresh-install test.
StoreError other_error(std::string message) {
  return StoreError{platform::IoErrorKind::other, 0, std::move(message)};
}

// Tested without following a link; an error of the test counts as
// "exists", so nothing is created over something that cannot be looked at.
bool missing(const fs::path& p) {
  auto m = platform::symlink_metadata(p);
  return !m && platform::is_not_found(m.error());
}

Provisioning provision_development(const fs::path& data) {
  Provisioning out;
  const fs::path config = data / kConfigFileName;
  if (missing(config)) {
    const fs::path files = data / kProvisionedFolder;
    // The folder must exist before the configuration names it, since read_startup_config keeps
    // only roots whose folders exist.
    if (auto r = platform::create_directories(files); !r) return {r.error().message()};
    BridgeConfig c;
    c.port = kDevelopmentApiPort;
    c.exec_concurrency_limit = 8;
    c.read_only = true;
    c.roots[std::string(kDevelopmentAlias)] = files.string();
    if (auto r = save_config_file(c, config); !r) return {r.error().message()};
    out.wrote_legacy_files = true;
  }
  const fs::path token = data / kApiTokenFileName;
  // Tested apart from config.json, so a home that lost only its token gets a new one and keeps its
  // configuration.
  if (missing(token)) {
    if (!write_file_atomic(token, generate_random_token())) return {localized_text(kDevTokenInitFailed)};
    out.wrote_legacy_files = true;
  }
  return out;
}

std::optional<std::string> provision_onboarding_qa(const fs::path& data) {
  const fs::path files = data / kProvisionedFolder;
  if (auto r = platform::create_directories(files); !r) return r.error().message();
  // Both paths are resolved after the folder is created, so a link named "files" is followed to
  // its target. If that is the data folder itself or lies outside it, nothing is written there.
  auto real_files = platform::canonical(files);
  if (!real_files) return real_files.error().message();
  auto real_data = platform::canonical(data);
  if (!real_data) return real_data.error().message();
  if (*real_files == *real_data || !path_is_at_or_below(*real_files, *real_data)) {
    return localized_text(kQaDirOutsideDevHome);
  }
  auto file = platform::WriteFile::create_new(*real_files / kQaFileName);
  if (!file) {
    // A file the user may have edited stays as it is.
    if (platform::io_error_kind(file.error()) == platform::IoErrorKind::already_exists) return std::nullopt;
    return file.error().message();
  }
  if (auto r = file->write_all(kQaFileContent); !r) return r.error().message();
  // A write error may surface only on closing, so this result counts too.
  if (auto r = file->close(); !r) return r.error().message();
  return std::nullopt;
}

}  // namespace

Status check_dev_roots_inside_dev_home(const RunProfile& home, const BridgeConfig& config) {
  if (home.production()) return {};
  auto data = platform::canonical(home.data_dir);
  if (!data) return fail(localized_text(kDevDataDirUnavailable));
  for (const auto& [alias, folder] : config.roots) {
    // Resolving links first means that a link inside the data folder which leads outside it is
    // refused below.
    auto root = platform::canonical(fs::path(folder));
    if (!root) return fail(localized_text(kDevTestDirMissing));
    if (!path_is_at_or_below(*root, *data)) return fail(localized_text(kDevRootOutsideDevHome));
  }
  return {};
}

Provisioning provision_development_home(const RunProfile& home) {
  if (home.production()) return {};
  if (auto r = platform::create_directories(home.data_dir); !r) return {r.error().message()};
  // The onboarding branch sets only the failure; wrote_legacy_files stays false, so
  // read_startup_files leaves the legacy switch alone.
  return home.onboarding_qa() ? Provisioning{provision_onboarding_qa(home.data_dir)} : provision_development(home.data_dir);
}

std::expected<BridgeConfig, StoreError> read_startup_config(const RunProfile& home) {
  auto config = read_bridge_config_file(home.data_dir / kConfigFileName);
  if (!config) return config;
  std::map<std::string, std::string> roots;
  for (auto& [alias, folder] : existing_config_dirs(config->roots)) roots.emplace(alias, folder.string());
  if (roots.empty()) return std::unexpected(other_error(localized_text(kNoDirectoryAllowlist)));
  config->roots = std::move(roots);
  // Runs on the rebuilt roots: a configured folder that no longer exists has already dropped out
  // and does not fail the check.
  if (auto r = check_dev_roots_inside_dev_home(home, *config); !r) {
    return std::unexpected(other_error(std::move(r.error())));
  }
  // Replaces the port in memory only; config.json keeps its own value.
  if (!home.production()) config->port = kDevelopmentApiPort;
  return config;
}

BridgeConfig safe_startup_config(const RunProfile& home) {
  BridgeConfig c;
  c.port = home.production() ? kDefaultApiPort : kDevelopmentApiPort;
  c.read_only = true;
  c.exec_concurrency_limit = 8;
  return c;
}

StartupFiles read_startup_files(const RunProfile& home) {
  StartupFiles out;
  // A provisional choice that holds until the desktop state, or its default, supplies the language
  // below.
  set_ui_language(detect_ui_language());
  if (auto d = read_desktop_state(home.data_dir)) {
    out.desktop = std::move(d->state);
    out.has_legacy_api_key = d->has_legacy_api_key;
    out.desktop_read = true;
  } else {
    out.desktop = default_desktop_state(detect_ui_language());
    out.desktop_failure = std::move(d.error());
  }
  set_ui_language(out.desktop.language);

  Provisioning provisioned = provision_development_home(home);
  out.provisioning_failure = std::move(provisioned.failure);
  // The config.json and token just written are this program's, not a
  // working legacy setup from before agent tokens: the legacy switch of a
  // fresh development home is recorded off, so no later start reads the
  // pair as one to keep on. A home the user already set up keeps its state.
  if (provisioned.wrote_legacy_files && out.desktop_read && !out.has_legacy_api_key) {
    out.desktop.legacy_api_enabled = false;
    out.has_legacy_api_key = true;
    (void)save_desktop_state(home.data_dir, out.desktop);
  }
  out.config = read_startup_config(home);
  out.token = read_credential_text(home.data_dir / kApiTokenFileName, std::nullopt);

  const bool desktop_file_missing = missing(home.data_dir / kDesktopStateFileName);
  // All three files must be absent and provisioning must not have failed. A file that exists but
  // cannot be read makes this false, and so does a config.json that provisioning has just written.
  out.fresh_install = !out.provisioning_failure && !out.config && out.config.error().not_found() && !out.token &&
                      out.token.error().not_found() && desktop_file_missing;
  return out;
}

std::optional<std::string> startup_failure_detail(const StoreError& error) {
  if (error.not_found()) return std::nullopt;
  std::string detail(platform::io_error_kind_name(error.kind));
  // A zero code means that no system error is attached, as in other_error; the detail is then the
  // kind's name alone. The error's message is left out in both cases.
  if (error.os_code != 0) detail += " (os=" + std::to_string(error.os_code) + ")";
  return detail;
}

}  // namespace qv::stores
