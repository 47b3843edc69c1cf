// The updater's process-wide state, created once by the desktop program
// and shared with the update commands: its configuration, the pending
// release of the last check that found one, the last notified version,
// the last successful check's status, the check lock, the open-prompt
// flag, the fetched change logs and the one-installation-at-a-time flag.
// Every mutex is held only to read or replace a value, never across a
// network wait.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/async_lock.h"
#include "core/base/mutex.h"
#include "app/updater/release_feed.h"
#include "app/updater/update_status.h"

namespace qv::app {
struct UpdaterSettings;
}

namespace qv::app::updater {

struct UpdaterConfig {
  FeedSettings feed;
  std::string releases_url;
  // The change log's raw files and their pages, each followed by the
  // file name.
  std::string changelog_raw_base;
  std::string changelog_page_base;
  std::string current_version;
  // Where the installer is downloaded, checked and started.
  std::filesystem::path installer_folder;
  // Tests lower the window to see a stalled download given up.
  platform::LowSpeedLimit download_floor = kDownloadFloor;
  // Tests stand in for the detection of a copy that installs in place.
  std::optional<InstallKind> install_kind;
  std::chrono::seconds first_check{15};
  std::chrono::seconds after_success{28'800};
  std::chrono::seconds after_failure{1'800};
};

struct CachedChangelog {
  std::string markdown;
  std::string synced_at;
};

class UpdaterRuntime {
 public:
  explicit UpdaterRuntime(UpdaterConfig c) : config(std::move(c)) {}

  const UpdaterConfig config;
  bool configured() const { return !config.feed.public_key.empty(); }

  std::optional<ReleaseUpdate> take_pending() {
    MutexLock lock(mu_);
    return std::exchange(pending_, std::nullopt);
  }
  void set_pending(std::optional<ReleaseUpdate> u) {
    MutexLock lock(mu_);
    pending_ = std::move(u);
  }
  bool has_pending() const {
    MutexLock lock(mu_);
    return pending_.has_value();
  }
  std::optional<UpdateStatus> status() const {
    MutexLock lock(mu_);
    return status_;
  }
  void set_status(UpdateStatus s) {
    MutexLock lock(mu_);
    status_ = std::move(s);
  }
  // True when `version` was not the last notified one; it becomes it.
  bool note_notified(const std::string& version) {
    MutexLock lock(mu_);
    if (last_notified_ == version) return false;
    last_notified_ = version;
    return true;
  }

  std::optional<CachedChangelog> changelog(const std::string& key) const {
    MutexLock lock(changelog_mu_);
    auto it = changelogs_.find(key);
    if (it == changelogs_.end()) return std::nullopt;
    return it->second;
  }
  void store_changelog(const std::string& key, CachedChangelog entry) {
    MutexLock lock(changelog_mu_);
    changelogs_[key] = std::move(entry);
  }

  AsyncMutex check_lock;
  std::atomic<bool> open_prompt{false};
  // Set for the whole of one installation: a second one is refused.
  std::atomic<bool> installing{false};

 private:
  mutable Mutex mu_;
  std::optional<ReleaseUpdate> pending_ GUARDED_BY(mu_);
  std::optional<std::string> last_notified_ GUARDED_BY(mu_);
  std::optional<UpdateStatus> status_ GUARDED_BY(mu_);
  mutable Mutex changelog_mu_;
  std::map<std::string, CachedChangelog> changelogs_ GUARDED_BY(changelog_mu_);
};

// What a test may point the feed at in place of the build's settings: its
// own release host and change-log files (with a CA file of its own on
// Linux) and, in the page-test build only, the key its releases are signed
// with (startup.h decides which build and profile reads which).
struct TestFeed {
  std::optional<std::string> manifest_url;
  std::optional<std::string> changelog_raw_base;
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::string> public_key;
};

// The program's own configuration: the built-in settings, the release
// and change-log hosts of the build, the installer folder in the data
// folder, with what `test` sets in their place.
UpdaterConfig built_in_updater_config(const qv::app::UpdaterSettings& settings, const std::filesystem::path& data_dir,
                                      const TestFeed& test = {});

}  // namespace qv::app::updater
