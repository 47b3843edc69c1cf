#include "core/api/read_file.h"

#include <limits>
#include <memory>

#include "core/api/file_errors.h"
#include "core/api/raw_read.h"
#include "core/base/blocking.h"
#include "core/base/digest.h"
#include "core/base/encoding.h"
#include "core/base/json_text.h"
#include "core/base/text.h"
#include "platform/handle_io.h"

namespace qv::api {
namespace {

using nlohmann::json;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

ReadAnswer error_answer(unsigned status, std::string text) {
  ReadAnswer a;
  a.status = status;
  a.body = json{{"error", std::move(text)}};
  return a;
}

ReadAnswer changed_answer(const std::string& etag, std::uint64_t size) {
  ReadAnswer a;
  a.status = 409;
  a.body = json{{"error", "file changed; retry"}, {"etag", etag}, {"total_size", size}};
  return a;
}

ReadAnswer too_large(http::ApiSurface s, std::optional<std::uint64_t> size, std::uint64_t cap, const ReadCaps& caps) {
  ReadAnswer a;
  a.status = 413;
  a.body = file_too_large_body(s, size, cap, caps);
  return a;
}

// A header value counts only when it is visible ASCII or tabs and not
// blank once trimmed.
std::optional<std::string> usable_header(const http::RequestHead& head, std::string_view name) {
  auto v = head.header(name);
  if (!v || !is_visible_ascii(*v) || trim_white_space(*v).empty()) return std::nullopt;
  return std::string(*v);
}

// The rest of a raw answer, sent from the open file as the client takes
// it, the file's version checked after every piece: a file that changes or
// ends early cuts the answer short (the connection closes) instead of
// mixing versions. On a local file system the kernel sends all but the
// last bytes straight from the file (file_run); the last are read here and
// checked before they go out, so an answer that arrives whole was read
// from one version. Elsewhere each piece is read on the blocking pool.
class FilePieces final : public http::AnswerPieces {
 public:
  FilePieces(platform::FileHandle file, std::string first, std::uint64_t position, std::uint64_t remaining,
             std::string etag, bool kernel_send)
      : state_(std::make_shared<State>(std::move(file), position, remaining, std::move(etag))),
        first_(std::move(first)),
        kernel_send_(kernel_send) {}

  boost::asio::awaitable<std::optional<std::string>> next() override {
    if (!first_.empty()) co_return std::exchange(first_, std::string());
    if (state_->remaining == 0) co_return std::string();
    auto read = [state = state_]() -> std::optional<std::string> {
      const std::uint64_t want = std::min<std::uint64_t>(state->remaining, kRawPieceBytes);
      auto bytes = platform::read_file_range(state->file, state->position, want, want);
      if (!bytes || bytes->size() != want || !state->unchanged()) return std::nullopt;
      state->position += want;
      state->remaining -= want;
      return std::move(*bytes);
    };
    // A local file's last bytes are short work for this thread.
    if (kernel_send_) co_return read();
    auto piece = co_await async::run_blocking(std::move(read));
    if (!piece) co_return std::nullopt;
    co_return std::move(*piece);
  }

  std::optional<FileRun> file_run() override {
    if (!kernel_send_ || !first_.empty() || state_->remaining <= kLastReadBytes) return std::nullopt;
    return FileRun{&state_->file, state_->position, state_->remaining - kLastReadBytes};
  }

  bool file_run_sent(std::uint64_t n) override {
    state_->position += n;
    state_->remaining -= n;
    return state_->unchanged();
  }

 private:
  // What the user-space read after the kernel's run takes at least.
  static constexpr std::uint64_t kLastReadBytes = 4096;

