#include "core/http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/core/buffers_range.hpp>

#include "core/http/file_send.h"
#include "core/http/io_threads.h"
#include "platform/memory.h"
#include "platform/socket.h"

namespace qv::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kUseAwaitable = asio::use_awaitable;
constexpr std::size_t kMaxUnparsedBytes = 65'000;
// The first room a chunked request body takes; it then doubles as bytes
// arrive.
constexpr std::size_t kFirstBodyCapacity = 16 * 1024;
// A body of declared length is read in steps of at most this many bytes,
// and yields its io thread after this many read without a wait.
constexpr std::size_t kBodyReadStep = 64 * 1024;
constexpr std::size_t kBodyBytesBeforeYield = 1024 * 1024;

Response plain_error(unsigned version, beast_http::status status, std::string_view body) {
  Response res{status, version};
  res.set(beast_http::field::content_type, "application/json; charset=utf-8");
  res.body() = std::string(body);
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

// The bytes that the bodies of all requests in progress may hold together.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t capacity) : capacity_(capacity) {}
  bool take(std::uint64_t n) {
    std::uint64_t used = used_.load();
    do {
      if (n > capacity_ - std::min(used, capacity_)) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
  }
  // Counts bytes already allocated beyond what was taken (an allocator
  // that rounds up); never refused.
  void force(std::uint64_t n) { used_ += n; }
  void give(std::uint64_t n) { used_ -= n; }

 private:
  const std::uint64_t capacity_;
  std::atomic<std::uint64_t> used_{0};
};

// The part of the budget one request's body holds, given back when the
// request ends (its handler may keep the text until it answers).
class BodyLease {
 public:
  explicit BodyLease(BodyBudget& budget) : budget_(budget) {}
  ~BodyLease() { budget_.give(held_); }
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;

  bool grow_to(std::uint64_t n) {
    if (n <= held_) return true;
    if (!budget_.take(n - held_)) {
      refused_ = true;
      return false;
    }
    held_ = n;
    return true;
  }
  // Gives the room back (the body has been handed over and the handler is
  // done with it); a later read takes room again.
  void release() {
    budget_.give(held_);
    held_ = 0;
  }
  void note(std::uint64_t n) {
    if (n <= held_) return;
    budget_.force(n - held_);
    held_ = n;
  }
  bool refused() const { return refused_; }

 private:
  BodyBudget& budget_;
  std::uint64_t held_ = 0;
  bool refused_ = false;
};

// A string body whose room is taken from the body budget as bytes arrive,
// so a slow client holds only what it has sent and all bodies together
// stay within the budget. Used for chunked bodies; a body of declared
// length is read by ParserBody::read_declared.
struct BudgetedBody {
  struct value_type {
    std::string text;
    BodyLease* lease = nullptr;
    std::uint64_t limit = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(beast_http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      const std::size_t n = asio::buffer_size(buffers);
      std::string& text = body_.text;
      const std::size_t need = text.size() + n;
      if (need > text.capacity()) {
        std::size_t room = std::max({need, kFirstBodyCapacity, 2 * text.capacity()});
        if (body_.limit >= need) room = std::min<std::uint64_t>(room, body_.limit);
        if (!body_.lease->grow_to(room) && !body_.lease->grow_to(room = need)) {
          ec = beast_http::error::buffer_overflow;
          return 0;
        }
        text.reserve(room);
        body_.lease->note(text.capacity());
      }
      for (auto b : beast::buffers_range_ref(buffers)) text.append(static_cast<const char*>(b.data()), b.size());
      ec = {};
      return n;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using Clock = std::chrono::steady_clock;

struct Lane;

// What the server knows of one connection. Everything here is touched
// only on the io thread of its lane.
struct Connection {
  Lane* lane = nullptr;
  std::size_t slot = 0;                // its place in the lane's list
  tcp::socket* socket = nullptr;
  bool idle = true;                    // waits for its next request
  Clock::time_point idle_since = Clock::now();
  // The operation in progress must make progress by then; the lane's
  // sweeper closes the socket when it has not.
  Clock::time_point deadline = Clock::time_point::max();
  bool stopping = false;

  void arm(std::chrono::milliseconds timeout) { deadline = Clock::now() + timeout; }
  void disarm() { deadline = Clock::time_point::max(); }
  void close() {
    error_code ignored;
    if (!socket) return;
    // Ends a kernel send in progress too: Wine's closesocket leaves an
    // overlapped TransmitFile pending until its next step fails, which a
    // client that stopped reading never brings.
    socket->cancel(ignored);
    socket->close(ignored);
  }
};

// The connections of one server on one io thread, and the sweeper that
// enforces their deadlines: one periodic timer for all of them instead of
// one timer armed and cancelled per read and write. Touched only on its
// io thread; its sweeper holds it alive, not the server.
struct Lane {
  Lane(asio::io_context& io, Clock::duration every) : ex(io.get_executor()), period(every), timer(io) {}
  asio::io_context::executor_type ex;
  Clock::duration period;
  asio::steady_timer timer;
  std::vector<Connection*> connections;
  bool sweeping = false;

  void add(Connection& c) {
    c.lane = this;
    c.slot = connections.size();
    connections.push_back(&c);
  }
  void remove(Connection& c) {
    Connection* last = connections.back();
    connections[c.slot] = last;
    last->slot = c.slot;
    connections.pop_back();
  }
  // Closes the connections that have waited at least `min_idle` for their
  // next request; with `stop`, every connection ends after its request.
  void close_waiting(std::chrono::milliseconds min_idle, bool stop) {
    const auto now = Clock::now();
    for (Connection* c : connections) {
      if (stop) c->stopping = true;
      if (c->idle && now - c->idle_since >= min_idle) c->close();
    }
  }
};

asio::awaitable<void> sweep(std::shared_ptr<Lane> lane) {
  while (!lane->connections.empty()) {
    lane->timer.expires_after(lane->period);
    error_code ec;
    co_await lane->timer.async_wait(asio::redirect_error(kUseAwaitable, ec));
    const auto now = Clock::now();
    for (Connection* c : lane->connections)
      if (c->deadline <= now) c->close();
  }
  lane->sweeping = false;
  // The lane's clients are gone: what the thread's heap holds free from
  // serving them goes back to the system instead of staying with a thread
  // that may sit idle for hours.
  platform::release_free_memory();
}

// How often the sweepers look: a small part of the shortest time-out, so
// that every deadline is kept to within a few per cent.
Clock::duration sweep_period(const ServerLimits& l) {
  auto shortest = std::min({l.idle_timeout, l.head_timeout, l.io_timeout});
  return std::clamp<Clock::duration>(shortest / 16, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
}

struct ServerState {
  asio::strand<asio::any_io_executor> strand;  // the accept loop and the stop
  ServerLimits limits;
  std::shared_ptr<const Router> router;
  asio::steady_timer wake;  // on `strand`: a connection ended
  std::atomic<std::size_t> open{0};
  std::atomic<bool> stopping{false};
  std::vector<std::shared_ptr<Lane>> lanes;  // one per io thread
  std::size_t next_lane = 0;                 // on `strand`
  tcp::acceptor acceptor;  // used only on `strand`
  BodyBudget body_budget;

  ServerState(asio::any_io_executor ex, ServerLimits l, std::shared_ptr<const Router> r, tcp::acceptor a)
      : strand(asio::make_strand(ex)),
        limits(l),
        router(std::move(r)),
        wake(strand),
        acceptor(std::move(a)),
        body_budget(l.body_budget_bytes) {
    IoThreads& io = IoThreads::shared();
    for (std::size_t i = 0; i < io.size(); ++i)
      lanes.push_back(std::make_shared<Lane>(io.context(i), sweep_period(limits)));
  }

  std::size_t open_connections() const { return open.load(); }

  // Closes, on each lane's own thread, the connections that have waited at
  // least `min_idle` for their next request (one that has just begun a
  // request keeps it). With `stop`, every connection is also told to end
  // after its current request.
  void close_waiting_connections(std::chrono::milliseconds min_idle, bool stop) {
    if (stop) stopping = true;
    for (auto& lane : lanes) asio::post(lane->ex, [lane, min_idle, stop] { lane->close_waiting(min_idle, stop); });
  }

  // Makes room for new clients: a connection accepted a moment ago is left
  // alone, its client is probably sending its request right now.
  void close_idle_connections() { close_waiting_connections(limits.reap_min_idle, false); }

  // On `strand`.
  void begin_stop() {
    close_waiting_connections(std::chrono::milliseconds(0), true);
    error_code ignored;
    // A child process being started holds a copy of the listener.
    if (acceptor.is_open()) platform::stop_listening(static_cast<platform::NativeSocket>(acceptor.native_handle()));
    acceptor.close(ignored);
    wake.cancel();
  }

  asio::awaitable<void> wait_wake(std::chrono::milliseconds at_most = std::chrono::hours(24)) {
    wake.expires_after(at_most);
    error_code ec;
    co_await wake.async_wait(asio::redirect_error(kUseAwaitable, ec));
  }
};

// Called by a connection as it ends, on its lane, with the connection's
// own hold on the state. The count drops on the strand, in the handler
// that carries that hold: the server sees its last connection gone only
// once no connection can touch the state again, so a server that has
// finished leaves nothing behind on the io threads that refers to its
// caller's executor (which may be gone by then).
void connection_ended(std::shared_ptr<ServerState> server, Connection& conn) {
  conn.lane->remove(conn);
  ServerState& state = *server;
  asio::post(state.strand, [server = std::move(server)] {
    server->open.fetch_sub(1);
    server->wake.cancel();
  });
}

// The body of one request, read on demand by its handler.
class ParserBody final : public BodySource {
 public:
  ParserBody(tcp::socket& socket, Connection& conn, beast::flat_buffer& buffer,
             beast_http::request_parser<beast_http::empty_body>& head, std::chrono::milliseconds timeout, BodyBudget& budget)
      : socket_(socket), conn_(conn), buffer_(buffer), head_(head), timeout_(timeout), lease_(budget) {}

  asio::awaitable<std::expected<std::string, BodyError>> read(std::uint64_t limit) override {
    if (consumed_) co_return std::unexpected(BodyError::unreadable);
    consumed_ = true;
    if (head_.is_done()) co_return std::string{};
    // A declared length over the limit is refused before anything is read.
    if (auto n = head_.content_length(); n && *n > limit) {
      broken_ = true;
      co_return std::unexpected(BodyError::too_large);
    }
    co_await send_continue_if_asked();
    if (auto n = head_.content_length(); n && !head_.chunked()) co_return co_await read_declared(*n);
    beast_http::request_parser<BudgetedBody> parser(std::move(head_));
    parser.body_limit(limit);
    parser.get().body().lease = &lease_;
    parser.get().body().limit = limit;
    // The time-out bounds each stretch without progress, not the whole
    // body, so a large body over a slow tunnel still arrives.
    error_code ec;
    try {
      while (!ec && !parser.is_done()) {
        conn_.arm(timeout_);
        co_await beast_http::async_read_some(socket_, buffer_, parser, asio::redirect_error(kUseAwaitable, ec));
      }
    } catch (const std::exception&) {
      // The parser throws on some oversized framing (a chunk trailer past
      // the buffer's limit); it is a request we cannot read.
      ec = beast_http::error::bad_chunk;
    }
    conn_.disarm();
    if (ec) {
      broken_ = true;
      if (lease_.refused()) co_return std::unexpected(BodyError::busy);
      co_return std::unexpected(ec == beast_http::error::body_limit ? BodyError::too_large : BodyError::unreadable);
    }
    finished_ = true;
    co_return std::move(parser.get().body().text);
  }

  void watch_peer_close(std::function<void()> gone) override {
    if (!head_.is_done()) return;  // a body still to come: no way to tell
    peer_watch_ = std::make_shared<PeerWatch>();
    peer_watch_->gone = std::move(gone);
    auto& socket = socket_;
    auto watch = peer_watch_;
    socket.async_wait(tcp::socket::wait_read, [watch, &socket](error_code ec) {
      if (watch->stopped) return;
      error_code avail_ec;
      // Readable with nothing to read: the client closed (or the
      // connection broke). Pipelined bytes mean it is still there.
      if (ec || socket.available(avail_ec) == 0 || avail_ec) {
        watch->stopped = true;
        if (watch->gone) watch->gone();
      }
    });
  }

  void stop_peer_watch() override {
    if (!peer_watch_ || peer_watch_->stopped) return;
    peer_watch_->stopped = true;
    error_code ignored;
    socket_.cancel(ignored);
  }

  // The handler is done with the body: its room goes back to the budget
  // before the answer is written.
  void release_budget() { lease_.release(); }

  // Whether the whole request has been read from the connection.
  bool complete() const { return finished_ || (!consumed_ && head_.is_done()); }

  // After the handler: discards an unread body of up to `limit` bytes so
  // the connection can go on. False when the connection must close.
  asio::awaitable<bool> drain(std::uint64_t limit) {
    if (finished_ || (!consumed_ && head_.is_done())) co_return true;
    if (consumed_ || broken_) co_return false;
    auto n = head_.content_length();
    if (!n || *n > limit) co_return false;  // chunked or large: close instead
    auto r = co_await read(limit);
    co_return r.has_value();
  }

 private:
  asio::awaitable<void> send_continue_if_asked() {
    auto expect = head_.get()[beast_http::field::expect];
    if (!beast::iequals(expect, "100-continue") || head_.get().version() < 11) co_return;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    conn_.arm(timeout_);
    error_code ec;
    co_await asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                               asio::redirect_error(kUseAwaitable, ec));
    conn_.disarm();
  }

  // A body of declared length (already checked against the limit) goes
  // straight from the socket into its text: room for all of it is reserved
  // once (address space; pages are touched only as bytes arrive), so there
  // is no copy out of the connection's buffer and no growth. The budget is
  // taken as bytes arrive, as for other bodies: a slow client holds what
  // it has sent, plus at most one read's step (bytes already waiting in
  // the socket are counted before they are read).
  asio::awaitable<std::expected<std::string, BodyError>> read_declared(std::uint64_t length) {
    const auto n = static_cast<std::size_t>(length);
    std::string text;
    text.reserve(n);
    // What the head's read brought along.
    const std::size_t first = std::min(buffer_.size(), n);
    text.append(static_cast<const char*>(buffer_.data().data()), first);
    buffer_.consume(first);
    bool refused = !lease_.grow_to(text.size());
    // The socket is non-blocking (serve_connection): a read finds what has
    // arrived or would block.
    error_code ec;
    std::size_t since_yield = 0;
    while (!ec && !refused && text.size() < n) {
      const std::size_t had = text.size();
      // What the socket already holds is read in one call (a client that
      // sent its body at once costs one read, not one per step), its room
      // taken before the read; else one step, counted as it arrives.
      error_code ready_ec;
      const std::size_t ready = socket_.available(ready_ec);
      const std::size_t step = std::min(n - had, ready_ec ? kBodyReadStep : std::max(ready, kBodyReadStep));
      if (step > kBodyReadStep && !lease_.grow_to(had + step)) {
        refused = true;
        break;
      }
      text.resize_and_overwrite(had + step, [&](char* p, std::size_t) {
        return had + socket_.read_some(asio::buffer(p + had, step), ec);
      });
      refused = !lease_.grow_to(text.size());
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
        since_yield = 0;
        conn_.arm(timeout_);
        co_await socket_.async_wait(tcp::socket::wait_read, asio::redirect_error(kUseAwaitable, ec));
      } else if (!ec && (since_yield += text.size() - had) >= kBodyBytesBeforeYield && text.size() < n) {
        // A client that sends faster than we read does not keep the other
        // connections of this thread waiting.
        since_yield = 0;
        conn_.arm(timeout_);
        co_await asio::post(socket_.get_executor(), kUseAwaitable);
      }
    }
    conn_.disarm();
    if (refused || ec) {
      broken_ = true;
      co_return std::unexpected(refused ? BodyError::busy : BodyError::unreadable);
    }
    finished_ = true;
    co_return text;
  }

  struct PeerWatch {
    bool stopped = false;  // touched only on the connection's strand
    std::function<void()> gone;
  };

  tcp::socket& socket_;
  Connection& conn_;
  std::shared_ptr<PeerWatch> peer_watch_;
  beast::flat_buffer& buffer_;
  beast_http::request_parser<beast_http::empty_body>& head_;
  std::chrono::milliseconds timeout_;
  BodyLease lease_;
  bool consumed_ = false, finished_ = false, broken_ = false;
};

RequestHead make_head(const beast_http::request<beast_http::empty_body>& req, const std::optional<asio::ip::address>& peer) {
  RequestHead h;
  h.method = req.method();
  auto m = req.method_string();
  h.method_text.assign(m.data(), m.size());
  auto t = req.target();
  h.target.assign(t.data(), t.size());
  auto q = h.target.find('?');
  h.path = h.target.substr(0, q);
  if (q != std::string::npos) h.query = h.target.substr(q + 1);
  h.version = req.version();
  for (const auto& f : req) h.headers.insert(f.name_string(), f.value());
  h.peer = peer;
  return h;
}

// The bytes a connection sends through the kernel without waiting before
// it lets the thread's other connections go first: loopback sockets take
// megabytes at once.
constexpr std::uint64_t kFileSendBeforeYield = 4 * 1024 * 1024;

// Sends a file run of a body through the kernel in parts of at most
// kFileSendPart, reporting each part to the body (which may stop it: the
// file changed); false when the connection failed or the body stopped.
// Each part must make progress within the time-out.
asio::awaitable<bool> write_file_run(tcp::socket& socket, Connection& conn, AnswerPieces& pieces,
                                     const AnswerPieces::FileRun& run, std::chrono::milliseconds timeout) {
  std::uint64_t offset = run.offset, left = run.length, since_yield = 0;
  std::size_t part_size = kFileSendFirstPart;
  while (left > 0) {
    conn.arm(timeout);
    const auto began = std::chrono::steady_clock::now();
    auto part = co_await send_file_run_part(socket, *run.file, offset,
                                        static_cast<std::size_t>(std::min<std::uint64_t>(left, part_size)));
    conn.disarm();
    part_size = next_file_send_part(part_size, std::chrono::steady_clock::now() - began, timeout);
    // A failure, or a file shorter than announced.
    if (!part || part->bytes == 0 || part->bytes > left) co_return false;
    offset += part->bytes;
    left -= part->bytes;
    if (!pieces.file_run_sent(part->bytes)) co_return false;
    if (part->waited) since_yield = 0;
    if ((since_yield += part->bytes) >= kFileSendBeforeYield && left > 0) {
      since_yield = 0;
      co_await asio::post(socket.get_executor(), kUseAwaitable);
    }
  }
  co_return true;
}

// Sends a body given as pieces; false when it ends short or long (the
// connection must then close).
asio::awaitable<bool> write_pieces(tcp::socket& socket, Connection& conn, const AnswerBody::value_type& body,
                                   std::chrono::milliseconds timeout) {
  std::uint64_t sent = 0;
  while (true) {
    if (auto run = body.pieces->file_run()) {
      if (run->length > body.pieces_length - sent) co_return false;
      if (!co_await write_file_run(socket, conn, *body.pieces, *run, timeout)) co_return false;
      sent += run->length;
      continue;
    }
    std::optional<std::string> piece;
    try {
      piece = co_await body.pieces->next();
    } catch (const std::exception&) {
      piece.reset();
    }
    if (!piece) co_return false;
    if (piece->empty()) co_return sent == body.pieces_length;
    if (piece->size() > body.pieces_length - sent) co_return false;
    error_code ec;
    conn.arm(timeout);
    co_await asio::async_write(socket, asio::buffer(*piece), asio::redirect_error(kUseAwaitable, ec));
    conn.disarm();
    if (ec) co_return false;
    sent += piece->size();
  }
}

// The status line and fields of an answer, in the bytes Beast's serializer
// writes for them: "HTTP/1.x ### reason", the fields in their order, and
// the empty line.
void format_head(const Response& res, std::string& out) {
  const unsigned version = res.version();
  const unsigned code = res.result_int();
  out.clear();
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  out += static_cast<char>('0' + code / 100 % 10);
  out += static_cast<char>('0' + code / 10 % 10);
  out += static_cast<char>('0' + code % 10);
  out += ' ';
  out += res.reason();
  out += "\r\n";
  for (const auto& f : res) {
    out += f.name_string();
    out += ": ";
    out += f.value();
    out += "\r\n";
  }
  out += "\r\n";
}

// Sends `first` then `second` as one stream, each step of both pieces in
// one system call; false when the connection failed. Bytes the socket takes
// at once are sent right here (the socket is non-blocking): an asynchronous
// write would finish through one more turn of the io thread's queue. The
// connection waits for room only when the socket is full. As for bodies
// read, a slow reader of a large answer is cut off only when it stops
// taking bytes for the whole time-out.
asio::awaitable<bool> write_two(tcp::socket& socket, Connection& conn, std::string_view first, std::string_view second,
                                std::chrono::milliseconds timeout) {
  const std::size_t total = first.size() + second.size();
  std::size_t sent = 0;
  error_code ec;
  while (sent < total) {
    std::array<asio::const_buffer, 2> pieces;
    if (sent < first.size()) {
      pieces[0] = asio::buffer(first.data() + sent, first.size() - sent);
      pieces[1] = asio::buffer(second.data(), second.size());
    } else {
      pieces[0] = asio::buffer(second.data() + (sent - first.size()), total - sent);
    }
    const std::size_t n = socket.write_some(pieces, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      conn.arm(timeout);
      co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(kUseAwaitable, ec));
      if (ec) break;
      continue;
    }
    if (ec) break;
    sent += n;
  }
  conn.disarm();
  co_return !ec;
}

// Writes an answer whose Content-Length is set (prepare_payload); `head`
// is the connection's room for the formatted head, kept across requests.
asio::awaitable<bool> write_response(tcp::socket& socket, Connection& conn, Response& res, bool head_only,
                                     std::chrono::milliseconds timeout, std::string& head) {
  format_head(res, head);
  const bool pieces = res.body().pieces != nullptr;
  const std::string_view body = head_only || pieces ? std::string_view() : std::string_view(res.body());
  const bool written = co_await write_two(socket, conn, head, body, timeout);
  if (!written || head_only || !pieces) co_return written;
  co_return co_await write_pieces(socket, conn, res.body(), timeout);
}

// Half-closes and reads what the client still sends for a short while,
// so that an answer given before the whole request was read (413, 400)
// is not lost to a reset.
asio::awaitable<void> lingering_close(tcp::socket& socket, Connection& conn) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  char sink[16 * 1024];
  std::size_t total = 0;
  conn.arm(std::chrono::seconds(2));
  while (!ec && total < 16 * 1024 * 1024) {
    total += co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(kUseAwaitable, ec));
  }
  conn.disarm();
  socket.close(ec);
}

