/*
 * Ties the shell, tray, notifier, command table and optional page bridge into one application
 * object. The constructor fills the command table, build hands it to the shell with the handlers,
 * and setup_app later starts the rest. Window work is posted to the shell's main thread. The
 * shutting_down_ flag, set by the first exit request, keeps the window from being revealed again
 * and lets the second request through.
 */
#include "lib/desktop_app.h"

#include <cstdio>

#include <boost/asio/post.hpp>
#include <glib.h>

#include "core/config/atomic_write.h"
#include "core/i18n/language.h"
#include "lib/embedded_assets.h"
#include "lib/page_bridge_http.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "profile/profile_identity.h"
#include "tray/tray_texts.h"

namespace qv::app {

namespace {

constexpr Message kCouldNotSchedule{{"无法调度主窗口：{}", "Could not schedule the main window: {}",
                                     "メインウィンドウを予約できませんでした：{}", "기본 창을 예약할 수 없습니다: {}"}};
constexpr Message kCouldNotOpen{{"无法打开主窗口：{}", "Could not open the main window: {}",
                                 "メインウィンドウを開けませんでした：{}", "기본 창을 열 수 없습니다: {}"}};

std::string profile_word(const RunProfile& p) {
  switch (p.kind) {
    case ProfileKind::Production:
      return "production";
    case ProfileKind::Development:
      return "development";
    case ProfileKind::OnboardingQa:
      return "onboarding-qa";
  }
  // Reached only if kind holds a value outside the three enumerators.
  return "production";
}

}  // namespace

DesktopApp::DesktopApp(DesktopOptions options) : options_(std::move(options)) { register_commands(); }

DesktopApp::~DesktopApp() {
  // The bridge is stopped before the join, so that it hands over no new requests while the
  // remaining work on runtime_ finishes.
  if (page_bridge_) page_bridge_->stop();
  runtime_.join();
}

void DesktopApp::log_error(const std::string& message) const { std::fprintf(stderr, "%s\n", message.c_str()); }

std::string DesktopApp::main_window_title() const { return window_title(ui_language(), options_.profile); }

Status DesktopApp::build(AppContext ctx) {
  // The handlers capture this, and the shell gets a pointer to commands_, so the object must stay
  // at its address while the shell can call back.
  ShellHandlers handlers;
  handlers.on_setup = [this] { return setup_app(); };
  handlers.on_second_instance = [this] { show_main_window(); };
  handlers.on_exit_request = [this](int code) { return on_run_event(code); };
  handlers.on_main_window_close = [this] { on_main_window_close(); };
  return shell_.build(std::move(ctx), &commands_, std::move(handlers));
}

void DesktopApp::register_commands() {
  commands_.add("get_snapshot", RunMode::Sync, [this](const CommandArgs& args) -> Result<nlohmann::json> {
    auto refresh = args.optional<bool>("refreshDependencies");
    if (!refresh) return std::unexpected(refresh.error());
    nlohmann::json snapshot = {
        {"version", std::string(kVersionText)},
        {"profile", profile_word(options_.profile)},
        {"run_id", options_.run_id},
        {"desktop", {{"language", std::string(language_json(ui_language()))}}},
        {"status", {{"health", "Unknown"}, {"api_up", false}, {"funnel_up", false}, {"enabled", false}}},
    };
    return snapshot;
  });
}

Status DesktopApp::setup_app() {
  // Notifications first, so that any later notice can be activated.
  if (auto st = notifier_.init(shell_.context().product_name); !st) log_error(st.error());
  notifier_.set_activation_handler(
      [this](const std::string& action, std::optional<int> id) { on_notification_action(action, id); });
  shell_.add_cleanup([this] { notifier_.shutdown(); });

  // The tray.
  auto png = icon_png("32x32.png");
  if (!png) return fail("the tray image is missing");
  TrayHandlers tray;
  tray.on_show = [this] { show_main_window(); };
  tray.on_quit = [this] { shell_.request_exit(0); };
  tray.on_toggle = [] {};
  tray.on_update = [this] { open_update_prompt(); };
  if (auto st = tray_.create(shell_.context().identifier, *png, std::move(tray)); !st) return st;
  refresh_tray_status();
  shell_.add_cleanup([this] { tray_.remove(); });

  if (options_.page_bridge && !options_.profile.production()) {
    auto server = PageBridgeServer::start(shell_.context(), [this](std::string cmd, std::string body, Reply reply) {
      // Commands run where the window's would: on the main thread.
      bool posted = shell_.post([this, cmd = std::move(cmd), body = std::move(body), reply]() mutable {
        shell_.handle_ipc(cmd, body, std::move(reply));
      });
      if (!posted) reply({false, "the application is ending"});
    });
    if (!server) return fail(server.error());
    page_bridge_ = std::move(*server);
    // The sink holds a raw pointer, which stays valid after stop() because stopping does not reset
    // page_bridge_.
    shell_.add_event_sink([bridge = page_bridge_.get()](const std::string& event, const std::string& payload) {
      bridge->publish(event, payload);
    });
    // The way in is handed over in a private file of the data folder, not
    // printed: it carries the secret.
    nlohmann::ordered_json info = {{"url", page_bridge_->entry_url()}, {"pid", platform::current_process_id()}};
    auto file = options_.profile.data_dir / "page-bridge.json";
    // The folder may not exist yet on a first run, and the file below cannot be written without
    // it.
    if (auto r = platform::create_directories(options_.profile.data_dir); !r) return fail(r.error().message());
    if (auto r = write_file_atomic(file, info.dump(2) + "\n"); !r) return fail(r.error().message());
    shell_.add_cleanup([this, file] {
      // Also called by shutdown_task and the destructor, so stop() has to accept repeated calls.
      page_bridge_->stop();
      (void)platform::remove_file(file);
    });
  }
  return {};
}

void DesktopApp::refresh_tray_status() {
  TrayInputs in;
  in.language = ui_language();
  tray_.apply(tray_texts(in));
}

void DesktopApp::open_update_prompt() {
  // Posted as one task so that the reveal comes before the event, with the window already asked
  // for when the page gets the prompt.
  shell_.post([this] {
    if (!shutting_down_.load()) (void)shell_.reveal_main_window(main_window_title());
    shell_.emit("update-open-prompt", nullptr);
  });
}

void DesktopApp::on_notification_action(const std::string& action, std::optional<int> id) {
  // 2002 and 2003 are the approval and switch notices, 2001 the new version.
  if (id == 2002 || id == 2003) return show_main_window();
  if (id == 2001) return open_update_prompt();
  if (action != "tap") return;
  open_update_prompt();
}

void DesktopApp::show_main_window() {
  if (!shell_.post([this] { show_main_window_now(); }))
    log_error(localize_current(kCouldNotSchedule, "the event loop is gone"));
}

void DesktopApp::show_main_window_now() {
  // Once the application is ending, nothing brings the window back.
  if (shutting_down_.load()) return;
  if (auto st = shell_.reveal_main_window(main_window_title()); !st) log_error(localize_current(kCouldNotOpen, st.error()));
}

void DesktopApp::on_main_window_close() {
  shell_.set_always_on_top(false);
  // Closing to the tray is the rule until the desktop preferences say
  // otherwise; the window is only ever hidden here.
  if (shell_.hide_main_window()) shell_.emit("desktop-visibility", false);
}

bool DesktopApp::on_run_event(int code) {
  // True holds the exit back for clean-up. A first request with code 0 sets the flag, posts
  // shutdown_task and returns true; the task's own request_exit(0) then finds the flag set and
  // gets false, so the exit passes. Without the exchange, each request would start another
  // shutdown.
  if (shutting_down_.exchange(true)) return false;
  // Tested after the exchange, so this code passes at once but still marks the application as
  // ending.
  if (code == kPassingExitCode) return false;
  boost::asio::post(runtime_, [this] { shutdown_task(); });
  return true;
}

void DesktopApp::shutdown_task() {
  // Stops what the desktop side runs, then lets the exit pass.
  if (page_bridge_) page_bridge_->stop();
  shell_.request_exit(0);
}

}  // namespace qv::app
