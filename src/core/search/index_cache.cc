#include "core/search/index_cache.h"

#include <charconv>
#include <limits>
#include <streambuf>
#include <vector>

#include <nlohmann/json.hpp>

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
constexpr std::size_t kReadBuffer = 8'192;
constexpr int kMaxDepth = 127;

// ---------------------------------------------------------------- writing

class CacheWriter {
 public:
  explicit CacheWriter(platform::WriteFile& file) : file_(file) { buf_.reserve(kWriteBuffer); }

  void raw(std::string_view s) {
    if (failed()) return;
    if (buf_.size() + s.size() > kWriteBuffer) flush();
    if (s.size() >= kWriteBuffer) {
      if (auto r = file_.write_all(s); !r) error_ = r.error().message();
      return;
    }
    buf_.append(s);
  }

  void number(std::uint64_t v) {
    char tmp[24];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    raw(std::string_view(tmp, static_cast<std::size_t>(end - tmp)));
  }

  void string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    raw("\"");
    std::size_t run = 0;  // start of the pending unescaped run
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      const char* esc = nullptr;
      char u[6];
      switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case 0x08: esc = "\\b"; break;
        case 0x09: esc = "\\t"; break;
        case 0x0A: esc = "\\n"; break;
        case 0x0C: esc = "\\f"; break;
        case 0x0D: esc = "\\r"; break;
        default:
          if (c < 0x20) {
            u[0] = '\\', u[1] = 'u', u[2] = '0', u[3] = '0', u[4] = kHex[c >> 4], u[5] = kHex[c & 15];
          } else {
            continue;
          }
      }
      raw(s.substr(run, i - run));
      if (esc) raw(esc);
      else raw(std::string_view(u, 6));
      run = i + 1;
    }
    raw(s.substr(run));
    raw("\"");
  }

  // A folder as text; a folder that is not valid Unicode fails the save.
  void folder(const fs::path& p) {
    auto text = files::path_to_utf8(p);
    if (!text) {
      if (!failed()) error_ = "path contains invalid UTF-8 characters";
      return;
    }
    string(*text);
  }

  void flush() {
    if (failed() || buf_.empty()) return;
    if (auto r = file_.write_all(buf_); !r) error_ = r.error().message();
    buf_.clear();
  }

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }

 private:
  platform::WriteFile& file_;
  std::string buf_;
  std::optional<std::string> error_;
};

void write_document(CacheWriter& w, const Scope& scope, const Snapshot& snap) {
  w.raw("{\"version\":1,\"scope\":{\"roots\":[");
  for (std::size_t i = 0; i < scope.roots.size(); ++i) {
    if (i) w.raw(",");
    w.raw("[");
    w.string(scope.roots[i].first);
    w.raw(",");
    w.folder(scope.roots[i].second);
    w.raw("]");
  }
  w.raw("],\"excluded\":[");
  for (std::size_t i = 0; i < scope.excluded.size(); ++i) {
    if (i) w.raw(",");
    w.folder(scope.excluded[i]);
  }
  w.raw("]},\"snapshot\":{\"entries\":[");
  for (std::size_t i = 0; i < snap.entries.size() && !w.failed(); ++i) {
    const EntryView e = snap.entries[i];
    w.raw(i ? ",{\"root\":" : "{\"root\":");
    w.number(e.root);
    w.raw(",\"path\":");
    w.string(e.path);
    w.raw(e.directory ? ",\"kind\":\"directory\",\"modified_ms\":" : ",\"kind\":\"file\",\"modified_ms\":");
    if (e.modified_ms) w.number(*e.modified_ms);
    else w.raw("null");
    w.raw("}");
  }
  w.raw("],\"incomplete_roots\":[");
  bool first = true;
  for (std::uint64_t r : snap.incomplete_roots) {
    if (!first) w.raw(",");
    w.number(r);
    first = false;
  }
  w.raw("]}}");
  w.flush();
}

// ---------------------------------------------------------------- reading

