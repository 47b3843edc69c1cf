/*
 * Serves pages, commands and an event stream over a loopback socket, with blocking calls and one
 * thread per connection. start() opens the port and runs the accept thread, which hands each
 * connection to State::serve; that checks the host and the cookie before it routes by path.
 * publish() writes from its caller's thread to the sockets serve() has registered as streams. The
 * threads share one State, whose mutex guards the two socket lists. stop() sets a flag, wakes the
 * accept thread and shuts the sockets down.
 */
#include "app/page_bridge_http.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <list>
#include <thread>

#include "core/base/secrets.h"
#include "core/base/digest.h"
#include "app/page_server.h"
#include "core/base/encoding.h"
#include "core/base/mutex.h"
#include "app/shell_page_script.h"
#include "platform/socket.h"

namespace qv::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr std::string_view kCookie = "qv_page_bridge";
constexpr std::size_t kMaxBody = 32 * 1024 * 1024;
}  // namespace

// Can outlive the PageBridgeServer: a connection thread holds a shared reference for as long as it
// is in serve(). The accept thread uses a raw pointer instead and relies on stop() joining it.
struct PageBridgeServer::State {
  AppContext ctx;
  IpcHandler ipc;
  std::string secret = generate_random_token();
  // Must be declared before the acceptor, which is built on it and has to be destroyed first.
  // Nothing runs this context, since the socket calls here are blocking ones.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::thread accept_thread;
  std::atomic<bool> stopped{false};

  // Copies share the socket and its mutex, so publish() can work from a copy of the list and still
  // keep writes to one socket apart.
  struct Stream {
    std::shared_ptr<tcp::socket> socket;
    std::shared_ptr<Mutex> write_mutex;  // held across one write to the socket
  };
  Mutex mutex;
  std::list<Stream> streams GUARDED_BY(mutex);
  // Weak, so that being listed here does not keep a finished connection's socket open.
  std::list<std::weak_ptr<tcp::socket>> sockets GUARDED_BY(mutex);

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // Walks the pairs of the Cookie field, for example "a=1; qv_page_bridge=x", dropping the spaces
  // after each semicolon. The '=' must follow the name directly, so a longer name with the same
  // start does not match. The value is compared in constant time, so timing does not show how much
  // of a guess was right.
  bool has_secret_cookie(const beast_http::request<beast_http::string_body>& req) const {
    auto it = req.find(beast_http::field::cookie);
    if (it == req.end()) return false;
    std::string_view cookies = it->value();
    while (!cookies.empty()) {
      auto semi = cookies.find(';');
      std::string_view one = cookies.substr(0, semi);
      while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
      if (one.starts_with(kCookie) && one.size() > kCookie.size() && one[kCookie.size()] == '=' &&
          constant_time_equal(one.substr(kCookie.size() + 1), secret))
        return true;
      if (semi == std::string_view::npos) break;
      cookies.remove_prefix(semi + 1);
    }
    return false;
  }

  void serve(std::shared_ptr<tcp::socket> socket);
};

