#include "core/stores/log_page.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/stores/redact.h"
#include "core/base/text.h"

namespace qv::stores {

namespace {

// A page being filled: the cap on entries and on text bytes drops the
// oldest entries and marks the page truncated.
class PageBuilder {
 public:
  explicit PageBuilder(std::size_t cap) : cap_(cap) {}

  void push(BridgeLogLine record) {
    while (!entries_.empty() &&
           (entries_.size() >= cap_ || bytes_ + record.text.size() > kLogPageTextBytesMax)) {
      bytes_ -= entries_.front().text.size();
      entries_.pop_front();
      truncated = true;
    }
    bytes_ += record.text.size();
    entries_.push_back(std::move(record));
  }

  std::deque<BridgeLogLine>& entries() { return entries_; }
  bool truncated = false;

 private:
  std::size_t cap_;
  std::uint64_t bytes_ = 0;
  std::deque<BridgeLogLine> entries_;
};

struct PageSource {
  std::optional<platform::ReadOnlyFile> file;
  bool failed = false;  // an open that failed for another reason than a missing file
  std::uint64_t size = 0;
};

// Reads the noted size of one file into `page`; false when something could
// not be read.
bool read_source(const LogStore& store, const PageSource& src, PageBuilder& page) {
  const std::uint64_t start = src.size > kLogPageFileReadMax ? src.size - kLogPageFileReadMax : 0;
  std::string buf(static_cast<std::size_t>(src.size - start), '\0');
  if (!buf.empty() && !src.file->read_exact_at(start, buf.data(), buf.size())) return false;
  std::string_view rest = buf;
  if (start > 0) {
    // The read began inside a line.
    page.truncated = true;
    std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return true;
    rest.remove_prefix(lf + 1);
  }
  bool ok = true;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (line.empty()) continue;
    if (line.size() > kLogPageLineMax || !is_valid_utf8(line)) {
      ok = false;
      continue;
    }
    while (line.ends_with('\r')) line.remove_suffix(1);
    page.push(BridgeLogLine{0, store.kind, mask_log_line(store, line), true});
  }
  return ok;
}

// What the records in memory say about one text.
struct TextInfo {
  std::int64_t open = 0;               // persisted records with it minus file lines with it
  std::deque<std::uint64_t> seqs;      // those records' numbers, oldest first
};

}  // namespace

LogPage runtime_log_since(const LogStore& store, std::optional<std::uint64_t> after) {
  LogPage page;
  MutexLock lock(store.mutex);
  const LogStoreState& st = store.state;
  if (after) {
    const std::uint64_t next =
        *after == std::numeric_limits<std::uint64_t>::max() ? *after : *after + 1;
    page.gap = *after < st.cleared_seq || (!st.recent.empty() && next < st.recent.front().seq) ||
               *after > st.last_seq;
  }
  auto from = st.recent.begin();
  if (after && !page.gap)
    from = std::find_if(st.recent.begin(), st.recent.end(),
                        [&](const BridgeLogLine& r) { return r.seq > *after; });
  const auto count = static_cast<std::size_t>(st.recent.end() - from);
  if (count > kLogPageMemoryMax) {
    from = st.recent.end() - static_cast<std::ptrdiff_t>(kLogPageMemoryMax);
    page.truncated = true;
  } else {
    page.truncated = st.history_truncated;
  }
  page.entries.assign(from, st.recent.end());
  page.last_seq = st.last_seq;
  page.error = st.last_error;
  return page;
}

