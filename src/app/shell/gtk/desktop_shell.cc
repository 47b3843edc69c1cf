#include "app/shell/desktop_shell.h"

#include <glib-unix.h>
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/page/page_server.h"
#include "core/base/encoding.h"
#include "app/page/shell_page_script.h"
#include "app/shell/gtk/native.h"
#include "platform/env.h"
#include "platform/stop_signals.h"

namespace qv::app {

namespace {

constexpr std::string_view kPageUrlPrefix = "quorvane://localhost/";

std::string page_url(std::string_view path) {
  std::string url(kPageUrlPrefix);
  url += path.starts_with('/') ? path.substr(1) : path;
  return url;
}

struct Task {
  std::function<void()> fn;
};

gboolean run_task(gpointer data) {
  static_cast<Task*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

// The lowest-numbered DRM render node, as WebKit would find it through
// EGL on a machine with one GPU. With none (software rendering) the first
// one's name: the web process then opens no GBM device, as through EGL.
std::string render_node() {
  std::string best;
  long best_number = -1;
  std::error_code ec;
  // Never a throwing step: this runs before anything else of the program.
  for (std::filesystem::directory_iterator it("/dev/dri", ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    char* end = nullptr;
    const long number = std::strtol(name.c_str() + 7, &end, 10);
    if (*end != '\0' || (best_number >= 0 && number >= best_number)) continue;
    best_number = number;
    best = it->path().string();
  }
  return best.empty() ? "/dev/dri/renderD128" : best;
}

// Opens the user's program for an address without the variables this
// process set for its own libraries.
gboolean launch_default_for_uri(const char* uri, GError** error) {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : platform::env_names_for_this_process())
    g_app_launch_context_unsetenv(context, name.c_str());
  const gboolean ok = g_app_info_launch_default_for_uri(uri, context, error);
  g_object_unref(context);
  return ok;
}

}  // namespace

void prepare_shell_process() {
  // This process draws the window with cairo and never with GL: loading a
  // GL driver costs it tens of MiB resident (Mesa's megadriver with LLVM:
  // ~50 MiB), three times the rest of the window's libraries' own pages.
  // GTK 3 would probe GLX as it opens the display; WebKit would show its
  // pages through DMA-BUF imported into GL and open an EGL display here
  // only to learn the render node for its web process. The web process
  // paints the page into shared memory instead, which this one copies to
  // the window. A user's own setting of any of these is kept.
  platform::set_env_for_this_process("GDK_GL", "disable");
  platform::set_env_for_this_process("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  platform::set_env_for_this_process("WEBKIT_WEB_RENDER_DEVICE_FILE", render_node());
}

// Static trampolines for the C callbacks.
struct ShellCallbacks {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    if (shell->handlers_.on_main_window_close) shell->handlers_.on_main_window_close();
    else shell->hide_main_window();
    return TRUE;  // the window object lives until the process ends
  }

  static void activate(GApplication*, gpointer data) {
    auto* shell = static_cast<DesktopShell*>(data);
    if (shell->native_->activated) {
      if (shell->handlers_.on_second_instance) shell->handlers_.on_second_instance();
      return;
    }
    shell->native_->activated = true;
    // Without a window the application must not end on its own.
    g_application_hold(G_APPLICATION(shell->native_->app));
    if (shell->handlers_.on_setup) {
      if (auto st = shell->handlers_.on_setup(); !st) {
        g_printerr("%s\n", st.error().c_str());
        shell->exit_code_ = 1;
        g_application_quit(G_APPLICATION(shell->native_->app));
        return;
      }
    }
    const WindowConfig* w = shell->ctx_.window("main");
    if (w && w->create_at_start) {
      if (auto st = shell->build_main_window(); !st) g_printerr("%s\n", st.error().c_str());
    }
  }

  static gboolean on_signal(gpointer data) {
    static_cast<DesktopShell*>(data)->finish_exit_request(0);
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_early_signal(gpointer data) {
    on_signal(data);
    return G_SOURCE_REMOVE;
  }
};

// The webview module's questions, answered from the page table and the
// command dispatcher.
class GtkPageHost final : public WebviewHost {
 public:
  explicit GtkPageHost(DesktopShell& shell) : shell_(shell) {}

  WebviewResponse page_request(std::string_view path) override {
    std::string nonce = new_script_nonce();
    PageResponse r = serve_page_request(shell_.context(), std::string(path),
                                        shell_page_script(std::string(kIpcOrigin) + "/", ""), nonce);
    WebviewResponse out{r.status, std::move(r.content_type), std::move(r.body),
                        {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}};
    if (r.csp) out.headers.emplace_back("Content-Security-Policy", *r.csp);
    return out;
  }

  void command_request(std::string_view encoded_name, std::string body,
                       std::function<void(WebviewResponse)> done) override {
    auto name = percent_decode_strict(encoded_name);
    if (!name) {
      done({400, "text/plain; charset=utf-8", "bad command name", ipc_headers()});
      return;
    }
    if (shell_.page_trace()) {
      std::printf("ipc %s\n", name->c_str());
      std::fflush(stdout);
    }
    DesktopShell* shell = &shell_;
    shell_.handle_ipc(*name, body, [shell, done = std::move(done)](CommandAnswer answer) {
      auto finish = [done, answer = std::move(answer)]() mutable {
        done({answer.ok ? 200 : 400,
              answer.ok ? "application/json; charset=utf-8" : "text/plain; charset=utf-8", std::move(answer.body),
              ipc_headers()});
      };
      if (shell->on_main_thread()) finish();
      else if (!shell->post(std::move(finish))) {
        // The loop is gone; the answer goes nowhere.
      }
    });
  }

  static std::vector<std::pair<std::string, std::string>> ipc_headers() {
    return {{"Access-Control-Allow-Origin", std::string(kPageOrigin)},
            {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "Content-Type"},
            {"Cache-Control", "no-store"}};
  }

 private:
  DesktopShell& shell_;
};

Result<Webview*> DesktopShell::Native::load_webview(DesktopShell& shell) {
  if (webview) return webview;
  // Beside the program, never through the library search path.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program's folder: " + ec.message());
  const std::filesystem::path module = exe.parent_path() / kWebviewModuleFile;
  // Kept loaded until the process ends: WebKit's threads run its code.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = dlerror();
    return fail("cannot load the webview (" + module.string() + "): " + (why ? why : "unknown error"));
  }
  auto open = reinterpret_cast<OpenWebviewFn>(dlsym(handle, kOpenWebviewSymbol));
  if (!open) return fail("the webview module " + module.string() + " has no entry");
  page_host = std::make_unique<GtkPageHost>(shell);
  WebviewConfig config{std::string(kPageScheme), std::string(kIpcScheme), std::string(kPageOrigin),
                       GtkPageHost::ipc_headers()};
  webview = open(page_host.get(), &config);
  return webview;
}

DesktopShell::Native::~Native() {
  if (app) g_object_unref(app);
}

DesktopShell::DesktopShell() : native_(std::make_unique<Native>()) {}

DesktopShell::~DesktopShell() = default;

Status DesktopShell::build(AppContext ctx, const CommandDispatcher* commands, ShellHandlers handlers) {
  ctx_ = std::move(ctx);
  commands_ = commands;
  handlers_ = std::move(handlers);
  main_thread_ = std::this_thread::get_id();
  if (!g_application_id_is_valid(ctx_.identifier.c_str()))
    return fail("the application identifier \"" + ctx_.identifier + "\" is not valid");
  // A window at start needs the display now: without one the start fails
  // here, as before.
  const WindowConfig* main = ctx_.window("main");
  if (main && main->create_at_start) {
    if (Status st = native_->ensure_gtk(); !st) return st;
  }
  // A plain GApplication keeps the single instance and the loop; GTK and
  // the display wait for the first window (ensure_gtk), so that a session
  // in the tray never opens the display: on X11 that loads the GL driver
  // stack, tens of MiB the tray does not need.
  native_->app = g_application_new(ctx_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(native_->app, "activate", G_CALLBACK(ShellCallbacks::activate), this);
  // The single instance is settled here, not in the loop, so that the
  // primary can start what needs no window before the webview is set up.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(native_->app), nullptr, &error)) {
    std::string what = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("cannot register the application: " + what);
  }
  if (!g_application_get_is_remote(G_APPLICATION(native_->app)) && handlers_.on_primary) handlers_.on_primary();
  // A log-out sends SIGTERM; Ctrl+C in a terminal SIGINT: both are exit
  // requests like the tray's Quit.
  g_unix_signal_add(SIGTERM, ShellCallbacks::on_signal, this);
  g_unix_signal_add(SIGINT, ShellCallbacks::on_signal, this);
  // One that came during start-up (platform/stop_signals.h) is taken as
  // the loop's first task; any later one goes to the handlers just added.
  if (platform::stop_signal_recorded()) g_idle_add(ShellCallbacks::on_early_signal, this);
  return {};
}

int DesktopShell::run() {
  loop_alive_->store(true);
  char* argv0 = const_cast<char*>(ctx_.main_binary_name.c_str());
  char* argv[] = {argv0, nullptr};
  // The program's own options were read already; GApplication sees none.
  int status = g_application_run(G_APPLICATION(native_->app), 1, argv);
  loop_alive_->store(false);
  cleanup();
  return native_->activated ? exit_code_ : status;
}

bool DesktopShell::post(std::function<void()> task) {
  if (!loop_alive_->load()) return false;
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)}, free_task);
  return true;
}

