// The webview of the main window, behind one small interface: WebKitGTK
// and the hundred libraries below it live in a module of their own
// (`libqv_webview.so`, beside the program) that the shell loads when it
// builds the first window. A session that starts in the tray never loads
// them, and the API answers before they would have been linked.
//
// The module holds no code of the program's own: the shell answers the
// page and command schemes through `WebviewHost`, and the module only
// turns WebKit's requests into those calls and back. Both sides are built
// from this header by the same compiler and standard library.
//
// Threads: everything here runs on the GTK main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace qv::app {

struct WebviewResponse {
  int status = 200;
  std::string content_type;  // with its parameters; sent as the header
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the module asks of the shell.
class WebviewHost {
 public:
  virtual ~WebviewHost() = default;
  // A request of the page scheme on host "localhost"; `path` starts with
  // "/" and carries no query.
  virtual WebviewResponse page_request(std::string_view path) = 0;
  // A POST of the command scheme that the module found to come from the
  // program's own view showing the program's own page, from its origin.
  // `encoded_name` is the request path without its "/", still
  // percent-encoded. `done` must be called once, on the main thread.
  virtual void command_request(std::string_view encoded_name, std::string body,
                               std::function<void(WebviewResponse)> done) = 0;
};

struct WebviewConfig {
  std::string page_scheme;  // the page's secure scheme, "quorvane"
  std::string ipc_scheme;   // the command scheme, "ipc"
  std::string page_origin;  // "quorvane://localhost"
  // The answer headers of the command scheme (CORS for the page origin).
  std::vector<std::pair<std::string, std::string>> ipc_headers;
};

struct WebviewViewOptions {
  bool console_to_stdout = false;  // the page's console on standard output
};

// One per process: the web context with the two schemes registered.
class Webview {
 public:
  virtual ~Webview() = default;
  // A new view that shows only pages below the page origin and opens no
  // other window.
  virtual GtkWidget* create_view(const WebviewViewOptions& options) = 0;
  virtual void load(GtkWidget* view, const std::string& url) = 0;
  // `done` (may be empty) runs once, on the main thread, when the page has
  // run the script or it failed.
  virtual void run_script(GtkWidget* view, const std::string& script, std::function<void()> done) = 0;
};

// The module's one entry, found by this name. `host` outlives the webview.
using OpenWebviewFn = Webview* (*)(WebviewHost* host, const WebviewConfig* config);
inline constexpr const char* kOpenWebviewSymbol = "qv_open_webview";
inline constexpr const char* kWebviewModuleFile = "libqv_webview.so";

}  // namespace qv::app
