// What the Everything manager asks of the machine: the time, starting and
// watching Everything.exe, the queries, the Everything service and the NTFS
// volumes. `everything_process_host` does it with real processes; tests
// hand the manager a scripted host, so that the supervision (eviction,
// restarts, rest times, the starting window, warnings) runs on every host
// over a clock the test moves.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/search/everything/es_query.h"

namespace qv::search::everything {

// One started Everything.exe.
class InstanceProcess {
 public:
  virtual ~InstanceProcess() = default;
  // Nothing while it runs; the exit status as text once it has ended; an
  // error text when it cannot be polled.
  virtual std::expected<std::optional<std::string>, std::string> poll() = 0;
  // Asks the instance to exit (es.exe -instance <name> -exit), gives it up
  // to 4 s, kills it if it still runs and waits for it.
  virtual void stop() = 0;
};

// The instance to start: its name and the files in its folder.
struct InstanceLaunch {
  std::string instance_name;
  std::filesystem::path folder;  // working folder
  std::filesystem::path ini;     // Everything.ini
  std::filesystem::path db;      // Everything.db
};

class EverythingHost {
 public:
  virtual ~EverythingHost() = default;
  virtual Clock::time_point now() = 0;
  virtual std::expected<std::unique_ptr<InstanceProcess>, std::string> start(const InstanceLaunch& launch) = 0;
  // `run_es_query` (es_query.h) of the instance, or of the user's own
  // Everything when `instance` is none.
  virtual EsQueryOutcome query(const std::optional<std::string>& instance,
                               const std::optional<std::filesystem::path>& folder, std::string_view term,
                               std::uint32_t limit, const std::atomic<bool>* cancel, Clock::time_point deadline) = 0;
  // The Windows service "Everything" runs.
  virtual bool service_running() = 0;
  // The volume GUID path of a fixed NTFS drive root.
  virtual std::optional<std::string> ntfs_volume_guid_path(const std::filesystem::path& drive_root) = 0;
};

// Everything.exe and es.exe from `everything_dir`, working in `index_dir`,
// over the steady clock and the platform's service and volume checks.
std::unique_ptr<EverythingHost> everything_process_host(std::filesystem::path everything_dir,
                                                        std::filesystem::path index_dir);

}  // namespace qv::search::everything
