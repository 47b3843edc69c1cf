#include "app/desktop_app.h"

#include <cstdio>
#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "core/access/access_runtime.h"
#include "core/exec/exec_runtime.h"
#include "core/stores/log_records.h"
#include "core/stores/atomic_write.h"
#include "core/base/language.h"
#include "core/search/maintenance.h"
#include "app/snapshot/desktop_snapshot.h"
#include "app/change_tasks.h"
#include "app/base/embedded_assets.h"
#include "app/page/page_bridge_http.h"
#include "app/page_events.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "app/base/profile_identity.h"
#include "service/toggles/connection_toggle.h"
#include "service/lifecycle/exit_request.h"
#include "service/shutdown.h"
#include "service/lifecycle/supervisor.h"
#include "app/updater/update_check.h"
#include "service/provider_switch/registry.h"
#include "app/tray/tray_status.h"
#include "app/tray/tray_texts.h"

namespace qv::app {

namespace {

#if defined(_WIN32)
constexpr bool kPageBridgeIsTheWindow = true;
#else
constexpr bool kPageBridgeIsTheWindow = false;
#endif

constexpr Message kCouldNotSchedule{{"无法调度主窗口：{}", "Could not schedule the main window: {}",
                                     "メインウィンドウを予約できませんでした：{}", "기본 창을 예약할 수 없습니다: {}"}};
constexpr Message kCouldNotOpen{{"无法打开主窗口：{}", "Could not open the main window: {}",
                                 "メインウィンドウを開けませんでした：{}", "기본 창을 열 수 없습니다: {}"}};

}  // namespace

bool fresh_setup(const service::ServiceController& c) {
  const bool has_policy = c.access && access::policy_snapshot(*c.access).has_value();
  return !c.legacy_ready && !has_policy && c.fresh_install;
}

DesktopApp::DesktopApp(std::shared_ptr<service::ServiceController> controller, DesktopOptions options)
    : controller_(std::move(controller)),
      options_(std::move(options)),
      updater_(std::make_shared<updater::UpdaterRuntime>(
          updater::built_in_updater_config(updater_settings(), controller_->home.data_dir, options_.update_feed))) {
  register_commands();
}

DesktopApp::~DesktopApp() {
  if (page_bridge_) page_bridge_->stop();
  // The following tasks wait on the controller's channels for as long as
  // it lives; at the end of the process they are dropped, not awaited.
  runtime_.stop();
  runtime_.join();
}

void DesktopApp::log_error(const std::string& message) const {
  if (controller_->runtime_log) stores::write_app_log_line(*controller_->runtime_log, "error", message);
  else std::fprintf(stderr, "%s\n", message.c_str());
}

std::string DesktopApp::main_window_title() const {
  return window_title(controller_->desktop_state.read()->language, controller_->home);
}

void DesktopApp::emit_event(std::string_view event, std::string payload_json) {
  shell_.emit_text(event, std::move(payload_json));
}

Status DesktopApp::reveal() {
  if (shutting_down()) return fail("the application is ending");
  return shell_.reveal_main_window(main_window_title());
}

void DesktopApp::emit_snapshot() { shell_.emit("bridge-snapshot", service_status_snapshot(*controller_)); }

void DesktopApp::post_exec_refresh(exec::ExecEventKind kind) {
  shell_.post([this, kind] { refresh_after_exec_change(*controller_, *this, attention_, kind); });
}

void DesktopApp::post_desktop_refresh(SwitchChangeKind kind, bool switch_pending) {
  shell_.post([this, kind, switch_pending] {
    refresh_desktop_state(*controller_, *this, attention_, kind, switch_pending);
  });
}

void DesktopApp::schedule_tray_refresh() {
  shell_.post([this] { refresh_tray_status(); });
}

Status DesktopApp::open_with_system(const std::string& target) { return shell_.open_with_system(target); }

Status DesktopApp::reveal_file(const std::filesystem::path& file) { return shell_.reveal_file(file); }

void DesktopApp::set_main_window_title(std::string title) {
  shell_.post([this, title = std::move(title)] { shell_.set_main_window_title(title); });
}

void DesktopApp::show_notification(int id, std::string title, std::string body) {
  shell_.post([this, id, title = std::move(title), body = std::move(body)] {
    if (auto st = notifier_.show(id, title, body); !st) log_error(st.error());
  });
}

bool DesktopApp::end_for_update() { return shell_.post_exit_request(0); }

Status DesktopApp::copy_secret(std::string_view secret) { return shell_.copy_secret(secret); }

namespace {

// Shows a dialog on the main thread and waits for its answer; none when
// the loop is gone before it answers.
template <class Show>
std::optional<std::filesystem::path> wait_for_dialog(DesktopShell& shell, Show show) {
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto result = answer->get_future();
  const bool posted = shell.post([show = std::move(show), answer] {
    show([answer](std::optional<std::filesystem::path> chosen) { answer->set_value(std::move(chosen)); });
  });
  if (!posted) return std::nullopt;
  return result.get();
}

}  // namespace

std::optional<std::filesystem::path> DesktopApp::ask_folder(const std::string& title,
                                                            const std::optional<std::filesystem::path>& start) {
  return wait_for_dialog(shell_, [this, title, start](DialogAnswer done) {
    shell_.choose_folder(title, start, std::move(done));
  });
}

std::optional<std::filesystem::path> DesktopApp::ask_save_file(const std::string& title,
                                                               const std::string& filter_name,
                                                               const std::string& extension,
                                                               const std::string& suggested_name) {
  return wait_for_dialog(shell_, [=, this](DialogAnswer done) {
    shell_.choose_save_file(title, filter_name, extension, suggested_name, std::move(done));
  });
}

Status DesktopApp::build(AppContext ctx) {
  ShellHandlers handlers;
  handlers.on_primary = [this] { start_service(); };
  handlers.on_setup = [this] { return setup_app(); };
  handlers.on_second_instance = [this] { show_main_window(); };
  handlers.on_exit_request = [this](int code) { return on_run_event(code); };
  handlers.on_main_window_close = [this] { on_main_window_close(); };
  shell_.set_page_trace(options_.page_trace && !controller_->home.production());
  if (auto executable = platform::executable_path())
    if (auto a = Autostart::for_identifier(ctx.identifier, *executable); a) autostart_ = std::move(*a);
  return shell_.build(std::move(ctx), &commands_, std::move(handlers));
}

void DesktopApp::register_commands() {
  CommandRegistry registry(commands_, CommandEnv{controller_, this, updater_, options_.connection_test_ca_file});
  register_all_commands(registry);
}

Status DesktopApp::setup_app() {
  // Notifications first, so that any later notice can be activated.
  if (auto st = notifier_.init(shell_.context().product_name, tray_); !st) log_error(st.error());
  notifier_.set_activation_handler(
      [this](const std::string& action, std::optional<int> id) { on_notification_action(action, id); });
  shell_.add_cleanup([this] { notifier_.shutdown(); });

  // The tray.
  auto png = icon_png("32x32.png");
  if (!png) return fail("the tray image is missing");
  TrayHandlers tray;
  tray.on_show = [this] { show_main_window(); };
  tray.on_quit = [this] { shell_.request_exit(0); };
  tray.on_toggle = [this] { toggle_connection_from_tray(); };
  tray.on_update = [this] { open_update_prompt(); };
  if (auto st = tray_.create(shell_.context().identifier, *png, std::move(tray)); !st) return st;
  refresh_tray_status();
  shell_.add_cleanup([this] { tray_.remove(); });
  start_background_tasks();
  // The service runs already (start_service): what changed before the tray
  // and the window tasks followed it is taken up once.
  schedule_tray_refresh();
  // The search back ends get ready for the authorized folders; nothing
  // waits for it.
  search::schedule_access_refresh(controller_->access);
  // Last, the change hooks. The switch registry hands its changes to
  // post_desktop_refresh. An approval asked for before the hook existed is
  // announced by one refresh.
  if (controller_->switches) {
    controller_->switches->install_change_hook([this](service::provider_switch::SwitchChangeKind k) {
      // Runs after the registry's lock is released, so it may read the
      // registry again.
      controller_->status_channel.mark_changed();
      const bool pending = service::provider_switch::tunnel_switch_state(*controller_->switches).has_value();
      using K = service::provider_switch::SwitchChangeKind;
      post_desktop_refresh(k == K::requested ? SwitchChangeKind::switch_requested
                           : k == K::cleared ? SwitchChangeKind::switch_settled
                                             : SwitchChangeKind::switch_applied,
                           pending);
    });
  }
  if (controller_->exec) {
    controller_->exec->install_event_listener([this](exec::ExecEventKind k) { post_exec_refresh(k); });
    post_exec_refresh(exec::ExecEventKind::approval_requested);
  }

  // The page bridge: on Windows the window itself (a browser shows its
  // page), in every profile; elsewhere for page tests only.
  if (options_.page_bridge || kPageBridgeIsTheWindow) {
    PageBridgeOptions bridge_options{controller_->home.data_dir, std::nullopt};
    // Page tests find their way in in a private file of the data folder;
    // it carries a ticket, so nothing prints it.
    if (options_.page_bridge) bridge_options.hand_over_file = controller_->home.data_dir / "page-bridge.json";
    auto server = PageBridgeServer::start(
        shell_.context(),
        [this](std::string cmd, std::string body, Reply reply) {
          // Commands run where the window's would: on the main thread.
          bool posted = shell_.post([this, cmd = std::move(cmd), body = std::move(body), reply]() mutable {
            shell_.handle_ipc(cmd, body, std::move(reply));
          });
          if (!posted) reply({false, "the application is ending"});
        },
        std::move(bridge_options));
    if (!server) return fail(server.error());
    page_bridge_ = std::move(*server);
    shell_.use_page_bridge(*page_bridge_);
    shell_.add_event_sink([bridge = page_bridge_.get()](const std::string& event, const std::string& payload) {
      bridge->publish(event, payload);
    });
    shell_.add_cleanup([this] { page_bridge_->stop(); });
  }
  return {};
}

void DesktopApp::start_service() {
  // Nothing the API answers with comes from the window, the tray or the
  // notifications, so the service starts before any of them. Once.
  if (service_started_) return;
  service_started_ = true;
  service::start_service_supervisor(controller_, runtime_.get_executor());
}

void DesktopApp::start_background_tasks() {
  std::shared_ptr<const void> owner = controller_;
  // The tray follows every status change.
  boost::asio::co_spawn(runtime_, follow_changes<service::ServiceStatus>(owner, controller_->status_channel, [this] {
                          shell_.post([this] { refresh_tray_status(); });
                        }),
                        boost::asio::detached);
  // The window gets the new state while it is visible; a hidden one asks
  // for it when it is shown again.
  boost::asio::co_spawn(runtime_, follow_changes<service::ServiceStatus>(owner, controller_->status_channel, [this] {
                          shell_.post([this] {
                            if (shell_.main_window_visible().value_or(false))
                              shell_.emit("bridge-snapshot", service_status_snapshot(*controller_));
                          });
                        }),
                        boost::asio::detached);
  // Log lines of both stores, the audit log's subscription first, once a
  // page listens.
  boost::asio::co_spawn(runtime_,
                        forward_bridge_logs_once_listened(shell_.page_listening(),
                                                          {controller_->api_state->audit_log, controller_->runtime_log},
                                                          page_logs_),
                        boost::asio::detached);
  // Background update checks in the production profile only.
  if (controller_->home.production())
    boost::asio::co_spawn(runtime_, updater::run_update_loop({controller_, this, updater_}), boost::asio::detached);
}

void DesktopApp::deliver_page_logs() {
  shell_.emit_all(page_logs_->take(), [this] {
    if (page_logs_->settle()) shell_.post([this] { deliver_page_logs(); });
  });
}

void DesktopApp::refresh_tray_status() {
  tray_.apply(tray_texts(tray_inputs(*controller_, updater::tray_new_version(*updater_))));
}

void DesktopApp::open_update_prompt() {
  shell_.post([this] {
    if (!shutting_down()) (void)shell_.reveal_main_window(main_window_title());
    shell_.emit("update-open-prompt", nullptr);
  });
}

void DesktopApp::on_notification_action(const std::string& action, std::optional<int> id) {
  switch (notification_target(*controller_, action, id)) {
    case NotificationTarget::main_window: return show_main_window();
    case NotificationTarget::update_prompt: return open_update_prompt();
    case NotificationTarget::none: return;
  }
}

void DesktopApp::show_main_window() {
  if (!shell_.post([this] { show_main_window_now(); }))
    log_error(localize_current(kCouldNotSchedule, "the event loop is gone"));
}

void DesktopApp::show_main_window_now() {
  // Once the application is ending, nothing brings the window back.
  if (shutting_down()) return;
  if (auto st = shell_.reveal_main_window(main_window_title()); !st) log_error(localize_current(kCouldNotOpen, st.error()));
}

void DesktopApp::on_main_window_close() {
  shell_.set_always_on_top(false);
  if (!controller_->desktop_state.read()->close_to_tray) {
    // The window stays until the orderly stop ends the process.
    shell_.request_exit(0);
    return;
  }
  if (shell_.hide_main_window()) shell_.emit("desktop-visibility", false);
}

bool DesktopApp::on_run_event(int code) {
  auto decision = service::on_exit_request(controller_->shutting_down, code);
  if (decision.start_shutdown) {
    service::ExitHooks hooks;
    hooks.post_exit = [this](int exit_code) { return shell_.post_exit_request(exit_code); };
    hooks.cleanup_and_exit = [this](int exit_code) {
      shell_.cleanup();
      std::_Exit(exit_code);
    };
    boost::asio::co_spawn(runtime_, service::run_shutdown_task(controller_, std::move(hooks)), boost::asio::detached);
  }
  return decision.hold;
}

namespace {

// Parameters, not lambda captures, so they live in the coroutine's frame.
boost::asio::awaitable<void> toggle_connection_task(std::shared_ptr<service::ServiceController> controller, bool target) {
  auto status = co_await service::service_toggle_connection(controller, target);
  // Success reaches the tray through the status channel.
  if (!status && controller->runtime_log) stores::write_app_log_line(*controller->runtime_log, "error", status.error());
}

}  // namespace

void DesktopApp::toggle_connection_from_tray() {
  const bool target = !controller_->desktop_state.read()->desired_enabled;
  boost::asio::co_spawn(runtime_, toggle_connection_task(controller_, target), boost::asio::detached);
}

}  // namespace qv::app
