// Keeping the built-in index: its state (with the marker file
// search-index-state that survives restarts), the window's rebuild and
// clear commands, the list of index files and the cancellation of index
// work when folders, tokens or files change.
//
// A cleared index stays cleared (no automatic preparation) until the
// user rebuilds it; a clear that did not finish leaves "clear_failed"
// until a clear succeeds.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"
#include "core/search/types.h"
#include "core/base/result.h"

namespace qv::stores {
struct LogStore;
}  // namespace qv::stores

namespace qv::search {

inline constexpr const char* kIndexMarkerFile = "search-index-state";

// The index files of a data folder, in this order: file-name-index.json;
// every "<16 hex digits>.json" in search-indexes; Everything.db in every
// "ntfs-v1" or "scope-<16 hex digits>" folder of everything. Missing files
// and folders are skipped; a folder or link where a file is expected
// fails with "The index cache path is not a file"; other errors fail too.
Result<std::vector<std::filesystem::path>> list_index_files(const std::filesystem::path& data_dir);

// The summed size of the index files, saturating; none when the listing
// or a size cannot be read.
std::optional<std::uint64_t> index_files_bytes(const std::filesystem::path& data_dir);

// Clearing, cleared or clear_failed: no search and no preparation runs.
bool index_is_cleared(access::IndexClearState s);

// {"state": name, "bytes": number or null}.
nlohmann::json serialize_index_state_value(access::IndexClearState state, std::optional<std::uint64_t> bytes);

// The state a page reports: indexing while scanning, unavailable when not
// complete, ready for Everything's NTFS or mixed answers, else
// directory_search.
void record_index_state(access::AccessRuntime& runtime, const IndexPage& page);

// The blocking bodies of the commands; the error is the message to show.
Status rebuild_search_index_task(access::AccessRuntime& runtime);
Status clear_search_index_task(access::AccessRuntime& runtime);

// The window's commands: the task on the blocking pool, a runtime log
// record (category index) of the outcome; none on success, else the text
// that rejects the page's call. A successful rebuild starts the back-end
// preparation.
boost::asio::awaitable<std::optional<std::string>> rebuild_search_index(std::shared_ptr<access::AccessRuntime> runtime,
                                                                        std::shared_ptr<stores::LogStore> runtime_log);
boost::asio::awaitable<std::optional<std::string>> clear_search_index(std::shared_ptr<access::AccessRuntime> runtime,
                                                                      std::shared_ptr<stores::LogStore> runtime_log);

// Ends the current access generation (running searches end as "file
// access changed"), then cancels index work; the clear command and the
// file service's stop call it.
void shutdown_access_runtime(access::AccessRuntime& runtime);

// Stops the private Everything instances, if there is a back end.
void stop_everything_instances(access::AccessRuntime& runtime);

// Starts the back-end preparation for the current policy on the blocking
// pool and returns at once; nothing waits for it.
void schedule_access_refresh(std::shared_ptr<access::AccessRuntime> runtime);

}  // namespace qv::search
