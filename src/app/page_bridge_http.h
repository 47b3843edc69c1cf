// The loopback form of the window's bridge, for page tests in a browser:
// an HTTP server on 127.0.0.1 (a port of the system's choosing) that serves
// the embedded page under the same content security policy, takes the same
// named commands at POST /__ipc/<name> and streams the same events as
// server-sent events at /__events.
//
// Access needs the per-launch random secret: opening "/?key=<secret>" sets
// it as an HttpOnly, SameSite=Strict cookie, and every later request must
// carry that cookie, name this server in Host (no DNS rebinding) and, for
// commands, come from this server's own origin.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "app/app_context.h"
#include "app/command_dispatcher.h"

namespace qv::app {

// Runs one command; called on a server thread, answers through `reply`.
using IpcHandler = std::function<void(std::string command, std::string body, Reply reply)>;

class PageBridgeServer {
 public:
  static Result<std::unique_ptr<PageBridgeServer>> start(const AppContext& ctx, IpcHandler ipc);
  ~PageBridgeServer();

  // "http://127.0.0.1:<port>/?key=<secret>": the one way in.
  std::string entry_url() const;
  unsigned short port() const;
  // Any thread: sends one event to every connected event stream.
  void publish(const std::string& event, const std::string& payload_json);
  // Closes the listener and every connection; idempotent.
  void stop();

  struct State;

 private:
  explicit PageBridgeServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qv::app