void DesktopShell::finish_exit_request(int code) {
  if (handlers_.on_exit_request && handlers_.on_exit_request(code)) return;
  exit_code_ = code;
  if (native_->window) gtk_widget_destroy(native_->window);
  native_->window = nullptr;
  native_->view = nullptr;
  g_application_quit(G_APPLICATION(native_->app));
}

void DesktopShell::use_page_bridge(PageBridgeServer&) {}

void DesktopShell::deliver_to_window(std::string script, std::function<void()> delivered) {
  if (native_->view && native_->webview) native_->webview->run_script(native_->view, script, std::move(delivered));
  else if (delivered) delivered();
}

Status DesktopShell::Native::ensure_gtk() {
  if (gtk_ready) return {};
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gtk_ready = true;
  return {};
}

Status DesktopShell::build_main_window() {
  const WindowConfig* cfg = ctx_.window("main");
  if (!cfg) return fail("the application context has no window \"main\"");
  if (Status st = native_->ensure_gtk(); !st) return st;
  Result<Webview*> web = native_->load_webview(*this);
  if (!web) return fail(std::move(web.error()));
  if (cfg->dark_theme)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, cfg->title.c_str());
  gtk_window_set_default_size(win, cfg->width, cfg->height);
  GdkGeometry geometry{};
  geometry.min_width = cfg->min_width;
  geometry.min_height = cfg->min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, cfg->resizable);
  gtk_window_set_decorated(win, cfg->decorations);
  gtk_window_set_deletable(win, cfg->closable);
  gtk_window_set_keep_above(win, cfg->always_on_top);
  gtk_window_set_skip_taskbar_hint(win, cfg->skip_taskbar);
  gtk_window_set_focus_on_map(win, cfg->focus);
  if (ctx_.window_icon_png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(ctx_.window_icon_png->data()),
                                ctx_.window_icon_png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(win, icon);
    }
    g_object_unref(loader);
  }
  g_signal_connect(w, "delete-event", G_CALLBACK(ShellCallbacks::delete_event), this);

  // Page tests follow the page through the program's output: its console
  // and the names of the commands it sends.
  GtkWidget* view = (*web)->create_view(WebviewViewOptions{.console_to_stdout = trace_});
  gtk_container_add(GTK_CONTAINER(w), view);
  native_->window = w;
  native_->view = view;
  page_listening_.set(true);
  (*web)->load(native_->view, page_url(cfg->url));
  gtk_widget_show(view);
  if (cfg->visible) gtk_window_present(win);
  return {};
}

