// The Everything back end: private, named instances of Everything.exe that
// the connector starts for the folders it searches (each with its own
// Everything.ini and database below the data directory), the user's own
// running Everything (production profile only), and one instance that
// indexes whole NTFS drives through the installed Everything service.
//
// Every failure falls back: the caller then searches with the built-in
// index. Warnings go to the runtime log, the same text at most once a
// minute. Instances keep running between searches (at most three folder
// instances and the NTFS instance) and are stopped when pushed out, when
// index work is cancelled and at shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/search/everything/es_query.h"
#include "core/search/everything/instance_config.h"
#include "core/search/everything/instance_host.h"
#include "core/base/mutex.h"

namespace qv::stores {
struct LogStore;
}  // namespace qv::stores

namespace qv::search::everything {

struct EverythingConfig {
  std::filesystem::path everything_dir;  // holds Everything.exe and es.exe
  std::filesystem::path index_dir;       // data folder "everything": instances and exports
  // Production profile: the user's own Everything and NTFS-volume mode.
  bool machine_everything = false;
};

// What the back end found for one scope.
struct EverythingResult {
  std::vector<std::filesystem::path> paths;
  std::vector<std::filesystem::path> ntfs_roots;  // drive roots that NTFS-volume mode served
  bool indexing = false;  // an instance is still building its database
  bool complete = false;  // fewer rows than the row limit
};

inline constexpr std::uint32_t kInstanceRowLimit = 2048;
inline constexpr std::uint32_t kSystemRowLimit = 256;
inline constexpr std::size_t kMaxScopeFolders = 32;
inline constexpr std::size_t kMaxFolderInstances = 3;

// One running private instance.
struct ManagedEverything {
  std::unique_ptr<InstanceProcess> process;  // none once stopped
  std::vector<std::filesystem::path> roots;
  std::vector<NtfsVolume> volumes;  // empty for a folder instance
  std::string instance_name;
  Clock::time_point start_deadline;  // counts as starting until then
  std::size_t verified_volumes = 0;
};

class EverythingManager {
 public:
  // `host` null: Everything.exe and es.exe of the configured folder.
  explicit EverythingManager(EverythingConfig config, std::unique_ptr<EverythingHost> host = nullptr);
  ~EverythingManager();
  EverythingManager(const EverythingManager&) = delete;
  EverythingManager& operator=(const EverythingManager&) = delete;

  // Warnings go here once the runtime log is open (set once).
  void attach_log(std::shared_ptr<stores::LogStore> log);

  // The answer for one scope: `scope_folders` are the scope's root folders,
  // `roots` the request's local roots, `term` the name term. None: search
  // without Everything (switched off for this scope, failed, or not
  // answering while no instance is starting).
  std::optional<EverythingResult> prepare(const std::vector<std::filesystem::path>& scope_folders,
                                          const std::vector<std::filesystem::path>& roots, std::string_view term,
                                          const std::atomic<bool>* cancel);

  // Stops every private instance (folder and NTFS) and forgets the rest
  // times of NTFS-volume mode.
  void stop_instances();

  // The Windows service "Everything" runs.
  bool service_running() const;

  const EverythingConfig& config() const { return config_; }

 private:
  struct Warning {
    std::string text;
    Clock::time_point at;
  };

  std::optional<EverythingResult> start_ntfs_mode(const std::vector<std::filesystem::path>& scope_folders,
                                                  const std::vector<std::filesystem::path>& roots,
                                                  std::string_view term, const std::atomic<bool>* cancel,
                                                  Clock::time_point deadline) REQUIRES(mu_);
  std::optional<std::pair<EsQueryOutcome, bool>> supervise(const std::vector<std::filesystem::path>& folders,
                                                           std::string_view term, const std::atomic<bool>* cancel,
                                                           Clock::time_point deadline) REQUIRES(mu_);
  std::expected<ManagedEverything, std::string> setup_instance(const std::vector<std::filesystem::path>& roots,
                                                               const std::vector<NtfsVolume>& volumes);
  void stop(ManagedEverything& instance);
  void warn(std::string text) REQUIRES(mu_);

  const EverythingConfig config_;
  const std::unique_ptr<EverythingHost> host_;
  Mutex log_mu_;
  std::shared_ptr<stores::LogStore> log_ GUARDED_BY(log_mu_);

  Mutex mu_;  // held for a whole prepare()
  std::optional<ManagedEverything> ntfs_instance_ GUARDED_BY(mu_);
  std::deque<ManagedEverything> instances_ GUARDED_BY(mu_);  // least recently used first
  std::optional<Warning> last_warning_ GUARDED_BY(mu_);
  std::optional<Clock::time_point> ntfs_retry_after_ GUARDED_BY(mu_);
  std::optional<Clock::time_point> system_retry_after_ GUARDED_BY(mu_);
};

// The user's Desktop, Documents and Downloads that exist as folders (no
// links), lie below one of `scope_folders` and are free of links.
std::vector<std::filesystem::path> everything_priority_folders(const std::vector<std::filesystem::path>& scope_folders);

}  // namespace qv::search::everything
