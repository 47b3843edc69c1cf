// A log store: one append-only file of JSON lines (`audit.log` or
// `server.log`) with its live side: the latest records in memory, a
// sequence counter and a broadcast channel of records for listeners.
//
// Every line handed to a store is masked (redact.h), appended to the file
// as one line, kept in memory with a sequence number and published. The
// file rotates by size, keeping three numbered older files (".1" newest).
// Nothing here fails towards the caller: a write failure is remembered in
// `last_error`, the record is still numbered, kept and published with
// `persisted` false, and the next append tries again.
//
// Sequence numbers live only in memory: the lines loaded at open are
// numbered 1, 2, 3 ... from the oldest, and every append takes the next
// number whether or not its write succeeded, so a listener that sees a
// jump knows it missed records.
//
// Appends commit in groups: a writer masks its line on its own thread and
// joins the store's queue, which fixes the line's place in the file. One
// writer at a time holds the committer role: it commits every line queued
// (one file write per group, rotating between lines where the size calls
// for it, then the records and one channel wake-up) and goes on with the
// next group until the queue is empty; a writer that finds the role held
// leaves its line to the committer. A plain append returns only once its
// line is committed, so a line is in the file (or its failure recorded)
// before the caller goes on, as with a write per line; nothing waits for a
// timer. A LogCommitDeferral lets a caller queue its lines first and wait
// for their commit later, without holding a thread.
//
// Locks: `mutex` guards `state` and `file` and is held across one group's
// rotation, file write, update of `recent` and channel send, so file order,
// memory order, numbering and channel order agree for all writers.
// `queue_mutex` guards `queue` and the committer role; it is never held
// with `mutex`.
// `secrets_mutex` guards `secrets`; it may be taken while `mutex` is held,
// never the reverse.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/broadcast.h"
#include "core/base/mutex.h"
#include "core/base/result.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace qv::stores {

inline constexpr std::uint64_t kLogRotateBytes = 10'485'760;  // 10 MiB
inline constexpr std::uint32_t kLogKeepRotations = 3;
inline constexpr std::size_t kLogRecentMax = 1'000;
inline constexpr std::size_t kLogChannelSlots = 1'024;

// One record: an element of `recent`, the record channel's payload and the
// window's "bridge-log" event payload. JSON order is the field order.
struct BridgeLogLine {
  std::uint64_t seq = 0;
  std::string kind;          // "audit" or "runtime"
  std::string text;          // the masked line, without line feed
  bool persisted = false;    // the line reached the file
  bool operator==(const BridgeLogLine&) const = default;
};

struct LogStoreState {
  std::deque<BridgeLogLine> recent;       // oldest first, at most kLogRecentMax
  std::optional<std::string> last_error;  // localized; cleared by a good write
  std::uint64_t last_seq = 0;             // newest record's number, 0 = none
  std::uint64_t cleared_seq = 0;          // highest number removed by clearing
  bool history_truncated = false;         // older records exist than `recent`
  bool needs_newline = false;             // the file may end in a partial line
};

namespace log_store_detail {
struct PendingAppend;
}

struct LogStore {
  LogStore(std::filesystem::path path, std::string kind, std::uint64_t max_bytes);
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  const std::filesystem::path path;
  const std::string kind;
  const std::uint64_t max_bytes;        // rotate when the file has this many bytes
  const std::uint32_t keep_rotations = kLogKeepRotations;

  // The full record of every append; the window's log forwarding
  // subscribes here. A new receiver sees only later records.
  BroadcastSender<BridgeLogLine> record_channel{kLogChannelSlots};

  mutable Mutex mutex;
  LogStoreState state GUARDED_BY(mutex);
  // The file as last appended to, kept open where the platform allows it
  // and used again while `path` still names it.
  std::optional<platform::AppendFile> file GUARDED_BY(mutex);

  // Appends waiting for their group's commit, oldest first. `committing`:
  // a writer holds the committer role and commits until `queue` is empty,
  // so a queued line always has a committer on its way. `queue_sleepers`
  // counts writers asleep on `queue_turns`.
  Mutex queue_mutex;
  std::deque<std::shared_ptr<log_store_detail::PendingAppend>> queue GUARDED_BY(queue_mutex);
  bool committing GUARDED_BY(queue_mutex) = false;
  // A LogCommitTask is on its way (DeferredLogLines::settle_soon).
  bool commit_scheduled GUARDED_BY(queue_mutex) = false;
  std::size_t queue_sleepers GUARDED_BY(queue_mutex) = 0;
  CondVar queue_turns;

  mutable SharedMutex secrets_mutex;
  std::vector<std::string> secrets GUARDED_BY(secrets_mutex);  // registration order
};

// Opens the store on `path` ("audit" or "runtime" kind) and loads the tail
// of the file as its first records. Never fails: a missing file is an empty
// history; any other problem leaves "Failed to read the log history" in
// `last_error` and `history_truncated` set. `max_bytes` is the rotation
// threshold (tests and benchmarks lower it).
std::shared_ptr<LogStore> open_log_store(std::filesystem::path path, std::string kind,
                                         std::uint64_t max_bytes = kLogRotateBytes);

// Masks, writes, records and publishes one line (without line feed);
// returns once the line's group is committed, unless a LogCommitDeferral
// is active on this thread. Only the record writers of log_records.h call
// it.
void append_log_line(LogStore& store, std::string_view line);

