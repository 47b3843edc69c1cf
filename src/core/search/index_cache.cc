/*
 * Saves a search snapshot as a compact checksummed file and loads it back. Saving passes each
 * field through one buffered writer into a temporary file, which replaces the target only after it
 * has been written, measured, synced and closed. Loading reads the whole file into memory, checks
 * the trailing sum, then parses the fields in the order the writer emitted them, so a change on
 * one side needs its twin on the other and a new version number. A failed writer or reader stays
 * failed, which lets the loops test for errors at a few points instead of after each field.
 */
#include "core/search/index_cache.h"

#include <limits>
#include <string_view>
#include <vector>

#include "core/base/siphash.h"
#include "core/stores/atomic_write.h"
#include "core/base/language.h"
#include "core/files/components.h"
#include "core/files/relative_path.h"
#include "platform/fs.h"
#include "platform/random.h"

namespace qv::search {

namespace fs = std::filesystem;

namespace {

constexpr Message kNoParent{{"文件缺少父目录", "The file has no parent directory",
                             "ファイルに親ディレクトリがありません", "파일에 상위 디렉터리가 없습니다"}};

constexpr std::size_t kWriteBuffer = 131'072;
constexpr std::string_view kMagic{"QVINDEX\x1a", 8};  // never the start of a text file
constexpr std::uint32_t kVersion = 2;

// ---------------------------------------------------------------- writing

// Streams the file through one buffer and sums what it wrote.
class CacheWriter {
 public:
  explicit CacheWriter(platform::WriteFile& file) : file_(file) { buf_.reserve(kWriteBuffer); }

  // A piece of kWriteBuffer bytes or more skips the buffer. If the buffer held anything, the flush
  // before it has already run, so the bytes reach the file and the sum in the same order. Smaller
  // pieces fit the reserved capacity, because the flush makes room before the append.
  void raw(std::string_view s) {
    if (failed()) return;
    if (buf_.size() + s.size() > kWriteBuffer) flush();
    if (s.size() >= kWriteBuffer) {
      sum_.write(s);
      if (auto r = file_.write_all(s); !r) error_ = r.error().message();
      return;
    }
    buf_.append(s);
  }

  // Seven bits per byte, lowest first, with the high bit set on all but the last byte: 300 becomes
  // AC 02. A 64-bit value needs at most ten bytes, the size of `tmp`.
  void number(std::uint64_t v) {
    char tmp[10];
    std::size_t n = 0;
    for (; v >= 0x80; v >>= 7) tmp[n++] = static_cast<char>((v & 0x7F) | 0x80);
    tmp[n++] = static_cast<char>(v);
    raw(std::string_view(tmp, n));
  }

  void text(std::string_view s) {
    number(s.size());
    raw(s);
  }

  // A folder as text; a folder that is not valid Unicode fails the save.
  void folder(const fs::path& p) {
    auto t = files::path_to_utf8(p);
    if (!t) {
      if (!failed()) error_ = "path contains invalid UTF-8 characters";
      return;
    }
    text(*t);
  }

  // The sum of everything written so far, itself written last.
  void sum() {
    // Bytes still waiting in the buffer must enter the hash before it is finished, or the stored
    // sum would not cover them.
    settle();
    const std::uint64_t v = sum_.finish();
    char le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>(v >> (8 * i));
    if (failed()) return;
    if (buf_.size() + 8 > kWriteBuffer) flush();
    buf_.append(le, 8);
    summed_ = buf_.size();  // the sum itself is not summed
  }

  void flush() {
    if (failed() || buf_.empty()) return;
    // Hash first: the clear below drops the bytes, and `summed_` starts again at zero for the
    // emptied buffer.
    settle();
    if (auto r = file_.write_all(buf_); !r) error_ = r.error().message();
    buf_.clear();
    summed_ = 0;
  }

  bool failed() const { return error_.has_value(); }
  // Call only after failed() returned true; there is no string to refer to otherwise.
  const std::string& error() const { return *error_; }
  void fail(std::string message) {
    if (!failed()) error_ = std::move(message);
  }

