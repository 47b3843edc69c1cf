// The request and answer values that the API's handlers work on.
//
// A handler receives the request head (everything but the body, plus the
// connection's peer address and what the router matched) and a body
// source from which it may read the body once, up to a limit of its own
// choosing. The head is a plain value: handlers copy it into the jobs they
// run on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include "core/http/route_traits.h"
#include "platform/handle.h"

namespace qv {
// Beast's HTTP names, for every layer (`http::` is this layer).
namespace beast_http = boost::beast::http;
}  // namespace qv

namespace qv::http {

// The body of a long answer sent piece by piece: the server asks for the
// next piece only once the previous one has been written, so a client that
// stops reading holds one piece, never the whole answer.
class AnswerPieces {
 public:
  virtual ~AnswerPieces() = default;
  // The next piece; an empty piece ends the body. None when the body cannot
  // be completed as announced: the server then closes the connection, so
  // the client sees fewer bytes than the Content-Length and never a body
  // that is silently wrong.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;

  // The body's next bytes as a run of an open file that the server may
  // have the kernel send straight to the socket (send_file_run_part, file_send.h)
  // before it asks next() again; none when the next bytes come only from
  // next(). The server reports each part it sent with file_run_sent().
  struct FileRun {
    const platform::FileHandle* file;
    std::uint64_t offset;
    std::uint64_t length;
  };
  virtual std::optional<FileRun> file_run() { return std::nullopt; }
  // `n` more bytes of the current run went out; false when the body can
  // no longer be completed as announced (the connection then closes).
  virtual bool file_run_sent(std::uint64_t /*n*/) { return true; }
};

// An answer's body: its text, or, when `pieces` is set, exactly
// `pieces_length` bytes taken from `pieces` as the answer is written
// (the text is then not sent). Read and written like a string body.
struct AnswerBody {
  class value_type : public std::string {
   public:
    using std::string::string;
    using std::string::operator=;
    value_type() = default;
    value_type(std::string text) : std::string(std::move(text)) {}

    std::shared_ptr<AnswerPieces> pieces;
    std::uint64_t pieces_length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.pieces ? body.pieces_length : body.size(); }

  class reader : public beast_http::string_body::reader {
   public:
    template <bool isRequest, class Fields>
    reader(beast_http::header<isRequest, Fields>& h, value_type& body) : beast_http::string_body::reader(h, body) {}
  };
  // Writes the text; a body with pieces is written by the server itself.
  class writer : public beast_http::string_body::writer {
   public:
    template <bool isRequest, class Fields>
    writer(const beast_http::header<isRequest, Fields>& h, const value_type& body) : beast_http::string_body::writer(h, body) {}
  };
};

using Response = beast_http::response<AnswerBody>;

struct RequestHead {
  beast_http::verb method = beast_http::verb::unknown;
  std::string method_text;         // "GET", "POST", or the text of any other method
  std::string target;              // as sent: path and query
  std::string path;                // the target before "?"
  std::optional<std::string> query;  // after the first "?"; none without one
  unsigned version = 11;
  beast_http::fields headers;
  // The connection's peer; none when the request did not come through a
  // connection (tests that build heads by hand).
  std::optional<boost::asio::ip::address> peer;
  // Filled by the router: the matched route template with its mount
  // prefix ("/agent/v1/exec/{job_id}"), or, for fallbacks, the request's
  // path ("/" when empty); and the decoded path parameters.
  std::string route_label;
  std::map<std::string, std::string> params;
  // For a fallback: the methods that routes of this path serve (none for
  // an unknown path), for a 405 answer's Allow header.
  std::vector<beast_http::verb> allowed_methods;
  // The matched route's traits; the defaults for fallbacks.
  RouteTraits route_traits;

  // The value of a header; none when absent. Names compare case-insensitively.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class BodyError {
  too_large,   // longer than the limit the handler set
  unreadable,  // malformed framing, time-out or a closed connection
  busy,        // the bytes all request bodies in progress may hold are taken
};

// Reads the request body. At most one read per request; the limit is
// enforced while reading, so an oversized body is never held beyond it
// (a body of exactly the limit is accepted).
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual boost::asio::awaitable<std::expected<std::string, BodyError>> read(std::uint64_t limit) = 0;

  // For handlers that hold a request open (the console's long poll): calls
  // `gone` once, on the connection's executor, when the client closes the
  // connection before the handler answers. stop_peer_watch() must be
  // called before the handler returns; after it `gone` is never called.
  // Sources without a connection never call it.
  virtual void watch_peer_close(std::function<void()> gone) { (void)gone; }
  virtual void stop_peer_watch() {}
};

struct Request {
  RequestHead head;
  BodySource* body = nullptr;  // valid only while the handler runs
};

}  // namespace qv::http
