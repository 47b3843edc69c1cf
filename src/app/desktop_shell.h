// The Linux desktop shell: a GApplication on the main thread whose window
// (GTK 3, opened with the display on first use) hosts the page in
// WebKitGTK (app/webview.h: a module loaded when the first window is
// built). It serves the embedded page from the secure custom
// scheme "quorvane://localhost" under the content security policy, takes
// the page's named commands on the "ipc" scheme (only from its own view
// showing its own origin), pushes named events into the page, keeps the
// single instance (GApplication uniqueness on the application identifier),
// and turns SIGTERM and SIGINT into exit requests.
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
#include "app/app_context.h"
#include "app/command_dispatcher.h"
#include "app/page_server.h"
#include "app/webview.h"

typedef struct _GApplication GApplication;
typedef struct _GtkWidget GtkWidget;

namespace qv::app {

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
  void add_event_sink(EventSink sink);
  // True from the moment a page can take events (the window's view is
  // built, or a sink is added); events before that are dropped unsent.
  const Watch<bool>& page_listening() const { return page_listening_; }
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

  // Main thread: GTK with the display, opened on first use (the window,
  // a dialog); the shell's error text when there is no display.
  Status ensure_gtk();

  // Main thread: the window "main".
  bool main_window_exists() const { return window_ != nullptr; }
  // Main thread: the window's widget (the dialogs' parent, the clipboard's
  // owner); null when there is none.
  GtkWidget* main_window_widget() const { return window_; }
  // Built from the context when missing, titled, restored, shown, focused.
  Status reveal_main_window(const std::string& title);
  // None when there is no window.
  std::optional<bool> main_window_visible() const;
  bool hide_main_window();
  void set_main_window_title(const std::string& title);
  void set_always_on_top(bool on);
  void request_attention(bool on);

 private:
  friend struct ShellCallbacks;
  class PageHost;
  Status build_main_window();
  // The webview module, loaded on first use.
  Result<Webview*> webview();
  void finish_exit_request(int code);
  CommandAnswer shell_command(std::string_view name, std::string_view body);

  AppContext ctx_;
  const CommandDispatcher* commands_ = nullptr;
  ShellHandlers handlers_;
  GApplication* app_ = nullptr;
  bool gtk_ready_ = false;  // main thread
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  std::unique_ptr<PageHost> page_host_;
  Webview* webview_ = nullptr;  // lives as long as the process
  bool activated_ = false;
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