namespace {

beast_http::response<beast_http::string_body> plain(unsigned status, std::string body, unsigned version) {
  beast_http::response<beast_http::string_body> res{static_cast<beast_http::status>(status), version};
  res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  res.set(beast_http::field::cache_control, "no-store");
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  res.prepare_payload();
  return res;
}

// For "/?key=abc&x=1" and "key" this returns "abc". The value is not percent-decoded, and a
// missing key gives the same empty string as an empty value.
std::string query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=')
      return std::string(pair.substr(key.size() + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

void PageBridgeServer::State::serve(std::shared_ptr<tcp::socket> socket) {
  // Kept across requests, because one read may already take in the start of the next request.
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    beast_http::request_parser<beast_http::string_body> parser;
    // A larger body makes the read fail, which ends the connection without an HTTP answer.
    parser.body_limit(kMaxBody);
    beast_http::read(*socket, buffer, parser, ec);
    if (ec) return;
    auto req = parser.release();
    const unsigned version = req.version();
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    // Returns true only if the write worked and the client wants the connection kept; on false the
    // caller must leave serve().
    auto send = [&](beast_http::response<beast_http::string_body> res) {
      res.keep_alive(req.keep_alive());
      beast_http::write(*socket, res, ec);
      return !ec && req.keep_alive();
    };

    // The match is exact and includes the port, so "localhost" with the right port still gets 421.
    if (req[beast_http::field::host] != host()) {
      if (!send(plain(421, "wrong host", version))) return;
      continue;
    }
    if (!has_secret_cookie(req)) {
      std::string key = query_value(target, "key");
      if (req.method() == beast_http::verb::get && !key.empty() && constant_time_equal(key, secret)) {
        beast_http::response<beast_http::string_body> res{beast_http::status::found, version};
        // Redirecting to "/" takes the key out of the page's address; the browser sends the cookie
        // from then on.
        res.set(beast_http::field::location, "/");
        res.set(beast_http::field::set_cookie, std::string(kCookie) + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
        res.set(beast_http::field::cache_control, "no-store");
        res.prepare_payload();
        if (!send(std::move(res))) return;
        continue;
      }
      if (!send(plain(403, "forbidden", version))) return;
      continue;
    }

    if (path == "/__events" && req.method() == beast_http::verb::get) {
      beast_http::response<beast_http::empty_body> res{beast_http::status::ok, version};
      res.set(beast_http::field::content_type, "text/event-stream");
      res.set(beast_http::field::cache_control, "no-store");
      res.keep_alive(true);
      // Only the header goes out, with no length, so the body lasts until the connection closes.
      beast_http::response_serializer<beast_http::empty_body> sr{res};
      beast_http::write_header(*socket, sr, ec);
      if (ec) return;
      {
        // Registered only after the header is written, or publish() could put an event in front of
        // it.
        MutexLock lock(mutex);
        streams.push_back({socket, std::make_shared<Mutex>()});
      }
      // The stream stays open; publish() writes to it. Wait for the peer
      // to go away, then forget the stream.
      char sink[256];
      while (!ec) socket->read_some(asio::buffer(sink), ec);
      MutexLock lock(mutex);
      streams.remove_if([&](const Stream& s) { return s.socket == socket; });
      return;
    }

    if (path.starts_with("/__ipc/")) {
      auto origin = req[beast_http::field::origin];
      // A request without an Origin field is refused too, because a missing field reads as empty
      // text.
      if (req.method() != beast_http::verb::post || origin != this->origin()) {
        if (!send(plain(403, "forbidden", version))) return;
        continue;
      }
      // 7 is the length of "/__ipc/", so "/__ipc/open" yields "open".
      auto name = percent_decode_strict(std::string_view(path).substr(7));
      if (!name) {
        if (!send(plain(400, "bad command name", version))) return;
        continue;
      }
      // The handler may reply from another thread while this one waits in get(), with no time
      // limit, so it has to reply. The shared pointers keep the promise alive for a late call, and
      // the once flag drops a second reply, which would make set_value throw.
      auto answer = std::make_shared<std::promise<CommandAnswer>>();
      auto done = answer->get_future();
      auto once = std::make_shared<std::once_flag>();
      ipc(std::move(*name), std::move(req.body()), [answer, once](CommandAnswer a) {
        std::call_once(*once, [&] { answer->set_value(std::move(a)); });
      });
      CommandAnswer a = done.get();
      // The page script parses only a 200 as JSON and throws the text of other answers, so a
      // failed command must not be sent as 200.
      auto res = plain(a.ok ? 200 : 400, std::move(a.body), version);
      if (a.ok) res.set(beast_http::field::content_type, "application/json; charset=utf-8");
      if (!send(std::move(res))) return;
      continue;
    }

    if (req.method() != beast_http::verb::get && req.method() != beast_http::verb::head) {
      if (!send(plain(405, "method not allowed", version))) return;
      continue;
    }
    // These two addresses must match the routes tested above; change them together.
    PageResponse page = serve_page_request(ctx, path, shell_page_script("/__ipc/", "/__events"), new_script_nonce());
    beast_http::response<beast_http::string_body> res{static_cast<beast_http::status>(page.status), version};
    res.set(beast_http::field::content_type, page.content_type);
    res.set(beast_http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    if (page.csp) res.set("Content-Security-Policy", *page.csp);
    res.body() = std::move(page.body);
    res.prepare_payload();
    if (!send(std::move(res))) return;
  }
}

Result<std::unique_ptr<PageBridgeServer>> PageBridgeServer::start(const AppContext& ctx, IpcHandler ipc) {
  auto state = std::make_shared<State>();
  state->ctx = ctx;
  state->ipc = std::move(ipc);
  beast::error_code ec;
  // Port 0 lets the system pick a free port, which is read back once the acceptor listens.
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  // Close-on-exec like every socket of ours (the webview's helpers must
  // not inherit it).
  auto native = platform::open_tcp_v4_socket();
  if (!native) return fail("the page bridge could not listen: " + native.error().message());
  state->acceptor.assign(endpoint.protocol(), static_cast<tcp::acceptor::native_handle_type>(*native), ec);
  // The acceptor owns the handle only after a successful assign; until then it must be closed
  // here.
  if (ec) platform::close_socket(*native);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("the page bridge could not listen: " + ec.message());
  // Set before the accept thread starts, since serve() reads it without a lock to check Host and
  // Origin.
  state->port = state->acceptor.local_endpoint().port();
  std::weak_ptr<State> weak = state;
  state->accept_thread = std::thread([raw = state.get(), weak] {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(raw->io);
      beast::error_code aec;
      auto taken = platform::accept_connection(raw->acceptor.native_handle());
      // Tested before the result is used, so the connection stop() makes to wake this thread is
      // closed and not served.
      if (raw->stopped.load()) {
        if (taken && *taken) platform::close_socket(**taken);
        return;
      }
      if (!taken || !*taken) continue;
      socket->assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(**taken), aec);
      if (aec) {
        platform::close_socket(**taken);
        continue;
      }
      {
        MutexLock lock(raw->mutex);
        // Pruning at each accept keeps the list from growing with every past connection.
        raw->sockets.remove_if([](const std::weak_ptr<tcp::socket>& w) { return w.expired(); });
        raw->sockets.push_back(socket);
      }
      // One thread per connection keeps the server small; it is a test
      // transport with a handful of connections.
      std::thread([weak, socket] {
        // If the State is already gone, the thread just ends and its socket closes with the last
        // reference.
        if (auto s = weak.lock()) s->serve(socket);
      }).detach();
    }
  });
  return std::unique_ptr<PageBridgeServer>(new PageBridgeServer(state));
}

PageBridgeServer::~PageBridgeServer() { stop(); }

std::string PageBridgeServer::entry_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/?key=" + state_->secret;
}

unsigned short PageBridgeServer::port() const { return state_->port; }

// Event "saved" with payload 1 is sent as {"event":"saved","payload":1} on a data line, and the
// blank line after it ends the message. Both arguments go in unescaped, so the payload must
// already be valid JSON.
void PageBridgeServer::publish(const std::string& event, const std::string& payload_json) {
  // The payload is JSON without line breaks, so one data line carries it.
  std::string frame = "data: {\"event\":\"" + event + "\",\"payload\":" + payload_json + "}\n\n";
  std::list<State::Stream> streams;
  {
    // Copying the list means a slow write does not hold the mutex that serve() and the accept
    // thread need; the copies also keep the sockets alive.
    MutexLock lock(state_->mutex);
    streams = state_->streams;
  }
  for (auto& s : streams) {
    MutexLock lock(*s.write_mutex);
    // Fresh for each stream, and a failure is ignored so the remaining streams still get the
    // event; serve() removes a stream once its read fails.
    beast::error_code ec;
    asio::write(*s.socket, asio::buffer(frame), ec);
  }
}

void PageBridgeServer::stop() {
  // The exchange lets only the first call go on, so the destructor can follow an explicit stop().
  if (state_->stopped.exchange(true)) return;
  beast::error_code ec;
  // A blocking accept does not end when the socket closes; one last
  // connection wakes it, and it then sees the stop flag.
  {
    tcp::socket wake(state_->io);
    wake.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), state_->port), ec);
  }
  {
    MutexLock lock(state_->mutex);
    for (auto& w : state_->sockets)
      if (auto s = w.lock()) s->shutdown(tcp::socket::shutdown_both, ec), s->close(ec);
  }
  if (state_->accept_thread.joinable()) state_->accept_thread.join();
  // Closed only after the join, because the accept thread uses the acceptor's native handle until
  // it ends.
  state_->acceptor.close(ec);
}

}  // namespace qv::app
