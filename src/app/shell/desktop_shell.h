// The desktop shell: the event loop on the main thread and posting to it,
// the single instance keyed on the application identifier, the main window
// that shows the page, the system's dialogs and the secret clipboard. One
// interface, two shells (the shell-neutral half in desktop_shell.cc):
// - gtk/: a GApplication whose window (GTK 3, opened with the display on
//   first use) hosts the page in WebKitGTK (gtk/webview.h: a module loaded
//   when the first window is built), served from the secure custom scheme
//   "quorvane://localhost" with the commands on the "ipc" scheme (only
//   from its own view showing its own origin); GApplication uniqueness
//   keeps the single instance; SIGTERM and SIGINT are exit requests.
// - win32/: a message loop with a hidden top-level window, made with the
//   shell (before the service starts), that takes the posts, taskkill's
//   close and the session's end (answered once the orderly stop is over,
//   as the process may be ended right after); a named mutex keeps the
//   single instance and a named pipe takes a second launch's hand-over;
//   the window is the page of the loopback page bridge shown by the
//   browser in app mode.
//
// Threads: every window operation runs on the main thread. `post`,
// `request_exit` and `emit` may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/mutex.h"
#include "core/base/result.h"
#include "core/base/watch.h"
#include "app/base/app_context.h"
#include "app/base/command_dispatcher.h"
#include "app/page/page_server.h"

namespace qv::app {

class PageBridgeServer;

#if !defined(_WIN32)
// Before any other thread exists: the window's rendering choices, which
// GTK and WebKit take from the environment only (gtk/desktop_shell.cc).
void prepare_shell_process();
#endif

struct ShellHandlers {
  // Once, on the main thread, as soon as this process holds the single
  // instance: after the display is open, before the webview's context is
  // set up and before the event loop runs.
  std::function<void()> on_primary;
  // Once, on the main thread, as the event loop starts (primary instance).
  std::function<Status()> on_setup;
  // A later launch of the same identifier handed over to this instance.
  std::function<void()> on_second_instance;
  // An exit request reached the loop; true holds it back (the handler then
  // raises a later request itself).
  std::function<bool(int code)> on_exit_request;
  // The user asked to close the main window; the close is always prevented
  // and the handler decides between hiding and exiting.
  std::function<void()> on_main_window_close;
};

// Where events go besides the webview (the loopback page bridge).
using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;

// A dialog's answer, on the main thread; none when cancelled.
using DialogAnswer = std::function<void(std::optional<std::filesystem::path>)>;

class DesktopShell {
 public:
  DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;
  ~DesktopShell();

  // Builds the application; fails with the shell's error text (no display,
  // an identifier GApplication refuses).
  Status build(AppContext ctx, const CommandDispatcher* commands, ShellHandlers handlers);
  // Before build(): copy the page's console and the names of its commands
  // to standard output (page tests follow the page through it).
  void set_page_trace(bool on) { trace_ = on; }
  bool page_trace() const { return trace_; }
  // Runs the event loop until the application quits; answers the exit code.
  int run();