 private:
  // The buffer's bytes not yet summed, summed in one piece: field by field
  // the hasher's calls cost more than its rounds.
  void settle() {
    if (summed_ < buf_.size()) sum_.write(std::string_view(buf_).substr(summed_));
    summed_ = buf_.size();
  }

  platform::WriteFile& file_;
  std::string buf_;
  std::size_t summed_ = 0;  // bytes at the front of `buf_` already summed
  SipHasher13 sum_;
  std::optional<std::string> error_;
};

// Counts equal bytes, not characters, so a split may fall inside a UTF-8 sequence. That does no
// harm, since the reader joins both parts before it interprets the text.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The scope goes out before the entries so that a reader with another scope can stop early. Errors
// are left in `w` for the caller to check.
void write_document(CacheWriter& w, const Scope& scope, const Snapshot& snap) {
  w.raw(kMagic);
  w.number(kVersion);
  w.number(scope.roots.size());
  for (const auto& [alias, folder] : scope.roots) {
    w.text(alias);
    w.folder(folder);
  }
  w.number(scope.excluded.size());
  for (const fs::path& e : scope.excluded) w.folder(e);
  w.number(snap.incomplete_roots.size());
  for (std::uint64_t r : snap.incomplete_roots) w.number(r);

  // The folders with their roots, in the list's numbering; each text
  // shares a prefix with the one before it.
  const EntryList& entries = snap.entries;
  w.number(entries.folder_count());
  std::string_view prev;
  for (std::uint32_t f = 0; f < entries.folder_count(); ++f) {
    const std::string_view text = entries.folder_text(f);
    w.number(entries.folder_root(f));
    const std::size_t shared = common_prefix(prev, text);
    // After "src/core", the folder "src/cache" is stored as 5 shared bytes and the rest "ache".
    w.number(shared);
    w.text(text.substr(shared));
    prev = text;
  }

  // Entries in entry order: times as the step down from the one before,
  // names sharing a prefix with the name before.
  w.number(entries.size());
  // Entries without a time leave this untouched, so a step is measured from the last entry that
  // had one. Times 1000, 990, 990 are stored as 1000, 10, 0.
  std::optional<std::uint64_t> last_time;
  prev = {};
  for (std::size_t i = 0; i < entries.size() && !w.failed(); ++i) {
    const EntryView e = entries[i];
    w.number((e.modified_ms ? 2u : 0u) | (e.directory ? 1u : 0u));
    if (e.modified_ms) {
      // A published snapshot is in entry order: newer first.
      if (last_time && *e.modified_ms > *last_time) return w.fail("search index entries out of order");
      w.number(last_time ? *last_time - *e.modified_ms : *e.modified_ms);
      last_time = e.modified_ms;
    }
    w.number(entries.folder_of(i));
    const std::size_t shared = common_prefix(prev, e.name);
    w.number(shared);
    w.text(e.name.substr(shared));
    prev = e.name;
  }
  w.flush();
  w.sum();
  // sum() leaves its eight bytes in the buffer; this flush puts them in the file.
  w.flush();
}

// ---------------------------------------------------------------- reading

// Reads the fields of a file held in memory; any read past the end or out
// of its bounds makes the reader fail for good.
class CacheReader {
 public:
  explicit CacheReader(std::string_view data) : data_(data) {}

  bool ok() const { return ok_; }
  bool at_end() const { return at_ == data_.size(); }
  void fail() { ok_ = false; }

  // Gives 0 once the reader has failed, so callers must test ok() before they trust a zero. AC 02
  // reads as 0x2C + (2 << 7) = 300.
  std::uint64_t number(std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    std::uint64_t v = 0;
    for (unsigned shift = 0; ok_; shift += 7) {
      if (at_ == data_.size() || shift > 63) return fail(), 0;
      const auto b = static_cast<unsigned char>(data_[at_++]);
      // Nine bytes carry 63 bits, so the tenth may add only the single bit that is left.
      if (shift == 63 && b > 1) return fail(), 0;
      v |= std::uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) break;
    }
    if (v > max) fail();
    return ok_ ? v : 0;
  }

