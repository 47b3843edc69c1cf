#include "app/startup.h"

#include "app/base/console_files.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/stores/data_dir.h"
#include "service/state/service_controller.h"
#include "core/base/language.h"
#include "app/base/app_context.h"
#include "app/desktop_app.h"
#include "app/shell/desktop_shell.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/instance_lock.h"
#if !defined(_WIN32)
#include "platform/stop_signals.h"
#endif
#include "platform/thread.h"
#include "app/base/profile_identity.h"
#include "service/startup_load.h"
#include "service/toggles/exec_switch.h"

namespace qv::app {

namespace {
constexpr Message kShellInitFailed{{"桌面应用初始化失败", "Desktop app initialization failed",
                                    "デスクトップアプリの初期化に失敗しました", "데스크톱 앱 초기화에 실패했습니다"}};
// The text of "--help": English, like the option names it explains.
std::string help_text() {
  std::string t = std::string(kProductName) + " " + std::string(kVersionText) +
                  ": lets a remote assistant work on this computer under your control.\n\n"
                  "Usage: quorvane [--profile NAME] [--autostart]\n"
                  "       quorvane --help | --version\n\n"
                  "Options:\n"
                  "  --profile NAME  run profile: ";
  t += stores::kProfileNames;
  t += "\n"
       "                  (default production; the others keep their data apart, in\n"
       "                  VELK_CONNECTOR_DEV_HOME or the local application data folder)\n"
       "  --autostart     started at log-on: stay in the tray without opening the window\n"
       "  -h, --help      print this text and exit\n"
       "  -V, --version   print the version and exit\n";
  return t;
}

// "--help" or "--version" anywhere on the command line answers on standard
// output at once, before a profile, a data folder or a display is needed.
std::optional<std::string> information_asked(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return help_text();
    if (a == "--version" || a == "-V") return std::string(kProductName) + " " + std::string(kVersionText) + "\n";
  }
  return std::nullopt;
}

}  // namespace

StartOptions start_options_from_env(const stores::RunProfile& profile, Build build) {
  const bool test = build == Build::page_test;
  StartOptions o;
  o.page_bridge = (!profile.production() || test) && platform::get_env("QV_PAGE_BRIDGE").value_or("") == "1";
  o.page_trace = !profile.production() && platform::get_env("QV_PAGE_CONSOLE").value_or("") == "1";
  if (auto ca = platform::get_env("QV_TEST_CA_FILE"); test && ca && !ca->empty()) o.connection_test_ca_file = *ca;
  auto set = [](const char* name) {
    auto value = platform::get_env(name);
    return value && !value->empty() ? value : std::nullopt;
  };
  if (!profile.production() || test) {
    o.update_feed.manifest_url = set("QV_UPDATE_MANIFEST_URL");
    o.update_feed.changelog_raw_base = set("QV_CHANGELOG_RAW_BASE");
    if (auto ca = set("QV_UPDATE_CA_FILE")) o.update_feed.ca_file = std::filesystem::path(*ca);
  }
  if (test) o.update_feed.public_key = set("QV_TEST_UPDATE_KEY");
  return o;
}

int run(int argc, char** argv, Build build, const std::function<void(DesktopApp&)>& add_commands) {
#if !defined(_WIN32)
  // 0. A SIGTERM or SIGINT from here on is a stop, taken once the shell's
  // loop runs; the handler goes in before any other thread exists.
  platform::record_stop_signals();
  prepare_shell_process();
#endif
  // 1. Language, before any other thread exists.
  set_ui_language(detect_ui_language());

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto info = information_asked(args)) {
    std::fputs(info->c_str(), stdout);
    return 0;
  }

  // 2-3. Profile and data folder; a refusal creates nothing.
  auto profile = stores::resolve_run_profile(args);
  if (!profile) {
    std::fprintf(stderr, "%s\n", profile.error().c_str());
    return kRefusedStart;
  }

  // The page-test build under Wine drives the command road with the
  // containment unproved when asked (service/toggles/exec_switch.h).
  if (build == Build::page_test && platform::get_env("QV_TEST_EXEC_UNPROVED").value_or("") == "1")
    service::accept_unproved_containment();

  // 4. The application context, on a thread of its own with a large stack.
  Result<AppContext> ctx = fail("not built");
  if (auto started = platform::run_on_thread_with_stack(kContextStackBytes, [&] { ctx = generate_app_context(); });
      !started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().message().c_str());
    return kContextFailed;
  }
  if (!ctx) {
    std::fprintf(stderr, "The generated application context failed during creation: %s\n", ctx.error().c_str());
    return kContextFailed;
  }

  // 5. Identifier for the profile (it also keys the single instance).
  const bool dev_home_set = platform::get_env("VELK_CONNECTOR_DEV_HOME").has_value();
  ctx->identifier = profile_identifier(ctx->identifier, *profile, dev_home_set, platform::current_process_id());

  // 6. The service state; the console's files go in before any server runs.
  install_embedded_console_files();
  std::shared_ptr<service::ServiceController> controller = service::load_service_controller(*profile);

  // The desktop program; the first one to serve this data folder starts
  // its service now, before the display, the window and the tray, so that
  // the API answers while they start. The lock lives as long as the
  // program. Without it the shell's own single-instance check decides.
  const StartOptions start = start_options_from_env(*profile, build);
  DesktopOptions options;
  options.page_bridge = start.page_bridge;
  options.page_trace = start.page_trace;
  options.connection_test_ca_file = start.connection_test_ca_file;
  options.update_feed = start.update_feed;
  DesktopApp app(controller, std::move(options));
  if (add_commands) add_commands(app);
  std::optional<platform::InstanceLock> instance;
  if (platform::create_directories(controller->home.data_dir)) {
    if (auto held = platform::InstanceLock::try_acquire(controller->home.data_dir / "desktop-instance.lock"))
      instance = std::move(*held);
  }
  if (instance) app.start_service();

  // 7-8. Start decisions and the main window's settings.
  const Language language = controller->desktop_state.read()->language;
  const bool autostart = has_autostart_flag(args);
  if (WindowConfig* main = ctx->window("main")) {
    main->title = window_title(language, *profile);
    if (!create_window_at_start(autostart, fresh_setup(*controller), *profile)) main->create_at_start = false;
  }

  // 9-10. The shell, then its event loop.
  if (auto st = app.build(std::move(*ctx)); !st) {
    std::fprintf(stderr, "%s: %s\n", localized_text(kShellInitFailed).c_str(), st.error().c_str());
    return kShellFailed;
  }
  return app.run();
}

}  // namespace qv::app
