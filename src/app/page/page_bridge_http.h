// The window's bridge over loopback HTTP: the embedded page served on
// 127.0.0.1 under the same content security policy, the page's named
// commands at POST /__ipc/<name> and its events as server-sent events at
// /__events. On Windows this is the window (shown by a browser in app
// mode); on Linux page tests drive the program through it.
//
// The way in is a one-time launch ticket: opening "/?ticket=<ticket>" once
// sets this run's random secret as an HttpOnly, SameSite=Strict cookie and
// spends the ticket. Every later request must carry the cookie, name this
// server in Host (no DNS rebinding) and, for commands, come from this
// server's own origin. Each showing of the window asks for a new ticket.
//
// The port is kept in the data folder (window-origin.json) and reused
// while it is free, so the page keeps one origin, and with it its local
// storage, across runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "app/base/app_context.h"
#include "app/base/command_dispatcher.h"

namespace qv::app {

// Runs one command; called on a server thread, answers through `reply`.
using IpcHandler = std::function<void(std::string command, std::string body, Reply reply)>;

struct PageBridgeOptions {
  // Holds window-origin.json, the kept port.
  std::filesystem::path data_dir;
  // Page tests: a private file that always holds an unspent ticket URL
  // (rewritten as each ticket is spent) and the process id; removed by
  // stop(). None in normal use: tickets go only to the window's browser.
  std::optional<std::filesystem::path> hand_over_file;
};

// Events a page that fell behind lost are not replayed: it gets one
// "bridge-log-gap" (null) in their place and reloads what it shows.
inline constexpr std::size_t kBridgeEventBacklog = 256;

class PageBridgeServer {
 public:
  static Result<std::unique_ptr<PageBridgeServer>> start(const AppContext& ctx, IpcHandler ipc,
                                                         PageBridgeOptions options);
  ~PageBridgeServer();

  // "http://127.0.0.1:<port>/?ticket=<ticket>", valid for one load. Only
  // the last few tickets handed out stay valid.
  std::string new_ticket_url();
  unsigned short port() const;
  // Event streams held open: the pages showing now (a page that went away
  // is noticed at the next event or keep-alive, within seconds). On
  // Windows, whether the window is on screen.
  std::size_t open_pages() const;
  // Called on a server thread with the new count each time open_pages()
  // changes; set before the window opens.
  void on_pages_changed(std::function<void(std::size_t open)> observer);
  const std::filesystem::path& data_dir() const;
  // Any thread, never blocks: sends one event to every connected event
  // stream.
  void publish(const std::string& event, const std::string& payload_json);
  // Closes the listener and every connection; idempotent.
  void stop();

  struct State;

 private:
  explicit PageBridgeServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qv::app
