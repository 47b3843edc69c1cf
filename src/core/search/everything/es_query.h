// One query of one Everything instance: the window-message interface
// first, es.exe with a JSON export as the fallback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace qv::search::everything {

using Clock = std::chrono::steady_clock;

// Where the command-line client lives and where it works.
struct EsTool {
  std::filesystem::path es_path;    // es.exe
  std::filesystem::path index_dir;  // working folder and home of the export files
};

enum class EsStatus {
  found,      // `paths` holds the rows
  not_ready,  // no database loaded yet, out of time, or cancelled
  failed,
};

struct EsQueryOutcome {
  EsStatus status = EsStatus::failed;
  std::vector<std::filesystem::path> paths;
  std::string error;  // for failed: what went wrong
};

// Asks the instance named `instance` (the user's own Everything when none)
// for at most `limit` paths whose names match `term`, below `folder` when
// given. Gives up as not_ready once `cancel` is set or `deadline` passes.
EsQueryOutcome run_es_query(const EsTool& tool, const std::optional<std::string>& instance,
                            const std::optional<std::filesystem::path>& folder, std::string_view term,
                            std::uint32_t limit, const std::atomic<bool>* cancel, Clock::time_point deadline);

// Runs a command and polls it every 8 ms until it exits (its exit code),
// `cancel` is set or `deadline` passes (the process is killed: "Everything
// query interrupted"), or it cannot be started or polled (the error text).
std::expected<int, std::string> run_with_deadline(const platform::SpawnOptions& command,
                                                  const std::atomic<bool>* cancel, Clock::time_point deadline);

}  // namespace qv::search::everything