// HTTP/1.1 lets a request body be framed by Transfer-Encoding only when
// chunked is its one and last coding; anything else (an unknown coding,
// chunked followed by another, a coding given with HTTP/1.0) would make us
// frame the body differently from a proxy in front of us, so such a
// request is refused and the connection closed.
bool transfer_encoding_acceptable(const beast_http::request<beast_http::empty_body>& req) {
  if (req.count(beast_http::field::transfer_encoding) == 0) return true;
  if (req.version() < 11 || req.count(beast_http::field::transfer_encoding) != 1) return false;
  beast_http::token_list codings{req[beast_http::field::transfer_encoding]};
  std::size_t n = 0;
  for (auto coding : codings) {
    if (!beast::iequals(coding, "chunked")) return false;
    ++n;
  }
  return n == 1;
}

// Waits for the first byte of the next request for the idle time-out,
// then gives the whole head the (shorter) head time-out: a client that
// sends its head a byte at a time cannot hold the connection long.
// The head is parsed from the bytes already read and more are read only
// while it is incomplete, as Beast's read of a head does (same parser
// calls, same end-of-stream and overflow outcomes), without that read's
// extra turn through the io thread's queue for a head that has arrived.
asio::awaitable<error_code> read_head(tcp::socket& socket, Connection& conn, beast::flat_buffer& buffer,
                                      beast_http::request_parser<beast_http::empty_body>& parser, const ServerLimits& limits) {
  error_code ec;
  if (buffer.size() == 0) {
    conn.arm(limits.idle_timeout);
    auto n = co_await socket.async_read_some(buffer.prepare(4096), asio::redirect_error(kUseAwaitable, ec));
    buffer.commit(n);
    if (ec) co_return ec;
  }
  conn.arm(limits.head_timeout);
  while (true) {
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == beast_http::error::need_more) {
        ec = {};
      } else if (ec || parser.is_header_done()) {
        break;  // malformed, or the head is whole
      } else {
        continue;
      }
    }
    const std::size_t room = beast::read_size(buffer, 65536);
    if (room == 0) {
      ec = beast_http::error::buffer_overflow;
      break;
    }
    const std::size_t n = co_await socket.async_read_some(buffer.prepare(room), asio::redirect_error(kUseAwaitable, ec));
    buffer.commit(n);
    if (ec == asio::error::eof) {
      ec = {};
      if (parser.got_some()) parser.put_eof(ec);
      else ec = beast_http::error::end_of_stream;
      break;
    }
    if (ec) break;
  }
  conn.disarm();
  co_return ec;
}