  // Touched by one piece's read at a time (the server asks for the next
  // piece only after the previous one was written).
  struct State {
    State(platform::FileHandle f, std::uint64_t p, std::uint64_t r, std::string e)
        : file(std::move(f)), position(p), remaining(r), etag(std::move(e)) {}
    bool unchanged() const {
      auto now = platform::query_file_version(file);
      return now && format_etag(now->last_write_1601_100ns, now->size) == etag;
    }
    platform::FileHandle file;
    std::uint64_t position, remaining;
    std::string etag;
  };
  std::shared_ptr<State> state_;
  std::string first_;
  bool kernel_send_;
};

// The two versions have the same entity tag: format_etag is one-to-one in
// the size and the time since 1970, so this is the comparison of the two
// texts without writing them.
bool same_tag(const platform::FileVersion& a, const platform::FileVersion& b) {
  return a.size == b.size &&
         platform::unix_ticks_of_file_time(a.last_write_1601_100ns) ==
             platform::unix_ticks_of_file_time(b.last_write_1601_100ns);
}

// `etag` is the tag of `version`; a raw answer takes it over.
ReadAnswer chunk_or_raw(platform::FileHandle& file, const ReadRequest& req, std::string& etag,
                        const platform::FileVersion& version, const ReadCaps& caps) {
  const std::uint64_t size = version.size;
  const std::uint64_t offset = req.offset.value_or(0);
  if (offset > size) {
    ReadAnswer a;
    a.status = 416;
    a.body = json{{"error", "offset exceeds file size"}, {"offset", offset}, {"total_size", size}};
    return a;
  }
  const bool ranged = req.offset || req.limit;
  const std::uint64_t cap = req.raw ? caps.raw_read_max_bytes : caps.chunk_max_bytes;
  if (req.raw && !ranged && size > cap) return too_large(http::ApiSurface::agent, size, cap, caps);
  const std::uint64_t read_limit =
      ranged ? std::min(req.limit.value_or(caps.chunk_default_bytes), cap) : saturating_add(cap, 1);
  const std::uint64_t hint = std::min({size - offset, read_limit, cap});
  // A raw answer longer than a piece is sent from the file as the client
  // reads it; only its first piece is read here.
  const bool streamed = req.raw && hint > kRawPieceBytes;
  // Where reads end at the size, a read of the rest of the file needs no
  // second read to find the end: a file that grew meanwhile has another
  // size, which the version check below answers.
  const bool hint_is_end = version.ends_at_size && hint == size - offset;
  auto bytes = streamed ? platform::read_file_range(file, offset, kRawPieceBytes, kRawPieceBytes)
                        : platform::read_file_range(file, offset, hint, read_limit, hint_is_end);
  if (!bytes) return error_answer(500, system_error_display(bytes.error()));
  if (req.raw && !ranged && bytes->size() > cap) return too_large(http::ApiSurface::agent, std::nullopt, cap, caps);
  if (auto again = platform::query_file_version(file)) {
    if (!same_tag(*again, version) || (streamed && bytes->size() != kRawPieceBytes))
      return changed_answer(format_etag(again->last_write_1601_100ns, again->size), again->size);
  } else if (hint_is_end) {
    // Without the check the read's end is not known.
    return error_answer(500, system_error_display(again.error()));
  }
  const std::uint64_t n = streamed ? hint : bytes->size();
  const std::uint64_t next = saturating_add(offset, n);
  const bool has_more = next < size;

  ReadAnswer a;
  a.bytes = n;
  if (req.raw) {
    RawAnswer& r = a.raw.emplace();
    r.bytes = std::move(*bytes);
    r.etag = std::move(etag);
    r.content_type = content_type_for_extension(req.path);
    r.total_size = size;
    r.offset = offset;
    r.length = n;
    r.streamed = streamed;
    r.kernel_send = version.ends_at_size;
    return a;
  }
  a.body = json{{"bytes_read", n},       {"content", base64_encode(as_bytes(*bytes))},
                {"encoding", "base64"},  {"etag", etag},
                {"has_more", has_more},  {"next_offset", next},
                {"offset", offset},      {"total_size", size}};
  return a;
}

}  // namespace

http::Response raw_response(RawAnswer answer) {
  const std::uint64_t next = saturating_add(answer.offset, answer.length);
  http::Response res{beast_http::status::ok, 11};
  // A new answer has none of these fields: each is added without a lookup.
  res.insert(beast_http::field::content_type, answer.content_type);
  res.insert(beast_http::field::cache_control, "no-store");
  res.insert("x-content-type-options", "nosniff");
  std::string quoted;
  quoted.reserve(answer.etag.size() + 2);
  quoted += '"';
  quoted += answer.etag;
  quoted += '"';
  res.insert(beast_http::field::etag, quoted);
  res.insert("x-file-total-size", std::to_string(answer.total_size));
  res.insert("x-file-offset", std::to_string(answer.offset));
  res.insert("x-file-bytes-read", std::to_string(answer.length));
  res.insert("x-file-next-offset", std::to_string(next));
  res.insert("x-file-has-more", next < answer.total_size ? "true" : "false");
  if (answer.streamed) {
    const std::uint64_t rest = answer.length - answer.bytes.size();
    res.body().pieces = std::make_shared<FilePieces>(std::move(answer.file), std::move(answer.bytes),
                                                     answer.offset + kRawPieceBytes, rest, std::move(answer.etag),
                                                     answer.kernel_send);
    res.body().pieces_length = answer.length;
  } else {
    answer.file.reset();
    res.body() = std::move(answer.bytes);
  }
  return res;
}

Result<std::optional<std::uint64_t>> parse_u64_query_param(const http::QueryMap& q, std::string_view key,
                                                           std::uint64_t minimum, std::string_view error_text) {
  auto it = q.find(std::string(key));
  if (it == q.end()) return std::optional<std::uint64_t>{};
  std::string_view v = it->second;
  if (v.starts_with('+')) v.remove_prefix(1);
  auto value = parse_uint64(v);
  if (!value || *value < minimum) return fail(std::string(error_text));
  return std::optional<std::uint64_t>{*value};
}

Result<ReadRequest> parse_read_request(const http::QueryMap& q, http::ApiSurface surface, const http::RequestHead& head) {
  ReadRequest r;
  if (auto it = q.find("root"); it != q.end()) r.root = it->second;
  if (auto it = q.find("path"); it != q.end()) r.path = it->second;
  if (!http::is_agent_surface(surface)) return r;
  auto offset = parse_u64_query_param(q, "offset", 0, "offset must be a non-negative integer");
  if (!offset) return fail(offset.error());
  r.offset = *offset;
  auto limit = parse_u64_query_param(q, "limit", 1, "limit must be a positive integer");
  if (!limit) return fail(limit.error());
  r.limit = *limit;
  if (auto it = q.find("raw"); it != q.end()) {
    const std::string& v = it->second;
    if (v == "1" || v == "true" || v == "TRUE" || v == "True") r.raw = true;
    else if (v == "0" || v == "false" || v == "FALSE" || v == "False") r.raw = false;
    else return fail("raw must be 1, true, 0, or false");
  }
  if (auto it = q.find("if_match"); it != q.end()) r.if_match = it->second;
  else r.if_match = usable_header(head, "if-match");
  return r;
}

std::string normalize_if_match(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.starts_with("W/") || t.starts_with("w/")) t = trim_white_space(t.substr(2));
  while (t.starts_with('"')) t.remove_prefix(1);
  while (t.ends_with('"')) t.remove_suffix(1);
  return std::string(t);
}