// A file read through one 8 KiB buffer, never past `limit` bytes in all.
class BoundedFileBuf : public std::streambuf {
 public:
  BoundedFileBuf(const platform::ReadOnlyFile& in, std::uint64_t limit) : in_(in), left_(limit) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (left_ == 0) return traits_type::eof();
    const std::streamsize want =
        static_cast<std::streamsize>(std::min<std::uint64_t>(kReadBuffer, left_));
    if (!in_.read_exact_at(offset_, buf_, static_cast<std::size_t>(want))) return traits_type::eof();
    offset_ += static_cast<std::uint64_t>(want);
    left_ -= static_cast<std::uint64_t>(want);
    setg(buf_, buf_, buf_ + want);
    return traits_type::to_int_type(*gptr());
  }

 private:
  const platform::ReadOnlyFile& in_;
  std::uint64_t offset_ = 0;
  std::uint64_t left_;
  char buf_[kReadBuffer];
};

using json = nlohmann::json;

// What the reader collects; checked against the expected scope after the
// whole document parsed.
struct Parsed {
  std::optional<std::uint64_t> version;
  Scope scope;
  Snapshot snapshot;
  bool root_out_of_range = false;  // an entry root above 32 bits
};

enum class Kind {
  skip,        // an unknown key's value, of any shape
  cache,       // object or array
  scope,
  snapshot,
  entry,
  roots,       // array of pairs
  root_pair,   // array of exactly two strings
  excluded,    // array of strings
  entries,     // array of entries
  incomplete,  // array of unsigned integers
  kind_object, // {"file": null} or {"directory": null}
};

struct Frame {
  Kind kind;
  bool array = false;    // array form of a record
  int field = -1;        // object form: the field of the pending key; -2 unknown
  std::size_t index = 0; // array form: position of the next element
  unsigned seen = 0;     // fields given (bit per field)
  int skip_depth = 0;    // for skip frames
  // An entry under construction.
  std::uint64_t e_root = 0;
  std::string e_path;
  int e_kind = -1;  // 0 file, 1 directory
  std::optional<std::uint64_t> e_time;
  bool kind_value_null = false;
  // A root pair under construction.
  std::vector<std::string> pair;
  // Unknown keys seen so far: skipped, but never twice.
  std::vector<std::string> unknown_keys;

  bool unknown_keys_insert(const std::string& k) {
    for (const auto& u : unknown_keys)
      if (u == k) return false;
    unknown_keys.push_back(k);
    return true;
  }
};

int field_count(Kind k) {
  switch (k) {
    case Kind::cache: return 3;
    case Kind::scope: return 2;
    case Kind::snapshot: return 2;
    case Kind::entry: return 4;
    default: return 0;
  }
}

int field_of(Kind k, const std::string& key) {
  switch (k) {
    case Kind::cache:
      if (key == "version") return 0;
      if (key == "scope") return 1;
      if (key == "snapshot") return 2;
      break;
    case Kind::scope:
      if (key == "roots") return 0;
      if (key == "excluded") return 1;
      break;
    case Kind::snapshot:
      if (key == "entries") return 0;
      if (key == "incomplete_roots") return 1;
      break;
    case Kind::entry:
      if (key == "root") return 0;
      if (key == "path") return 1;
      if (key == "kind") return 2;
      if (key == "modified_ms") return 3;
      break;
    default: break;
  }
  return -2;
}

// A SAX consumer that accepts exactly the cache document and nothing else.
class CacheSax {
 public:
  explicit CacheSax(Parsed& out) : out_(out) {}