asio::awaitable<void> serve_connection(std::shared_ptr<ServerState> server, std::shared_ptr<Connection> conn,
                                       tcp::socket socket) {
  const ServerLimits& limits = server->limits;
  std::optional<asio::ip::address> peer;
  {
    error_code ec;
    auto ep = socket.remote_endpoint(ec);
    if (!ec) peer = ep.address();
  }
  conn->socket = &socket;
  {
    // Every read and write first takes what the socket has or takes at
    // once, and waits on the io thread only when it would block.
    error_code ec;
    socket.non_blocking(true, ec);
  }
  // Bytes read but not yet parsed. Beast keeps a field in 16 bits and
  // throws (from inside the read) on a longer one; a trailer has no header
  // limit, so this bound is what keeps every field, and anything else held
  // unparsed, short: a longer one ends in buffer_overflow and a 400.
  beast::flat_buffer buffer(std::min<std::size_t>(limits.header_limit, kMaxUnparsedBytes));
  std::string head_text;  // each answer's status line and fields
  bool linger = false;

  while (!conn->stopping && !server->stopping) {
    conn->idle = true;
    conn->idle_since = Clock::now();
    beast_http::request_parser<beast_http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    // The parser's own 1 MiB default would refuse a longer declared body
    // while reading the head; each handler sets its body's limit instead.
    // (boost::none would not do: Boost 1.74 compares the length with the
    // empty optional and refuses every body.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    try {
      ec = co_await read_head(socket, *conn, buffer, parser, limits);
    } catch (const std::exception&) {
      ec = beast_http::error::bad_field;
    }
    conn->idle = false;
    if (!ec && !transfer_encoding_acceptable(parser.get())) ec = beast_http::error::bad_transfer_encoding;
    if (ec) {
      // A deadline passed closes the socket: the read ends aborted or on a
      // closed descriptor.
      bool client_gone = ec == beast_http::error::end_of_stream || ec == asio::error::eof ||
                         ec == beast::error::timeout || ec == asio::error::operation_aborted ||
                         ec == asio::error::connection_reset || ec == asio::error::bad_descriptor;
      if (!client_gone || (ec == beast_http::error::end_of_stream && buffer.size() > 0)) {
        auto res = plain_error(11, beast_http::status::bad_request, R"({"error":"bad request"})");
        co_await write_response(socket, *conn, res, false, limits.io_timeout, head_text);
        linger = true;
      }
      break;
    }

    Request request{make_head(parser.get(), peer), nullptr};
    ParserBody body(socket, *conn, buffer, parser, limits.io_timeout, server->body_budget);
    request.body = &body;
    const bool head_only = request.head.method == beast_http::verb::head;
    const bool client_keep_alive = parser.get().keep_alive();

    std::optional<Response> answer;
    try {
      if (const Handler* h = server->router->resolve(request.head)) {
        answer.emplace(co_await (*h)(request));
      } else {
        answer.emplace(plain_error(request.head.version, beast_http::status::not_found, R"({"error":"not found"})"));
      }
    } catch (const std::exception&) {
      // A handler's failure ends this request, never the program.
      answer.emplace(plain_error(request.head.version, beast_http::status::internal_server_error,
                                 R"({"error":"internal error"})"));
    }
    request.body = nullptr;
    body.release_budget();

    bool keep = client_keep_alive && !conn->stopping && !server->stopping && answer->keep_alive();
    if (keep && !(co_await body.drain(limits.drain_limit))) keep = false;
    answer->version(request.head.version);
    answer->keep_alive(keep);
    answer->prepare_payload();
    if (!(co_await write_response(socket, *conn, *answer, head_only, limits.io_timeout, head_text))) break;
    if (!keep) {
      linger = !body.complete();
      if (!linger) {
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
      }
      break;
    }
  }
  if (linger) co_await lingering_close(socket, *conn);
  conn->socket = nullptr;
  error_code ignored;
  socket.close(ignored);
  connection_ended(std::move(server), *conn);
}

