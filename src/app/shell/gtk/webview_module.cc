// The WebKitGTK side of the main window's webview (app/webview.h), built
// as the module libqv_webview.so. It links WebKitGTK and nothing of the
// program: every answer comes from the shell through WebviewHost.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>

#include "app/shell/gtk/webview.h"

namespace qv::app {

namespace {

std::string uri_path(const char* uri_text) {
  std::string uri = uri_text ? uri_text : "";
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return "/";
  auto path_start = uri.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return "/";
  std::string path = uri.substr(path_start);
  auto q = path.find_first_of("?#");
  if (q != std::string::npos) path.resize(q);
  return path;
}

std::string uri_host(const char* uri_text) {
  std::string uri = uri_text ? uri_text : "";
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return {};
  auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return uri.substr(scheme_end + 3, host_end == std::string::npos ? std::string::npos : host_end - scheme_end - 3);
}

void finish(WebKitURISchemeRequest* request, WebviewResponse r) {
  // The stream reads the answer's own bytes (a page script, a log read of
  // hundreds of KiB): no copy of them beside WebKit's.
  const auto size = r.body.size();
  // The string moves to the heap because WebKit may read the stream after this function has
  // returned; the GBytes owns it and deletes it when its last reference goes.
  auto* body = new std::string(std::move(r.body));
  auto* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                           [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  // WebKit wants the bare media type here; the parameters are implied.
  std::string media(r.content_type.substr(0, r.content_type.find(';')));
  webkit_uri_scheme_response_set_content_type(response, media.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The full type with its parameters travels in the header list, since the call above received
  // only the part before ";".
  soup_message_headers_append(h, "Content-Type", r.content_type.c_str());
  for (const auto& [name, value] : r.headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references; response, stream and bytes live on for as long as WebKit
  // holds them. The reference on the request belongs to the caller.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Collects the request body in blocks of up to 16 KiB, blocking the main thread while it reads. A
// request without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  char buffer[16384];
  for (;;) {
    gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // The getter handed over a reference of our own, so it is released here.
  g_object_unref(body);
  return out;
}

// Registers both schemes on the default web context and passes itself as plain user data to the
// scheme and signal callbacks. Nothing there keeps it alive, so it must outlive every request and
// view that can still call back.
class WebkitWebview final : public Webview {
 public:
  WebkitWebview(WebviewHost* host, WebviewConfig config)
      : host_(host), config_(std::move(config)), page_prefix_(config_.page_origin + "/") {
    WebKitWebContext* web = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Secure keeps WebKit from treating the schemes as insecure content; CORS-enabled lets the
    // page fetch the command scheme, which is another origin to it. That is why ipc_request also
    // has to answer preflights.
    for (const std::string& scheme : {config_.page_scheme, config_.ipc_scheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    webkit_web_context_register_uri_scheme(web, config_.page_scheme.c_str(), &WebkitWebview::page_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(web, config_.ipc_scheme.c_str(), &WebkitWebview::ipc_request, this,
                                           nullptr);
  }

  GtkWidget* create_view(const WebviewViewOptions& options) override {
    GtkWidget* view = webkit_web_view_new();
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (options.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    GdkRGBA black{0, 0, 0, 1};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&WebkitWebview::decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&WebkitWebview::create_web_view), this);
    g_signal_connect(view, "destroy", G_CALLBACK(&WebkitWebview::view_destroyed), this);
    // Only the view created last is remembered, and only its commands pass the check in
    // ipc_request.
    view_ = WEBKIT_WEB_VIEW(view);
    return view;
  }

  void load(GtkWidget* view, const std::string& url) override {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  }

  // The C callback carries a single pointer, so a non-empty `done` moves to the heap and
  // script_ran takes it back. The length -1 tells WebKit that the script ends at its null
  // character.
  void run_script(GtkWidget* view, const std::string& script, std::function<void()> done) override {
    if (!done) {
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      return;
    }
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        &WebkitWebview::script_ran, new std::function<void()>(std::move(done)));
  }

 private:
  // WebKit answers every evaluation, a failed one (a page that was
  // replaced, a view destroyed) too.
  static void script_ran(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    GError* error = nullptr;
    // Finishing yields either a value or an error, and whichever came must be released. Neither
    // reaches `done`, which learns only that the script is over.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
      g_object_unref(value);
    if (error) g_error_free(error);
    (*done)();
  }

  static void page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebkitWebview*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri_host(uri) != "localhost") {
      finish(request, {404, "text/plain; charset=utf-8", "not found", {}});
      return;
    }
    finish(request, self->host_->page_request(uri_path(uri)));
  }

  static void ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebkitWebview*>(data);
    const auto& cors = self->config_.ipc_headers;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A preflight is answered before the caller check and never reaches the host; it needs the
    // CORS headers, or WebKit would not send the POST that follows.
    if (method && std::string_view(method) == "OPTIONS") {
      finish(request, {204, "text/plain", "", cors});
      return;
    }
    // Only the program's own view, showing the program's own page, may
    // call: no other origin and no other document reaches the back end.
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
    const char* showing = from ? webkit_web_view_get_uri(from) : nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // All conditions must hold together. A missing Origin header is accepted, but one that is
    // present must equal the page origin exactly; the prefix test on the shown address applies in
    // both cases.
    const bool allowed = from != nullptr && from == self->view_ && showing &&
                         std::string_view(showing).starts_with(self->page_prefix_) &&
                         (origin == nullptr || std::string_view(origin) == self->config_.page_origin) && method &&
                         std::string_view(method) == "POST" &&
                         uri_host(webkit_uri_scheme_request_get_uri(request)) == "localhost";
    if (!allowed) {
      finish(request, {403, "text/plain; charset=utf-8", "forbidden", cors});
      return;
    }
    const std::string name = uri_path(webkit_uri_scheme_request_get_uri(request)).substr(1);
    std::string body = read_body(request);
    // The host may answer after this callback has returned, so the request is kept alive until
    // then. The lambda gives the reference back, hence `done` must run exactly once: never would
    // leak the request, twice would release it too often.
    g_object_ref(request);
    self->host_->command_request(name, std::move(body), [request](WebviewResponse answer) {
      finish(request, std::move(answer));
      g_object_unref(request);
    });
  }

  // Returning TRUE tells WebKit that the decision was made here; FALSE leaves it to the default
  // handling, as for allowed navigations and for response decisions.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* self = static_cast<WebkitWebview*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The window shows the program's page and nothing else.
      if (!uri || !std::string_view(uri).starts_with(self->page_prefix_)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // A null widget refuses the new window.
  static GtkWidget* create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // Clears the pointer so that no later request is compared with a dead view. The comparison
  // matters when an older view goes after a newer one was created: the newer one stays registered.
  static void view_destroyed(GtkWidget* view, gpointer data) {
    auto* self = static_cast<WebkitWebview*>(data);
    if (self->view_ == WEBKIT_WEB_VIEW(view)) self->view_ = nullptr;
  }

  WebviewHost* host_;
  // Must stay declared before page_prefix_, whose initializer reads it.
  WebviewConfig config_;
  std::string page_prefix_;  // "quorvane://localhost/"
  WebKitWebView* view_ = nullptr;
};

}  // namespace

}  // namespace qv::app

// C linkage and default visibility keep the symbol findable under kOpenWebviewSymbol. The config
// is copied, so it need only last for the call; the caller owns the returned object.
extern "C" __attribute__((visibility("default"))) qv::app::Webview* qv_open_webview(
    qv::app::WebviewHost* host, const qv::app::WebviewConfig* config) {
  return new qv::app::WebkitWebview(host, *config);
}