Status DesktopShell::reveal_main_window(const std::string& title) {
  if (!native_->window) {
    if (auto st = build_main_window(); !st) return st;
  }
  set_main_window_title(title);
  gtk_window_deiconify(GTK_WINDOW(native_->window));
  gtk_widget_show(native_->window);
  emit("desktop-visibility", true);
  gtk_window_present(GTK_WINDOW(native_->window));
  return {};
}

std::optional<bool> DesktopShell::main_window_visible() const {
  if (!native_->window) return std::nullopt;
  return gtk_widget_get_visible(native_->window) != FALSE;
}

bool DesktopShell::main_window_exists() const { return native_->window != nullptr; }

bool DesktopShell::hide_main_window() {
  if (!native_->window) return false;
  gtk_widget_hide(native_->window);
  return true;
}

void DesktopShell::set_main_window_title(const std::string& title) {
  if (native_->window) gtk_window_set_title(GTK_WINDOW(native_->window), title.c_str());
}

void DesktopShell::set_always_on_top(bool on) {
  if (native_->window) gtk_window_set_keep_above(GTK_WINDOW(native_->window), on);
}

void DesktopShell::request_attention(bool on) {
  if (native_->window) gtk_window_set_urgency_hint(GTK_WINDOW(native_->window), on);
}

}  // namespace qv::app

namespace qv::app {

Status DesktopShell::open_with_system(const std::string& target) {
  std::string uri = target;
  if (!target.empty() && target.front() == '/') {
    gchar* u = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (!u) return fail("the path cannot be written as an address");
    uri = u;
    g_free(u);
  }
  GError* error = nullptr;
  if (!launch_default_for_uri(uri.c_str(), &error)) {
    std::string text = error ? error->message : "could not open";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

namespace {

struct RevealCall {
  std::string folder;
};

void reveal_done(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* error = nullptr;
  GVariant* out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (out) {
    g_variant_unref(out);
    return;
  }
  if (error) g_error_free(error);
  // No file manager serves the request: its folder then.
  gchar* u = g_filename_to_uri(call->folder.c_str(), nullptr, nullptr);
  if (u) {
    launch_default_for_uri(u, nullptr);
    g_free(u);
  }
}

}  // namespace

Status DesktopShell::reveal_file(const std::filesystem::path& file) {
  gchar* u = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!u) return fail("the path cannot be written as an address");
  std::string uri = u;
  g_free(u);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return open_with_system(file.parent_path().string());
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, reveal_done,
                         new RevealCall{file.parent_path().string()});
  g_object_unref(bus);
  return {};
}

}  // namespace qv::app
