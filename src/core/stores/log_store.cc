#include "core/stores/log_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <span>

#include "core/stores/redact.h"
#include "core/base/language.h"
#include "core/base/text.h"

namespace qv::stores {

namespace log_store_detail {

// One writer's line, from its queueing to its group's commit.
struct PendingAppend {
  explicit PendingAppend(std::string t) : text(std::move(t)) { made.store(true, std::memory_order_relaxed); }
  explicit PendingAppend(LogLineMaker m) : make(std::move(m)) {}

  // The text, masked, without line feed: written once, by whoever makes
  // it, before `made` is set; read only after `made` is seen set.
  std::string text;
  std::atomic<bool> made{false};
  Mutex make_mutex;  // held while the text is made
  LogLineMaker make GUARDED_BY(make_mutex);
  std::optional<platform::SysError> error;  // the line's write failed
  std::size_t end = 0;                      // its end in the group's write
  // Set under `queue_mutex` once the line's group is committed; read
  // without it by a writer watching its line.
  std::atomic<bool> done{false};
  // Called once the line is committed (a deferred line's waiter); set and
  // taken under `queue_mutex`.
  std::function<void()> on_commit;
};

}  // namespace log_store_detail

namespace {

namespace fs = std::filesystem;
using log_store_detail::PendingAppend;

// One group commits at most this many lines, and more than one line only
// while they hold at most this many bytes.
constexpr std::size_t kGroupMaxLines = 128;
constexpr std::size_t kGroupMaxBytes = 1 << 20;

// A queued writer's wait is about one commit (a few microseconds): it
// watches its line for about that long before it sleeps, which costs two
// context switches.
constexpr int kSpinsBeforeSleep = 192;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The queue's lock and a line's lock are held for a short while at a time
// (a push, the pick of a group, the flags, the making of one line); a
// writer that finds one taken tries again for about that long before it
// sleeps, since a sleep and its wake-up cost a futex call and two context
// switches.
constexpr int kLockSpins = 48;

void lock_spinning(Mutex& mu) ACQUIRE(mu) {
  for (int i = 0; i < kLockSpins; ++i) {
    if (mu.try_lock()) return;
    cpu_relax();
  }
  mu.lock();
}

constexpr std::uint64_t kTailMaxBytes = 16'777'216;  // 16 MiB
constexpr std::uint64_t kTailChunkBytes = 16'384;
constexpr std::size_t kTailMaxLines = 1'000;

constexpr Message kLogWriteFailed{{"{}日志写入失败：{}", "{} log write failed: {}",
                                   "{}ログの書き込みに失敗しました: {}",
                                   "{} 로그 쓰기에 실패했습니다: {}"}};
constexpr Message kLogHistoryReadFailed{{"读取历史日志失败", "Failed to read the log history",
                                         "ログ履歴の読み取りに失敗しました",
                                         "로그 기록을 읽지 못했습니다"}};
constexpr Message kAuditStoreName{{"审计", "Audit", "監査", "감사"}};
constexpr Message kRuntimeStoreName{{"运行", "Runtime", "実行", "런타임"}};

void load_history(LogStore& store) REQUIRES(store.mutex) {
  LogStoreState& st = store.state;
  auto failed = [&]() REQUIRES(store.mutex) {
    st.last_error = localized_text(kLogHistoryReadFailed);
    st.history_truncated = true;
  };
  auto file = platform::ReadOnlyFile::open_no_follow(store.path);
  if (!file) {
    if (!platform::is_not_found(file.error())) failed();
    return;
  }
  auto tail = read_log_tail(*file);
  if (!tail) {
    failed();
    return;
  }
  st.history_truncated = tail->more_before;
  st.needs_newline = !tail->ends_in_line_feed;
  LogLineCursor cursor{tail->text};
  while (auto line = next_log_line(cursor)) {
    if (!*line) {
      failed();
      return;
    }
    st.recent.push_back(BridgeLogLine{++st.last_seq, store.kind, std::string(**line), true});
  }
}

bool missing(const platform::SysError& e) { return platform::is_not_found(e); }

// Drops the oldest older file and shifts the others up by one; the file
// itself becomes rotation 1. Stops at the first failure.
std::expected<void, platform::SysError> rotate(const LogStore& store) {
  const std::uint32_t keep = store.keep_rotations;
  if (auto r = platform::remove_file(rotated_log_path(store.path, keep)); !r && !missing(r.error()))
    return r;
  for (std::uint32_t n = keep; n >= 2; --n) {
    auto r = platform::rename_replace(rotated_log_path(store.path, n - 1),
                                      rotated_log_path(store.path, n));
    if (!r && !missing(r.error())) return r;
  }
  return platform::rename_replace(store.path, rotated_log_path(store.path, 1));
}

// Makes `store.file` the file `path` names, ready for the next line: the
// open file while the path still names it and it is below the rotation
// size (one metadata query), else the checks of a fresh append (rotation,
// folders, an open that follows no link). Gives the file's size.
std::expected<std::uint64_t, platform::SysError> open_for_append(LogStore& store) REQUIRES(store.mutex) {
  if (store.file) {
    if (auto size = store.file->size_if_still_at(store.path); size && *size < store.max_bytes) return *size;
    store.file.reset();
  }
  std::uint64_t size = 0;
  if (auto meta = platform::symlink_metadata(store.path); meta) {
    // Checked before writing: a file just below the limit grows past it by
    // one line.
    if (meta->size >= store.max_bytes) {
      if (auto r = rotate(store); !r) return std::unexpected(r.error());
    } else {
      size = meta->size;
    }
  } else if (!missing(meta.error())) {
    return std::unexpected(meta.error());
  }
  if (store.path.has_parent_path()) {
    if (auto r = platform::create_directories(store.path.parent_path()); !r) return std::unexpected(r.error());
  }
  auto file = platform::AppendFile::open_no_follow(store.path);
  if (!file) return std::unexpected(file.error());
  if (store.state.needs_newline) {
    // Only a file that is not empty needs the line feed; ask the file itself.
    auto real = file->size();
    if (!real) return std::unexpected(real.error());
    size = *real;
  }
  store.file = std::move(*file);
  return size;
}

// Writes the lines of one group in order with as few writes as the rotation
// allows, with the outcome each line would have had written on its own: a
// line goes into the file as it is just before it (rotated first when that
// has reached the limit), and after a failed write the next line opens the
// file afresh. Sets each line's `error`.
void write_group(LogStore& store, std::span<PendingAppend* const> lines) REQUIRES(store.mutex) {
  LogStoreState& st = store.state;
  std::string bytes;       // held for the next write
  std::size_t first = 0;   // the first line held in `bytes`
  std::uint64_t size = 0;  // the file's size once `bytes` is written
  bool ready = false;      // `store.file` takes the next line as it is

  // Writes what is held; gives the line to go on with. Lines written whole
  // succeed; the line the write stopped in fails; the ones after it are
  // taken again.
  auto flush = [&](std::size_t end) REQUIRES(store.mutex) {
    std::size_t written = 0;
    auto r = store.file->write_all(bytes, &written);
    std::size_t next = end;
    if (r) {
      st.needs_newline = false;
    } else {
      std::size_t k = first;
      while (k + 1 < end && lines[k]->end <= written) ++k;
      lines[k]->error = r.error();
      next = k + 1;
      st.needs_newline = true;
      store.file.reset();
    }
    bytes.clear();
    ready = false;
    return next;
  };

  for (std::size_t i = 0;;) {
    if (i == lines.size() || (ready && size >= store.max_bytes)) {
      if (bytes.empty()) break;
      i = flush(i);
      continue;
    }
    PendingAppend& line = *lines[i];
    if (!ready) {
      auto opened = open_for_append(store);
      if (!opened) {
        line.error = opened.error();
        ++i;
        continue;
      }
      size = *opened;
      ready = true;
      first = i;
      if (st.needs_newline && size > 0) {
        bytes += '\n';
        ++size;
      }
    }
    bytes += line.text;
    bytes += '\n';
    size += line.text.size() + 1;
    line.end = bytes.size();
    ++i;
  }
  // Windows: no handle is held between commits (it would stop the file's
  // rotation and removal).
  if (!platform::kAppendFileKeptOpen) store.file.reset();
}

// Makes the text of a line queued to be made later, once: its owner and
// the committer may both come for it. Takes no store lock but the
// secrets' (masking).
void make_text(const LogStore& store, PendingAppend& line) {
  if (line.made.load(std::memory_order_acquire)) return;
  lock_spinning(line.make_mutex);
  MutexLock lock(line.make_mutex, std::adopt_lock);
  if (line.made.load(std::memory_order_relaxed)) return;
  line.text = mask_log_line(store, line.make());
  line.make = nullptr;
  line.made.store(true, std::memory_order_release);
}

// Writes, numbers, keeps and publishes one group of lines; under `mutex`.
void commit_group(LogStore& store, std::span<PendingAppend* const> lines) REQUIRES(store.mutex) {
  LogStoreState& st = store.state;
  write_group(store, lines);
  const std::optional<platform::SysError>& last = lines.back()->error;
  if (!last) {
    st.last_error.reset();
  } else {
    const Language lang = ui_language();
    const Message& name = store.kind == "audit" ? kAuditStoreName : kRuntimeStoreName;
    st.last_error = localize(lang, kLogWriteFailed, name.in(lang), last->message());
  }
  const bool listened = store.record_channel.receiver_count() > 0;
  std::vector<BridgeLogLine> sent;
  if (listened) sent.reserve(lines.size());
  for (PendingAppend* line : lines) {
    ++st.last_seq;
    const bool persisted = !line->error;
    // The text is not needed once the line is written: it moves to the
    // last of its readers (a copy only when someone listens).
    if (listened) {
      st.recent.push_back(BridgeLogLine{st.last_seq, store.kind, line->text, persisted});
      sent.push_back(BridgeLogLine{st.last_seq, store.kind, std::move(line->text), persisted});
    } else {
      st.recent.push_back(BridgeLogLine{st.last_seq, store.kind, std::move(line->text), persisted});
    }
    if (st.recent.size() > kLogRecentMax) {
      st.recent.pop_front();
      st.history_truncated = true;
    }
  }
  if (listened) store.record_channel.send_all(sent);
}

// The committer role's work: commits the queue's groups in order until it
// is empty, then gives the role up. Called with `queue_mutex` held by a
// writer that has just taken the role; the lock is released around each
// commit and around the wake-ups.
void commit_queued(LogStore& store) REQUIRES(store.queue_mutex) {
  std::array<PendingAppend*, kGroupMaxLines> group;
  std::vector<std::function<void()>> woken;
  while (!store.queue.empty()) {
    std::size_t n = 0;
    std::size_t bytes = 0;
    for (const auto& p : store.queue) {
      // A line not made yet counts no bytes: the bound stays a bound on the
      // lines made up front, which can be long.
      const std::size_t size = p->made.load(std::memory_order_acquire) ? p->text.size() : 0;
      if (n == group.size() || (n > 0 && bytes + size > kGroupMaxBytes)) break;
      group[n++] = p.get();
      bytes += size + 1;
    }
    store.queue_mutex.unlock();
    for (std::size_t k = 0; k < n; ++k) make_text(store, *group[k]);
    {
      MutexLock lock(store.mutex);
      commit_group(store, std::span(group.data(), n));
    }
    lock_spinning(store.queue_mutex);
    // The group is the front of the queue; only the committer pops.
    for (std::size_t k = 0; k < n; ++k) {
      std::shared_ptr<PendingAppend> line = std::move(store.queue.front());
      store.queue.pop_front();
      if (line->on_commit) woken.push_back(std::move(line->on_commit));
      line->done.store(true, std::memory_order_release);
    }
    const bool sleepers = store.queue_sleepers > 0;
    if (!sleepers && woken.empty()) continue;
    // Woken after the lock is released, so that no writer wakes only to
    // wait for it.
    store.queue_mutex.unlock();
    if (sleepers) store.queue_turns.notify_all();
    for (auto& wake : woken) wake();
    woken.clear();
    lock_spinning(store.queue_mutex);
  }
  store.committing = false;
}

// Commits the queue when the line is not committed and nobody holds the
// committer role; true once the line is committed.
bool commit_unless_committing(LogStore& store, PendingAppend& line) {
  if (line.done.load(std::memory_order_acquire)) return true;
  lock_spinning(store.queue_mutex);
  MutexLock queue(store.queue_mutex, std::adopt_lock);
  if (line.done.load(std::memory_order_relaxed)) return true;
  if (store.committing) return false;
  store.committing = true;
  commit_queued(store);
  return true;
}

// Spins while `line` is not committed, counting in `spins` (shared by the
// lines of one watch): false once more than kSpinsBeforeSleep were spent.
bool committed_within_spins(const PendingAppend& line, int& spins) {
  while (!line.done.load(std::memory_order_acquire)) {
    if (++spins > kSpinsBeforeSleep) return false;
    cpu_relax();
  }
  return true;
}

// Returns once `me` is committed: commits the queue itself when nobody
// holds the committer role, else waits for the committer.
void wait_committed(LogStore& store, PendingAppend& me) {
  if (commit_unless_committing(store, me)) return;
  if (int spins = 0; committed_within_spins(me, spins)) return;
  lock_spinning(store.queue_mutex);
  MutexLock queue(store.queue_mutex, std::adopt_lock);
  ++store.queue_sleepers;
  store.queue_turns.wait(queue, [&] { return me.done.load(std::memory_order_relaxed); });
  --store.queue_sleepers;
}

thread_local LogCommitDeferral* current_deferral = nullptr;

}  // namespace

LogStore::LogStore(fs::path p, std::string k, std::uint64_t max)
    : path(std::move(p)), kind(std::move(k)), max_bytes(max) {}

std::shared_ptr<LogStore> open_log_store(fs::path path, std::string kind, std::uint64_t max_bytes) {
  auto store = std::make_shared<LogStore>(std::move(path), std::move(kind), max_bytes);
  MutexLock lock(store->mutex);
  load_history(*store);
  return store;
}

void append_log_line(LogStore& store, std::string_view line) {
  // Masked before any lock: the secrets lock is never taken while a writer
  // waits on the store.
  auto me = std::make_shared<PendingAppend>(mask_log_line(store, line));
  {
    lock_spinning(store.queue_mutex);
    MutexLock queue(store.queue_mutex, std::adopt_lock);
    store.queue.push_back(me);
  }
  if (current_deferral) {
    current_deferral->lines_.lines_.push_back(DeferredLogLines::Line{&store, std::move(me)});
    return;
  }
  wait_committed(store, *me);
}

void append_log_line_made_later(LogStore& store, LogLineMaker make) {
  if (!current_deferral) {
    append_log_line(store, make());
    return;
  }
  auto me = std::make_shared<PendingAppend>(std::move(make));
  {
    lock_spinning(store.queue_mutex);
    MutexLock queue(store.queue_mutex, std::adopt_lock);
    store.queue.push_back(me);
  }
  current_deferral->lines_.lines_.push_back(DeferredLogLines::Line{&store, std::move(me)});
}

DeferredLogLines& DeferredLogLines::operator=(DeferredLogLines&& o) noexcept {
  if (this != &o) {
    settle();
    lines_ = std::move(o.lines_);
    o.lines_.clear();
  }
  return *this;
}

// A line left behind would have no committer on its way.
DeferredLogLines::~DeferredLogLines() { settle(); }

void LogCommitTask::operator()() {
  LogStore* store = std::exchange(store_, nullptr);
  if (store == nullptr) return;
  lock_spinning(store->queue_mutex);
  MutexLock queue(store->queue_mutex, std::adopt_lock);
  store->commit_scheduled = false;
  // A committer at work commits until the queue is empty.
  if (store->committing || store->queue.empty()) return;
  store->committing = true;
  commit_queued(*store);
}

bool DeferredLogLines::settle_soon(const LogCommitScheduler& schedule) {
  for (const Line& l : lines_) make_text(*l.store, *l.line);
  bool all = true;
  for (const Line& l : lines_) {
    // A committed line is never uncommitted: no lock to see it.
    if (l.line->done.load(std::memory_order_acquire)) continue;
    lock_spinning(l.store->queue_mutex);
    MutexLock queue(l.store->queue_mutex, std::adopt_lock);
    if (l.line->done.load(std::memory_order_relaxed)) continue;
    // A committer at work or a task on its way commits the line.
    if (l.store->committing || l.store->commit_scheduled) {
      all = false;
      continue;
    }
    if (l.store->queue.size() == 1) {
      // Alone in the queue: nobody is queueing beside this thread, and a
      // task would only cost it a pass through its queue.
      l.store->committing = true;
      commit_queued(*l.store);
      continue;
    }
    all = false;
    l.store->commit_scheduled = true;
    queue.unlock();
    schedule(LogCommitTask(*l.store));
  }
  return all;
}

bool DeferredLogLines::settle() {
  for (const Line& l : lines_) make_text(*l.store, *l.line);
  bool all = true;
  for (const Line& l : lines_)
    if (!commit_unless_committing(*l.store, *l.line)) all = false;
  return all;
}

bool DeferredLogLines::watch() const {
  int spins = 0;
  for (const Line& l : lines_)
    if (!committed_within_spins(*l.line, spins)) return false;
  return true;
}

void DeferredLogLines::on_committed(std::function<void()> done) {
  // One count per line not yet committed, and one for this call.
  struct Countdown {
    Countdown(std::size_t n, std::function<void()> d) : left(n), done(std::move(d)) {}
    std::atomic<std::size_t> left;
    std::function<void()> done;
    void step() {
      if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) done();
    }
  };
  auto countdown = std::make_shared<Countdown>(lines_.size() + 1, std::move(done));
  for (const Line& l : lines_) {
    if (l.line->done.load(std::memory_order_acquire)) {
      countdown->step();
      continue;
    }
    bool committed = false;
    {
      lock_spinning(l.store->queue_mutex);
      MutexLock queue(l.store->queue_mutex, std::adopt_lock);
      committed = l.line->done.load(std::memory_order_relaxed);
      if (!committed) l.line->on_commit = [countdown] { countdown->step(); };
    }
    // Stepped outside the lock: the last step runs `done`.
    if (committed) countdown->step();
  }
  countdown->step();
}