LogPage read_log_page(const LogStore& store, bool history) {
  std::vector<PageSource> sources;
  std::vector<BridgeLogLine> snapshot;
  std::uint64_t cleared;
  {
    MutexLock lock(store.mutex);
    std::vector<std::filesystem::path> paths;
    if (history)
      for (std::uint32_t n = store.keep_rotations; n >= 1; --n) paths.push_back(rotated_log_path(store.path, n));
    paths.push_back(store.path);
    for (const auto& p : paths) {
      PageSource src;
      auto file = platform::ReadOnlyFile::open_no_follow(p);
      if (!file) {
        src.failed = !platform::is_not_found(file.error());
      } else if (auto size = file->size(); !size) {
        src.failed = true;
      } else {
        src.size = *size;
        src.file = std::move(*file);
      }
      sources.push_back(std::move(src));
    }
    snapshot.assign(store.state.recent.begin(), store.state.recent.end());
    cleared = store.state.cleared_seq;
  }

  const std::size_t cap = history ? kLogPageHistoryMax : kLogPageFileMax;
  PageBuilder files(cap);
  bool error = false;
  for (const auto& src : sources) {
    if (!src.file) {
      error = error || src.failed;
      continue;
    }
    if (!read_source(store, src, files)) error = true;
  }
  sources.clear();

  // Which records in memory the files do not show.
  std::unordered_map<std::string_view, TextInfo> texts;
  for (const auto& r : snapshot) {
    if (!r.persisted) continue;
    TextInfo& info = texts[r.text];
    ++info.open;
    info.seqs.push_back(r.seq);
  }
  for (const auto& f : files.entries())
    if (auto it = texts.find(f.text); it != texts.end()) --it->second.open;
  const bool skip_persisted = (files.truncated || history) && !error;
  std::deque<const BridgeLogLine*> extras;
  for (const auto& r : snapshot) {
    if (!r.persisted) {
      extras.push_back(&r);
    } else if (!skip_persisted) {
      TextInfo& info = texts[r.text];
      if (info.open > 0) {
        --info.open;
        extras.push_back(&r);
      }
    }
  }

  // Merge by timestamp; records without one go where their kind suggests.
  PageBuilder merged(cap);
  merged.truncated = files.truncated;
  auto& file_lines = files.entries();
  auto take_file = [&] {
    if (auto it = texts.find(file_lines.front().text); it != texts.end() && !it->second.seqs.empty())
      it->second.seqs.pop_front();
    merged.push(std::move(file_lines.front()));
    file_lines.pop_front();
  };
  auto take_extra = [&] {
    merged.push(*extras.front());
    extras.pop_front();
  };
  while (!file_lines.empty() && !extras.empty()) {
    const BridgeLogLine& e = *extras.front();
    const BridgeLogLine& f = file_lines.front();
    auto te = audit_line_timestamp(e.text);
    auto tf = audit_line_timestamp(f.text);
    bool extra_first;
    if (te && tf) {
      if (*te != *tf) {
        extra_first = *te < *tf;
      } else {
        auto it = texts.find(f.text);
        extra_first = it != texts.end() && !it->second.seqs.empty() && e.seq < it->second.seqs.front();
      }
    } else if (te) {
      extra_first = false;
    } else {
      extra_first = e.persisted;
    }
    if (extra_first) take_extra();
    else take_file();
  }
  while (!file_lines.empty()) take_file();
  while (!extras.empty()) take_extra();

  {
    MutexLock lock(store.mutex);
    if (store.state.cleared_seq != cleared) {
      // Cleared while the files were read: what was read may be gone.
      lock.unlock();
      return runtime_log_since(store, std::nullopt);
    }
  }

  LogPage page;
  page.entries.reserve(merged.entries().size());
  std::uint64_t n = 0;
  for (auto& r : merged.entries()) {
    r.seq = ++n;
    page.entries.push_back(std::move(r));
  }
  page.last_seq = n;
  page.truncated = merged.truncated;
  if (error) page.error = localized_text(kSomeEntriesUnreadable);
  return page;
}

std::string serialize_log_page(const LogPage& page) {
  using nlohmann::ordered_json;
  ordered_json entries = ordered_json::array();
  for (const auto& r : page.entries)
    entries.push_back(ordered_json{{"seq", r.seq}, {"kind", r.kind}, {"text", r.text}, {"persisted", r.persisted}});
  ordered_json j;
  j["entries"] = std::move(entries);
  j["last_seq"] = page.last_seq;
  j["gap"] = page.gap;
  j["truncated"] = page.truncated;
  j["error"] = page.error ? ordered_json(*page.error) : ordered_json(nullptr);
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<std::string_view> audit_line_timestamp(std::string_view line) {
  constexpr std::string_view kKey = "\"ts\":\"";
  std::size_t p = line.find(kKey);
  if (p == std::string_view::npos) return std::nullopt;
  p += kKey.size();
  std::size_t q = line.find('"', p);
  if (q == std::string_view::npos || q == p) return std::nullopt;
  return line.substr(p, q - p);
}

Result<std::string> read_export_logs(std::string_view kind, bool history, const LogStore& audit,
                                     const LogStore& runtime) {
  const LogStore* store = kind == "runtime" ? &runtime : kind == "audit" ? &audit : nullptr;
  if (!store) return fail(localized_text(kUnknownLogType));
  return serialize_log_page(read_log_page(*store, history));
}

}  // namespace qv::stores