// Starts a connection on its lane's thread, where it stays.
void start_connection(const std::shared_ptr<ServerState>& server, const std::shared_ptr<Lane>& lane,
                      tcp::socket socket) {
  auto start = [server, lane, socket = std::move(socket)]() mutable {
    auto conn = std::make_shared<Connection>();
    lane->add(*conn);
    if (!lane->sweeping) {
      lane->sweeping = true;
      asio::co_spawn(lane->ex, sweep(lane), asio::detached);
    }
    asio::co_spawn(lane->ex, serve_connection(server, std::move(conn), std::move(socket)), asio::detached);
  };
  asio::post(lane->ex, std::move(start));
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> server) {
  auto& acceptor = server->acceptor;
  while (true) {
    while (server->open_connections() >= server->limits.max_connections) {
      if (server->stopping) co_return;
      // Full: connections that wait for a request give way to new clients,
      // so idle clients cannot lock everybody out.
      server->close_idle_connections();
      co_await server->wait_wake(server->limits.reap_min_idle);
    }
    error_code ec;
    // Connections are spread over the io threads in turn; each lives on
    // its lane's thread from here on.
    std::shared_ptr<Lane> lane = server->lanes[server->next_lane];
    server->next_lane = (server->next_lane + 1) % server->lanes.size();
    tcp::socket socket(lane->ex);
    if constexpr (platform::kAcceptInPlatform) {
      // Taken by the platform layer, so that the socket is close-on-exec
      // from its first moment.
      co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(kUseAwaitable, ec));
      if (!ec) {
        auto taken = platform::accept_connection(acceptor.native_handle());
        if (!taken) {
          ec = error_code(taken.error().code, boost::system::system_category());
        } else if (!*taken) {
          continue;
        } else {
          socket.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(**taken), ec);
          if (ec) platform::close_socket(**taken);
        }
      }
    } else {
      socket = co_await acceptor.async_accept(lane->ex, asio::redirect_error(kUseAwaitable, ec));
      if (!ec) platform::forbid_inheritance(static_cast<platform::NativeSocket>(socket.native_handle()));
    }
    if (server->stopping) co_return;
    if (ec) {
      // Out of descriptors before the cap is reached: idle connections
      // give way, as they do at the cap.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) server->close_idle_connections();
      // Transient failures (too many open files, an aborted handshake) do
      // not end the server; pause briefly so a full descriptor table
      // cannot turn this loop into a busy spin.
      asio::steady_timer pause(server->strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(kUseAwaitable, ec));
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    server->open.fetch_add(1);
    start_connection(server, lane, std::move(socket));
  }
}

}  // namespace

