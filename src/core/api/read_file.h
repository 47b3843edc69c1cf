// The read endpoint's work once the request is authorized and the file is
// open by handle: the query rules, the version checks, the whole, ranged
// and raw modes and their answers. What the endpoint adds around it
// (permits, authorization, the path guard, statistics and audit) is in
// read_endpoint.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http/http_types.h"
#include "core/http/query.h"
#include "core/http/surface.h"
#include "core/base/result.h"
#include "platform/handle.h"

namespace qv::api {

// The byte caps of reading (fixed values of the API limits).
struct ReadCaps {
  std::uint64_t legacy_read_max_bytes = 2'097'152;  // whole files, legacy surface
  std::uint64_t agent_read_max_bytes = 10'485'760;  // whole files, agent surface
  std::uint64_t chunk_default_bytes = 2'097'152;    // ranged reads that name no limit
  std::uint64_t chunk_max_bytes = 4'194'304;        // largest ranged JSON read
  std::uint64_t raw_read_max_bytes = 33'554'432;    // largest raw read
};

struct ReadRequest {
  std::string root;
  std::string path;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
  bool raw = false;
  std::optional<std::string> if_match;  // the query's, else the "if-match" header's
};

// An optional "+" and one or more decimal digits that fit 64 bits, at
// least `minimum`; absent -> none; anything else -> `error_text`.
Result<std::optional<std::uint64_t>> parse_u64_query_param(const http::QueryMap& q, std::string_view key,
                                                           std::uint64_t minimum, std::string_view error_text);

// `root` and `path` on both surfaces; `offset`, `limit`, `raw` and the
// version tag on the agent surface only. The error is the 400 text.
Result<ReadRequest> parse_read_request(const http::QueryMap& q, http::ApiSurface surface, const http::RequestHead& head);

// Trims, drops a leading "W/" or "w/" (and trims again), strips the double
// quotes at both ends: a weak tag, a quoted tag and the bare tag match alike.
std::string normalize_if_match(std::string_view text);

// "sha256-" and the SHA-256 of the bytes in lower-case hexadecimal.
std::string edit_version_of(std::string_view bytes);

// The 413 body; `size` is given when the refusal comes from the file's
// metadata and not when the bytes read passed the cap.
nlohmann::json file_too_large_body(http::ApiSurface surface, std::optional<std::uint64_t> size, std::uint64_t cap,
                                   const ReadCaps& caps);

// A raw answer longer than this is streamed from the open file in pieces
// of this size (AnswerPieces), so a client that stops reading holds one
// piece of memory, not the whole file.
inline constexpr std::uint64_t kRawPieceBytes = 64 * 1024;

// A raw 200 answer as read, before its headers are written: the file
// work is done, and raw_response() (which needs no permit) builds the
// answer. The open file travels with it: it is closed there, or read on
// as the client takes the rest of a streamed answer.
struct RawAnswer {
  platform::FileHandle file;
  std::string bytes;  // the whole answer, or its first piece when streamed
  std::string etag;
  std::string_view content_type;  // a static text
  std::uint64_t total_size = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // the answer's byte count (more than `bytes` when streamed)
  bool streamed = false;
  // The file lies where the kernel may send a streamed answer's bytes
  // straight from it (FileVersion::ends_at_size: a local file system).
  bool kernel_send = false;
};

// The raw answer: its body and its headers (type, no-store, nosniff, the
// entity tag, the file's total size and the range sent); a streamed one
// reads the rest from the file piece by piece. Closes the file otherwise.
http::Response raw_response(RawAnswer answer);

struct ReadAnswer {
  unsigned status = 200;
  nlohmann::json body;                // the JSON answer (when `raw` and `text` are empty)
  std::optional<std::string> text;    // a 200 JSON answer already written (a whole file)
  std::optional<RawAnswer> raw;       // a raw 200 answer (streamed when long)
  std::optional<std::uint64_t> bytes;  // the byte count of a 200 answer
  // The file, still open, when the answer is not raw: whoever holds the
  // answer closes it (dropping it), which a caller may leave until it has
  // given its permit back.
  platform::FileHandle file;
};

// Reads the open file as the request asks. Takes the handle and hands it
// back in the answer (`file`, or `raw->file`). `opened_version` is the
// file's version as its open found it, when the open read it (else it is
// queried here first).
ReadAnswer read_opened_file(platform::FileHandle file, const ReadRequest& req, http::ApiSurface surface,
                            const ReadCaps& caps, std::optional<platform::FileVersion> opened_version = std::nullopt);

}  // namespace qv::api