std::string edit_version_of(std::string_view bytes) { return "sha256-" + sha256_digest_hex(bytes).hex; }

json file_too_large_body(http::ApiSurface surface, std::optional<std::uint64_t> size, std::uint64_t cap,
                         const ReadCaps& caps) {
  if (!http::is_agent_surface(surface))
    return json{{"error", size ? "file too large (" + std::to_string(*size) + " bytes)" : "file too large"}};
  std::string text = size ? "file too large (" + std::to_string(*size) + " bytes); max whole-file read is " +
                                std::to_string(cap) + " bytes; retry with offset and limit"
                          : "file too large; max whole-file read is " + std::to_string(cap) +
                                " bytes; retry with offset and limit";
  json body{{"chunked_supported", true},
            {"error", std::move(text)},
            {"max_bytes", cap},
            {"raw_supported", true},
            {"recommended_limit", caps.chunk_default_bytes},
            {"recommended_raw_limit", caps.chunk_max_bytes}};
  if (size) body["size"] = *size;
  return body;
}

namespace {

ReadAnswer answer_from(platform::FileHandle& file, const ReadRequest& req, http::ApiSurface surface,
                       const ReadCaps& caps, std::optional<platform::FileVersion> opened_version) {
  const bool agent = http::is_agent_surface(surface);
  // Only a range or raw read can end at the known size (the whole-file read
  // reads to its cap): only it needs to learn whether it may.
  const bool ranged = agent && (req.offset || req.limit || req.raw);
  auto version = opened_version ? std::expected<platform::FileVersion, platform::SysError>(*opened_version)
                                : platform::query_file_version(file, ranged ? platform::VersionQuery::with_read_end
                                                                            : platform::VersionQuery::size_and_time);
  if (!version) return error_answer(500, system_error_display(version.error()));
  const std::uint64_t size = version->size;
  std::string etag = format_etag(version->last_write_1601_100ns, size);
  if (agent && req.if_match && normalize_if_match(*req.if_match) != etag) return changed_answer(etag, size);
  if (ranged) return chunk_or_raw(file, req, etag, *version, caps);

  const std::uint64_t cap = agent ? caps.agent_read_max_bytes : caps.legacy_read_max_bytes;
  if (size > cap) return too_large(surface, size, cap, caps);
  auto bytes = platform::read_file_range(file, 0, size, saturating_add(cap, 1));
  if (!bytes) return error_answer(500, system_error_display(bytes.error()));
  if (bytes->size() > cap) return too_large(surface, std::nullopt, cap, caps);
  ReadAnswer a;
  a.bytes = bytes->size();
  // Written directly, members in the library's (sorted) order, so the
  // content is copied once and escaped in runs.
  const bool text = is_valid_utf8(*bytes);
  std::string answer;
  answer.reserve((text ? bytes->size() : bytes->size() / 3 * 4 + 4) + 128);
  answer = "{\"content\":";
  if (text) {
    qv::json::append_json_string(answer, *bytes);
  } else {
    answer += '"';
    answer += base64_encode(as_bytes(*bytes));
    answer += '"';
  }
  if (agent) {
    answer += ",\"edit_version\":\"";
    answer += edit_version_of(*bytes);
    answer += '"';
  }
  answer += text ? ",\"encoding\":\"text\"}" : ",\"encoding\":\"base64\"}";
  a.text = std::move(answer);
  return a;
}

}  // namespace

ReadAnswer read_opened_file(platform::FileHandle file, const ReadRequest& req, http::ApiSurface surface,
                            const ReadCaps& caps, std::optional<platform::FileVersion> opened_version) {
  ReadAnswer a = answer_from(file, req, surface, caps, opened_version);
  if (a.raw) a.raw->file = std::move(file);
  else a.file = std::move(file);
  return a;
}

}  // namespace qv::api
