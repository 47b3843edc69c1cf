#include "app/page/page_bridge_http.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "app/page/page_server.h"
#include "app/page/shell_page_script.h"
#include "core/base/broadcast.h"
#include "core/base/digest.h"
#include "core/base/encoding.h"
#include "core/base/language.h"
#include "core/base/mutex.h"
#include "core/base/secrets.h"
#include "core/http/server.h"
#include "core/stores/atomic_write.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace qv::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using tcp = asio::ip::tcp;
using HttpRequest = beast_http::request<beast_http::string_body>;
using HttpResponse = beast_http::response<beast_http::string_body>;

namespace {

constexpr std::size_t kMaxBody = 32 * 1024 * 1024;
constexpr std::uint32_t kMaxHead = 16 * 1024;
// Any local process can connect, so a connection is held to little until
// one of its requests shows this run's secret (the cookie, or a live
// ticket): the first request's head within a few seconds, no body read,
// and at most this many such connections, the oldest let go for a new one.
// A connection that shows it is the window's: a browser opens about six
// connections to one host, and a few windows and their event streams fit
// well below the second bound.
constexpr std::size_t kMaxUnproven = 16;
constexpr std::size_t kMaxProven = 32;
constexpr auto kFirstRequestDue = std::chrono::seconds(5);
// The window's connection between two requests; the browser opens a new
// one when it needs it.
constexpr auto kIdleDue = std::chrono::seconds(30);
// One answer or event written to a peer that does not read.
constexpr auto kWriteDue = std::chrono::seconds(30);
// Tickets handed out but not yet spent (a window that never loaded its
// address); older ones lapse.
constexpr std::size_t kLiveTickets = 4;
// An idle event stream writes a comment this often, which also finds a
// peer that went away.
constexpr auto kStreamKeepAlive = std::chrono::seconds(15);
// A port picked for the window's origin lies below the systems' ranges of
// ephemeral ports (Linux from 32768, Windows from 49152), so an outgoing
// connection does not take it before the next run.
constexpr unsigned kFirstPickedPort = 20000, kLastPickedPort = 32767;
constexpr int kPortPicks = 16;
constexpr std::string_view kPortRecord = "window-origin.json";

constexpr Message kTicketSpent{{"此窗口链接已失效。请从系统托盘中的 Quorvane 图标打开窗口。",
                                "This window link is no longer valid. Open the window from the Quorvane icon in the "
                                "system tray.",
                                "このウィンドウのリンクは無効になりました。システムトレイの Quorvane "
                                "アイコンからウィンドウを開いてください。",
                                "이 창 링크는 더 이상 유효하지 않습니다. 시스템 트레이의 Quorvane 아이콘에서 창을 여세요."}};

HttpResponse plain(beast_http::status status, std::string body, unsigned version) {
  HttpResponse res{status, version};
  res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  res.set(beast_http::field::cache_control, "no-store");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// What a browser shows for a spent or unknown ticket, or a window left
// from an earlier run: how to get a working one.
HttpResponse refusal_page(unsigned version) {
  const Language l = ui_language();
  HttpResponse res{beast_http::status::forbidden, version};
  res.set(beast_http::field::content_type, "text/html; charset=utf-8");
  res.set(beast_http::field::cache_control, "no-store");
  res.set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = "<!doctype html><html lang=\"" + std::string(language_json(l)) + "\"><meta charset=\"utf-8\"><title>" +
               std::string(kProductName) + "</title><p>" + std::string(kTicketSpent.in(l)) + "</p></html>\n";
  res.prepare_payload();
  return res;
}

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

std::optional<unsigned short> read_window_port(const std::filesystem::path& data_dir) {
  auto text = platform::read_file(data_dir / kPortRecord, 4096);
  if (!text) return std::nullopt;
  auto record = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;
  auto port = record.find("port");
  if (port == record.end() || !port->is_number_unsigned()) return std::nullopt;
  const auto value = port->template get<std::uint64_t>();
  if (value < 1024 || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

std::optional<tcp::acceptor> listen_on(asio::io_context& io, unsigned short port) {
  auto acceptor = http::bind_loopback_listener(io.get_executor(), port, asio::socket_base::max_listen_connections);
  if (!acceptor) return std::nullopt;
  // Connections are taken by one thread that waits in accept.
  beast::error_code ec;
  acceptor->non_blocking(false, ec);
  if (ec) return std::nullopt;
  return std::move(*acceptor);
}

// The kept port while it is free; else a new one, kept for the next run.
Result<tcp::acceptor> listen_for_window(asio::io_context& io, const std::filesystem::path& data_dir) {
  const auto kept = read_window_port(data_dir);
  if (kept)
    if (auto a = listen_on(io, *kept)) return std::move(*a);
  std::optional<tcp::acceptor> acceptor;
  for (int i = 0; i < kPortPicks && !acceptor; ++i) {
    std::array<std::uint8_t, 2> bytes{};
    if (!platform::fill_random(bytes)) break;
    const unsigned span = kLastPickedPort - kFirstPickedPort + 1;
    acceptor = listen_on(io, static_cast<unsigned short>(kFirstPickedPort + ((bytes[0] << 8) | bytes[1]) % span));
  }
  if (!acceptor) acceptor = listen_on(io, 0);
  if (!acceptor) return fail("the window's page server could not listen on 127.0.0.1");
  nlohmann::ordered_json record = {{"port", acceptor->local_endpoint().port()}};
  // The window still works on an unkept port; only its origin changes at
  // the next run.
  if (platform::create_directories(data_dir)) (void)stores::write_file_atomic(data_dir / kPortRecord, record.dump(2) + "\n");
  return std::move(*acceptor);
}

}  // namespace

// One connection as the server keeps it: its socket, which the watch
// shuts down once `due` (steady-clock ticks; 0 while nothing is awaited of
// the peer, a command runs or the stream waits for its next event) has
// passed.
struct BridgeConnection {
  std::shared_ptr<tcp::socket> socket;
  std::atomic<std::int64_t> due{0};
  // Set once a request showed this run's secret; under the state's mutex.
  bool proven = false;
  // Shut down to make room, or past its time: no longer counted.
  bool let_go = false;

  void due_in(std::chrono::steady_clock::duration d) {
    due.store((std::chrono::steady_clock::now() + d).time_since_epoch().count());
  }
  void nothing_due() { due.store(0); }
};

struct PageBridgeServer::State {
  AppContext ctx;
  IpcHandler ipc;
  PageBridgeOptions options;
  // This run's cookie value; never written anywhere but the cookie.
  const std::string secret = generate_random_token();
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::string cookie_name;
  std::thread accept_thread;
  std::thread watch_thread;
  std::atomic<bool> stopped{false};
  std::atomic<std::size_t> streams{0};

  Mutex mutex;
  CondVar watch_wake;
  std::deque<std::string> tickets GUARDED_BY(mutex);
  std::optional<BroadcastSender<std::string>> events GUARDED_BY(mutex){std::in_place, kBridgeEventBacklog};
  std::list<std::shared_ptr<BridgeConnection>> live GUARDED_BY(mutex);
  std::function<void(std::size_t)> pages_observer GUARDED_BY(mutex);

  static void let_go(BridgeConnection& c) {
    c.let_go = true;
    beast::error_code ec;
    c.socket->shutdown(tcp::socket::shutdown_both, ec);
  }

  // A new connection: unproven, its first request due soon; the oldest
  // unproven one makes room when there are too many.
  std::shared_ptr<BridgeConnection> admit(std::shared_ptr<tcp::socket> socket) {
    auto c = std::make_shared<BridgeConnection>();
    c->socket = std::move(socket);
    c->due_in(kFirstRequestDue);
    MutexLock lock(mutex);
    std::size_t unproven = 0;
    for (const auto& other : live)
      if (!other->proven && !other->let_go) ++unproven;
    for (auto it = live.begin(); unproven >= kMaxUnproven && it != live.end(); ++it)
      if (!(*it)->proven && !(*it)->let_go) {
        let_go(**it);
        --unproven;
      }
    live.push_back(c);
    return c;
  }

  // The connection showed the secret; false when the window's connections
  // are all taken.
  bool prove(BridgeConnection& c) {
    MutexLock lock(mutex);
    if (c.proven) return true;
    std::size_t proven = 0;
    for (const auto& other : live)
      if (other->proven && !other->let_go) ++proven;
    if (proven >= kMaxProven) return false;
    c.proven = true;
    return true;
  }

  void forget(const std::shared_ptr<BridgeConnection>& c) {
    MutexLock lock(mutex);
    live.remove(c);
  }

  // Shuts down the connections whose time is up, about once a second.
  void watch() {
    MutexLock lock(mutex);
    while (!stopped.load()) {
      watch_wake.wait_for(lock, std::chrono::seconds(1));
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      for (const auto& c : live) {
        const auto due = c->due.load();
        if (due != 0 && due < now && !c->let_go) let_go(*c);
      }
    }
  }

  void pages_changed(std::size_t open) {
    std::function<void(std::size_t)> observer;
    {
      MutexLock lock(mutex);
      observer = pages_observer;
    }
    if (observer) observer(open);
  }

  std::string origin() const { return "http://" + host(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  std::string issue_ticket() {
    std::string ticket = generate_random_token();
    MutexLock lock(mutex);
    tickets.push_back(ticket);
    while (tickets.size() > kLiveTickets) tickets.pop_front();
    return origin() + "/?ticket=" + ticket;
  }

  // Every live ticket is compared, so the time taken says nothing of
  // which one (if any) matched.
  bool spend_ticket(std::string_view ticket) {
    MutexLock lock(mutex);
    bool found = false;
    for (auto it = tickets.begin(); it != tickets.end();) {
      if (constant_time_equal(*it, ticket)) {
        it = tickets.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found;
  }

  void write_hand_over() {
    if (!options.hand_over_file) return;
    nlohmann::ordered_json info = {{"url", issue_ticket()}, {"pid", platform::current_process_id()}};
    (void)stores::write_file_atomic(*options.hand_over_file, info.dump(2) + "\n");
  }

  bool has_secret_cookie(const HttpRequest& req) const {
    for (auto [it, end] = req.equal_range(beast_http::field::cookie); it != end; ++it) {
      std::string_view cookies = it->value();
      while (!cookies.empty()) {
        auto semi = cookies.find(';');
        std::string_view one = cookies.substr(0, semi);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        if (one.size() > cookie_name.size() && one.starts_with(cookie_name) && one[cookie_name.size()] == '=' &&
            constant_time_equal(one.substr(cookie_name.size() + 1), secret))
          return true;
        if (semi == std::string_view::npos) break;
        cookies.remove_prefix(semi + 1);
      }
    }
    return false;
  }

  void serve(BridgeConnection& conn);
  void stream_events(BridgeConnection& conn, unsigned version);
};

void PageBridgeServer::State::stream_events(BridgeConnection& conn, unsigned version) {
  tcp::socket* socket = conn.socket.get();
  std::optional<BroadcastReceiver<std::string>> receiver;
  {
    MutexLock lock(mutex);
    if (!events) return;
    receiver = events->subscribe();
  }
  beast_http::response<beast_http::empty_body> res{beast_http::status::ok, version};
  res.set(beast_http::field::content_type, "text/event-stream");
  res.set(beast_http::field::cache_control, "no-store");
  res.keep_alive(true);
  beast_http::response_serializer<beast_http::empty_body> sr{res};
  beast::error_code ec;
  // Counted before the page hears of its stream; what the observer sends
  // reaches this stream too, which has subscribed.
  pages_changed(streams.fetch_add(1) + 1);
  struct Open {
    State& s;
    ~Open() { s.pages_changed(s.streams.fetch_sub(1) - 1); }
  } open{*this};
  conn.due_in(kWriteDue);
  beast_http::write_header(*socket, sr, ec);
  // Only this thread writes to the stream; publish() only stores the frame,
  // so a page that does not read holds up nobody but itself.
  static constexpr std::string_view kGap = "data: {\"event\":\"bridge-log-gap\",\"payload\":null}\n\n";
  static constexpr std::string_view kKeepAlive = ":\n\n";
  while (!ec) {
    conn.nothing_due();
    auto got = receiver->recv_until(std::chrono::steady_clock::now() + kStreamKeepAlive);
    using S = Received<std::string>::Status;
    if (got.status == S::closed) return;
    const std::string_view frame = got.status == S::value    ? std::string_view(*got.value)
                                   : got.status == S::lagged ? kGap
                                                             : kKeepAlive;
    conn.due_in(kWriteDue);
    asio::write(*socket, asio::buffer(frame.data(), frame.size()), ec);
  }
}

void PageBridgeServer::State::serve(BridgeConnection& conn) {
  tcp::socket* socket = conn.socket.get();
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    conn.due_in(conn.proven ? std::chrono::steady_clock::duration(kIdleDue) : kFirstRequestDue);
    beast_http::request_parser<beast_http::string_body> parser;
    parser.header_limit(kMaxHead);
    parser.body_limit(kMaxBody);
    beast_http::read_header(*socket, buffer, parser, ec);
    if (ec) return;
    const auto& head = parser.get();
    const unsigned version = head.version();
    const std::string target(head.target());
    const std::string path = target.substr(0, target.find('?'));
    const bool navigation = head.method() == beast_http::verb::get && !path.starts_with("/__");
    // What a connection that has not shown the secret is told ends it.
    bool keep = head.keep_alive() && conn.proven;
    HttpRequest req;
    auto send = [&](HttpResponse res) {
      res.keep_alive(keep);
      conn.due_in(kWriteDue);
      beast_http::write(*socket, res, ec);
      return !ec && keep;
    };

    // Only our own name: a page of another site whose name was pointed at
    // 127.0.0.1 sends its own.
    if (head[beast_http::field::host] != host()) {
      keep = false;
      send(plain(beast_http::status::misdirected_request, "wrong host", version));
      return;
    }
    const std::string ticket = navigation && path == "/" ? query_value(target, "ticket") : std::string();
    const bool cookie = has_secret_cookie(head);
    const bool spent = !ticket.empty() && spend_ticket(ticket);
    if (!cookie && !spent) {
      // The body of a request without the secret is never read.
      keep = false;
      send(navigation ? refusal_page(version) : plain(beast_http::status::forbidden, "forbidden", version));
      return;
    }
    if (!prove(conn)) {
      keep = false;
      send(plain(beast_http::status::service_unavailable, "too many connections", version));
      return;
    }
    keep = head.keep_alive();
    conn.due_in(kIdleDue);
    beast_http::read(*socket, buffer, parser, ec);
    if (ec) return;
    req = parser.release();
    if (!ticket.empty()) {
      // The ticket leaves the address bar; the next test's way in is
      // written before this answer goes out.
      write_hand_over();
      HttpResponse res{beast_http::status::found, version};
      res.set(beast_http::field::location, "/");
      res.set(beast_http::field::set_cookie, cookie_name + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
      res.set(beast_http::field::cache_control, "no-store");
      res.set("Referrer-Policy", "no-referrer");
      res.prepare_payload();
      if (!send(std::move(res))) return;
      continue;
    }

    if (path == "/__events" && req.method() == beast_http::verb::get) return stream_events(conn, version);

    if (path.starts_with("/__ipc/")) {
      if (req.method() != beast_http::verb::post || req[beast_http::field::origin] != origin()) {
        if (!send(plain(beast_http::status::forbidden, "forbidden", version))) return;
        continue;
      }
      auto name = percent_decode_strict(std::string_view(path).substr(7));
      if (!name) {
        if (!send(plain(beast_http::status::bad_request, "bad command name", version))) return;
        continue;
      }
      auto answer = std::make_shared<std::promise<CommandAnswer>>();
      auto done = answer->get_future();
      auto once = std::make_shared<std::once_flag>();
      ipc(std::move(*name), std::move(req.body()), [answer, once](CommandAnswer a) {
        std::call_once(*once, [&] { answer->set_value(std::move(a)); });
      });
      // A command may ask the user (a dialog): nothing is due meanwhile.
      conn.nothing_due();
      CommandAnswer a = done.get();
      auto res = plain(a.ok ? beast_http::status::ok : beast_http::status::bad_request, std::move(a.body), version);
      if (a.ok) res.set(beast_http::field::content_type, "application/json; charset=utf-8");
      if (!send(std::move(res))) return;
      continue;
    }

    if (req.method() != beast_http::verb::get && req.method() != beast_http::verb::head) {
      if (!send(plain(beast_http::status::method_not_allowed, "method not allowed", version))) return;
      continue;
    }
    PageResponse page = serve_page_request(ctx, path, shell_page_script("/__ipc/", "/__events"), new_script_nonce());
    HttpResponse res{static_cast<beast_http::status>(page.status), version};
    res.set(beast_http::field::content_type, page.content_type);
    res.set(beast_http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    if (page.csp) res.set("Content-Security-Policy", *page.csp);
    res.body() = std::move(page.body);
    res.prepare_payload();
    if (!send(std::move(res))) return;
  }
}

Result<std::unique_ptr<PageBridgeServer>> PageBridgeServer::start(const AppContext& ctx, IpcHandler ipc,
                                                                  PageBridgeOptions options) {
  auto state = std::make_shared<State>();
  state->ctx = ctx;
  state->ipc = std::move(ipc);
  state->options = std::move(options);
  auto acceptor = listen_for_window(state->io, state->options.data_dir);
  if (!acceptor) return fail(acceptor.error());
  state->acceptor = std::move(*acceptor);
  state->port = state->acceptor.local_endpoint().port();
  // Cookies are kept per host, not per port: the port in the name keeps
  // two programs on 127.0.0.1 (two profiles, a test beside a real run)
  // from overwriting each other's.
  state->cookie_name = "qv_window_" + std::to_string(state->port);
  if (state->options.hand_over_file) {
    if (auto r = platform::create_directories(state->options.hand_over_file->parent_path()); !r)
      return fail(r.error().message());
    nlohmann::ordered_json info = {{"url", state->issue_ticket()}, {"pid", platform::current_process_id()}};
    if (auto r = stores::write_file_atomic(*state->options.hand_over_file, info.dump(2) + "\n"); !r)
      return fail(r.error().message());
  }
  std::weak_ptr<State> weak = state;
  state->watch_thread = std::thread([raw = state.get()] { raw->watch(); });
  state->accept_thread = std::thread([raw = state.get(), weak] {
    for (;;) {
      auto taken = platform::accept_connection(raw->acceptor.native_handle());
      if (raw->stopped.load()) {
        if (taken && *taken) platform::close_socket(**taken);
        return;
      }
      if (!taken || !*taken) continue;
      auto socket = std::make_shared<tcp::socket>(raw->io);
      beast::error_code ec;
      socket->assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(**taken), ec);
      if (ec) {
        platform::close_socket(**taken);
        continue;
      }
      // One thread per connection keeps the server small: the window's
      // handful of connections, and the few others the bounds let in.
      // Each holds the state, whose io_context its socket needs, and lets
      // the socket go first: the state may end with the last connection,
      // after the server itself.
      auto held = weak.lock();
      if (!held) return;
      auto conn = raw->admit(std::move(socket));
      std::thread([s = std::move(held), conn]() mutable {
        s->serve(*conn);
        beast::error_code ignored;
        conn->socket->shutdown(tcp::socket::shutdown_both, ignored);
        s->forget(conn);
        conn.reset();
      }).detach();
    }
  });
  return std::unique_ptr<PageBridgeServer>(new PageBridgeServer(state));
}

PageBridgeServer::~PageBridgeServer() { stop(); }

std::string PageBridgeServer::new_ticket_url() { return state_->issue_ticket(); }

unsigned short PageBridgeServer::port() const { return state_->port; }

std::size_t PageBridgeServer::open_pages() const { return state_->streams.load(); }

void PageBridgeServer::on_pages_changed(std::function<void(std::size_t open)> observer) {
  MutexLock lock(state_->mutex);
  state_->pages_observer = std::move(observer);
}

const std::filesystem::path& PageBridgeServer::data_dir() const { return state_->options.data_dir; }

void PageBridgeServer::publish(const std::string& event, const std::string& payload_json) {
  // The payload is JSON without line breaks, so one data line carries it.
  std::string frame = "data: {\"event\":\"" + event + "\",\"payload\":" + payload_json + "}\n\n";
  MutexLock lock(state_->mutex);
  if (state_->events) state_->events->send(std::move(frame));
}

void PageBridgeServer::stop() {
  if (state_->stopped.exchange(true)) return;
  beast::error_code ec;
  // A blocking accept does not end when the socket closes; one last
  // connection wakes it, and it then sees the stop flag.
  {
    tcp::socket wake(state_->io);
    wake.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), state_->port), ec);
  }
  // No connection is taken after this, so the ones ended below are all.
  if (state_->accept_thread.joinable()) state_->accept_thread.join();
  {
    MutexLock lock(state_->mutex);
    // Closing the channel ends every event stream's wait.
    state_->events.reset();
    for (auto& c : state_->live) State::let_go(*c);
    state_->watch_wake.notify_all();
    // Streams that end now tell nobody: whoever observed them may be gone.
    state_->pages_observer = nullptr;
  }
  if (state_->watch_thread.joinable()) state_->watch_thread.join();
  state_->acceptor.close(ec);
  if (state_->options.hand_over_file) (void)platform::remove_file(*state_->options.hand_over_file);
}

}  // namespace qv::app
