#include "core/stores/log_store.h"

#include <algorithm>
#include <limits>

#include "core/stores/redact.h"
#include "core/base/language.h"
#include "core/base/text.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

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

// Steps that touch the file; `st.needs_newline` follows the outcome of the
// line write.
std::expected<void, platform::SysError> append_bytes(LogStore& store, platform::AppendFile& file,
                                                     std::string_view masked) REQUIRES(store.mutex) {
  LogStoreState& st = store.state;
  if (st.needs_newline) {
    auto size = file.size();
    if (!size) return std::unexpected(size.error());
    if (*size > 0) {
      if (auto r = file.write_all("\n"); !r) return r;
    }
  }
  std::string bytes;
  bytes.reserve(masked.size() + 1);
  bytes.append(masked);
  bytes += '\n';
  auto r = file.write_all(bytes);
  st.needs_newline = !r;
  return r;
}

std::expected<void, platform::SysError> write_line(LogStore& store, std::string_view masked) REQUIRES(store.mutex) {
  // The open file while the path still names it and it is below the
  // rotation size: one metadata query, then the write.
  if (store.file) {
    if (auto size = store.file->size_if_still_at(store.path); size && *size < store.max_bytes) {
      auto r = append_bytes(store, *store.file, masked);
      if (!r) store.file.reset();
      return r;
    }
    store.file.reset();
  }
  if (auto meta = platform::symlink_metadata(store.path); meta) {
    // Checked before writing: a file just below the limit grows past it by
    // this one line.
    if (meta->size >= store.max_bytes) {
      if (auto r = rotate(store); !r) return r;
    }
  } else if (!missing(meta.error())) {
    return std::unexpected(meta.error());
  }
  if (store.path.has_parent_path()) {
    if (auto r = platform::create_directories(store.path.parent_path()); !r) return r;
  }
  auto file = platform::AppendFile::open_no_follow(store.path);
  if (!file) return std::unexpected(file.error());
  auto r = append_bytes(store, *file, masked);
  if (r && platform::kAppendFileKeptOpen) store.file = std::move(*file);
  return r;
}

}  // namespace

LogStore::LogStore(fs::path p, std::string k, std::uint64_t max)
    : path(std::move(p)), kind(std::move(k)), max_bytes(max), line_receiver(line_channel.subscribe()) {}

std::shared_ptr<LogStore> open_log_store(fs::path path, std::string kind, std::uint64_t max_bytes) {
  auto store = std::make_shared<LogStore>(std::move(path), std::move(kind), max_bytes);
  MutexLock lock(store->mutex);
  load_history(*store);
  return store;
}

void append_log_line(LogStore& store, std::string_view line) {
  // Masked before the state lock: the secrets lock is never taken while a
  // writer waits on the store.
  std::string masked = mask_log_line(store, line);
  MutexLock lock(store.mutex);
  LogStoreState& st = store.state;
  auto written = write_line(store, masked);
  if (written) {
    st.last_error.reset();
  } else {
    const Language lang = ui_language();
    const Message& name = store.kind == "audit" ? kAuditStoreName : kRuntimeStoreName;
    st.last_error = localize(lang, kLogWriteFailed, name.in(lang), written.error().message());
  }
  ++st.last_seq;
  BridgeLogLine record{st.last_seq, store.kind, masked, written.has_value()};
  st.recent.push_back(record);
  if (st.recent.size() > kLogRecentMax) {
    st.recent.pop_front();
    st.history_truncated = true;
  }
  store.line_channel.send(std::move(masked));
  store.record_channel.send(std::move(record));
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

}  // namespace qv