LogCommitDeferral::LogCommitDeferral() : outer_(current_deferral) { current_deferral = this; }

LogCommitDeferral::~LogCommitDeferral() { end(); }

void LogCommitDeferral::end() {
  if (!active_) return;
  active_ = false;
  current_deferral = outer_;
}

DeferredLogLines LogCommitDeferral::finish() {
  end();
  return std::move(lines_);
}

fs::path rotated_log_path(const fs::path& path, std::uint32_t n) {
  fs::path out = path;
  out += ".";
  out += std::to_string(n);
  return out;
}

std::uint64_t rotated_log_size(const LogStore& store) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto size_of = [](const fs::path& p) -> std::uint64_t {
    auto meta = platform::symlink_metadata(p);
    return meta ? meta->size : 0;
  };
  std::uint64_t total = size_of(store.path);
  for (std::uint32_t n = 1; n <= store.keep_rotations; ++n) {
    std::uint64_t s = size_of(rotated_log_path(store.path, n));
    total = s > kMax - total ? kMax : total + s;
  }
  return total;
}

std::expected<LogTail, platform::SysError> read_log_tail(const platform::ReadOnlyFile& file) {
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  LogTail tail;
  if (*size == 0) return tail;

  std::vector<std::string> chunks;  // newest first
  std::uint64_t end = *size;
  std::uint64_t read = 0;
  std::size_t line_feeds = 0;
  while (end > 0 && read < kTailMaxBytes && line_feeds <= kTailMaxLines) {
    const std::uint64_t len = std::min({end, kTailMaxBytes - read, kTailChunkBytes});
    std::string chunk(static_cast<std::size_t>(len), '\0');
    if (auto r = file.read_exact_at(end - len, chunk.data(), chunk.size()); !r)
      return std::unexpected(r.error());
    line_feeds += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    end -= len;
    read += len;
    chunks.push_back(std::move(chunk));
  }
  tail.ends_in_line_feed = chunks.front().back() == '\n';
  tail.more_before = end > 0;

  std::string text;
  text.reserve(static_cast<std::size_t>(read));
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) text += *it;
  chunks.clear();

  // Stopped by the byte bound in the middle of a long line: the first line
  // is partial.
  if (read >= kTailMaxBytes && line_feeds <= kTailMaxLines && tail.more_before) {
    std::size_t lf = text.find('\n');
    text = lf == std::string::npos ? std::string() : text.substr(lf + 1);
  }

  bool dropped = false;
  std::size_t pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') --pos;
  for (std::size_t found = 0; pos > 0;) {
    std::size_t lf = text.rfind('\n', pos - 1);
    if (lf == std::string::npos) break;
    if (++found == kTailMaxLines) {
      text.erase(0, lf + 1);
      dropped = true;
      break;
    }
    pos = lf;
  }
  tail.text = std::move(text);
  tail.more_before = tail.more_before || dropped;
  return tail;
}

std::optional<Result<std::string_view>> next_log_line(LogLineCursor& cursor) {
  if (cursor.pos >= cursor.text.size()) return std::nullopt;
  std::string_view rest = cursor.text.substr(cursor.pos);
  std::size_t lf = rest.find('\n');
  std::string_view line = lf == std::string_view::npos ? rest : rest.substr(0, lf);
  cursor.pos += lf == std::string_view::npos ? rest.size() : lf + 1;
  if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  if (!is_valid_utf8(line)) return Result<std::string_view>(fail("stream did not contain valid UTF-8"));
  return Result<std::string_view>(line);
}

}  // namespace qv::stores