std::expected<tcp::acceptor, platform::SysError> bind_loopback_listener(const asio::any_io_executor& ex,
                                                                      unsigned short port, int backlog) {
  tcp::acceptor acceptor(ex);
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  error_code ec;
  const char* step = "socket";
  auto native = platform::open_tcp_v4_socket();
  if (!native) return std::unexpected(native.error());
  acceptor.assign(ep.protocol(), static_cast<tcp::acceptor::native_handle_type>(*native), ec);
  if (ec) platform::close_socket(*native);
  if (!ec) {
#if defined(_WIN32)
    // On Windows SO_REUSEADDR would let another program bind the same
    // port; exclusive use keeps the port ours.
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
    // Only lets a restart bind while old connections sit in TIME_WAIT;
    // Linux never shares a listening port through it.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  }
  if (!ec) {
    step = "bind";
    acceptor.bind(ep, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor.listen(backlog, ec);
  }
  if (!ec && platform::kAcceptInPlatform) {
    // Connections are taken with a non-blocking accept once the listener
    // reports one waiting.
    step = "listen";
    acceptor.non_blocking(true, ec);
  }
  if (ec) return std::unexpected(platform::error_from_code(ec.value(), step));
  return acceptor;
}

Result<tcp::acceptor> bind_loopback(const asio::any_io_executor& ex, unsigned short port) {
  auto acceptor = bind_loopback_listener(ex, port, asio::socket_base::max_listen_connections);
  if (!acceptor) return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + acceptor.error().message());
  return std::move(*acceptor);
}

asio::awaitable<void> serve_http(tcp::acceptor listener, std::shared_ptr<const Router> router, StopSignal stop,
                                 ServerLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  auto server = std::make_shared<ServerState>(ex, limits, std::move(router), std::move(listener));
  auto strand = server->strand;
  // The accept loop and the stop both run on the server's strand (a
  // coroutine runs on the executor it was spawned on).
  asio::co_spawn(
      strand,
      [server, stop = std::move(stop)]() -> asio::awaitable<void> {
        co_await stop();
        server->begin_stop();
      },
      asio::detached);
  auto serve = [server]() -> asio::awaitable<void> {
    co_await accept_loop(server);
    server->stopping = true;
    while (server->open_connections() > 0) co_await server->wait_wake();
  };
  co_await asio::co_spawn(strand, std::move(serve), kUseAwaitable);
}

}  // namespace qv::http
