#include "app/updater/updater_runtime.h"

#include "app/base/app_context.h"
#include "platform/env.h"

#ifndef QV_RELEASE_HOST
#define QV_RELEASE_HOST "https://github.com"
#endif
#ifndef QV_CHANGELOG_HOST
#define QV_CHANGELOG_HOST "https://raw.githubusercontent.com"
#endif

namespace qv::app::updater {

UpdaterConfig built_in_updater_config(const UpdaterSettings& settings, const std::filesystem::path& data_dir,
                                      bool production) {
  UpdaterConfig c;
  c.feed.manifest_url = settings.endpoints.empty() ? std::string() : settings.endpoints.front();
  c.feed.public_key = settings.public_key;
  c.feed.user_agent = std::string(kProductName) + "/" + std::string(kVersionText);
  c.releases_url = std::string(QV_RELEASE_HOST) + "/Osrek/Quorvane/releases/latest";
  c.changelog_raw_base = std::string(QV_CHANGELOG_HOST) + "/Osrek/Quorvane/main/";
  c.changelog_page_base = std::string(QV_RELEASE_HOST) + "/Osrek/Quorvane/blob/main/";
  c.current_version = std::string(kVersionText);
  c.installer_folder = data_dir / "update";
  // Page tests point a development copy at a loopback release host with a
  // CA of their own; a production copy never reads these.
  if (!production) {
    if (auto url = platform::get_env("QV_UPDATE_MANIFEST_URL")) c.feed.manifest_url = *url;
    if (auto base = platform::get_env("QV_CHANGELOG_RAW_BASE")) c.changelog_raw_base = *base;
    if (auto ca = platform::get_env("QV_UPDATE_CA_FILE")) c.feed.ca_file = std::filesystem::path(*ca);
  }
  return c;
}

}  // namespace qv::app::updater