  // Compares `n` with the bytes that remain instead of adding it to `at_`, so a huge length cannot
  // overflow the test. The view points into the reader's data and is valid only as long as that
  // is.
  std::string_view bytes(std::uint64_t n) {
    if (!ok_ || n > data_.size() - at_) return fail(), std::string_view();
    const std::string_view out = data_.substr(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return out;
  }

  std::string_view text(std::uint64_t max) { return bytes(number(max)); }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

constexpr std::uint64_t kMaxRelativeBytes = 8192;

// A text that is already in the index's relative form ("" is the root's
// own folder when `empty_ok`).
bool relative_form(std::string_view text, bool empty_ok) {
  if (text.empty()) return empty_ok;
  auto rel = files::index_relative_path(files::path_from_text(text));
  return rel && *rel == text;
}

std::optional<Snapshot> read_document(std::string_view data, const Scope& expected) {
  // The sum first: a damaged file is refused before anything in it is used.
  if (data.size() < kMagic.size() + 8 || data.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  const std::string_view body = data.substr(0, data.size() - 8);
  SipHasher13 h;
  h.write(body);
  std::uint64_t sum = 0;
  // The cast to unsigned char keeps bytes above 0x7F from being sign-extended into the higher
  // bits.
  for (int i = 0; i < 8; ++i) sum |= std::uint64_t{static_cast<unsigned char>(data[body.size() + i])} << (8 * i);
  if (h.finish() != sum) return std::nullopt;

  CacheReader r(body.substr(kMagic.size()));
  if (r.number() != kVersion || !r.ok()) return std::nullopt;
  Scope scope;
  const std::uint64_t roots = r.number(expected.roots.size());
  for (std::uint64_t i = 0; i < roots && r.ok(); ++i) {
    std::string alias(r.text(kMaxCacheBytes));
    scope.roots.emplace_back(std::move(alias), files::path_from_text(r.text(kMaxCacheBytes)));
  }
  const std::uint64_t excluded = r.number(expected.excluded.size());
  for (std::uint64_t i = 0; i < excluded && r.ok(); ++i) scope.excluded.push_back(files::path_from_text(r.text(kMaxCacheBytes)));
  // Root numbers below are positions in the scope's root list, so they mean something only once
  // both scopes agree.
  if (!r.ok() || !same_index_scope(scope, expected)) return std::nullopt;

  Snapshot snap;
  const std::uint64_t incomplete = r.number(kMaxIndexEntries);
  for (std::uint64_t i = 0; i < incomplete && r.ok(); ++i) snap.incomplete_roots.insert(r.number());

  EntryList& list = snap.entries;
  const std::uint64_t folder_count = r.number(kMaxIndexEntries + expected.roots.size());
  std::vector<std::uint32_t> ids;  // the file's folder numbers in the list
  std::vector<std::string> folders;
  // number() has capped the count, and returns 0 after a failure, so a bad count cannot ask for
  // unlimited memory.
  ids.reserve(static_cast<std::size_t>(folder_count));
  folders.reserve(static_cast<std::size_t>(folder_count));
  for (std::uint64_t i = 0; i < folder_count && r.ok(); ++i) {
    const std::uint64_t root = r.number();
    if (root >= expected.roots.size()) return std::nullopt;
    // The first folder has nothing to share; later ones share at most the whole text before them.
    const std::uint64_t shared = r.number(folders.empty() ? 0 : folders.back().size());
    std::string f = folders.empty() ? std::string() : folders.back().substr(0, static_cast<std::size_t>(shared));
    f += r.text(kMaxRelativeBytes);
    // The limit is tested again on the joined text, because the shared part was not counted when
    // the rest was read.
    if (!r.ok() || f.size() > kMaxRelativeBytes || !relative_form(f, true)) return std::nullopt;
    // Entries name a folder by its position in the file; `ids` maps that to the number the list
    // gave it.
    ids.push_back(list.add_folder(static_cast<std::uint32_t>(root), f));
    folders.push_back(std::move(f));
  }

  const std::uint64_t count = r.number(kMaxIndexEntries);
  if (!r.ok()) return std::nullopt;
  std::string name, prev;
  std::optional<std::uint64_t> last_time;
  for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
    const std::uint64_t head = r.number(3);
    std::optional<std::uint64_t> time;
    if (head & 2) {
      const std::uint64_t step = r.number();
      // A step larger than the last time would wrap below zero.
      if (last_time && step > *last_time) return std::nullopt;
      time = last_time ? *last_time - step : step;
      last_time = time;
    }
    // Without folders the upper bound `folders.size() - 1` would wrap around.
    if (folders.empty()) return std::nullopt;
    const auto folder = static_cast<std::size_t>(r.number(folders.size() - 1));
    const std::uint64_t shared = r.number(prev.size());
    name.assign(prev, 0, static_cast<std::size_t>(shared));
    name += r.text(kMaxRelativeBytes);
    if (!r.ok()) return std::nullopt;
    // The name must be one plain component that its folder can take.
    if (!files::relative_name_fits(folders[folder], name)) return std::nullopt;
    list.push(ids[folder], name, (head & 1) != 0, time);
    // Keeps this name for the next prefix and lets the two strings reuse their memory.
    prev.swap(name);
  }
  // Leftover bytes refuse the file. The steps only prove that times never rise, so the full entry
  // order is checked on the rebuilt list.
  if (!r.ok() || !r.at_end() || !list.sorted()) return std::nullopt;
  list.finish(true);
  return snap;
}

}  // namespace

Status write_index_cache_file(const fs::path& path, const Scope& scope, const Snapshot& snapshot,
                              std::uint64_t max_bytes) {
  if (!path.has_filename() || !path.has_parent_path() || path == path.root_path())
    return fail(localized_text(kNoParent));
  const fs::path parent = path.parent_path();
  if (auto r = platform::create_directories(parent); !r) return fail(r.error().message());

  std::uint8_t bytes[16];
  if (auto r = platform::fill_random(bytes); !r)
    return fail("OS Error: " + std::to_string(static_cast<unsigned>(r.error().code) & 0x7FFFFFFFu));
  // The temporary file shares the target's folder so that the final rename stays within one file
  // system.
  const fs::path temp = parent / stores::atomic_temp_name(bytes);
  auto file = platform::WriteFile::create_new(temp);
  if (!file) return fail(file.error().message());

  // Closes before removing, since some systems refuse to delete an open file. The test is needed
  // because a failed rename arrives here with the file already closed.
  auto discard = [&](std::string message) -> Status {
    if (file->is_open()) (void)file->close();
    (void)platform::remove_file(temp);
    return fail(std::move(message));
  };
  CacheWriter w(*file);
  write_document(w, scope, snapshot);
  if (w.failed()) return discard(w.error());
  auto meta = platform::metadata(temp);
  if (!meta) return discard(meta.error().message());
  // Measured after the last flush and before the rename, so an oversized document never replaces
  // the old cache.
  if (meta->size > max_bytes) return discard("search index exceeds the cache size limit");
  // Synced before the rename; otherwise a crash could leave the target's name on contents that
  // never reached the disk.
  if (auto r = file->sync(); !r) return discard(r.error().message());
  if (auto r = file->close(); !r) return discard(r.error().message());
  if (auto r = platform::rename_replace(temp, path); !r) return discard(r.error().message());
  (void)platform::sync_directory(parent);
  return {};
}

std::optional<Snapshot> load_index_cache(const fs::path& path, const Scope& expected, std::uint64_t max_bytes) {
  // Opened through the platform layer: close-on-exec, a regular file only.
  auto in = platform::ReadOnlyFile::open_no_follow(path);
  if (!in) return std::nullopt;
  auto size = in->size();
  // The limit is applied before the buffer is allocated.
  if (!size || *size > max_bytes) return std::nullopt;
  std::string data;
  data.resize(static_cast<std::size_t>(*size));
  if (!in->read_exact_at(0, data.data(), data.size())) return std::nullopt;
  return read_document(data, expected);
}

}  // namespace qv::search
