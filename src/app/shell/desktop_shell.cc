/*
 * Routes exit requests to the main thread, events out to the page and page commands back in.
 * Events are dropped until page_listening_ is true; from then on they go to the registered sinks
 * and, as a script, to the window. Commands with the shell prefix are answered here after a grant
 * check, and the rest go to the dispatcher. Sinks and clean-up functions are called outside their
 * locks, on lists copied or swapped out first.
 */
#include "app/shell/desktop_shell.h"

#include <cstdlib>

namespace qv::app {

void DesktopShell::request_exit(int code) {
  if (on_main_thread() && loop_alive_->load()) {
    finish_exit_request(code);
    return;
  }
  if (!post([this, code] { finish_exit_request(code); })) {
    // std::_Exit skips atexit handlers and static destructors, so the registered clean-up has to
    // run before it.
    cleanup();
    std::_Exit(0);
  }
}

// Unlike request_exit(), this goes through post() even on the main thread and leaves a failed post
// to the caller.
bool DesktopShell::post_exit_request(int code) {
  return post([this, code] { finish_exit_request(code); });
}

void DesktopShell::add_event_sink(EventSink sink) {
  {
    MutexLock lock(sinks_mutex_);
    sinks_.push_back(std::move(sink));
  }
  // Set after the sink is stored, so an emitter that sees true because of this call also finds the
  // sink.
  page_listening_.set(true);
}

void DesktopShell::add_cleanup(std::function<void()> fn) {
  MutexLock lock(cleanup_mutex_);
  cleanups_.push_back(std::move(fn));
}

void DesktopShell::cleanup() {
  std::vector<std::function<void()>> fns;
  {
    MutexLock lock(cleanup_mutex_);
    // The swap leaves the list empty, so a second call does not run the same functions again, and
    // a function may call add_cleanup() without deadlocking.
    fns.swap(cleanups_);
  }
  for (auto& fn : fns) fn();
}

void DesktopShell::emit_text(std::string_view event, std::string json) {
  // The name is placed unescaped inside a quoted script string and `json` is pasted in as it
  // stands, so the name is checked here and the caller must pass valid JSON text.
  if (!valid_event_name(event) || !page_listening_.get()) return;
  std::vector<EventSink> sinks;
  {
    MutexLock lock(sinks_mutex_);
    sinks = sinks_;
  }
  for (auto& sink : sinks) sink(std::string(event), json);
  std::string script =
      "window.__QV_SHELL__&&window.__QV_SHELL__.__dispatch(\"" + std::string(event) + "\"," + json + ");";
  if (on_main_thread()) deliver_to_window(std::move(script));
  else post([this, script = std::move(script)]() mutable { deliver_to_window(std::move(script)); });
}

void DesktopShell::emit_all(const std::vector<std::pair<std::string, std::string>>& events,
                            std::function<void()> delivered) {
  // `delivered` still runs when nobody listens; a sender that waits for it before its next batch
  // would otherwise stall.
  if (!page_listening_.get()) {
    if (delivered) delivered();
    return;
  }
  std::vector<EventSink> sinks;
  {
    MutexLock lock(sinks_mutex_);
    sinks = sinks_;
  }
  std::string script = "if(window.__QV_SHELL__){";
  for (const auto& [event, json] : events) {
    // A bad name skips only its own event; the script is delivered even if no event remains, so
    // `delivered` is still handed on.
    if (!valid_event_name(event)) continue;
    for (auto& sink : sinks) sink(event, json);
    script += "window.__QV_SHELL__.__dispatch(\"";
    script += event;
    script += "\",";
    script += json;
    script += ");";
  }
  script += '}';
  deliver_to_window(std::move(script), std::move(delivered));
}

CommandAnswer DesktopShell::shell_command(std::string_view name, std::string_view body) {
  if (!ctx_.page_may_call(name)) return {false, std::string(name) + " not allowed"};
  // Parsing without exceptions turns malformed text into a discarded value, which the next line
  // replaces with an empty object, as it does arrays and scalars.
  nlohmann::json args = body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body, nullptr, false);
  if (!args.is_object()) args = nlohmann::json::object();
  if (name == "app|version") return {true, nlohmann::json(kVersionText).dump()};
  if (name == "app|name") return {true, nlohmann::json(ctx_.product_name).dump()};
  if (name == "app|identifier") return {true, nlohmann::json(ctx_.identifier).dump()};
  if (name == "window|is_visible") return {true, main_window_visible().value_or(false) ? "true" : "false"};
  if (name == "opener|open_url") {
    const nlohmann::json& value = args.contains("url") ? args["url"] : nlohmann::json();
    std::string url = value.is_string() ? value.get<std::string>() : std::string();
    // "mailto:a" gives the scheme "mailto"; a missing or non-string url, or one without a colon,
    // gives "". The comparison is exact, so "MAILTO" does not match "mailto".
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    bool allowed = false;
    for (const auto& s : ctx_.opener_url_schemes) allowed = allowed || s == scheme;
    if (!allowed) return {false, "the URL scheme is not allowed"};
    if (auto st = open_with_system(url); !st) return {false, st.error()};
    return {true, "null"};
  }
  // Reached by a name the context grants but no branch above handles.
  return {false, std::string(name) + " not allowed"};
}

void DesktopShell::handle_ipc(std::string_view command, std::string_view body, Reply reply) {
  constexpr std::string_view kShellPrefix = "plugin:";
  if (command.starts_with(kShellPrefix)) {
    // "plugin:app|version" reaches shell_command() as "app|version".
    reply(shell_command(command.substr(kShellPrefix.size()), body));
    return;
  }
  if (commands_ && commands_->invoke(command, body, reply)) return;
  reply({false, command_not_found(command)});
}

}  // namespace qv::app