  const AppContext& context() const { return ctx_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Any thread. False when the loop is gone (the task is dropped).
  bool post(std::function<void()> task);
  // Any thread. When the request cannot reach the loop any more, runs the
  // clean-up and ends the process with code 0 at once.
  void request_exit(int code);
  // Any thread: posts the request; false when the loop is gone.
  bool post_exit_request(int code);
  // Any thread; the event name must be kebab-case. Failures (a bad name, a
  // payload that cannot be written as JSON, no page) are dropped.
  template <class Json>
  void emit(std::string_view event, const Json& payload) {
    std::string text;
    try {
      text = payload.dump(-1, ' ', /*ensure_ascii=*/true);
    } catch (const nlohmann::json::exception&) {
      return;
    }
    emit_text(event, std::move(text));
  }
  void emit(std::string_view event, bool payload) { emit_text(event, payload ? "true" : "false"); }
  void emit(std::string_view event, std::nullptr_t) { emit_text(event, "null"); }
  void emit_text(std::string_view event, std::string json);
  // Main thread: events (name, payload JSON) to the page in one script,
  // each also given to the sinks; `delivered` runs once on the main
  // thread when the window's page has run the script, at once when no
  // window page takes it. A sender that waits for it before its next batch
  // keeps the page's backlog at one batch.
  void emit_all(const std::vector<std::pair<std::string, std::string>>& events, std::function<void()> delivered);
  void add_event_sink(EventSink sink);
  // True from the moment a page can take events (the window's view is
  // built, or a sink is added); events before that are dropped unsent.
  const Watch<bool>& page_listening() const { return page_listening_; }
  // Main thread, once the loopback page bridge runs: where the shell has no
  // window of its own (win32/), the main window is the bridge's page in the
  // browser. The GTK window hosts the page itself and leaves it unused.
  void use_page_bridge(PageBridgeServer& bridge);
  // Run once at the end of the process (tray icon, bridge files).
  void add_cleanup(std::function<void()> fn);
  void cleanup();

  // Main thread: the program's and the shell's own commands. Shell commands
  // are "plugin:group|name" and pass only when the context grants them.
  void handle_ipc(std::string_view command, std::string_view body, Reply reply);

  // Main thread: hands an absolute folder or file path, or a web link, to
  // the system's default handler without waiting for it.
  Status open_with_system(const std::string& target);
  // Main thread: the file manager shows the file selected in its folder
  // (the folder alone when no file manager answers for that).
  Status reveal_file(const std::filesystem::path& file);

  // Main thread: the system's folder chooser titled `title`, starting in
  // `start` when given, over the main window; shown without a nested loop
  // where the system allows it.
  void choose_folder(const std::string& title, const std::optional<std::filesystem::path>& start, DialogAnswer done);
  // Main thread: a save dialog with one filter ("CSV (*.csv)" and "csv",
  // say) and the suggested file name; it asks before replacing a file.
  void choose_save_file(const std::string& title, const std::string& filter_name, const std::string& extension,
                        const std::string& suggested_name, DialogAnswer done);
  // Main thread: a secret on the clipboard, kept out of clipboard history
  // as far as the system allows. Fails with the localized "Could not read
  // the connector window" without an owner window, "Copying the token
  // failed; show the secret and copy it by hand" and, on Windows,
  // "The clipboard is busy; try again in a moment".
  Status copy_secret(std::string_view secret);

  // Main thread: the window "main".
  bool main_window_exists() const;
  // Built from the context when missing, titled, restored, shown, focused.
  Status reveal_main_window(const std::string& title);
  // None when there is no window.
  std::optional<bool> main_window_visible() const;
  bool hide_main_window();
  void set_main_window_title(const std::string& title);
  void set_always_on_top(bool on);
  void request_attention(bool on);

 private:
  // The shell's own state and its C callbacks (each shell defines both).
  struct Native;
  friend struct ShellCallbacks;
  Status build_main_window();
  void finish_exit_request(int code);
  CommandAnswer shell_command(std::string_view name, std::string_view body);
  // Main thread: events' script into the window's page, when the window
  // hosts the page itself; `delivered` (may be empty) runs once, on the
  // main thread, when the page has run it, or at once without a page.
  void deliver_to_window(std::string script, std::function<void()> delivered = {});

  AppContext ctx_;
  const CommandDispatcher* commands_ = nullptr;
  ShellHandlers handlers_;
  std::unique_ptr<Native> native_;
  bool trace_ = false;
  int exit_code_ = 0;
  std::thread::id main_thread_ = std::this_thread::get_id();
  // Set while the loop runs; posting after it is a failed post.
  std::shared_ptr<std::atomic<bool>> loop_alive_ = std::make_shared<std::atomic<bool>>(false);
  Watch<bool> page_listening_{false};
  Mutex sinks_mutex_;
  std::vector<EventSink> sinks_ GUARDED_BY(sinks_mutex_);
  Mutex cleanup_mutex_;
  std::vector<std::function<void()>> cleanups_ GUARDED_BY(cleanup_mutex_);
};

}  // namespace qv::app
