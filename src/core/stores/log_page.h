// Log pages: what every reader of a log store gets back, with the numbers
// and flags that tell it whether it has the whole story.
//
//   runtime_log_since  the store's records in memory after a sequence
//                      number, with gap detection (the live log view and
//                      the agent's log endpoint; either store).
//   read_log_page      the log file read back from disk (with `history`
//                      also its rotations), plus the records in memory that
//                      the files do not show (above all unsaved ones),
//                      ordered by timestamp and numbered from 1 (export).
//
// Neither fails: reading problems show in `error` and `truncated`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stores/log_store.h"
#include "core/base/language.h"
#include "core/base/result.h"

namespace qv::stores {

inline constexpr std::size_t kLogPageMemoryMax = 1'000;      // runtime_log_since
inline constexpr std::size_t kLogPageFileMax = 1'000;        // read_log_page
inline constexpr std::size_t kLogPageHistoryMax = 200'000;   // read_log_page with history
inline constexpr std::uint64_t kLogPageTextBytesMax = 50'331'648;  // 48 MiB of `text`
inline constexpr std::uint64_t kLogPageFileReadMax = 16'777'216;   // from the end of one file
inline constexpr std::size_t kLogPageLineMax = 131'072;       // longest line taken from a file

// JSON order is the field order (serialize_log_page).
struct LogPage {
  std::vector<BridgeLogLine> entries;  // oldest first
  std::uint64_t last_seq = 0;  // runtime_log_since: the store's; read_log_page: entries
  bool gap = false;            // records between `after` and the first entry were lost
  bool truncated = false;      // older records exist than the page holds
  std::optional<std::string> error;  // localized; goes with a usable page
};

inline constexpr Message kUnknownLogType{
    {"未知日志类型", "Unknown log type", "不明なログ種別です", "알 수 없는 로그 유형입니다"}};
// For the command layer when the blocking read does not complete.
inline constexpr Message kCouldNotReadLogs{{"无法读取日志。", "Could not read logs.",
                                            "ログを読み込めませんでした。", "로그를 읽지 못했습니다."}};
inline constexpr Message kSomeEntriesUnreadable{
    {"部分本地记录无法读取。", "Some local entries could not be read.",
     "一部のローカル記録を読み込めませんでした。", "일부 로컬 기록을 읽지 못했습니다."}};

// The records in memory after `after` (all of them when absent), at most the
// newest 1,000. `gap` is true when `after` is older than the last clear,
// older than the oldest record kept, or newer than any number handed out.
LogPage runtime_log_since(const LogStore& store, std::optional<std::uint64_t> after);

// The file (and with `history` rotations 3, 2, 1 first) read back and
// merged with the records in memory that the files lack; at most 1,000
// entries (200,000 with `history`) and 48 MiB of text. A clear during the
// read gives runtime_log_since(store, none) instead.
LogPage read_log_page(const LogStore& store, bool history);

// {"entries":[...],"last_seq":N,"gap":b,"truncated":b,"error":null|"..."}
// without spaces.
std::string serialize_log_page(const LogPage& page);

// The text after the first `"ts":"` up to the next double quote; none when
// there is no such text or it is empty. The line is not parsed as JSON.
std::optional<std::string_view> audit_line_timestamp(std::string_view line);

// The blocking body of the window command `read_export_logs`: `kind`
// "runtime" or "audit" (exact) selects the store, anything else fails with
// "Unknown log type"; the answer is the page as JSON. Runs on the blocking
// pool; the command answers kCouldNotReadLogs when this does not complete.
Result<std::string> read_export_logs(std::string_view kind, bool history, const LogStore& audit,
                                     const LogStore& runtime);

}  // namespace qv::stores
