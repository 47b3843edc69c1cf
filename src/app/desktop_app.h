// The desktop program once started: the shell, the tray, the command
// dispatcher and the asynchronous runtime, with the handlers that start-up
// registers (set-up hook, window close, second launch, exit requests).
//
// Exit: the first exit request (unless it is a restart) is held back, sets
// the controller's shutting-down flag and starts the service's shutdown
// task on the runtime; the task stops the service in order within its
// deadline, saves the token store and then raises an exit request with
// code 0, which passes like every later one. From the first request on,
// requests to show the main window are ignored.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "core/stores/data_dir.h"
#include "service/state/service_controller.h"
#include "app/commands/registry.h"
#include "app/base/desktop_host.h"
#include "app/events/attention.h"
#include "app/base/command_dispatcher.h"
#include "app/page_events.h"
#include "app/shell/autostart.h"
#include "app/shell/desktop_shell.h"
#include "app/shell/notifications.h"
#include "app/shell/tray_icon.h"
#include "app/updater/updater_runtime.h"

namespace qv::app {

class PageBridgeServer;

struct DesktopOptions {
  // Serve the page and its bridge on a loopback port too, for page tests in
  // a browser. Start-up sets it outside production, and in production only
  // in the page-test build (startup.h).
  bool page_bridge = false;
  // Outside production only: the page's console and command names on
  // standard output.
  bool page_trace = false;
  // The page-test build only: the public connection test's trust roots.
  std::optional<std::filesystem::path> connection_test_ca_file;
  // What a test points the update feed at (startup.h).
  updater::TestFeed update_feed;
};

// Whether the first-run set-up is still ahead: nothing initialized, no
// file-access policy, and the start-up load saw a first start.
bool fresh_setup(const service::ServiceController& controller);

class DesktopApp : public DesktopHost, private AttentionWindow {
 public:
  DesktopApp(std::shared_ptr<service::ServiceController> controller, DesktopOptions options);
  ~DesktopApp() override;

  // Builds the shell from the adjusted context; the shell's error text on
  // failure.
  Status build(AppContext ctx);
  int run() { return shell_.run(); }

  DesktopShell& shell() { return shell_; }
  CommandDispatcher& commands() { return commands_; }
  bool shutting_down() const { return controller_->shutting_down.load(); }

  // Any thread: shows (building it if needed) the main window, unless the
  // application is ending.
  void show_main_window();
  // Starts the service supervisor on the desktop runtime; later calls do
  // nothing. Called before build() by the instance that holds the data
  // folder's lock, else when the shell finds it is the primary instance.
  void start_service();
  // Main thread: the tray's texts from the current state.
  void refresh_tray_status();
  // Any thread: brings the window up and asks the page to show the update.
  void open_update_prompt();
  // A desktop notification was activated.
  void on_notification_action(const std::string& action, std::optional<int> id);
  Notifier& notifier() { return notifier_; }
  // Main thread: the tray icon.
  TrayIcon& tray() { return tray_; }

  // The window title in the desktop state's language.
  std::string main_window_title() const;
  // DesktopHost, for the command bodies.
  void emit_event(std::string_view event, std::string payload_json) override;
  void schedule_tray_refresh() override;
  Status open_with_system(const std::string& target) override;
  Status reveal_file(const std::filesystem::path& file) override;
  const Autostart* autostart() const override { return autostart_ ? &*autostart_ : nullptr; }
  std::optional<bool> main_window_visible() const override { return shell_.main_window_visible(); }
  void set_main_window_title(std::string title) override;
  Status copy_secret(std::string_view secret) override;
  std::optional<std::filesystem::path> ask_folder(const std::string& title,
                                                  const std::optional<std::filesystem::path>& start) override;
  std::optional<std::filesystem::path> ask_save_file(const std::string& title, const std::string& filter_name,
                                                     const std::string& extension,
                                                     const std::string& suggested_name) override;
  void show_notification(int id, std::string title, std::string body) override;
  bool end_for_update() override;

  // The change hooks: callable from any thread after the caller released
  // its own lock; each posts one refresh to the main thread. The switch
  // state hands over whether a request still waits.
  void post_exec_refresh(exec::ExecEventKind kind);
  void post_desktop_refresh(SwitchChangeKind kind, bool switch_pending);

 private:
  Status setup_app();
  void show_main_window_now();
  void on_main_window_close();
  bool on_run_event(int code);
  void toggle_connection_from_tray();
  void register_commands();
  void log_error(const std::string& message) const;
  void start_background_tasks();
  // Main thread: what waits in the page's log outbox, as one script; the
  // next take waits until the page has run it.
  void deliver_page_logs();

  std::shared_ptr<service::ServiceController> controller_;
  DesktopOptions options_;
  std::shared_ptr<updater::UpdaterRuntime> updater_;
  // Log lines to the page, bounded however slow the page is.
  std::shared_ptr<PageLogOutbox> page_logs_ = std::make_shared<PageLogOutbox>(
      kPageLogBacklog, [this] { shell_.post([this] { deliver_page_logs(); }); });
  // Never destroyed: the tasks on it wait on the controller's channels,
  // and a blocking job that outlives the app (a slow sandbox check at
  // start) may still wake them while the process ends. Their wake-up then
  // goes into this stopped pool, not into freed memory.
  boost::asio::thread_pool& runtime_ = *new boost::asio::thread_pool(4);
  bool service_started_ = false;  // main thread only
  CommandDispatcher commands_{runtime_.get_executor()};
  DesktopShell shell_;
  TrayIcon tray_;
  Notifier notifier_;
  std::unique_ptr<PageBridgeServer> page_bridge_;
  std::optional<Autostart> autostart_;
  AttentionFlags attention_;

  // AttentionWindow, for the refreshes (main thread).
  std::optional<bool> visible() const override { return shell_.main_window_visible(); }
  bool exists() const override { return shell_.main_window_exists(); }
  Status reveal() override;
  void set_always_on_top(bool on) override { shell_.set_always_on_top(on); }
  void request_attention(bool on) override { shell_.request_attention(on); }
  bool hide() override { return shell_.hide_main_window(); }
  void emit_visibility(bool visible) override { shell_.emit("desktop-visibility", visible); }
  void emit_snapshot() override;
};

}  // namespace qv::app