// Gives a line's text (before masking) when it is made.
using LogLineMaker = std::move_only_function<std::string()>;

// append_log_line for a line whose text is made later: under a
// LogCommitDeferral the line takes its place in the file (and its number)
// now, and is made and masked when its DeferredLogLines settle or the
// committer reaches it, whichever comes first, once. So a caller in a hurry
// (holding a file permit) leaves the text work to after it. Without a
// deferral it is made at once.
void append_log_line_made_later(LogStore& store, LogLineMaker make);

// A commit of a store's queue handed to a caller's scheduler
// (DeferredLogLines::settle_soon): it commits what is queued when it runs,
// unless a writer is committing already; destroyed unrun, it commits then.
// The store must outlive it, as it must outlive the lines' DeferredLogLines
// (the io threads that run it live as long as the process).
class LogCommitTask {
 public:
  explicit LogCommitTask(LogStore& store) : store_(&store) {}
  LogCommitTask(LogCommitTask&& o) noexcept : store_(std::exchange(o.store_, nullptr)) {}
  LogCommitTask& operator=(LogCommitTask&&) = delete;
  ~LogCommitTask() { (*this)(); }
  void operator()();

 private:
  LogStore* store_;
};

// Runs a LogCommitTask soon (say, posted to the caller's io thread).
using LogCommitScheduler = std::function<void(LogCommitTask)>;

// Lines queued in stores (their place in the file and their numbers
// fixed) whose groups may not be committed yet. `settle` and
// `on_committed` wait for them without holding a thread. Dropped before
// they are committed, it leaves no line behind: it commits them when no
// other writer is committing (else that writer commits them). Every store
// its lines went to must outlive it and its `on_committed` call.
class DeferredLogLines {
 public:
  DeferredLogLines() = default;
  DeferredLogLines(DeferredLogLines&&) noexcept = default;
  DeferredLogLines& operator=(DeferredLogLines&& o) noexcept;
  ~DeferredLogLines();

  bool empty() const { return lines_.empty(); }
  // True once every line is committed. Makes the lines not made yet, then
  // commits them itself (on this thread, as a plain append would) when no
  // writer is committing.
  bool settle();
  // The same, except that a commit nobody is making is handed to
  // `schedule` instead of made here: the lines other writers queue until it
  // runs join its group, so a busy store writes many answers' lines at
  // once. A line alone in its store's queue is committed here at once. A
  // plain append meanwhile commits at once, as ever.
  bool settle_soon(const LogCommitScheduler& schedule);
  // True once every line is committed, watching the lines for about one
  // commit's time first (a committer is writing them): a committer on
  // another thread then needs no wake-up of this one, which costs the
  // committer a system call and this thread a sleep and a wake.
  bool watch() const;
  // Calls `done` once every line is committed: at once, on this thread,
  // when they are; else on the thread that commits the last one.
  void on_committed(std::function<void()> done);

 private:
  friend void append_log_line(LogStore&, std::string_view);
  friend void append_log_line_made_later(LogStore&, LogLineMaker);
  struct Line {
    LogStore* store;
    std::shared_ptr<log_store_detail::PendingAppend> line;
  };
  std::vector<Line> lines_;
};

// While one is alive on a thread, the appends made on that thread queue
// their line and return without waiting for its commit; `finish` gives
// those lines to wait for. It must never span a suspension of a coroutine
// (the thread runs other work meanwhile). Scopes nest.
class LogCommitDeferral {
 public:
  LogCommitDeferral();
  ~LogCommitDeferral();
  LogCommitDeferral(const LogCommitDeferral&) = delete;
  LogCommitDeferral& operator=(const LogCommitDeferral&) = delete;

  // Ends the deferral (appends of this thread wait again) and gives the
  // lines appended under it.
  DeferredLogLines finish();

 private:
  friend void append_log_line(LogStore&, std::string_view);
  friend void append_log_line_made_later(LogStore&, LogLineMaker);
  void end();
  DeferredLogLines lines_;
  LogCommitDeferral* outer_ = nullptr;
  bool active_ = true;
};

// `path` + "." + n: the numbered older file n (1 is the newest).
std::filesystem::path rotated_log_path(const std::filesystem::path& path, std::uint32_t n);

// Bytes in the file and its rotations 1..keep_rotations; an unreadable or
// missing file counts 0; the sum saturates at the largest 64-bit value.
std::uint64_t rotated_log_size(const LogStore& store);

// The last lines of an open log file: at most 1,000 lines from at most the
// last 16 MiB, read backwards in 16 KiB chunks. `more_before` is true when
// older lines exist than `text` holds.
struct LogTail {
  std::string text;
  bool more_before = false;
  bool ends_in_line_feed = true;  // the file's last byte (true when empty)
};
std::expected<LogTail, platform::SysError> read_log_tail(const platform::ReadOnlyFile& file);

// Walks a text held in memory line by line: each call gives the bytes up
// to the next line feed (without it and one carriage return before it),
// none at the end, or "stream did not contain valid UTF-8".
struct LogLineCursor {
  std::string_view text;
  std::size_t pos = 0;
};
std::optional<Result<std::string_view>> next_log_line(LogLineCursor& cursor);

}  // namespace qv::stores