  bool null() { return scalar(Scalar::null, 0, nullptr); }
  bool boolean(bool) { return scalar(Scalar::other, 0, nullptr); }
  bool number_integer(json::number_integer_t) { return scalar(Scalar::other, 0, nullptr); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(Scalar::unsigned_int, v, nullptr); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(Scalar::other, 0, nullptr); }
  bool string(json::string_t& s) { return scalar(Scalar::text, 0, &s); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    Frame& f = stack_.back();
    if (f.kind == Kind::skip) return true;
    if (f.kind == Kind::kind_object) {
      if (f.seen) return false;  // a single key only
      f.seen = 1;
      if (k == "file") f.e_kind = 0;
      else if (k == "directory") f.e_kind = 1;
      else return false;
      return true;
    }
    f.field = field_of(f.kind, k);
    if (f.field >= 0) {
      if (f.seen & (1u << f.field)) return false;  // a key given twice
      f.seen |= 1u << f.field;
    } else {
      // Unknown keys are skipped, but a repeated one still spoils the file.
      if (!f.unknown_keys_insert(k)) return false;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool done() const { return finished_; }

 private:
  enum class Scalar { null, unsigned_int, text, other };

  // Which field the next value of the top frame fills; -2 = skip it,
  // -3 = refuse (too many array elements).
  int next_field(Frame& f) {
    if (!f.array) return f.field;
    const int n = field_count(f.kind);
    if (static_cast<int>(f.index) >= n) return -3;
    return static_cast<int>(f.index++);
  }

  bool open(bool array) {
    if (++depth_ > kMaxDepth) return false;
    if (stack_.empty()) {
      stack_.push_back(Frame{Kind::cache, array});
      return true;
    }
    Frame& f = stack_.back();
    if (f.kind == Kind::skip) {
      ++f.skip_depth;
      return true;
    }
    Kind child;
    switch (f.kind) {
      case Kind::roots:
        if (!array) return false;
        child = Kind::root_pair;
        break;
      case Kind::entries:
        child = Kind::entry;
        break;
      case Kind::root_pair:
      case Kind::excluded:
      case Kind::incomplete:
      case Kind::kind_object:
        return false;
      default: {
        const int field = next_field(f);
        if (field == -3) return false;
        if (field == -2) {
          stack_.push_back(Frame{Kind::skip});
          return true;
        }
        child = child_kind(f.kind, field, array);
        if (child == Kind::skip) return false;  // a record field of the wrong shape
        if (f.array) f.seen |= 1u << field;
      }
    }
    if (child == Kind::entry && out_.snapshot.entries.size() >= kMaxIndexEntries) return false;
    stack_.push_back(Frame{child, array});
    return true;
  }

  // The record a field opens; skip when the field takes a scalar.
  static Kind child_kind(Kind parent, int field, bool array) {
    switch (parent) {
      case Kind::cache:
        if (field == 1) return Kind::scope;
        if (field == 2) return Kind::snapshot;
        break;
      case Kind::scope:
        if (!array) break;
        return field == 0 ? Kind::roots : Kind::excluded;
      case Kind::snapshot:
        if (!array) break;
        return field == 0 ? Kind::entries : Kind::incomplete;
      case Kind::entry:
        if (field == 2 && !array) return Kind::kind_object;
        break;
      default: break;
    }
    return Kind::skip;
  }

  bool close() {
    --depth_;
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    switch (f.kind) {
      case Kind::skip:
        if (f.skip_depth > 0) {
          --f.skip_depth;
          stack_.push_back(std::move(f));
        }
        return true;
      case Kind::cache:
      case Kind::scope:
      case Kind::snapshot:
        if (f.array ? f.index != static_cast<std::size_t>(field_count(f.kind))
                    : f.seen != (1u << field_count(f.kind)) - 1)
          return false;
        if (f.kind == Kind::cache) finished_ = true;
        return true;
      case Kind::entry: {
        // modified_ms may be left out of the object form.
        const unsigned need = f.array ? 0xF : 0x7;
        if (f.array ? f.index != 4 : (f.seen & need) != need) return false;
        if (f.e_kind < 0) return false;
        if (f.e_root > std::numeric_limits<std::uint32_t>::max()) out_.root_out_of_range = true;
        // The path must already be in its relative form.
        auto rel = files::index_relative_path(files::path_from_text(f.e_path));
        if (!rel || *rel != f.e_path) return false;
        out_.snapshot.entries.push(f.e_path, static_cast<std::uint32_t>(f.e_root), f.e_kind == 1,
                                   f.e_time);
        return true;
      }
      case Kind::root_pair:
        if (f.pair.size() != 2) return false;
        out_.scope.roots.emplace_back(std::move(f.pair[0]), files::path_from_text(f.pair[1]));
        return true;
      case Kind::kind_object: {
        if (!f.seen || !f.kind_value_null) return false;
        Frame& entry = stack_.back();
        entry.e_kind = f.e_kind;
        return true;
      }
      default:
        return true;
    }
  }

  bool scalar(Scalar t, std::uint64_t v, json::string_t* s) {
    if (stack_.empty()) return false;  // the document must be an object or array
    Frame& f = stack_.back();
    switch (f.kind) {
      case Kind::skip:
        return true;
      case Kind::root_pair:
        if (t != Scalar::text || f.pair.size() >= 2) return false;
        f.pair.push_back(std::move(*s));
        return true;
      case Kind::excluded:
        if (t != Scalar::text) return false;
        out_.scope.excluded.push_back(files::path_from_text(*s));
        return true;
      case Kind::incomplete:
        if (t != Scalar::unsigned_int) return false;
        out_.snapshot.incomplete_roots.insert(v);
        return true;
      case Kind::kind_object:
        if (!f.seen || t != Scalar::null || f.kind_value_null) return false;
        f.kind_value_null = true;
        return true;
      case Kind::roots:
      case Kind::entries:
        return false;
      default:
        break;
    }
    const int field = next_field(f);
    if (field == -3) return false;
    if (field == -2) return true;  // an unknown key's scalar value
    if (f.array) f.seen |= 1u << field;
    switch (f.kind) {
      case Kind::cache:
        if (field != 0 || t != Scalar::unsigned_int || v > std::numeric_limits<std::uint32_t>::max())
          return false;
        out_.version = v;
        return true;
      case Kind::entry:
        switch (field) {
          case 0:
            if (t != Scalar::unsigned_int) return false;
            f.e_root = v;
            return true;
          case 1:
            if (t != Scalar::text) return false;
            f.e_path = std::move(*s);
            return true;
          case 2:
            if (t != Scalar::text) return false;
            if (*s == "file") f.e_kind = 0;
            else if (*s == "directory") f.e_kind = 1;
            else return false;
            return true;
          case 3:
            if (t == Scalar::null) f.e_time.reset();
            else if (t == Scalar::unsigned_int) f.e_time = v;
            else return false;
            return true;
        }
        return false;
      default:
        return false;  // a record field given as a scalar
    }
  }

  Parsed& out_;
  std::vector<Frame> stack_;
  int depth_ = 0;
  bool finished_ = false;
};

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
  const fs::path temp = parent / stores::atomic_temp_name(bytes);
  auto file = platform::WriteFile::create_new(temp);
  if (!file) return fail(file.error().message());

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
  if (meta->size > max_bytes) return discard("search index exceeds the cache size limit");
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
  if (!size || *size > max_bytes) return std::nullopt;

  BoundedFileBuf buf(*in, *size);
  std::istream stream(&buf);
  // A byte-order mark is no part of the format.
  if (stream.peek() == 0xEF) return std::nullopt;

  Parsed parsed;
  CacheSax sax(parsed);
  bool ok = false;
  try {
    ok = json::sax_parse(stream, &sax, json::input_format_t::json, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok || !sax.done()) return std::nullopt;

  if (parsed.version != 1u) return std::nullopt;
  if (!same_index_scope(parsed.scope, expected)) return std::nullopt;
  if (parsed.root_out_of_range) return std::nullopt;
  const std::size_t roots = expected.roots.size();
  const EntryList& entries = parsed.snapshot.entries;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].root >= roots) return std::nullopt;
  if (!entries.sorted()) return std::nullopt;
  return std::move(parsed.snapshot);
}

}  // namespace qv::search
