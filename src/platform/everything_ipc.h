// The window-message interface of the Everything engine: a query record
// sent as WM_COPYDATA to the engine's window, answered by a WM_COPYDATA to
// a hidden reply window of ours. Only Windows has it; elsewhere every batch
// reports the interface unavailable and the caller uses es.exe.
//
// The record formats are portable and tested on every host:
//   query (little-endian u32): reply window, reply id, search flags 0,
//     offset, maximum rows, request flags 4, sort 1, then the search text in
//     UTF-16 units and one zero unit; sent with data kind 18.
//   reply (u32): total, count n, offset, request flags (must be 4), sort,
//     then n items {flags, data offset}; at each data offset a u32 length L
//     in UTF-16 units, L units of the full path, one zero unit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

inline constexpr std::uint32_t kEverythingQueryKind = 18;
inline constexpr std::size_t kMaxEverythingReplyBytes = 8'388'608;

std::string encode_everything_query(std::uint32_t reply_window, std::uint32_t reply_id, std::uint32_t offset,
                                    std::uint32_t max_rows, std::u16string_view search_text);

// The paths of a reply, or none when the record breaks any rule (size
// between 20 bytes and 8 MiB, request flags 4, the item table and every
// text with its zero unit inside the data, texts after the item table).
std::optional<std::vector<std::u16string>> decode_everything_reply(std::string_view data);

enum class EverythingBatchStatus {
  unavailable,  // no engine window, a failed send, no reply in time: use es.exe
  not_loaded,   // the engine has not loaded its database
  answered,
};

struct EverythingBatch {
  EverythingBatchStatus status = EverythingBatchStatus::unavailable;
  std::vector<std::filesystem::path> rows;
};

// One batch of rows from the engine window of `instance_name` (the user's
// own Everything when none): at most `max_rows` from `offset`, waiting
// until `deadline` or until `cancel` is set. Runs on the calling thread,
// which keeps its reply window for later queries.
EverythingBatch everything_ipc_batch(const std::optional<std::string>& instance_name,
                                     std::string_view search_text_utf8, std::uint32_t offset,
                                     std::uint32_t max_rows, std::chrono::steady_clock::time_point deadline,
                                     const std::atomic<bool>* cancel);

}  // namespace qv::platform
