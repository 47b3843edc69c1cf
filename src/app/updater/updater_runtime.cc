/*
 * Builds the updater's configuration in two passes: the build's own values first, then whatever
 * the test feed sets. The result becomes the runtime's const config, so it cannot change
 * afterwards.
 */
#include "app/updater/updater_runtime.h"

#include "app/base/app_context.h"

#ifndef QV_RELEASE_HOST
// The guard lets a build define another host on its command line.
#define QV_RELEASE_HOST "https://github.com"
#endif
#ifndef QV_CHANGELOG_HOST
#define QV_CHANGELOG_HOST "https://raw.githubusercontent.com"
#endif

namespace qv::app::updater {

UpdaterConfig built_in_updater_config(const UpdaterSettings& settings, const std::filesystem::path& data_dir,
                                      const TestFeed& test) {
  UpdaterConfig c;
  // Only the first endpoint is used; an empty list leaves the URL empty.
  c.feed.manifest_url = settings.endpoints.empty() ? std::string() : settings.endpoints.front();
  c.feed.public_key = settings.public_key;
  c.feed.user_agent = std::string(kProductName) + "/" + std::string(kVersionText);
  c.releases_url = std::string(QV_RELEASE_HOST) + "/Osrek/Quorvane/releases/latest";
  // The trailing slash is needed because a file name is appended directly.
  c.changelog_raw_base = std::string(QV_CHANGELOG_HOST) + "/Osrek/Quorvane/main/";
  c.changelog_page_base = std::string(QV_RELEASE_HOST) + "/Osrek/Quorvane/blob/main/";
  c.current_version = std::string(kVersionText);
  c.installer_folder = data_dir / "update";
  // Each override applies on its own and must come after the defaults, or they would overwrite it.
  if (test.manifest_url) c.feed.manifest_url = *test.manifest_url;
  if (test.changelog_raw_base) c.changelog_raw_base = *test.changelog_raw_base;
  if (test.ca_file) c.feed.ca_file = *test.ca_file;
  if (test.public_key) c.feed.public_key = *test.public_key;
  return c;
}

}  // namespace qv::app::updater
